// Writing a file so that whoever reads it sees the old contents or the new ones, never a part.
#pragma once

#include <string>
#include <string_view>

namespace posix {

// A file written piece by piece that takes the place of `path` only once it is whole: the
// pieces go into a new file in the folder of `path`, which Commit renames over it, so that an
// existing file is replaced only by a whole one; on any failure (a full disk, say), or when
// the replacement ends without Commit, it is left as it was and the new file is gone. A file
// that is replaced keeps its permissions; a new one gets those of any new file. A link is
// followed and what it points to is replaced. A path that is not a regular file (a device, a
// pipe) cannot be replaced, so it is written in place. Each call gives false with errno's
// reason; after one has failed, none may be made but the destructor.
class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();

  bool Open(const std::string& path, int& reason);
  bool Write(std::string_view bytes, int& reason);
  bool Commit(int& reason);

 private:
  int descriptor_ = -1;
  std::string target_;
  std::string temporary_;  // empty when written in place
};

// The whole file at once, as a FileReplacement writes it.
bool ReplaceFile(const std::string& path, std::string_view bytes, int& reason);

}  // namespace posix
