// Our own FAT12/FAT16 driver: a DOS volume over a disk image file or a floppy device.
//
// Each call locks the image and reads only what the drive's cache does not hold of this very
// medium; the image stays open in the cache from call to call while it is provably the same. The
// cache is keyed on the medium's identity and change marks, checked under the lock, so that a disk
// changed by another program or swapped in the drive is seen as it is now. Writes hold an exclusive
// advisory lock and are ordered so that a call cut short at any point leaves at worst lost
// clusters: file data first, then the FATs, then the directory entry; a delete marks the entry
// first and frees the clusters after. What was written reaches the medium when the drive is synced
// (before the PC waits for the user, on a disk change, at the program's end), at the latest when
// the cache goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos/volume.h"

namespace dos {

namespace fat {
class DiskCache;
}

class FatVolume : public Volume {
 public:
  // The volume when the image holds a usable FAT12/FAT16 disk, else kNotReady. The cache is
  // the drive's, shared by the volumes it opens; without one the volume has its own.
  static Error Open(const std::string& path, std::unique_ptr<Volume>& volume,
                    std::shared_ptr<fat::DiskCache> cache = nullptr);
  // What Open and the volume's Space tell together, with one look at the image.
  static Error SpaceOf(const std::string& path, fat::DiskCache& cache, DiskSpace& space);

  FatVolume(std::string path, std::shared_ptr<fat::DiskCache> cache);
  // With a cache of its own.
  explicit FatVolume(std::string path);
  ~FatVolume() override;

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
  // Walks the tree in place within one call, each directory read once: the work grows with
  // the number of entries alone.
  Error RemoveTree(const VolumePath& directory, const TreeRemoved& removed,
                   TreeStop& stop) override;

 private:
  std::string path_;
  std::shared_ptr<fat::DiskCache> cache_;
};

// What a drive's status shows of the disk in it.
struct DiskReport {
  bool present = false;            // false: no image file / no medium, an empty drive
  Error error = Error::kNotReady;  // kNone when the disk is usable
  std::uint64_t disk_bytes = 0;    // sectors x bytes per sector
  DiskSpace space;
};
// With the drive's cache when there is one; a look, which never counts as the program's
// call on the disk.
DiskReport InspectDisk(const std::string& path, fat::DiskCache* cache = nullptr);

}  // namespace dos
