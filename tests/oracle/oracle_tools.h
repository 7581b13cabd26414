// Runs the tools nobody here wrote (mtools, dosfstools) so tests can check our disks against
// them, and gives tests a scratch folder of their own.
#pragma once

#include <string>
#include <vector>

namespace oracle {

struct ToolResult {
  int exit_code = -1;  // -1 when the tool could not be started or died of a signal
  std::string out;     // what it wrote on standard output
  std::string err;     // and on standard error
};

// Runs argv[0] (looked up on PATH, then in /sbin and /usr/sbin, where dosfstools live) with
// the given arguments, no shell, standard input from /dev/null. The environment is the
// test's own plus MTOOLS_SKIP_CHECK=1 and an MTOOLSRC of the build's own, so mtools takes
// any image geometry, no user's settings, and reads names in code page 437. `input`, when given, is
// fed to the tool's standard input.
ToolResult RunTool(const std::vector<std::string>& argv);
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input);

// A fresh folder under $TMPDIR (else /tmp), or under `base`, removed with all it holds when
// it goes.
class ScratchFolder {
 public:
  ScratchFolder();
  explicit ScratchFolder(const std::string& base);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

// Everything a host folder holds, one line per entry in name order: its path below the
// folder, its type, permission bits, and what a file holds or where a link points. Links
// are not followed. Two equal descriptions mean nothing in the tree has changed.
std::string DescribeTree(const std::string& folder);

}  // namespace oracle
