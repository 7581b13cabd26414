// The bytes of a disk: an image file or a block device (a real or USB floppy drive). A drive
// keeps it open from one DOS call to the next only while the name still leads to it and its
// identity proves it unchanged; else it is opened again, so that a disk swapped between two
// calls is simply a new disk.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos/volume.h"

namespace dos::fat {

// What tells one medium from another, and a medium from itself after a change. An image file
// is its device and inode, size, and modification and change times in nanoseconds: every
// write and every replacement changes one of them (the kernel gives a change that follows a
// look at the times a fresh fine-grained time). A block device is its device number, size,
// the kernel's disk sequence number (raised when another medium goes in) and its count of
// completed writes (raised by any program's write): where the kernel keeps a sequence, they
// prove the medium unchanged, else the identity proves nothing.
struct MediumIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t sequence = 0;  // a block device's
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t writes = 0;  // a block device's
  bool provable = false;
  bool operator==(const MediumIdentity&) const = default;
  // True only when both are provable and equal: the medium cannot have changed in between.
  bool ProvesSameAs(const MediumIdentity& other) const { return provable && *this == other; }
  // The same disk, though perhaps written since: the same image file (a file put in its place
  // is another disk), or the same medium in the same device.
  bool SameDisk(const MediumIdentity& other) const {
    return device == other.device && inode == other.inode && sequence == other.sequence;
  }
};

// The identity of what the path names now, without opening it.
Error IdentifyPath(const std::string& path, MediumIdentity& identity);

class ImageStore;

// Told of every write to any medium before the write is made, so that what it replaces can
// be kept first. An error refuses the write: the medium is left as it was.
class WriteWatch {
 public:
  virtual ~WriteWatch() = default;
  virtual Error BeforeWrite(ImageStore& store, std::uint64_t offset, std::size_t size) = 0;
  // Told after each write BeforeWrite let through, with its bytes: `made` when the medium
  // holds them now (read back and compared, where the store verifies). A write that failed
  // may have reached the medium whole, in part or not at all.
  virtual void AfterWrite(ImageStore& /*store*/, std::uint64_t /*offset*/, const void* /*data*/,
                          std::size_t /*size*/, bool /*made*/) {}
};
// The watch of this process (the programs run one at a time, on one thread); nullptr: none.
void SetWriteWatch(WriteWatch* watch);

// What the medium of a drive refused: each read or write the device failed, each write that
// read back other bytes, each call that found the disk in use taken out or swapped (see
// DiskCache::Hold). The drive keeps it from one disk to the next.
struct MediumFailures {
  std::uint64_t count = 0;
  std::string last;  // the latest, as the host tells it: "A: (image /dev/sdb): cannot write: ..."
};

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
  // Whether the identity is of the file or device this store has open: a name that now leads
  // to another image is another disk.
  bool Holds(const MediumIdentity& identity) const {
    return identity.device == device_ && identity.inode == inode_;
  }
  bool write_protected() const { return write_protected_; }
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // A block device is read and written with direct I/O: each request reaches the medium as
  // it is made, in its order and at its size (in whole sectors of the device), none is
  // served from or held in the host's cache.
  bool block_device() const { return block_device_; }
  // Tells one opening from another, however the stores come and go: never 0 once open.
  std::uint64_t opening() const { return opening_; }

  // An advisory lock on the whole image (shared for reading, exclusive for writing), held
  // until Unlock or until the store is closed; asking again for a lock held costs nothing.
  // Another program's lock is waited for a little, then the disk counts as not ready.
  Error Lock(bool exclusive);
  void Unlock();
  // Whether a lock such a call needs is held now: an exclusive one for writing.
  bool Locked(bool exclusive) const {
    return lock_ >= (exclusive ? Held::kExclusive : Held::kShared);
  }
  // The medium as it is now (its size included); under the lock, no other program changes
  // it afterwards.
  Error Identify(MediumIdentity& identity);

  // With verify on, every write is read back (from the medium, for a block device) and
  // compared; a difference or a failed read-back is a write fault.
  void SetVerify(bool verify) { verify_ = verify; }
  // The medium's failures are counted there from now on.
  void CountFailuresIn(MediumFailures* failures) { failures_ = failures; }

  // Bytes outside the image are a sector not found; device errors map to the DOS
  // critical-error numbers.
  Error Read(std::uint64_t offset, void* data, std::size_t size);
  Error Write(std::uint64_t offset, const void* data, std::size_t size);
  // Puts what was written on the device.
  Error Sync();
  // The host's words for why the last failed write failed ("Permission denied", "device is
  // read-only"); empty while none has failed.
  const std::string& write_refusal() const { return write_refusal_; }

 private:
  template <typename Bytes, typename Call>
  Error Transfer(std::uint64_t offset, Bytes* bytes, std::size_t size, Call call,
                 Error (*device_error)(int), Error at_end, const char* action,
                 std::string& failure);
  // Notes a failure of the medium for the host, and counts it.
  void Failed(const char* action, const std::string& reason);
  // Read and Write of a device opened for direct I/O, through a buffer aligned as the device
  // needs: a part of a sector is read whole, changed and written whole.
  Error ReadDirect(std::uint64_t offset, void* data, std::size_t size);
  Error WriteDirect(std::uint64_t offset, const void* data, std::size_t size);
  // Reads back what a write put at `offset` and compares.
  Error Verify(std::uint64_t offset, const void* data, std::size_t size);

  int fd_ = -1;
  enum class Held { kNone, kShared, kExclusive };
  Held lock_ = Held::kNone;
  std::string path_;
  std::uint64_t device_ = 0, inode_ = 0;  // of the file; a block device's number
  bool write_protected_ = false;
  bool block_device_ = false;
  std::string write_protection_;  // why, in the host's words
  std::string write_refusal_;
  bool direct_ = false;
  std::size_t sector_bytes_ = 512;  // the device's own: what direct I/O moves in
  bool verify_ = false;
  MediumFailures* failures_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t opening_ = 0;
};

}  // namespace dos::fat
