// One DOS call's view of a FAT12/FAT16 disk: the image locked for the call's length, the boot
// sector and the FATs taken from the drive's cache or read now, the FAT entries, chains and
// runs of clusters, and the directories as whole runs of sectors. It knows the layout of the
// disk, not what the slots of a directory mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/fat/boot_sector.h"
#include "platform/dos/fat/directory_slot.h"
#include "platform/dos/fat/disk_cache.h"
#include "platform/dos/volume.h"

namespace dos::fat {

// One directory read whole: the sectors it occupies, in order, and their bytes.
struct Directory {
  std::uint32_t first_cluster = 0;  // 0: the root directory
  std::vector<std::uint32_t> clusters;
  std::vector<std::uint32_t> sectors;
  std::vector<std::uint8_t> bytes;
  std::size_t slot_count = 0;
  SlotEditor Slot(std::size_t index) { return SlotEditor(&bytes[index * kSlotSize]); }
  SlotView Slot(std::size_t index) const { return SlotView(&bytes[index * kSlotSize]); }
};

// Changes to the FAT are made in memory and reach the disk with WriteFat; every other write
// goes to the disk at once. After a failed write the medium is not known: the cache forgets
// it, and every later write of this call fails as that one did, writing nothing, so that the
// disk is left as a stop at the failed write leaves it. The next call reads the disk afresh.
class Disk {
 public:
  // A program's call works on the disk its program holds (see DiskCache::Hold); a look (what
  // the status line shows) neither takes the disk nor is refused another.
  enum class Use { kCall, kLook };
  Disk(const std::string& path, DiskCache& cache, Use use = Use::kCall)
      : path_(path), cache_(cache), use_(use) {}
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;
  // Our writes become what the cache stands for; the image is unlocked. A device is let go
  // of, its writes on it: its medium may be swapped at any time, and a device held open
  // cannot be detached.
  ~Disk();

  // Locks the image (exclusively when `writing`) and makes sure of the boot sector and the
  // FAT: what the cache holds of this very medium, the rest read now. kNotReady when there is
  // no usable FAT12/FAT16 disk, or another disk than the program's; `missing` tells an absent
  // image from a broken one.
  Error Begin(bool writing, bool* missing = nullptr);
  // Whether the disk is usable, without locking when the cache already knows this very
  // medium to be.
  Error Check();
  // The end of a call that wrote: a device gets the writes now, so that a failure to put
  // them on it is this call's; an image file's wait for the drive's sync.
  Error Finish();

  const Geometry& geometry() const { return geometry_; }

  // --- The FAT in memory ---
  std::uint32_t Next(std::uint32_t cluster) const;
  void SetNext(std::uint32_t cluster, std::uint32_t value);
  bool IsCluster(std::uint32_t value) const {
    return value >= 2 && value < geometry_.cluster_count + 2;
  }
  bool IsEndOfChain(std::uint32_t value) const {
    return value >= (geometry_.fat16 ? 0xFFF8u : 0xFF8u);
  }
  std::uint32_t EndOfChain() const { return geometry_.fat16 ? 0xFFFF : 0xFFF; }
  // The clusters of a chain; kDataError for a chain that leaves the disk, runs into a free
  // or bad cluster, or loops.
  Error Chain(std::uint32_t first, std::vector<std::uint32_t>& clusters) const;
  // Kept as the FAT in memory changes: no call counts them again.
  std::uint32_t FreeClusters() const { return free_clusters_; }
  // Whether the `count` clusters from `first` on are all free; with `since_begin`, free when
  // this call began as well. A cluster the call freed still holds what an entry on the disk
  // pointed to: written over, it is one more cluster a keeper of the way back must save.
  bool FreeAt(std::uint32_t first, std::uint32_t count, bool since_begin = false) const;
  // The first of `count` free clusters side by side (free since the call began, with
  // `since_begin`); nothing when there is no such run.
  std::optional<std::uint32_t> FreeRun(std::uint32_t count, bool since_begin = false) const;
  // Links `count` free clusters into a chain, the lowest first; the caller has made sure
  // there are that many.
  std::vector<std::uint32_t> Allocate(std::size_t count);
  void Release(const std::vector<std::uint32_t>& chain);
  // Writes the FAT sectors that differ from what each copy of the FAT holds on the disk, each
  // copy in one write from its first differing sector to its last: a FAT12 entry may straddle
  // two sectors, and a stop between two writes would leave it half new, pointing anywhere.
  // Copies close to each other go in one write (see WriteStep).
  Error WriteFat();

  // --- Clusters ---
  // The bytes go into the clusters in order; the last cluster is filled up with zeros. Each
  // run of neighbouring clusters is moved in one go.
  Error WriteClusters(const std::vector<std::uint32_t>& clusters, std::string_view bytes);
  Error ReadClusters(const std::vector<std::uint32_t>& clusters, std::string& bytes);

