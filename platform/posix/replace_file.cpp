/*
 * Writes bytes to a new file beside the target and renames it into place, or straight into a path
 * that is not regular. An empty temporary_ marks the second route, where Commit skips fsync and
 * rename. Otherwise it names the new file until the rename succeeds, so the destructor can remove
 * it after a failure.
 */
#include "platform/posix/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix/write_all.h"

namespace posix {

FileReplacement::~FileReplacement() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool FileReplacement::Open(const std::string& path, int& reason) {
  target_ = path;
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    return descriptor_ >= 0 || (reason = errno, false);
  }
  // rename would replace a link itself, so the real path is taken before the temporary name is
  // built from it.
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target_ = resolved;
  }
  std::string temporary = target_ + ".XXXXXX";
  descriptor_ = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor_ < 0) return (reason = errno, false);
  temporary_ = temporary;
  // mkostemp makes the file private.
  mode_t mode = existing.st_mode & 07777;
  if (!exists) {
    // The mask can only be read by setting it, so it is put back at once; 022 gives 0644.
    mode = ::umask(0);
    ::umask(mode);
    mode = 0666 & ~mode;
  }
  return ::fchmod(descriptor_, mode) == 0 || (reason = errno, false);
}

bool FileReplacement::Write(std::string_view bytes, int& reason) {
  return WriteAll(descriptor_, bytes) || (reason = errno, false);
}

bool FileReplacement::Commit(int& reason) {
  // A full disk may show only when the blocks are allocated: fsync before the rename.
  bool written = temporary_.empty() || ::fsync(descriptor_) == 0;
  if (!written) reason = errno;
  // A close error counts too, but does not overwrite an fsync reason.
  if (::close(descriptor_) != 0 && written) written = (reason = errno, false);
  descriptor_ = -1;
  if (written && !temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0)
    written = (reason = errno, false);
  if (written) temporary_.clear();
  return written;
}

bool ReplaceFile(const std::string& path, std::string_view bytes, int& reason) {
  FileReplacement replacement;
  return replacement.Open(path, reason) && replacement.Write(bytes, reason) &&
         replacement.Commit(reason);
}

}  // namespace posix
