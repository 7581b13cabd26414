// The bytes of a disk: an image file or a block device (a real or USB floppy drive), opened
// for one operation and closed after it, so that a disk swapped between two operations is
// simply a new disk.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/volume.h"

namespace dos::fat {

class ImageStore {
 public:
  ImageStore() = default;
  ~ImageStore();
  ImageStore(const ImageStore&) = delete;
  ImageStore& operator=(const ImageStore&) = delete;

  // Opens the image for reading and, where the user may, for writing. kNotReady when it is
  // missing, not a file or device, or cannot be read; `missing` tells an absent image (an
  // empty drive) from a broken one.
  Error Open(const std::string& path, bool* missing = nullptr);
  bool write_protected() const { return write_protected_; }
  std::uint64_t size() const { return size_; }

  // An advisory lock on the whole image (shared for reading, exclusive for writing), held
  // until the store is closed. Another program's lock is waited for a little, then the
  // disk counts as not ready.
  Error Lock(bool exclusive);

  // Bytes outside the image are a sector not found; device errors map to the DOS
  // critical-error numbers.
  Error Read(std::uint64_t offset, void* data, std::size_t size);
  Error Write(std::uint64_t offset, const void* data, std::size_t size);
  // Puts what was written on the device.
  Error Sync();

 private:
  int fd_ = -1;
  std::string path_;
  bool write_protected_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace dos::fat