  // --- Directories ---
  // Reads the root (cluster 0) or the subdirectory whose chain starts at `first_cluster`.
  Error LoadDirectory(std::uint32_t first_cluster, Directory& directory);
  // Grows a subdirectory by one zeroed cluster (in the FAT in memory; the zeros are written
  // at once) and gives the first slot in it.
  Error ExtendDirectory(Directory& directory, std::size_t& slot);
  // Writes the sectors that hold the given slots, in disk order within the directory;
  // neighbours in one write.
  Error WriteSlots(const Directory& directory, const std::vector<std::size_t>& slots);
  // WriteFat, then WriteSlots, as one step: on a floppy the FAT copies and the root directory
  // lie side by side, and a new entry with its clusters mostly reaches the disk in one write.
  Error WriteFatAndSlots(const Directory& directory, const std::vector<std::size_t>& slots);
  // Writes the sectors from the one holding slot `first` to the one holding slot `last` in
  // one go; they must be neighbours on the disk. One write is never cut in two by a stop.
  Error WriteSlotRun(const Directory& directory, std::size_t first, std::size_t last);
  // Whether the sectors holding slots `first` to `last` are neighbours on the disk.
  bool SlotsAdjoin(const Directory& directory, std::size_t first, std::size_t last) const;
  // Moves the subdirectory's clusters from index `first` to `last` of its chain to the free
  // clusters side by side from `target` on, their bytes as they are on the disk: the copies
  // are written first, then the FAT links them in place of the old ones, which become free.
  // Either FAT leaves the directory whole. The first cluster never moves: the directory is
  // known by it.
  Error MoveClusters(Directory& directory, std::size_t first, std::size_t last,
                     std::uint32_t target, const std::vector<std::uint8_t>& on_disk);

 private:
  // Calls `transfer(offset, from, size)` for each run of neighbouring clusters.
  template <typename Transfer>
  Error ForEachRun(const std::vector<std::uint32_t>& clusters, Transfer transfer);
  // What the drive's watch (asked once a call) tells of the image: vouched as the last call
  // left it, which counts only while the lock has been held throughout; to be looked at; or
  // not in the drive any more (elsewhere_ is what is).
  enum class Watch { kVouched, kLook, kElsewhere };
  Watch AskWatch(bool writing);
  // The call finds another disk in the drive, or none: not ready, and while the program
  // holds the disk, a failure of the medium.
  Error Elsewhere();
  Error Begin(bool writing, bool* missing, bool vouched);
  // Whether the image stays open to the next call: an image file proved unchanged does; a
  // device is let go of after each call, so that its medium can be swapped, and its cache is
  // kept only while its identity proves the medium unchanged.
  bool KeptOpen();
  // Sectors to be written from `sector` on; `fat_copy` is the FAT copy they belong to.
  struct Piece {
    std::uint32_t sector = 0;
    std::uint32_t count = 0;
    const std::uint8_t* bytes = nullptr;
    std::optional<std::uint32_t> fat_copy;
  };
  void AddFatPieces(std::vector<Piece>& pieces) const;
  void AddSlotPieces(const Directory& directory, const std::vector<std::size_t>& slots,
                     std::vector<Piece>& pieces) const;
  // Writes the pieces in their order, each reaching the disk no later than the next. A piece
  // that starts at most kMostGapSectors after the one before ends goes in the same write when
  // the cache holds every sector in between as it is on the medium: those are written again
  // unchanged. Only the FAT copies and the root directory fill a gap: a data sector rewritten
  // would be an in-use cluster replaced for the undo keeper, and each sector more is one more a
  // torn write of a failing floppy may hurt.
  Error WriteStep(const std::vector<Piece>& pieces);
  // Whether the cluster is free now and was when the call began.
  bool FreeSinceBegin(std::uint32_t cluster) const;
  // The sector as it is on the medium, known to the cache, outside the data area; or nullptr.
  const std::uint8_t* OnMedium(std::uint32_t sector) const;
  static constexpr std::uint32_t kMostGapSectors = 16;
  // Every write goes through here, so that the cache follows the medium.
  Error Write(std::uint64_t offset, const void* data, std::size_t size);
  ImageStore& store() { return *cache_.store; }
  // The sectors of a cluster, appended in order.
  void AddSectorsOf(std::uint32_t cluster, std::vector<std::uint32_t>& sectors) const;

  const std::string& path_;
  DiskCache& cache_;
  Use use_;
  bool locked_ = false;
  std::string elsewhere_;  // the image in the drive instead, empty for none
  bool wrote_ = false;
  Error write_failure_ = Error::kNone;  // of the first write of this call that failed
  bool synced_ = false;
  Geometry geometry_;
  // The FAT as this call changes it; the cache keeps each copy as it is on the medium.
  std::vector<std::uint8_t> fat_;
  // The first FAT copy as the call found it on the medium, once the call has written it.
  std::vector<std::uint8_t> begun_fat_;
  std::uint32_t free_clusters_ = 0;  // in fat_
  std::uint32_t lowest_free_ = 2;    // no cluster below it is free in fat_
};

}  // namespace dos::fat
