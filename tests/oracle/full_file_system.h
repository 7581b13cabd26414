// A file system with no room left, for tests of what a write that runs out of space leaves: a
// tmpfs of a few pages mounted on a scratch folder of the test's own (as root), its space
// taken up by a filler file once the test has put its own files there.
//
//   oracle::FullFileSystem disk;
//   if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
//   oracle::WriteWholeFile(disk.File("old.pdf"), old);
//   disk.Fill();
#pragma once

#include <string>

#include "tests/oracle/oracle_tools.h"

namespace oracle {

class FullFileSystem {
 public:
  FullFileSystem();
  ~FullFileSystem();
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  // Why it could not be mounted ("mount: Operation not permitted"); empty when it is.
  const std::string& why_not() const { return why_not_; }
  // The mount point + "/" + name.
  std::string File(const std::string& name) const { return folder_.File(name); }
  // Takes up every free block with the file "filler".
  void Fill();

 private:
  ScratchFolder folder_;
  std::string why_not_;
};

}  // namespace oracle
