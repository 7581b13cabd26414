#include "platform/posix/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/posix/write_all.h"

namespace posix {
namespace {

bool WriteInPlace(const std::string& path, std::string_view bytes, int& reason) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return (reason = errno, false);
  bool written = WriteAll(descriptor, bytes);
  if (!written) reason = errno;
  if (::close(descriptor) != 0 && written) written = (reason = errno, false);
  return written;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, int& reason) {
  std::string target = path;
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return WriteInPlace(path, bytes, reason);
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  std::string temporary = target + ".XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) return (reason = errno, false);
  // mkstemp makes the file private.
  mode_t mode = existing.st_mode & 07777;
  if (!exists) {
    mode = ::umask(0);
    ::umask(mode);
    mode = 0666 & ~mode;
  }
  bool written = ::fchmod(descriptor, mode) == 0 && WriteAll(descriptor, bytes);
  // A full disk may show only when the blocks are allocated: fsync before the rename.
  written = written && ::fsync(descriptor) == 0;
  if (!written) reason = errno;
  if (::close(descriptor) != 0 && written) written = (reason = errno, false);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0)
    written = (reason = errno, false);
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace posix
