#include "platform/dos/fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/dos/dos_names.h"
#include "platform/dos/fat/boot_sector.h"
#include "platform/dos/fat/directory_slot.h"
#include "platform/dos/fat/disk_cache.h"
#include "platform/dos/fat/image_store.h"

namespace dos {
namespace {

using fat::DiskCache;
using fat::Geometry;
using fat::ImageStore;
using fat::kSlotSize;
using fat::MediumIdentity;
using fat::SlotEditor;
using fat::SlotView;

constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kLongNameAttributes = 0x0F;
constexpr std::uint8_t kChangeableAttributes =
    attribute::kReadOnly | attribute::kHidden | attribute::kSystem | attribute::kArchive;
constexpr std::string_view kDotKey = ".          ";
constexpr std::string_view kDotDotKey = "..         ";

// --- Directory slots -------------------------------------------------------------------

enum class SlotKind { kEnd, kFree, kLongName, kEntry };

SlotKind KindOf(SlotView slot) {
  if (slot.first_byte() == 0x00) return SlotKind::kEnd;
  if (slot.first_byte() == kDeletedMark) return SlotKind::kFree;
  if ((slot.attributes() & 0x3F) == kLongNameAttributes) return SlotKind::kLongName;
  return SlotKind::kEntry;
}

// The 11 name bytes as DOS compares them: in capitals, with 05h standing for a leading E5h.
std::string KeyOf(SlotView slot) {
  std::string key = Capitals(slot.name_bytes());
  if (slot.first_byte() == 0x05) key[0] = static_cast<char>(kDeletedMark);
  return key;
}

std::uint8_t LongNameChecksum(SlotView slot) {
  std::uint8_t sum = 0;
  for (char byte : slot.name_bytes()) {
    sum =
        static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(byte));
  }
  return sum;
}

DirEntry Decode(SlotView slot) {
  std::string key = KeyOf(slot);
  auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  DirEntry entry;
  entry.name = trimmed(key.substr(0, 8));
  entry.extension = trimmed(key.substr(8, 3));
  entry.attributes = slot.attributes();
  entry.stamp.time = slot.time();
  entry.stamp.date = slot.date();
  entry.size = slot.size();
  return entry;
}

// A new entry, all its reserved bytes zero.
void FillNewEntry(SlotEditor slot, std::string_view key, std::uint8_t attributes,
                  std::uint32_t first_cluster, std::uint32_t size, DosStamp stamp) {
  slot.Clear();
  slot.SetNameBytes(key);
  if (slot.first_byte() == kDeletedMark) slot.SetFirstByte(0x05);
  slot.SetAttributes(attributes);
  slot.SetStamp(stamp.time, stamp.date);
  slot.SetFirstCluster(first_cluster);
  slot.SetSize(size);
}

// The entry form of one path component; empty when it is not a valid 8.3 name.
std::string KeyFor(const std::string& component) {
  std::string canonical = CanonicalName(component);
  return canonical.empty() ? std::string() : EntryForm(canonical);
}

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

// An entry found by name: its slot, and from where its long-name slots begin (the slot
// itself when it has none).
struct Found {
  std::size_t slot = 0;
  std::size_t first_slot = 0;
};

// The entry in the slot with the long-name slots in front of it that belong to it.
Found EntryAt(const Directory& directory, std::size_t slot) {
  Found found{slot, slot};
  const std::uint8_t sum = LongNameChecksum(directory.Slot(slot));
  while (found.first_slot > 0 &&
         KindOf(directory.Slot(found.first_slot - 1)) == SlotKind::kLongName &&
         directory.Slot(found.first_slot - 1).long_name_checksum() == sum) {
    --found.first_slot;
  }
  return found;
}

std::optional<Found> FindEntry(const Directory& directory, std::string_view key) {
  for (std::size_t i = 0; i < directory.slot_count; ++i) {
    SlotView slot = directory.Slot(i);
    SlotKind kind = KindOf(slot);
    if (kind == SlotKind::kEnd) break;
    // A volume label is no file: files may share its name.
    if (kind != SlotKind::kEntry || (slot.attributes() & attribute::kVolumeLabel) != 0) continue;
    if (KeyOf(slot) == key) return EntryAt(directory, i);
  }
  return std::nullopt;
}

// A slot a new entry may take: deleted or past the end. A deleted slot right behind live
// long-name slots is passed over, so that they never seem to name the new entry.
std::optional<std::size_t> FreeSlot(const Directory& directory) {
  for (std::size_t i = 0; i < directory.slot_count; ++i) {
    SlotKind kind = KindOf(directory.Slot(i));
    if (kind == SlotKind::kEnd) return i;
    if (kind == SlotKind::kFree &&
        (i == 0 || KindOf(directory.Slot(i - 1)) != SlotKind::kLongName)) {
      return i;
    }
  }
  return std::nullopt;
}

// --- One call's view of the disk ------------------------------------------------------

// One DOS call on the disk: the image locked for its length, and what the drive's cache
// does not hold yet read once.
class Disk {
 public:
  Disk(const std::string& path, DiskCache& cache) : path_(path), cache_(cache) {}
  Disk(const Disk&) = delete;
  Disk& operator=(const Disk&) = delete;

  // Our writes become what the cache stands for; the image is unlocked. A device is let go
  // of, its writes on it: its medium may be swapped at any time, and a device held open
  // cannot be detached.
  ~Disk() {
    if (!locked_) return;
    if (wrote_) {
      MediumIdentity now;
      const bool known = store().Identify(now) == Error::kNone && !write_failed_;
      if (known) {
        cache_.Confirm(now);
      } else {
        cache_.Forget();
      }
      if (!synced_) cache_.NoteUnsynced(now);
    }
    store().Unlock();
    if (!cache_.identity().provable) {
      cache_.Sync();
      cache_.store.reset();
    }
  }

