#include "platform/dos/fat/image_store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "platform/dos/drives/block_device.h"
#include "platform/dos/host_failure.h"

namespace dos::fat {
namespace {

Error ReadError(int error) {
  switch (error) {
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return Error::kNotReady;
    default:
      return Error::kReadFault;
  }
}

// EACCES and EPERM here refuse the whole image (a read-only file or device): the disk is
// write-protected. The folder drive's map (drives/folder_drive.cpp) differs on purpose: there
// they refuse one host file, which DOS calls access denied.
Error WriteError(int error) {
  switch (error) {
    case EROFS:
    case EACCES:
    case EPERM:
      return Error::kWriteProtected;
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
      return Error::kNotReady;
    default:
      return Error::kWriteFault;
  }
}

// A block device's size comes from the open device.
MediumIdentity IdentityOf(const struct stat& info) {
  MediumIdentity identity;
  if (S_ISBLK(info.st_mode)) {
    identity.device = info.st_rdev;
    identity.sequence = DiskSequence(info.st_rdev);
    identity.writes = DeviceWrites(info.st_rdev);
    identity.provable = identity.sequence != 0;
    return identity;
  }
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modified_ns = info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec;
  identity.changed_ns = info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec;
  identity.provable = S_ISREG(info.st_mode);
  return identity;
}

WriteWatch* watch = nullptr;
std::uint64_t openings = 0;

}  // namespace

void SetWriteWatch(WriteWatch* new_watch) { watch = new_watch; }

Error IdentifyPath(const std::string& path, MediumIdentity& identity) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return Error::kNotReady;
  identity = IdentityOf(info);
  return Error::kNone;
}

ImageStore::~ImageStore() {
  if (fd_ >= 0) close(fd_);  // also drops the lock
}

Error ImageStore::Open(const std::string& path, bool* missing) {
  if (missing != nullptr) *missing = false;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  std::string read_only;  // why the image may not be written, when it may not
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    read_only = std::strerror(errno);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) {
    const bool absent = errno == ENOENT || errno == ENOMEDIUM;
    // No image is a drive without a disk, not a failure of the host.
    if (!absent) NoteHostFailure(path, "cannot open", errno);
    if (missing != nullptr) *missing = absent;
    return Error::kNotReady;
  }
  fd_ = fd;
  path_ = path;
  opening_ = ++openings;
  struct stat info {};
  if (fstat(fd, &info) != 0) return Error::kNotReady;
  const MediumIdentity identity = IdentityOf(info);
  device_ = identity.device;
  inode_ = identity.inode;
  if (S_ISREG(info.st_mode)) {
    // A file without any write permission is a disk with its write-protect tab set, even
    // for a user (root) whom the permissions would not stop.
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 && read_only.empty())
      read_only = "the file has no write permission";
    size_ = static_cast<std::uint64_t>(info.st_size);
  } else if (S_ISBLK(info.st_mode)) {
    // Buffered, a write of one sector would reach the device as a read and a write of a
    // whole page at the next sync, and a bad sector would fail its neighbours.
    int sector_bytes = 0;
    if (ioctl(fd, BLKSSZGET, &sector_bytes) == 0 && sector_bytes > 0)
      sector_bytes_ = static_cast<std::size_t>(sector_bytes);
    const int flags = fcntl(fd, F_GETFL);
    direct_ = flags >= 0 && fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
    int device_read_only = 0;
    if (ioctl(fd, BLKROGET, &device_read_only) == 0 && device_read_only != 0 && read_only.empty())
      read_only = "device is read-only";
    off_t end = lseek(fd, 0, SEEK_END);
    if (end <= 0) {
      if (missing != nullptr) *missing = errno == ENOMEDIUM;
      return Error::kNotReady;
    }
    size_ = static_cast<std::uint64_t>(end);
    block_device_ = true;
  } else {
    return Error::kNotReady;
  }
  write_protected_ = !read_only.empty();
  write_protection_ = std::move(read_only);
  return Error::kNone;
}

void ImageStore::Unlock() {
  if (lock_ == Held::kNone) return;
  flock(fd_, LOCK_UN);
  lock_ = Held::kNone;
}

Error ImageStore::Identify(MediumIdentity& identity) {
  struct stat info {};
  if (fstat(fd_, &info) != 0) return Error::kNotReady;
  identity = IdentityOf(info);
  if (S_ISREG(info.st_mode)) size_ = identity.size;
  identity.size = size_;
  return Error::kNone;
}

Error ImageStore::Lock(bool exclusive) {
  if (Locked(exclusive)) return Error::kNone;
  const Held wanted = exclusive ? Held::kExclusive : Held::kShared;
  // Other programs hold such a lock only while they work on the disk, not while they wait
  // for their user.
  const int kAttempts = 200;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ||
        (errno != EWOULDBLOCK && errno != EINTR)) {  // no locks here: go on
      lock_ = wanted;
      return Error::kNone;
    }
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  lock_ = Held::kNone;  // a shared lock turned exclusive may be gone
  return Error::kNotReady;
}

// Moves the bytes with pread or pwrite until all are done; a call that moves nothing is the
// end of the medium. A device error is noted and counted under `action`, and `failure` gets
// the host's words for it.
template <typename Bytes, typename Call>
Error ImageStore::Transfer(std::uint64_t offset, Bytes* bytes, std::size_t size, Call call,
                           Error (*device_error)(int), Error at_end, const char* action,
                           std::string& failure) {
  while (size > 0) {
    ssize_t moved = call(bytes, size, static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR) continue;
    if (moved < 0) {
      const int error = errno;
      failure = std::strerror(error);
      Failed(action, failure);
      return device_error(error);
    }
    if (moved == 0) {
      failure = "the medium took no more bytes";
      return at_end;
    }
    bytes += moved;
    offset += static_cast<std::uint64_t>(moved);
    size -= static_cast<std::size_t>(moved);
  }
  return Error::kNone;
}

