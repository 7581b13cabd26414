#include "platform/dos/fat/fat_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cp437/cp437.h"
#include "platform/dos/dos_names.h"
#include "platform/dos/fat/boot_sector.h"
#include "platform/dos/fat/directory_slot.h"
#include "platform/dos/fat/disk.h"
#include "platform/dos/fat/disk_cache.h"
#include "platform/dos/fat/image_store.h"

namespace dos {
namespace {

using fat::Directory;
using fat::Disk;
using fat::DiskCache;
using fat::Geometry;
using fat::ImageStore;
using fat::kDeletedMark;
using fat::KindOf;
using fat::kSlotSize;
using fat::LongNameChecksum;
using fat::SlotEditor;
using fat::SlotKind;
using fat::SlotView;

constexpr std::uint8_t kChangeableAttributes =
    attribute::kReadOnly | attribute::kHidden | attribute::kSystem | attribute::kArchive;
constexpr std::string_view kDotKey = ".          ";
constexpr std::string_view kDotDotKey = "..         ";

// --- Directory slots -------------------------------------------------------------------

// The 11 name bytes as DOS compares them: in capitals, with 05h standing for a leading E5h.
std::string KeyOf(SlotView slot) {
  std::string key(slot.name_bytes());
  if (slot.first_byte() == 0x05) key[0] = static_cast<char>(kDeletedMark);
  return Capitals(key);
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

// The entry's full name as Decode gives it, made straight from the slot into the string: a
// walk of a tree names every entry it removes.
std::string NameOf(SlotView slot) {
  const std::string_view bytes = slot.name_bytes();
  std::size_t base = 8, extension = 3;
  while (base > 0 && bytes[base - 1] == ' ') --base;
  while (extension > 0 && bytes[8 + extension - 1] == ' ') --extension;
  std::string name(base + (extension > 0 ? 1 + extension : 0), '\0');
  std::size_t size = 0;
  // Most names hold only capitals and digits, which stay as they are.
  const auto add = [&](char byte) {
    name[size++] =
        (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ? byte : Capital(byte);
  };
  for (std::size_t i = 0; i < base; ++i)
    add(i == 0 && slot.first_byte() == 0x05 ? static_cast<char>(kDeletedMark) : bytes[i]);
  if (extension > 0) name[size++] = '.';
  for (std::size_t i = 8; i < 8 + extension; ++i) add(bytes[i]);
  return name;
}

// Whether the slot is the "." or the ".." entry of a subdirectory.
bool IsDotEntry(SlotView slot) {
  return slot.first_byte() == '.' &&
         (slot.name_bytes() == kDotKey || slot.name_bytes() == kDotDotKey);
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

// An entry found by name: its slot, and from where its long-name slots begin (the slot
// itself when it has none).
struct Found {
  std::size_t slot = 0;
  std::size_t first_slot = 0;
};

// The entry in the slot with the long-name slots in front of it that belong to it.
Found EntryAt(const Directory& directory, std::size_t slot) {
  Found found{slot, slot};
  if (slot == 0 || KindOf(directory.Slot(slot - 1)) != SlotKind::kLongName) return found;
  const std::uint8_t sum = LongNameChecksum(directory.Slot(slot));
  while (found.first_slot > 0 &&
         KindOf(directory.Slot(found.first_slot - 1)) == SlotKind::kLongName &&
         directory.Slot(found.first_slot - 1).long_name_checksum() == sum) {
    --found.first_slot;
  }
  return found;
}

// Whether the first eight bytes of a slot cannot be those of the key (in capitals) however
// KeyOf folds them. Names are mostly stored in capitals: the first byte in which they differ
// from the key's is then no small letter, and the slot is told apart at once, without
// looking at what kind of slot it is.
bool ToldApart(const std::uint8_t* name, std::uint64_t key_head) {
  std::uint64_t stored = 0;
  std::memcpy(&stored, name, sizeof stored);
  if (stored == key_head) return false;
  const int bit = std::endian::native == std::endian::little ? std::countr_zero(stored ^ key_head)
                                                             : std::countl_zero(stored ^ key_head);
  const std::size_t first = static_cast<std::size_t>(bit) / 8;
  const std::uint8_t byte = name[first];
  return byte < 0x80 && (byte < 'a' || byte > 'z') && (first != 0 || byte != 0x05);
}

// Whether the slot's name is the key (in capitals) as KeyOf compares them, without making
// the slot's key: a directory is searched slot by slot for every name looked up in it.
bool HasKey(SlotView slot, std::string_view key) {
  const std::string_view name = slot.name_bytes();
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(name[i]);
    if (i == 0 && byte == 0x05) byte = kDeletedMark;
    const auto wanted = static_cast<std::uint8_t>(key[i]);
    if (byte == wanted) continue;
    // Only a small letter differs from its capital; in ASCII they lie from 'a' to 'z'.
    if ((byte < 0x80 && (byte < 'a' || byte > 'z')) || pc::Cp437Capital(byte) != wanted)
      return false;
  }
  return true;
}

std::optional<Found> FindEntry(const Directory& directory, std::string_view key) {
  if (key.size() != fat::slot_field::kNameSize) return std::nullopt;
  std::uint64_t key_head = 0;
  std::memcpy(&key_head, key.data(), sizeof key_head);
  for (std::size_t i = 0; i < directory.slot_count; ++i) {
    const std::uint8_t* name = &directory.bytes[i * kSlotSize];
    // A key never starts with a zero byte, so the end of the directory is told apart too.
    if (ToldApart(name, key_head)) {
      if (name[0] == 0x00) break;
      continue;
    }
    SlotView slot = directory.Slot(i);
    SlotKind kind = KindOf(slot);
    if (kind == SlotKind::kEnd) break;
    // A volume label is no file: files may share its name.
    if (kind != SlotKind::kEntry || (slot.attributes() & attribute::kVolumeLabel) != 0) continue;
    if (HasKey(slot, key)) return EntryAt(directory, i);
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

// A directory without a free slot must grow (a subdirectory) or is full (the root).
bool NeedsGrowth(const Directory& directory) { return !FreeSlot(directory).has_value(); }

// The clusters of the directories a path leads through. A chain of a damaged disk that reaches
// one of them from an entry below is no chain of that entry's own: freeing it would free a
// directory, and walking down it would never end. A tree's walk asks it of every file it
// removes: one bit per cluster answers at once.
class PathClusters {
 public:
  void Add(const std::vector<std::uint32_t>& clusters) {
    for (std::uint32_t cluster : clusters) {
      if (cluster >= on_path_.size()) on_path_.resize(cluster + 1);
      if (!on_path_[cluster]) ++count_;
      on_path_[cluster] = true;
    }
  }
  void Remove(const std::vector<std::uint32_t>& clusters) {
    for (std::uint32_t cluster : clusters) {
      if (cluster >= on_path_.size() || !on_path_[cluster]) continue;
      on_path_[cluster] = false;
      --count_;
    }
  }
  bool Meets(const std::vector<std::uint32_t>& chain) const {
    if (count_ == 0) return false;
    return std::any_of(chain.begin(), chain.end(), [&](std::uint32_t cluster) {
      return cluster < on_path_.size() && on_path_[cluster];
    });
  }

 private:
  std::vector<bool> on_path_;
  std::size_t count_ = 0;
};

// Walks the first `depth` components of a path from the root into `directory`; `on_path`
// gets the clusters of every subdirectory walked through, `directory` included.
Error OpenDirectory(Disk& disk, const VolumePath& path, std::size_t depth, Directory& directory,
                    PathClusters& on_path) {
  if (Error error = disk.LoadDirectory(0, directory); error != Error::kNone) return error;
  for (std::size_t i = 0; i < depth; ++i) {
    std::string key = KeyFor(path[i]);
    std::optional<Found> found = key.empty() ? std::nullopt : FindEntry(directory, key);
    if (!found) return Error::kPathNotFound;
    const std::uint32_t cluster = directory.Slot(found->slot).first_cluster();
    if ((directory.Slot(found->slot).attributes() & attribute::kDirectory) == 0)
      return Error::kPathNotFound;
    if (cluster == 0 || on_path.Meets({cluster})) return Error::kDataError;
    if (Error error = disk.LoadDirectory(cluster, directory); error != Error::kNone) {
      return error;
    }
    if (on_path.Meets(directory.clusters)) return Error::kDataError;
    on_path.Add(directory.clusters);
  }
  return Error::kNone;
}

// One call's disk, with the directory a path's last component lives in and that component
// looked up there; `key` is empty when the component is not a valid name.
struct Target {
  Target(const std::string& image, DiskCache& cache) : disk(image, cache) {}
  Disk disk;
  Directory directory;
  PathClusters on_path;
  std::string key;
  std::optional<Found> found;
  SlotEditor Slot() { return directory.Slot(found->slot); }
};

Error Reach(const VolumePath& path, bool writing, Target& target) {
  if (Error error = target.disk.Begin(writing); error != Error::kNone) return error;
  if (Error error =
          OpenDirectory(target.disk, path, path.size() - 1, target.directory, target.on_path);
      error != Error::kNone) {
    return error;
  }
  target.key = KeyFor(path.back());
  if (!target.key.empty()) target.found = FindEntry(target.directory, target.key);
  return Error::kNone;
}

// The clusters of the found entry's chain: kDataError for a broken chain, and for one that
// reaches a directory on the entry's path.
Error EntryChain(const Target& target, std::vector<std::uint32_t>& chain) {
  if (Error error =
          target.disk.Chain(target.directory.Slot(target.found->slot).first_cluster(), chain);
      error != Error::kNone) {
    return error;
  }
  return target.on_path.Meets(chain) ? Error::kDataError : Error::kNone;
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
// (when that cluster is not the directory's first) all of them to a free run. Clusters that
// were free when the call began come first: those the call freed (a tree's files removed
// before) hold what the disk pointed to, which the way back would have to save first. True
// when the slots adjoin in the end; false when no free clusters allow it, and the slots are
// written one sector after the other.
bool BringSlotsTogether(Disk& disk, Directory& directory, const Found& found, Error& error) {
  error = Error::kNone;
  if (disk.SlotsAdjoin(directory, found.first_slot, found.slot)) return true;
  const Geometry& geometry = disk.geometry();
  const std::size_t slots_per_cluster = geometry.ClusterBytes() / kSlotSize;
  const std::size_t head = found.first_slot / slots_per_cluster;
  const std::size_t tail = found.slot / slots_per_cluster;
  const std::uint32_t behind = directory.clusters[head] + 1;
  const auto count = static_cast<std::uint32_t>(tail - head);
  for (const bool since_begin : {true, false}) {
    std::optional<std::uint32_t> target;
    std::size_t first = head + 1;
    if (disk.FreeAt(behind, count, since_begin)) {
      target = behind;
    } else if (head > 0) {
      target = disk.FreeRun(count + 1, since_begin);
      first = head;
    }
    if (!target) continue;
    const std::vector<std::uint8_t> on_disk = directory.bytes;
    error = disk.MoveClusters(directory, first, tail, *target, on_disk);
    return error == Error::kNone;
  }
  return false;
}

// Marks the found entry and its long-name slots deleted in the directory's bytes, which
// `slots` gets; true when they were made neighbours on the disk first (see above).
bool MarkDeleted(Disk& disk, Directory& directory, const Found& found,
                 std::vector<std::size_t>& slots, Error& error) {
  const bool together = BringSlotsTogether(disk, directory, found, error);
  if (error != Error::kNone) return false;
  for (std::size_t slot = found.first_slot; slot <= found.slot; ++slot) {
    directory.Slot(slot).SetFirstByte(kDeletedMark);
    slots.push_back(slot);
  }
  return together;
}

// Marks the found entry and its long-name slots deleted on the disk, in one write, and frees
// its clusters in the FAT in memory: written after the mark, a stop in between only loses
// clusters.
Error MarkRemoved(Disk& disk, Directory& directory, const Found& found,
                  const std::vector<std::uint32_t>& clusters) {
  Error moved = Error::kNone;
  std::vector<std::size_t> slots;
  const bool together = MarkDeleted(disk, directory, found, slots, moved);
  if (moved != Error::kNone) return moved;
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
  Disk disk(path, cache != nullptr ? *cache : own_cache, Disk::Use::kLook);
  bool missing = false;
  report.error = disk.Begin(false, &missing);
  report.present = !missing;
  if (report.error != Error::kNone) return report;
  const Geometry& geometry = disk.geometry();
  report.disk_bytes = geometry.TotalBytes();
  report.space = {geometry.sectors_per_cluster, geometry.bytes_per_sector, geometry.cluster_count,
                  disk.FreeClusters()};
  return report;
}

Error FatVolume::Space(DiskSpace& space) { return SpaceOf(path_, *cache_, space); }

Error FatVolume::SpaceOf(const std::string& path, DiskCache& cache, DiskSpace& space) {
  Disk disk(path, cache);
  if (Error error = disk.Begin(false); error != Error::kNone) return error;
  const Geometry& geometry = disk.geometry();
  space = {geometry.sectors_per_cluster, geometry.bytes_per_sector, geometry.cluster_count,
           disk.FreeClusters()};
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
  PathClusters on_path;
  if (Error error = OpenDirectory(disk, path, path.size(), directory, on_path);
      error != Error::kNone) {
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
  if (Error error = EntryChain(target, chain); error != Error::kNone) return error;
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
    if (Error error = EntryChain(target, old_chain); error != Error::kNone) return error;
  } else {
    grows = NeedsGrowth(directory);
    if (grows && directory.first_cluster == 0) return Error::kAccessDenied;  // root is full
  }

  // Check the space before writing anything, so that a full disk leaves no partial file.
  const Geometry& geometry = disk.geometry();
  if (bytes.size() > 0xFFFFFFFFu) return Error::kDiskFull;
  std::uint64_t data_clusters =
      (bytes.size() + geometry.ClusterBytes() - 1) / geometry.ClusterBytes();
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
  // The FAT first: a stop between the two leaves lost clusters, never an entry pointing at
  // free ones.
  if (Error error = disk.WriteFatAndSlots(directory, written); error != Error::kNone) return error;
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
  if (Error error = EntryChain(target, chain); error != Error::kNone) return error;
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
  bool grows = NeedsGrowth(parent);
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
  FillNewEntry(parent.Slot(slot), target.key, attribute::kDirectory, cluster[0], 0, stamp);
  if (Error error = disk.WriteFatAndSlots(parent, written); error != Error::kNone) return error;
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
  if (target.on_path.Meets(removed.clusters)) return Error::kDataError;
  for (std::size_t i = 0; i < removed.slot_count; ++i) {
    SlotView entry = removed.Slot(i);
    SlotKind kind = KindOf(entry);
    if (kind == SlotKind::kEnd) break;
    if (kind != SlotKind::kEntry) continue;
    if (!IsDotEntry(entry)) return Error::kAccessDenied;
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
  // deleted where it stands; the marks go on the disk a run of neighbouring sectors at a time,
  // each directory sector written once with all the marks in it (again only where a
  // subdirectory's entry follows in it); the FAT, with all their clusters freed, is written
  // after the marks, once at the end (or where the walk stops), so that a stop only loses
  // clusters. A name is told once its mark is on the disk.
  Disk disk(path_, *cache_);
  TreePath at(directory, removed, stop);
  if (Error error = disk.Begin(true); error != Error::kNone) return at.Stop(error, true);
  // The directories being emptied, the deepest last: each with the slot to look at next,
  // where its own entry stands in the directory above, and the marks made in its bytes and
  // not written yet (from the sector of one slot to that of another, neighbours on the disk)
  // with the names to tell once they are.
  struct Level {
    Directory directory;
    std::size_t next = 0;
    Found entry;
    std::optional<std::size_t> first_unwritten;
    std::size_t last_unwritten = 0;
    std::vector<std::string> untold;
  };
  std::vector<Level> levels(1);
  // Writes the level's marks in one go and tells their names; a failure stops at the first.
  const auto write_marks = [&](Level& level) {
    if (!level.first_unwritten) return Error::kNone;
    const Error error =
        disk.WriteSlotRun(level.directory, *level.first_unwritten, level.last_unwritten);
    level.first_unwritten.reset();
    if (error != Error::kNone) {
      at.Enter(level.untold.front());
      return error;
    }
    for (std::string& name : level.untold) {
      at.Enter(std::move(name));
      at.Gone();
    }
    level.untold.clear();
    return Error::kNone;
  };
  // The marks made go on the disk before the FAT that frees their clusters.
  const auto stopped = [&](Error error, bool reading) {
    for (Level& level : levels) {
      if (level.first_unwritten)
        disk.WriteSlotRun(level.directory, *level.first_unwritten, level.last_unwritten);
    }
    disk.WriteFat();
    return at.Stop(error, reading);
  };
  // Marks the entry of that name, in the directory at the path, deleted in the level's bytes
  // and frees its clusters in the FAT in memory. Its slots are made neighbours on the disk
  // first; where they cannot be, they are written at once, one sector after the other. The
  // name joins the path only where it is told or the walk stops at it: thousands of files go
  // by in a wipe.
  std::vector<std::size_t> slots;
  const auto remove = [&](Level& level, const Found& entry,
                          const std::vector<std::uint32_t>& clusters, std::string name) {
    Directory& here = level.directory;
    Error moved = Error::kNone;
    slots.clear();
    const bool together = MarkDeleted(disk, here, entry, slots, moved);
    if (moved != Error::kNone) {
      at.Enter(std::move(name));
      return moved;
    }
    disk.Release(clusters);
    if (!together) {
      at.Enter(std::move(name));
      if (Error error = disk.WriteSlots(here, slots); error != Error::kNone) return error;
      at.Gone();
      return Error::kNone;
    }
    if (!level.first_unwritten) {
      level.first_unwritten = entry.first_slot;
      level.last_unwritten = entry.slot;
    }
    level.last_unwritten = std::max(level.last_unwritten, entry.slot);
    level.untold.push_back(std::move(name));
    return Error::kNone;
  };
  // Before the entry's mark joins the level's: the marks made are written when the entry's
  // sectors do not follow theirs on the disk, which they do not either when the entry's slots
  // must be moved together (which writes the FAT).
  const auto make_room = [&](Level& level, const Found& entry) {
    if (!level.first_unwritten ||
        disk.SlotsAdjoin(level.directory, level.last_unwritten, entry.slot)) {
      return Error::kNone;
    }
    return write_marks(level);
  };
  // The directories on the way down: an entry of a damaged disk that leads back up to one of
  // them would be walked for ever, or free it.
  PathClusters on_the_way;
  if (Error error =
          OpenDirectory(disk, directory, directory.size(), levels[0].directory, on_the_way);
      error != Error::kNone) {
    return stopped(error, true);
  }
  std::vector<std::uint32_t> chain;
  while (!levels.empty()) {
    Level& level = levels.back();
    Directory& here = level.directory;
    std::size_t slot = level.next;
    for (; slot < here.slot_count; ++slot) {
      const SlotView view = here.Slot(slot);
      const SlotKind kind = KindOf(view);
      if (kind == SlotKind::kEnd) {
        slot = here.slot_count;
        break;
      }
      // The label stays; "." and ".." go with their directory.
      if (kind == SlotKind::kEntry && (view.attributes() & attribute::kVolumeLabel) == 0 &&
          !IsDotEntry(view)) {
        break;
      }
    }
    if (slot >= here.slot_count) {
      // Emptied: the directory itself goes from the one above.
      if (Error error = write_marks(level); error != Error::kNone) return stopped(error, false);
      const Found entry = level.entry;
      const std::vector<std::uint32_t> clusters = here.clusters;
      on_the_way.Remove(clusters);
      levels.pop_back();
      if (levels.empty()) break;
      std::string name = at.path().back();
      at.Leave();
      if (Error error = remove(levels.back(), entry, clusters, std::move(name));
          error != Error::kNone) {
        return stopped(error, false);
      }
      continue;
    }
    level.next = slot + 1;
    const SlotView view = here.Slot(slot);
    const Found entry = EntryAt(here, slot);
    std::string name = NameOf(view);
    if ((view.attributes() & attribute::kDirectory) != 0) {
      // Its entry is marked once it is emptied; what the level holds goes on the disk first.
      if (Error error = write_marks(level); error != Error::kNone) return stopped(error, false);
      at.Enter(std::move(name));
      const std::uint32_t cluster = view.first_cluster();
      if (cluster == 0 || on_the_way.Meets({cluster})) return stopped(Error::kDataError, true);
      Level inside;
      inside.entry = entry;
      if (Error error = disk.LoadDirectory(cluster, inside.directory); error != Error::kNone)
        return stopped(error, true);
      if (on_the_way.Meets(inside.directory.clusters)) return stopped(Error::kDataError, true);
      on_the_way.Add(inside.directory.clusters);
      levels.push_back(std::move(inside));
      continue;
    }
    Error broken = disk.Chain(view.first_cluster(), chain);
    if (broken == Error::kNone && on_the_way.Meets(chain)) broken = Error::kDataError;
    if (broken != Error::kNone) {
      if (Error error = write_marks(level); error != Error::kNone) return stopped(error, false);
      at.Enter(std::move(name));
      return stopped(broken, false);
    }
    if (Error error = make_room(level, entry); error != Error::kNone) return stopped(error, false);
    if (Error error = remove(level, entry, chain, std::move(name)); error != Error::kNone)
      return stopped(error, false);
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