  // The end of a call that wrote: a device gets the writes now, so that a failure to put
  // them on it is this call's; an image file's wait for the drive's sync.
  Error Finish() {
    if (cache_.identity().provable || !wrote_) return Error::kNone;
    synced_ = true;
    return store().Sync();
  }

  // Locks the image and makes sure of the boot sector and the FAT: what the cache holds of
  // this very medium, the rest read now. The image stays open in the cache while its name
  // still leads to it and its marks are unchanged; else it is opened again (which also looks
  // again at whether it may be written).
  Error Begin(bool writing, bool* missing = nullptr) {
    if (missing != nullptr) *missing = false;
    MediumIdentity identity;
    if (cache_.store) {
      if (Error error = store().Lock(writing); error != Error::kNone) return error;
      locked_ = true;
      if (fat::IdentifyPath(path_, identity) != Error::kNone || !store().Holds(identity) ||
          !identity.ProvesSameAs(cache_.identity())) {
        store().Unlock();
        locked_ = false;
        cache_.store.reset();
      }
    }
    if (!cache_.store) {
      auto opened = std::make_shared<ImageStore>();
      if (opened->Open(path_, missing) != Error::kNone) return Error::kNotReady;
      cache_.store = std::move(opened);
      if (Error error = store().Lock(writing); error != Error::kNone) return error;
      locked_ = true;
      if (store().Identify(identity) != Error::kNone) return Error::kNotReady;
    }
    cache_.Validate(identity);
    if (!cache_.geometry) {
      Geometry read;
      if (fat::ReadGeometry(store(), read) != Error::kNone) return Error::kNotReady;
      cache_.geometry = read;
      cache_.fats.assign(read.fat_count, {});
    }
    g_ = *cache_.geometry;
    // Every copy as it stands: a stop between two copies' writes leaves them different, and
    // the next write brings the later copies back in step with the first.
    for (std::uint32_t copy = 0; copy < (writing ? g_.fat_count : 1); ++copy) {
      std::vector<std::uint8_t>& on_disk = cache_.fats[copy];
      if (!on_disk.empty()) continue;
      on_disk.resize(g_.SectorOffset(g_.sectors_per_fat));
      if (store().Read(g_.SectorOffset(g_.reserved_sectors + copy * g_.sectors_per_fat),
                       on_disk.data(), on_disk.size()) != Error::kNone) {
        cache_.Forget();
        return Error::kNotReady;
      }
    }
    fat_ = cache_.fats[0];
    return Error::kNone;
  }

  // Whether the disk is usable, without locking when the cache already knows this very
  // medium to be: a name that still leads to the image open in the cache, with the marks
  // the cache was read under.
  Error Check() {
    MediumIdentity identity;
    if (cache_.store && cache_.geometry && fat::IdentifyPath(path_, identity) == Error::kNone &&
        store().Holds(identity) && identity.ProvesSameAs(cache_.identity())) {
      return Error::kNone;
    }
    return Begin(false);
  }

  const Geometry& geometry() const { return g_; }

  std::uint32_t Next(std::uint32_t cluster) const {
    if (g_.fat16) return fat::ReadWord(&fat_[cluster * 2]);
    std::uint32_t pair = fat::ReadWord(&fat_[cluster + cluster / 2]);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
  }

