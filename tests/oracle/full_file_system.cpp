/*
 * Mounts a small tmpfs over the scratch folder and fills it on request; an empty why_not_ is the
 * only record that the mount succeeded.
 */
#include "tests/oracle/full_file_system.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oracle {

FullFileSystem::FullFileSystem() {
  // 64 KiB: room for a few small files, and quickly filled.
  if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    why_not_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

FullFileSystem::~FullFileSystem() {
  if (why_not_.empty()) ::umount2(folder_.path().c_str(), MNT_DETACH);
}

void FullFileSystem::Fill() {
  const int filler =
      ::open(File("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (filler < 0) return;
  const std::string block(512, 'f');
  // A short write still counts as progress, so the loop ends only when a write takes nothing or
  // fails.
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
}

}  // namespace oracle
