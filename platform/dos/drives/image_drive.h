// A drive that holds one FAT disk image file, or a block device (a real or USB floppy drive):
// "A = image PATH" in the machine file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos/drives/block_device.h"
#include "platform/dos/system.h"

namespace dos {

namespace fat {
class DiskCache;
}

// What the status line shows of the disk at a path, read from the disk again only when the
// disk's mark has changed or the drive wrote to it (a device's mark follows our writes only
// once they are synced): a program waiting at a prompt costs a floppy nothing. A block device
// the host holds is "not ready" with the hold: "not ready (mounted on /mnt)", "not ready (in
// use by another program)".
class DiskDescription {
 public:
  std::string Of(const std::string& path, fat::DiskCache& cache);

 private:
  std::string path_;
  std::optional<MediumMark> mark_;
  std::uint64_t changes_ = 0;
  std::string text_;
};

class ImageDrive : public Drive {
 public:
  explicit ImageDrive(std::string path);
  // A missing image, an empty device, a device the host has taken, or a disk without a usable
  // FAT: kNotReady.
  Error Open(std::unique_ptr<Volume>& volume) override;
  Error Space(DiskSpace& space) override;
  std::string Describe() override;
  // An image file is changed by replacing it; this drive cannot make new disks.
  bool InsertBlankDisk(std::string& why_not) override;
  Error Sync() override;

  bool Removable() const override { return true; }
  // The image or device, when it is there.
  std::vector<DiskSlot> Disks() override;
  bool Insert(const DiskSlot& disk, std::string& why_not) override;
  // Until the disk is put back, the drive is empty for DOS; the image stays as it is.
  bool Eject(std::string& why_not) override;
  std::string HostRefusal() const override;
  void SetVerify(std::optional<bool> verify) override;
  std::uint64_t MediumFailureCount() const override;
  std::string LastMediumFailure() const override;
  // By default a block device (a real floppy drive) is verified, an image file is not.
  bool Verifies() override;

 private:
  // kNotReady while ejected, or while the host keeps the device from DOS (host_reason_).
  Error Usable();

  std::string path_;
  bool ejected_ = false;
  std::string host_reason_;
  DiskDescription description_;
  std::shared_ptr<fat::DiskCache> cache_;
};

// What the status line shows of the disk at `path`, without the drive letter (the status
// line puts it in front): "disk003.img 720K 12% used", "empty" when there is no image file
// or no medium, "not ready" when the disk cannot be read as FAT. Reads what the cache does
// not hold of the disk.
std::string DescribeImage(const std::string& path, fat::DiskCache& cache);

// The last write to the drive's disks that the host refused, told for after the program
// ("A: (image /x/a.img): cannot write: Permission denied"); empty when the last call that
// wrote succeeded.
std::string TellRefusedWrite(const fat::DiskCache& cache);

// What the disk changer shows of a disk.
struct DiskFacts {
  bool present = false;     // false: no image file, no medium
  bool readable = false;    // a FAT disk that DOS can use
  std::string label;        // the volume label, empty when it has none
  std::string capacity;     // "720K", "1.44M"
  std::uint32_t files = 0;  // in every directory
  std::uint64_t used_bytes = 0;
  // "1992-01-05 14:03": when an image file was last changed, or the newest entry on the disk
  // of a device; empty when there is nothing to tell.
  std::string changed;
};
// Reads the disk at `path`.
DiskFacts ReadDiskFacts(const std::string& path);

// The last part of a path: "disk003.img" of "/box/disk003.img".
std::string FileNameOf(const std::string& path);

}  // namespace dos