  void SetNext(std::uint32_t cluster, std::uint32_t value) {
    if (g_.fat16) {
      fat::WriteWord(&fat_[cluster * 2], value);
      return;
    }
    std::uint8_t* pair = &fat_[cluster + cluster / 2];
    if ((cluster & 1) != 0) {
      pair[0] = static_cast<std::uint8_t>((pair[0] & 0x0F) | ((value << 4) & 0xF0));
      pair[1] = static_cast<std::uint8_t>((value >> 4) & 0xFF);
    } else {
      pair[0] = static_cast<std::uint8_t>(value & 0xFF);
      pair[1] = static_cast<std::uint8_t>((pair[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  }

  bool IsCluster(std::uint32_t value) const { return value >= 2 && value < g_.cluster_count + 2; }
  bool IsEndOfChain(std::uint32_t value) const { return value >= (g_.fat16 ? 0xFFF8u : 0xFF8u); }
  std::uint32_t EndOfChain() const { return g_.fat16 ? 0xFFFF : 0xFFF; }

  // The clusters of a chain; kDataError for a chain that leaves the disk, runs into a free
  // or bad cluster, or loops.
  Error Chain(std::uint32_t first, std::vector<std::uint32_t>& clusters) const {
    clusters.clear();
    if (first == 0) return Error::kNone;
    for (std::uint32_t cluster = first;;) {
      if (!IsCluster(cluster) || clusters.size() >= g_.cluster_count) return Error::kDataError;
      clusters.push_back(cluster);
      std::uint32_t next = Next(cluster);
      if (IsEndOfChain(next)) return Error::kNone;
      cluster = next;
    }
  }

  std::uint32_t FreeClusters() const {
    std::uint32_t free = 0;
    for (std::uint32_t cluster = 2; cluster < g_.cluster_count + 2; ++cluster) {
      if (Next(cluster) == 0) ++free;
    }
    return free;
  }

  // Links `count` free clusters into a chain, in the FAT in memory; the caller has made sure
  // there are that many.
  std::vector<std::uint32_t> Allocate(std::size_t count) {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t cluster = 2; chain.size() < count && cluster < g_.cluster_count + 2;
         ++cluster) {
      if (Next(cluster) == 0) chain.push_back(cluster);
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
      SetNext(chain[i], i + 1 < chain.size() ? chain[i + 1] : EndOfChain());
    }
    return chain;
  }

  void Release(const std::vector<std::uint32_t>& chain) {
    for (std::uint32_t cluster : chain) SetNext(cluster, 0);
  }

  // Writes the FAT sectors that differ from what each copy of the FAT holds on the disk. Each
  // copy gets them in one write from its first differing sector to its last: a FAT12 entry may
  // straddle two sectors, and a stop between two writes would leave it half new, pointing
  // anywhere.
  Error WriteFat() {
    for (std::uint32_t copy = 0; copy < g_.fat_count; ++copy) {
      std::vector<std::uint8_t>& on_disk = cache_.fats[copy];
      std::optional<std::uint32_t> first, last;
      for (std::uint32_t sector = 0; sector < g_.sectors_per_fat; ++sector) {
        const std::size_t at = g_.SectorOffset(sector);
        if (std::memcmp(&fat_[at], &on_disk[at], g_.bytes_per_sector) == 0) continue;
        if (!first) first = sector;
        last = sector;
      }
      if (!first) continue;
      const std::size_t at = g_.SectorOffset(*first);
      const std::size_t size = g_.SectorOffset(*last + 1 - *first);
      const std::uint32_t target = g_.reserved_sectors + copy * g_.sectors_per_fat + *first;
      if (Error error = Write(g_.SectorOffset(target), &fat_[at], size); error != Error::kNone)
        return error;
      on_disk = fat_;
    }
    return Error::kNone;
  }

  // Reads or writes whole clusters, each run of neighbouring clusters in one go.
  template <typename Transfer>
  Error ForEachRun(const std::vector<std::uint32_t>& clusters, Transfer transfer) {
    for (std::size_t first = 0; first < clusters.size();) {
      std::size_t end = first + 1;
      while (end < clusters.size() && clusters[end] == clusters[end - 1] + 1) ++end;
      if (Error error = transfer(g_.ClusterOffset(clusters[first]), first * g_.ClusterBytes(),
                                 (end - first) * g_.ClusterBytes());
          error != Error::kNone) {
        return error;
      }
      first = end;
    }
    return Error::kNone;
  }

  // The bytes go into the clusters in order; the last cluster is filled up with zeros.
  Error WriteClusters(const std::vector<std::uint32_t>& clusters, std::string_view bytes) {
    std::string padded(bytes);
    padded.resize(clusters.size() * g_.ClusterBytes(), '\0');
    return ForEachRun(clusters, [&](std::uint64_t offset, std::size_t from, std::size_t size) {
      return Write(offset, padded.data() + from, size);
    });
  }

  Error ReadClusters(const std::vector<std::uint32_t>& clusters, std::string& bytes) {
    bytes.assign(clusters.size() * g_.ClusterBytes(), '\0');
    return ForEachRun(clusters, [&](std::uint64_t offset, std::size_t from, std::size_t size) {
      return store().Read(offset, bytes.data() + from, size);
    });
  }

  Error LoadDirectory(std::uint32_t first_cluster, Directory& directory) {
    directory = Directory();
    directory.first_cluster = first_cluster;
    if (first_cluster == 0) {
      for (std::uint32_t i = 0; i < g_.root_sectors; ++i)
        directory.sectors.push_back(g_.root_start + i);
      directory.slot_count = g_.root_entries;
    } else {
      if (Error error = Chain(first_cluster, directory.clusters); error != Error::kNone)
        return error;
      for (std::uint32_t cluster : directory.clusters) {
        std::uint32_t sector = g_.data_start + (cluster - 2) * g_.sectors_per_cluster;
        for (std::uint32_t i = 0; i < g_.sectors_per_cluster; ++i)
          directory.sectors.push_back(sector + i);
      }
      directory.slot_count = directory.sectors.size() * g_.bytes_per_sector / kSlotSize;
    }
    directory.bytes.resize(directory.sectors.size() * g_.bytes_per_sector);
    // The sectors the cache holds are copied; each run of neighbours it lacks is read in one go.
    for (std::size_t first = 0; first < directory.sectors.size();) {
      if (const std::uint8_t* kept = cache_.Sector(directory.sectors[first])) {
        std::memcpy(&directory.bytes[first * g_.bytes_per_sector], kept, g_.bytes_per_sector);
        ++first;
        continue;
      }
      std::size_t end = first + 1;
      while (end < directory.sectors.size() &&
             directory.sectors[end] == directory.sectors[end - 1] + 1 &&
             cache_.Sector(directory.sectors[end]) == nullptr) {
        ++end;
      }
      std::uint8_t* bytes = &directory.bytes[first * g_.bytes_per_sector];
      if (Error error = store().Read(g_.SectorOffset(directory.sectors[first]), bytes,
                                     (end - first) * g_.bytes_per_sector);
          error != Error::kNone) {
        return error == Error::kSectorNotFound ? Error::kDataError : error;
      }
      for (std::size_t i = first; i < end; ++i)
        cache_.Keep(directory.sectors[i], &directory.bytes[i * g_.bytes_per_sector]);
      first = end;
    }
    return Error::kNone;
  }

  // Grows a subdirectory by one zeroed cluster (in the FAT in memory; the zeros are written
  // at once) and gives the first slot in it.
  Error ExtendDirectory(Directory& directory, std::size_t& slot) {
    std::vector<std::uint32_t> added = Allocate(1);
    if (Error error = WriteClusters(added, {}); error != Error::kNone) return error;
    SetNext(directory.clusters.back(), added[0]);
    directory.clusters.push_back(added[0]);
    std::uint32_t sector = g_.data_start + (added[0] - 2) * g_.sectors_per_cluster;
    for (std::uint32_t i = 0; i < g_.sectors_per_cluster; ++i)
      directory.sectors.push_back(sector + i);
    directory.bytes.resize(directory.sectors.size() * g_.bytes_per_sector, 0);
    slot = directory.slot_count;
    directory.slot_count = directory.sectors.size() * g_.bytes_per_sector / kSlotSize;
    return Error::kNone;
  }

  // Writes the sectors that hold the given slots, in disk order within the directory.
  Error WriteSlots(const Directory& directory, const std::vector<std::size_t>& slots) {
    std::vector<std::size_t> sectors;
    for (std::size_t slot : slots) sectors.push_back(slot * kSlotSize / g_.bytes_per_sector);
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    for (std::size_t index : sectors) {
      if (Error error = Write(g_.SectorOffset(directory.sectors[index]),
                              &directory.bytes[index * g_.bytes_per_sector], g_.bytes_per_sector);
          error != Error::kNone) {
        return error;
      }
    }
    return Error::kNone;
  }

  // Writes the sectors from the one holding slot `first` to the one holding slot `last` in
  // one go; they must be neighbours on the disk. One write is never cut in two by a stop.
  Error WriteSlotRun(const Directory& directory, std::size_t first, std::size_t last) {
    const std::size_t from = first * kSlotSize / g_.bytes_per_sector;
    const std::size_t to = last * kSlotSize / g_.bytes_per_sector;
    return Write(g_.SectorOffset(directory.sectors[from]),
                 &directory.bytes[from * g_.bytes_per_sector],
                 g_.SectorOffset(static_cast<std::uint32_t>(to + 1 - from)));
  }

  // Whether the sectors holding slots `first` to `last` are neighbours on the disk.
  bool SlotsAdjoin(const Directory& directory, std::size_t first, std::size_t last) const {
    const std::size_t from = first * kSlotSize / g_.bytes_per_sector;
    const std::size_t to = last * kSlotSize / g_.bytes_per_sector;
    for (std::size_t i = from; i < to; ++i) {
      if (directory.sectors[i + 1] != directory.sectors[i] + 1) return false;
    }
    return true;
  }

  // Whether the `count` clusters from `first` on are all free.
  bool FreeAt(std::uint32_t first, std::uint32_t count) const {
    for (std::uint32_t cluster = first; cluster < first + count; ++cluster) {
      if (!IsCluster(cluster) || Next(cluster) != 0) return false;
    }
    return true;
  }

  // The first of `count` free clusters side by side; nothing when there is no such run.
  std::optional<std::uint32_t> FreeRun(std::uint32_t count) const {
    std::uint32_t run = 0;
    for (std::uint32_t cluster = 2; cluster < g_.cluster_count + 2; ++cluster) {
      run = Next(cluster) == 0 ? run + 1 : 0;
      if (run == count) return cluster + 1 - count;
    }
    return std::nullopt;
  }

  // Moves the subdirectory's clusters from index `first` to `last` of its chain to the free
  // clusters side by side from `target` on, their bytes as they are on the disk: the copies
  // are written first, then the FAT links them in place of the old ones, which become free.
  // Either FAT leaves the directory whole. The first cluster never moves: the directory is
  // known by it.
  Error MoveClusters(Directory& directory, std::size_t first, std::size_t last,
                     std::uint32_t target, const std::vector<std::uint8_t>& on_disk) {
    const std::size_t cluster_bytes = g_.ClusterBytes();
    const std::size_t count = last + 1 - first;
    if (Error error =
            Write(g_.ClusterOffset(target), &on_disk[first * cluster_bytes], count * cluster_bytes);
        error != Error::kNone) {
      return error;
    }
    const std::uint32_t after = Next(directory.clusters[last]);
    SetNext(directory.clusters[first - 1], target);
    for (std::size_t i = 0; i < count; ++i) {
      SetNext(directory.clusters[first + i], 0);
      directory.clusters[first + i] = target + static_cast<std::uint32_t>(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
      SetNext(target + static_cast<std::uint32_t>(i),
              i + 1 < count ? target + static_cast<std::uint32_t>(i) + 1 : after);
    }
    if (Error error = WriteFat(); error != Error::kNone) return error;
    for (std::size_t i = first; i <= last; ++i) {
      const std::uint32_t sector =
          g_.data_start + (directory.clusters[i] - 2) * g_.sectors_per_cluster;
      for (std::uint32_t j = 0; j < g_.sectors_per_cluster; ++j)
        directory.sectors[i * g_.sectors_per_cluster + j] = sector + j;
    }
    return Error::kNone;
  }

  // A directory without a free slot must grow (a subdirectory) or is full (the root).
  bool NeedsGrowth(const Directory& directory) const { return !FreeSlot(directory).has_value(); }

 private:
  // Every write goes through here, so that the cache follows the medium.
  Error Write(std::uint64_t offset, const void* data, std::size_t size) {
    wrote_ = true;
    synced_ = false;
    if (Error error = store().Write(offset, data, size); error != Error::kNone) {
      write_failed_ = true;
      cache_.WriteFailed();
      return error;
    }
    cache_.Wrote(offset, static_cast<const std::uint8_t*>(data), size);
    return Error::kNone;
  }

  ImageStore& store() { return *cache_.store; }

  const std::string& path_;
  DiskCache& cache_;
  bool locked_ = false;
  bool wrote_ = false;
  bool write_failed_ = false;
  bool synced_ = false;
  Geometry g_;
  // The FAT as this call changes it; the cache keeps each copy as it is on the medium.
  std::vector<std::uint8_t> fat_;
};

// Walks the first `depth` components of a path from the root into `directory`.
Error OpenDirectory(Disk& disk, const VolumePath& path, std::size_t depth, Directory& directory) {
  if (Error error = disk.LoadDirectory(0, directory); error != Error::kNone) return error;
  std::vector<std::uint32_t> walked;
  for (std::size_t i = 0; i < depth; ++i) {
    std::string key = KeyFor(path[i]);
    std::optional<Found> found = key.empty() ? std::nullopt : FindEntry(directory, key);
    if (!found) return Error::kPathNotFound;
    const std::uint32_t cluster = directory.Slot(found->slot).first_cluster();
    if ((directory.Slot(found->slot).attributes() & attribute::kDirectory) == 0)
      return Error::kPathNotFound;
    if (cluster == 0) return Error::kDataError;
    // A damaged entry that leads back to a directory above it would make a path of any
    // depth walk for ever, and a program that descends into every directory never end.
    if (std::find(walked.begin(), walked.end(), cluster) != walked.end()) return Error::kDataError;
    walked.push_back(cluster);
    if (Error error = disk.LoadDirectory(cluster, directory); error != Error::kNone) {
      return error;
    }
  }
  return Error::kNone;
}

// One call's disk, with the directory a path's last component lives in and that component
// looked up there; `key` is empty when the component is not a valid name.
struct Target {
  Target(const std::string& image, DiskCache& cache) : disk(image, cache) {}
  Disk disk;
  Directory directory;
  std::string key;
  std::optional<Found> found;
  SlotEditor Slot() { return directory.Slot(found->slot); }
};

Error Reach(const VolumePath& path, bool writing, Target& target) {
  if (Error error = target.disk.Begin(writing); error != Error::kNone) return error;
  if (Error error = OpenDirectory(target.disk, path, path.size() - 1, target.directory);
      error != Error::kNone) {
    return error;
  }
  target.key = KeyFor(path.back());
  if (!target.key.empty()) target.found = FindEntry(target.directory, target.key);
  return Error::kNone;
}

// The error for a path whose last component must name an existing entry.
Error MissingEntry(const Target& target) {
  if (target.key.empty()) return Error::kPathNotFound;
  return target.found ? Error::kNone : Error::kFileNotFound;
}

// Makes the sectors holding the slots of an entry neighbours on the disk, so that one write
// can mark them all: a stop between two writes would leave a long name cut in two, which
// fsck.fat finds as an orphan or a fragment. The root and the sectors of one cluster always
// are; the clusters of a subdirectory after the entry's first are moved right behind it, or
// (when that cluster is not the directory's first) all of them to a free run. True when the
// slots adjoin in the end; false when no free clusters allow it, and the slots are written
// one sector after the other.
bool BringSlotsTogether(Disk& disk, Directory& directory, const Found& found, Error& error) {
  error = Error::kNone;
  if (disk.SlotsAdjoin(directory, found.first_slot, found.slot)) return true;
  const Geometry& g = disk.geometry();
  const std::size_t slots_per_cluster = g.ClusterBytes() / kSlotSize;
  const std::size_t head = found.first_slot / slots_per_cluster;
  const std::size_t tail = found.slot / slots_per_cluster;
  const std::vector<std::uint8_t> on_disk = directory.bytes;
  const std::uint32_t behind = directory.clusters[head] + 1;
  if (disk.FreeAt(behind, static_cast<std::uint32_t>(tail - head))) {
    error = disk.MoveClusters(directory, head + 1, tail, behind, on_disk);
  } else if (std::optional<std::uint32_t> run;
             head > 0 && (run = disk.FreeRun(static_cast<std::uint32_t>(tail + 1 - head)))) {
    error = disk.MoveClusters(directory, head, tail, *run, on_disk);
  } else {
    return false;
  }
  return error == Error::kNone;
}

// Marks the found entry and its long-name slots deleted on the disk, in one write, and frees
// its clusters in the FAT in memory: written after the mark, a stop in between only loses
// clusters.
Error MarkRemoved(Disk& disk, Directory& directory, const Found& found,
                  const std::vector<std::uint32_t>& clusters) {
  Error moved = Error::kNone;
  const bool together = BringSlotsTogether(disk, directory, found, moved);
  if (moved != Error::kNone) return moved;
  std::vector<std::size_t> slots;
  for (std::size_t slot = found.first_slot; slot <= found.slot; ++slot) {
    directory.Slot(slot).SetFirstByte(kDeletedMark);
    slots.push_back(slot);
  }
  const Error marked = together ? disk.WriteSlotRun(directory, found.first_slot, found.slot)
                                : disk.WriteSlots(directory, slots);
  if (marked != Error::kNone) return marked;
  disk.Release(clusters);
  return Error::kNone;
}

// Removes the found entry: first its mark, then the FAT with its clusters freed.
Error RemoveEntry(Disk& disk, Directory& directory, const Found& found,
                  const std::vector<std::uint32_t>& clusters) {
  if (Error error = MarkRemoved(disk, directory, found, clusters); error != Error::kNone)
    return error;
  return disk.WriteFat();
}

// Where a new entry goes: a free slot, or (in a subdirectory) a new cluster added to the
// directory. When the slot was the end of the directory, the slot after it is made the new
// end, so that no old bytes behind the end ever show as entries.
Error PlaceNewEntry(Disk& disk, Directory& directory, std::vector<std::size_t>& written,
                    std::size_t& slot) {
  if (std::optional<std::size_t> free = FreeSlot(directory)) {
    slot = *free;
    if (KindOf(directory.Slot(slot)) == SlotKind::kEnd && slot + 1 < directory.slot_count &&
        directory.Slot(slot + 1).first_byte() != 0) {
      directory.Slot(slot + 1).SetFirstByte(0);
      written.push_back(slot + 1);
    }
  } else if (Error error = disk.ExtendDirectory(directory, slot); error != Error::kNone) {
    return error;
  }
  written.push_back(slot);
  return Error::kNone;
}

}  // namespace

FatVolume::FatVolume(std::string path, std::shared_ptr<DiskCache> cache)
    : path_(std::move(path)), cache_(std::move(cache)) {}

FatVolume::FatVolume(std::string path)
    : FatVolume(std::move(path), std::make_shared<DiskCache>()) {}

FatVolume::~FatVolume() = default;

Error FatVolume::Open(const std::string& path, std::unique_ptr<Volume>& volume,
                      std::shared_ptr<DiskCache> cache) {
  if (!cache) cache = std::make_shared<DiskCache>();
  if (Error error = Disk(path, *cache).Check(); error != Error::kNone) return error;
  volume = std::make_unique<FatVolume>(path, std::move(cache));
  return Error::kNone;
}

DiskReport InspectDisk(const std::string& path, DiskCache* cache) {
  DiskReport report;
  DiskCache own_cache;
  Disk disk(path, cache != nullptr ? *cache : own_cache);
  bool missing = false;
  report.error = disk.Begin(false, &missing);
  report.present = !missing;
  if (report.error != Error::kNone) return report;
  const Geometry& g = disk.geometry();
  report.disk_bytes = g.TotalBytes();
  report.space = {g.sectors_per_cluster, g.bytes_per_sector, g.cluster_count, disk.FreeClusters()};
  return report;
}

Error FatVolume::Space(DiskSpace& space) {
  Disk disk(path_, *cache_);
  if (Error error = disk.Begin(false); error != Error::kNone) return error;
  const Geometry& g = disk.geometry();
  space = {g.sectors_per_cluster, g.bytes_per_sector, g.cluster_count, disk.FreeClusters()};
  return Error::kNone;
}

Error FatVolume::CheckWritable() {
  ImageStore store;
  if (store.Open(path_) != Error::kNone) return Error::kNotReady;
  return store.write_protected() ? Error::kWriteProtected : Error::kNone;
}

Error FatVolume::ReadLabel(std::string& label) {
  label.clear();
  Disk disk(path_, *cache_);
  Directory root;
  if (Error error = disk.Begin(false); error != Error::kNone) return error;
  if (Error error = disk.LoadDirectory(0, root); error != Error::kNone) return error;
  for (std::size_t i = 0; i < root.slot_count; ++i) {
    SlotView slot = root.Slot(i);
    SlotKind kind = KindOf(slot);
    if (kind == SlotKind::kEnd) break;
    if (kind == SlotKind::kEntry && (slot.attributes() & attribute::kVolumeLabel) != 0) {
      label = KeyOf(slot);
      while (!label.empty() && label.back() == ' ') label.pop_back();
      break;
    }
  }
  return Error::kNone;
}

Error FatVolume::List(const VolumePath& path, std::vector<DirEntry>& entries) {
  entries.clear();
  Disk disk(path_, *cache_);
  Directory directory;
  if (Error error = disk.Begin(false); error != Error::kNone) return error;
  if (Error error = OpenDirectory(disk, path, path.size(), directory); error != Error::kNone) {
    return error;
  }
  for (std::size_t i = 0; i < directory.slot_count; ++i) {
    SlotKind kind = KindOf(directory.Slot(i));
    if (kind == SlotKind::kEnd) break;
    if (kind == SlotKind::kEntry) entries.push_back(Decode(directory.Slot(i)));
  }
  return Error::kNone;
}

Error FatVolume::Stat(const VolumePath& path, DirEntry& entry) {
  if (path.empty()) {
    Disk disk(path_, *cache_);
    if (Error error = disk.Begin(false); error != Error::kNone) return error;
    entry = DirEntry();
    entry.attributes = attribute::kDirectory;
    return Error::kNone;
  }
  Target target(path_, *cache_);
  if (Error error = Reach(path, false, target); error != Error::kNone) return error;
  if (Error error = MissingEntry(target); error != Error::kNone) return error;
  entry = Decode(target.Slot());
  return Error::kNone;
}

Error FatVolume::ReadFile(const VolumePath& path, std::string& bytes) {
  if (path.empty()) return Error::kAccessDenied;
  Target target(path_, *cache_);
  if (Error error = Reach(path, false, target); error != Error::kNone) return error;
  if (Error error = MissingEntry(target); error != Error::kNone) return error;
  SlotView slot = target.Slot();
  if ((slot.attributes() & attribute::kDirectory) != 0) return Error::kAccessDenied;
  std::vector<std::uint32_t> chain;
  if (Error error = target.disk.Chain(slot.first_cluster(), chain); error != Error::kNone)
    return error;
  std::uint32_t size = slot.size();
  if (size > chain.size() * std::uint64_t{target.disk.geometry().ClusterBytes()})
    return Error::kDataError;
  if (Error error = target.disk.ReadClusters(chain, bytes); error != Error::kNone) return error;
  bytes.resize(size);
  return Error::kNone;
}

Error FatVolume::WriteFile(const VolumePath& path, std::string_view bytes, DosStamp stamp) {
  if (path.empty()) return Error::kAccessDenied;
  Target target(path_, *cache_);
  if (Error error = Reach(path, true, target); error != Error::kNone) return error;
  if (target.key.empty()) return Error::kAccessDenied;
  Disk& disk = target.disk;
  Directory& directory = target.directory;
  const std::optional<Found>& found = target.found;

  std::vector<std::uint32_t> old_chain;
  std::uint8_t attributes = attribute::kArchive;
  bool grows = false;
  if (found) {
    SlotView slot = target.Slot();
    if ((slot.attributes() & (attribute::kDirectory | attribute::kReadOnly)) != 0)
      return Error::kAccessDenied;
    // Replacing a file keeps it hidden or system.
    attributes |=
        static_cast<std::uint8_t>(slot.attributes() & (attribute::kHidden | attribute::kSystem));
    if (Error error = disk.Chain(slot.first_cluster(), old_chain); error != Error::kNone)
      return error;
  } else {
    grows = disk.NeedsGrowth(directory);
    if (grows && directory.first_cluster == 0) return Error::kAccessDenied;  // root is full
  }

  // Check the space before writing anything, so that a full disk leaves no partial file.
  const Geometry& g = disk.geometry();
  if (bytes.size() > 0xFFFFFFFFu) return Error::kDiskFull;
  std::uint64_t data_clusters = (bytes.size() + g.ClusterBytes() - 1) / g.ClusterBytes();
  std::uint64_t needed = data_clusters + (grows ? 1 : 0);
  std::uint64_t free = disk.FreeClusters();
  bool empty_old_first = false;
  if (needed > free) {
    if (!found || needed > free + old_chain.size()) return Error::kDiskFull;
    empty_old_first = true;
  }

  std::vector<std::size_t> written;
  if (empty_old_first) {
    // Old and new data do not fit side by side: the file is emptied first, its clusters
    // become lost on the disk until the FAT is written below, and the new data may use them.
    SlotEditor slot = target.Slot();
    slot.SetFirstCluster(0);
    slot.SetSize(0);
    if (Error error = disk.WriteSlots(directory, {found->slot}); error != Error::kNone)
      return error;
    disk.Release(old_chain);
    old_chain.clear();
  }
  std::vector<std::uint32_t> chain = disk.Allocate(data_clusters);
  if (Error error = disk.WriteClusters(chain, bytes); error != Error::kNone) return error;
  std::size_t slot_index = 0;
  if (found) {
    slot_index = found->slot;
    written.push_back(slot_index);
  } else if (Error error = PlaceNewEntry(disk, directory, written, slot_index);
             error != Error::kNone) {
    return error;
  }
  if (Error error = disk.WriteFat(); error != Error::kNone) return error;

  SlotEditor slot = directory.Slot(slot_index);
  std::uint32_t first = chain.empty() ? 0 : chain.front();
  auto size = static_cast<std::uint32_t>(bytes.size());
  if (found) {
    // Keep the name bytes as they are: long-name slots are tied to them by checksum.
    slot.SetAttributes(attributes);
    slot.SetStamp(stamp.time, stamp.date);
    slot.SetFirstCluster(first);
    slot.SetSize(size);
  } else {
    FillNewEntry(slot, target.key, attributes, first, size, stamp);
  }
  if (Error error = disk.WriteSlots(directory, written); error != Error::kNone) return error;
  if (!old_chain.empty()) {
    disk.Release(old_chain);
    if (Error error = disk.WriteFat(); error != Error::kNone) return error;
  }
  return disk.Finish();
}

Error FatVolume::DeleteFile(const VolumePath& path) {
  if (path.empty()) return Error::kAccessDenied;
  Target target(path_, *cache_);
  if (Error error = Reach(path, true, target); error != Error::kNone) return error;
  if (Error error = MissingEntry(target); error != Error::kNone) return error;
  SlotView slot = target.Slot();
  if ((slot.attributes() & (attribute::kDirectory | attribute::kReadOnly)) != 0)
    return Error::kAccessDenied;
  std::vector<std::uint32_t> chain;
  if (Error error = target.disk.Chain(slot.first_cluster(), chain); error != Error::kNone)
    return error;
  if (Error error = RemoveEntry(target.disk, target.directory, *target.found, chain);
      error != Error::kNone) {
    return error;
  }
  return target.disk.Finish();
}

Error FatVolume::MakeDirectory(const VolumePath& path, DosStamp stamp) {
  if (path.empty()) return Error::kAccessDenied;
  Target target(path_, *cache_);
  if (Error error = Reach(path, true, target); error != Error::kNone) return error;
  if (target.key.empty() || target.found) return Error::kAccessDenied;
  Disk& disk = target.disk;
  Directory& parent = target.directory;
  bool grows = disk.NeedsGrowth(parent);
  if (grows && parent.first_cluster == 0) return Error::kAccessDenied;
  if (disk.FreeClusters() < (grows ? 2u : 1u)) return Error::kDiskFull;

  std::vector<std::uint32_t> cluster = disk.Allocate(1);
  std::string contents(disk.geometry().ClusterBytes(), '\0');
  auto* dots = reinterpret_cast<std::uint8_t*>(contents.data());
  FillNewEntry(SlotEditor(dots), kDotKey, attribute::kDirectory, cluster[0], 0, stamp);
  FillNewEntry(SlotEditor(dots + kSlotSize), kDotDotKey, attribute::kDirectory,
               parent.first_cluster, 0, stamp);
  if (Error error = disk.WriteClusters(cluster, contents); error != Error::kNone) return error;
  std::vector<std::size_t> written;
  std::size_t slot = 0;
  if (Error error = PlaceNewEntry(disk, parent, written, slot); error != Error::kNone) return error;
  if (Error error = disk.WriteFat(); error != Error::kNone) return error;
  FillNewEntry(parent.Slot(slot), target.key, attribute::kDirectory, cluster[0], 0, stamp);
  if (Error error = disk.WriteSlots(parent, written); error != Error::kNone) return error;
  return disk.Finish();
}

Error FatVolume::RemoveDirectory(const VolumePath& path) {
  if (path.empty()) return Error::kAccessDenied;
  Target target(path_, *cache_);
  if (Error error = Reach(path, true, target); error != Error::kNone) return error;
  if (!target.found) return Error::kPathNotFound;
  SlotView slot = target.Slot();
  if ((slot.attributes() & attribute::kDirectory) == 0) return Error::kPathNotFound;
  if (slot.first_cluster() == 0) return Error::kDataError;
  Directory removed;
  if (Error error = target.disk.LoadDirectory(slot.first_cluster(), removed);
      error != Error::kNone) {
    return error;
  }
  for (std::size_t i = 0; i < removed.slot_count; ++i) {
    SlotView entry = removed.Slot(i);
    SlotKind kind = KindOf(entry);
    if (kind == SlotKind::kEnd) break;
    if (kind != SlotKind::kEntry) continue;
    std::string name = KeyOf(entry);
    if (name != kDotKey && name != kDotDotKey) return Error::kAccessDenied;
  }
  if (Error error = RemoveEntry(target.disk, target.directory, *target.found, removed.clusters);
      error != Error::kNone) {
    return error;
  }
  return target.disk.Finish();
}

Error FatVolume::RemoveTree(const VolumePath& directory, const TreeRemoved& removed,
                            TreeStop& stop) {
  // One call for the whole tree: every directory is read once, and each entry is marked
  // deleted where it stands; the FAT, with all their clusters freed, is written after the
  // marks, once at the end (or where the walk stops), so that a stop only loses clusters.
  Disk disk(path_, *cache_);
  TreePath at(directory, removed, stop);
  if (Error error = disk.Begin(true); error != Error::kNone) return at.Stop(error, true);
  const auto stopped = [&](Error error, bool reading) {
    disk.WriteFat();
    return at.Stop(error, reading);
  };
  // The directories being emptied, the deepest last: each with the slot to look at next and
  // where its own entry stands in the directory above.
  struct Level {
    Directory directory;
    std::size_t next = 0;
    Found entry;
  };
  std::vector<Level> levels(1);
  if (Error error = OpenDirectory(disk, directory, directory.size(), levels[0].directory);
      error != Error::kNone) {
    return stopped(error, true);
  }
  // The directories on the way down: an entry of a damaged disk that leads back up to one of
  // them would be walked for ever.
  std::unordered_set<std::uint32_t> on_the_way = {levels[0].directory.first_cluster};
  while (!levels.empty()) {
    Directory& here = levels.back().directory;
    std::size_t slot = levels.back().next;
    for (; slot < here.slot_count; ++slot) {
      const SlotView view = here.Slot(slot);
      const SlotKind kind = KindOf(view);
      if (kind == SlotKind::kEnd) {
        slot = here.slot_count;
        break;
      }
      // The label stays; "." and ".." go with their directory.
      if (kind == SlotKind::kEntry && (view.attributes() & attribute::kVolumeLabel) == 0 &&
          KeyOf(view) != kDotKey && KeyOf(view) != kDotDotKey) {
        break;
      }
    }
    if (slot >= here.slot_count) {
      // Emptied: the directory itself goes from the one above.
      const Found entry = levels.back().entry;
      const std::vector<std::uint32_t> clusters = here.clusters;
      on_the_way.erase(here.first_cluster);
      levels.pop_back();
      if (levels.empty()) break;
      if (Error error = MarkRemoved(disk, levels.back().directory, entry, clusters);
          error != Error::kNone) {
        return stopped(error, false);
      }
      at.Gone();
      continue;
    }
    levels.back().next = slot + 1;
    const SlotView view = here.Slot(slot);
    at.Enter(Decode(view).FullName());
    const Found entry = EntryAt(here, slot);
    if ((view.attributes() & attribute::kDirectory) != 0) {
      const std::uint32_t cluster = view.first_cluster();
      if (cluster == 0 || on_the_way.count(cluster) != 0) return stopped(Error::kDataError, true);
      Level inside;
      inside.entry = entry;
      if (Error error = disk.LoadDirectory(cluster, inside.directory); error != Error::kNone)
        return stopped(error, true);
      on_the_way.insert(cluster);
      levels.push_back(std::move(inside));
      continue;
    }
    std::vector<std::uint32_t> chain;
    if (Error error = disk.Chain(view.first_cluster(), chain); error != Error::kNone)
      return stopped(error, false);
    if (Error error = MarkRemoved(disk, here, entry, chain); error != Error::kNone)
      return stopped(error, false);
    at.Gone();
  }
  if (Error error = disk.WriteFat(); error != Error::kNone) return at.Stop(error, false);
  return disk.Finish();
}

Error FatVolume::SetAttributes(const VolumePath& path, std::uint8_t attributes) {
  if (path.empty()) return Error::kAccessDenied;
  Target target(path_, *cache_);
  if (Error error = Reach(path, true, target); error != Error::kNone) return error;
  if (Error error = MissingEntry(target); error != Error::kNone) return error;
  SlotEditor slot = target.Slot();
  slot.SetAttributes(static_cast<std::uint8_t>((slot.attributes() & ~kChangeableAttributes) |
                                               (attributes & kChangeableAttributes)));
  if (Error error = target.disk.WriteSlots(target.directory, {target.found->slot});
      error != Error::kNone) {
    return error;
  }
  return target.disk.Finish();
}

}  // namespace dos