void ImageStore::Failed(const char* action, const std::string& reason) {
  NoteHostFailure(path_, action, reason);
  if (failures_ == nullptr) return;
  ++failures_->count;
  failures_->last = TellHostFailure(path_, action, reason);
}

namespace {

// A buffer for direct I/O: aligned to the page, which every device accepts.
struct AlignedBuffer {
  explicit AlignedBuffer(std::size_t size) {
    if (posix_memalign(&bytes, 4096, size == 0 ? 1 : size) != 0) bytes = nullptr;
  }
  ~AlignedBuffer() { std::free(bytes); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  char* data() const { return static_cast<char*>(bytes); }
  void* bytes = nullptr;
};

// The whole sectors that hold the bytes.
struct SectorSpan {
  std::uint64_t start = 0;
  std::size_t size = 0;
  SectorSpan(std::uint64_t offset, std::size_t bytes, std::size_t sector) {
    start = offset / sector * sector;
    const std::uint64_t end = (offset + bytes + sector - 1) / sector * sector;
    size = static_cast<std::size_t>(end - start);
  }
};

}  // namespace

Error ImageStore::ReadDirect(std::uint64_t offset, void* data, std::size_t size) {
  const SectorSpan span(offset, size, sector_bytes_);
  AlignedBuffer buffer(span.size);
  if (buffer.data() == nullptr) return Error::kReadFault;
  auto call = [this](char* bytes, std::size_t count, off_t at) {
    return pread(fd_, bytes, count, at);
  };
  std::string failure;
  const Error error = Transfer(span.start, buffer.data(), span.size, call, ReadError,
                               Error::kSectorNotFound, "cannot read", failure);
  if (error == Error::kNone) std::memcpy(data, buffer.data() + (offset - span.start), size);
  return error;
}

Error ImageStore::WriteDirect(std::uint64_t offset, const void* data, std::size_t size) {
  const SectorSpan span(offset, size, sector_bytes_);
  AlignedBuffer buffer(span.size);
  if (buffer.data() == nullptr) return Error::kWriteFault;
  if (span.start != offset || span.size != size) {
    // The sectors' other bytes as they are.
    auto call = [this](char* bytes, std::size_t count, off_t at) {
      return pread(fd_, bytes, count, at);
    };
    if (Error error = Transfer(span.start, buffer.data(), span.size, call, ReadError,
                               Error::kSectorNotFound, "cannot read", write_refusal_);
        error != Error::kNone)
      return error;
  }
  std::memcpy(buffer.data() + (offset - span.start), data, size);
  auto call = [this](const char* bytes, std::size_t count, off_t at) {
    return pwrite(fd_, bytes, count, at);
  };
  return Transfer(span.start, static_cast<const char*>(buffer.data()), span.size, call, WriteError,
                  Error::kWriteFault, "cannot write", write_refusal_);
}

Error ImageStore::Verify(std::uint64_t offset, const void* data, std::size_t size) {
  auto failed = [this](std::string reason) {
    Failed("cannot write", reason);
    write_refusal_ = std::move(reason);
    return Error::kWriteFault;
  };
  // A device without direct I/O: its buffers go first, so that the bytes come from the disk.
  if (block_device_ && !direct_ && (fdatasync(fd_) != 0 || ioctl(fd_, BLKFLSBUF, 0) != 0))
    return failed(std::strerror(errno));
  std::string back(size, '\0');
  if (Read(offset, back.data(), size) != Error::kNone)
    return failed("the read-back of a write failed");
  if (std::memcmp(back.data(), data, size) != 0) return failed("a write read back other bytes");
  return Error::kNone;
}

Error ImageStore::Read(std::uint64_t offset, void* data, std::size_t size) {
  if (offset > size_ || size > size_ - offset) return Error::kSectorNotFound;
  if (direct_) return ReadDirect(offset, data, size);
  auto call = [this](char* bytes, std::size_t count, off_t at) {
    return pread(fd_, bytes, count, at);
  };
  std::string failure;
  return Transfer(offset, static_cast<char*>(data), size, call, ReadError, Error::kSectorNotFound,
                  "cannot read", failure);
}

Error ImageStore::Write(std::uint64_t offset, const void* data, std::size_t size) {
  if (write_protected_) {
    write_refusal_ = write_protection_;
    return Error::kWriteProtected;
  }
  if (offset > size_ || size > size_ - offset) {
    write_refusal_ = "the write lies outside the image";
    return Error::kSectorNotFound;
  }
  if (watch != nullptr) {
    if (Error refused = watch->BeforeWrite(*this, offset, size); refused != Error::kNone) {
      write_refusal_ = "what the write replaces could not be kept first";
      return refused;
    }
  }
  Error error = Error::kNone;
  if (direct_) {
    error = WriteDirect(offset, data, size);
  } else {
    auto call = [this](const char* bytes, std::size_t count, off_t at) {
      return pwrite(fd_, bytes, count, at);
    };
    error = Transfer(offset, static_cast<const char*>(data), size, call, WriteError,
                     Error::kWriteFault, "cannot write", write_refusal_);
  }
  if (error == Error::kNone && verify_) error = Verify(offset, data, size);
  if (watch != nullptr) watch->AfterWrite(*this, offset, data, size, error == Error::kNone);
  return error;
}

Error ImageStore::Sync() {
  if (fdatasync(fd_) != 0 && errno != EINVAL) {
    const int error = errno;
    Failed("cannot write", std::strerror(error));
    return WriteError(error);
  }
  return Error::kNone;
}

}  // namespace dos::fat
