// Our own FAT12/FAT16 driver: a DOS volume over a disk image file or a floppy device.
//
// Every call opens the image, reads what it needs (boot sector, FAT, directories) and closes
// it again; nothing is kept between calls, so a disk changed by another program or swapped
// in the drive is simply seen as it is now. Writes hold an exclusive advisory lock and are
// ordered so that a call cut short at any point leaves at worst lost clusters: file data
// first, then the FATs, then the directory entry; a delete marks the entry first and frees
// the clusters after.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos/volume.h"

namespace dos {

class FatVolume : public Volume {
 public:
  // The volume when the image holds a usable FAT12/FAT16 disk, else kNotReady.
  static Error Open(const std::string& path, std::unique_ptr<Volume>& volume);

  explicit FatVolume(std::string path) : path_(std::move(path)) {}

  Error Space(DiskSpace& space) override;
  Error CheckWritable() override;
  Error ReadLabel(std::string& label) override;
  Error List(const VolumePath& directory, std::vector<DirEntry>& entries) override;
  Error Stat(const VolumePath& path, DirEntry& entry) override;
  Error ReadFile(const VolumePath& path, std::string& bytes) override;
  Error WriteFile(const VolumePath& path, std::string_view bytes, DosStamp stamp) override;
  Error DeleteFile(const VolumePath& path) override;
  Error MakeDirectory(const VolumePath& path, DosStamp stamp) override;
  Error RemoveDirectory(const VolumePath& path) override;
  Error SetAttributes(const VolumePath& path, std::uint8_t attributes) override;

 private:
  std::string path_;
};

// What a drive's status shows of the disk in it.
struct DiskReport {
  bool present = false;            // false: no image file / no medium, an empty drive
  Error error = Error::kNotReady;  // kNone when the disk is usable
  std::uint64_t disk_bytes = 0;    // sectors x bytes per sector
  DiskSpace space;
};
DiskReport InspectDisk(const std::string& path);

}  // namespace dos
