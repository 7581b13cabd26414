/*
 * Works on one FAT disk for the length of a call, on top of a cache that outlives it. Begin
 * settles whether the cache still describes the medium and copies the first FAT into fat_.
 * Allocate, Release and SetNext change only that copy; WriteFat and WriteFatAndSlots compare it
 * with the cached copies and write what differs. Writes pass through Write, which keeps the cache
 * in step and remembers a failure, after which further writes are refused. The destructor decides
 * what of the cache, the lock and the open image survives the call.
 */
#include "platform/dos/fat/disk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/dos/fat/image_store.h"

namespace dos::fat {
namespace {

// The index, among its directory's sectors, of the sector holding the slot. A sector holds a
// power of two of slots: a wipe asks this twice for each of thousands of entries, where a
// division would cost more than the rest of the question.
std::size_t SectorOfSlot(const Geometry& geometry, std::size_t slot) {
  // With 512-byte sectors there are 16 slots to a sector and the shift is 4: slot 35 lies in
  // sector 2.
  return slot >> std::countr_zero(geometry.bytes_per_sector / kSlotSize);
}

// The free clusters of a FAT, counted when a call first meets the disk. A FAT12 pair of
// entries shares three bytes and is looked at as such: the entries are not taken apart.
std::uint32_t CountFree(const Geometry& geometry, const std::uint8_t* fat) {
  // One past the last cluster, as numbering starts at 2.
  const std::uint32_t end = geometry.cluster_count + 2;
  std::uint32_t free = 0, cluster = 2;
  if (geometry.fat16) {
    for (; cluster < end; ++cluster) free += ReadWord(&fat[cluster * 2]) == 0 ? 1 : 0;
    return free;
  }
  // The cluster stays even here, so each pair begins on a three-byte group: clusters 2 and 3 lie
  // in bytes 3 to 5. The middle byte gives its low half to the first and its high half to the
  // second.
  for (; cluster + 1 < end; cluster += 2) {
    const std::uint8_t* pair = &fat[cluster + cluster / 2];
    free += (pair[0] | (pair[1] & 0x0F)) == 0 ? 1 : 0;
    free += ((pair[1] & 0xF0) | pair[2]) == 0 ? 1 : 0;
  }
  // An odd number of clusters leaves one last entry without a partner.
  if (cluster < end) free += FatEntry(geometry, fat, cluster) == 0 ? 1 : 0;
  return free;
}

}  // namespace

Disk::~Disk() {
  if (cache_.spare_fat.capacity() == 0) cache_.spare_fat.swap(fat_);
  // Without the lock nothing was written, so there is nothing to confirm or let go.
  if (!locked_) return;
  if (wrote_ && write_failure_ == Error::kNone && cache_.watched && cache_.KeepsLock() &&
      !store().block_device()) {
    // The lock stays, and the drive tells what others do to the image: the identity is
    // taken again when the lock goes.
    cache_.identity_behind = true;
    cache_.refused_write.reset();
  } else if (wrote_) {
    // The call's own writes may have changed the image's marks. They are taken again before the
    // lock goes, so that a later change by someone else is not mistaken for this call's.
    MediumIdentity now;
    const bool known = store().Identify(now) == Error::kNone && write_failure_ == Error::kNone;
    if (known) {
      cache_.Confirm(now);
      cache_.refused_write.reset();
    } else {
      // After a failed write, or without a new identity, nothing proves that the cached sectors
      // match the medium.
      cache_.Forget();
    }
    // Images that stay open are not synced by Finish, so what was written is noted as still to be
    // synced.
    if (!synced_) cache_.NoteUnsynced(now);
  }
  if (!cache_.KeepsLock()) store().Unlock();
  if (!KeptOpen()) {
    cache_.Sync();
    cache_.store.reset();
  }
}

bool Disk::KeptOpen() { return cache_.identity().provable && !store().block_device(); }

// Syncs only what the destructor is going to close, while a failure can still be returned to the
// caller; a destructor has no way to report it.
Error Disk::Finish() {
  if (KeptOpen() || !wrote_) return Error::kNone;
  synced_ = true;
  return store().Sync();
}

Disk::Watch Disk::AskWatch(bool writing) {
  // An answer fetched beforehand is good for one use: the exchange empties it, and the next call
  // has to ask again.
  const std::optional<bool> asked = std::exchange(cache_.asked, std::nullopt);
  bool unchanged = asked.value_or(false);
  if (!asked && cache_.unchanged) {
    std::string in_drive;
    unchanged = cache_.unchanged(path_, in_drive);
    // An in_drive left empty also differs from a path_ that is not; Elsewhere() tells the two
    // cases apart.
    if (!unchanged && in_drive != path_) {
      elsewhere_ = in_drive;
      return Watch::kElsewhere;
    }
  }
  // An unchanged drive is not enough to skip the look at the file: the cache must also hold this
  // very path open and have kept a fitting lock all along.
  const bool throughout =
      cache_.store && store().path() == path_ && cache_.LockedThroughout(writing);
  return unchanged && throughout ? Watch::kVouched : Watch::kLook;
}

// The answer is kNotReady in each case; what differs is what the cache learns about the disk in
// use. A kCall that gets past the first test has named another path and identified it, so other is
// filled in when Hold sees it.
Error Disk::Elsewhere() {
  MediumIdentity other;
  if (use_ == Use::kCall && (elsewhere_.empty() || IdentifyPath(elsewhere_, other) != Error::kNone))
    cache_.HeldDiskGone(path_);
  else if (use_ == Use::kCall && cache_.holds())
    cache_.Hold(other);  // refused: the disk in use was swapped for another
  return Error::kNotReady;
}

Error Disk::Begin(bool writing, bool* missing) {
  const Watch watch = AskWatch(writing);
  if (watch == Watch::kElsewhere) return Elsewhere();
  // AskWatch has used up its answer by now, so the result is handed on and not asked for again.
  return Begin(writing, missing, watch == Watch::kVouched);
}

// The image stays open in the cache while its name still leads to it and its marks are
// unchanged; else it is opened again (which also looks again at whether it may be written).
Error Disk::Begin(bool writing, bool* missing, bool vouched) {
  if (missing != nullptr) *missing = false;
  MediumIdentity identity;
  if (cache_.store) {
    // The lock comes before the look at the identity; the other way round, the image could change
    // between the check and the reads that rely on it.
    if (Error error = store().Lock(writing); error != Error::kNone) return error;
    locked_ = true;
    if (vouched) {
      identity = cache_.identity();
    } else if (IdentifyPath(path_, identity) != Error::kNone || !store().Holds(identity) ||
               !identity.ProvesSameAs(cache_.identity())) {
      // Clearing locked_ keeps the destructor from unlocking a store that is gone, should the
      // opening below fail.
      store().Unlock();
      locked_ = false;
      cache_.store.reset();
    }
  }
  // Not an else: this also runs when the block above has just dropped a stale store.
  if (!cache_.store) {
    auto opened = std::make_shared<ImageStore>();
    if (opened->Open(path_, missing) != Error::kNone) {
      if (use_ == Use::kCall) cache_.HeldDiskGone(path_);
      return Error::kNotReady;
    }
    // Only a store that opened gets into the cache, so a failed Open leaves it empty.
    cache_.store = std::move(opened);
    if (Error error = store().Lock(writing); error != Error::kNone) return error;
    locked_ = true;
    // Taken from the open store and not from the path, so it describes the very file that was
    // locked.
    if (store().Identify(identity) != Error::kNone) return Error::kNotReady;
  }
  // An explicit setting wins; without one, writes are verified on block devices only.
  store().SetVerify(cache_.verify.value_or(store().block_device()));
  store().CountFailuresIn(&cache_.failures);
  // Under the lock and with the image or device open: what this call reads and writes is
  // the disk it checked.
  if (use_ == Use::kCall) {
    if (Error error = cache_.Hold(identity); error != Error::kNone) return error;
  }
  // Hold comes before this, so a refused disk returns before the cache is matched against it. The
  // steps below fill in whatever is empty afterwards.
  cache_.Validate(identity);
  if (!cache_.geometry) {
    Geometry read;
    if (ReadGeometry(store(), read) != Error::kNone) return Error::kNotReady;
    cache_.geometry = read;
    cache_.fats.assign(read.fat_count, {});
  }
  geometry_ = *cache_.geometry;
  // Every copy as it stands: a stop between two copies' writes leaves them different, and
  // the next write brings the later copies back in step with the first.
  for (std::uint32_t copy = 0; copy < (writing ? geometry_.fat_count : 1); ++copy) {
    // A reading call loads the first copy alone. A writing one needs each copy, because
    // AddFatPieces compares fat_ with all of them.
    std::vector<std::uint8_t>& on_disk = cache_.fats[copy];
    if (!on_disk.empty()) continue;
    on_disk.resize(geometry_.SectorOffset(geometry_.sectors_per_fat));
    if (store().Read(geometry_.SectorOffset(geometry_.reserved_sectors +
                                            copy * geometry_.sectors_per_fat),
                     on_disk.data(), on_disk.size()) != Error::kNone) {
      // The buffer already has its full size, so a copy that failed to load would pass for a
      // loaded one next time.
      cache_.Forget();
      return Error::kNotReady;
    }
  }
  // Into the room the cache keeps for it, so that no call allocates the FAT anew.
  if (fat_.capacity() == 0) fat_.swap(cache_.spare_fat);
  // A copy of its own, so that changes which are never written leave the cached FAT as it is on
  // the medium.
  fat_.assign(cache_.fats[0].begin(), cache_.fats[0].end());
  // Counted once; after a FAT write, WriteStep stores the new number with the FAT it belongs to.
  if (!cache_.free_clusters) cache_.free_clusters = CountFree(geometry_, fat_.data());
  free_clusters_ = *cache_.free_clusters;
  lowest_free_ = cache_.lowest_free;
  return Error::kNone;
}

// Known without a lock: a name that still leads to the image open in the cache, with the
// marks the cache was read under.
Error Disk::Check() {
  // When the cache answers, no lock is taken and neither geometry_ nor fat_ is filled, so success
  // here does not make the FAT methods usable: they need a Begin.
  MediumIdentity identity;
  const Watch watch = AskWatch(false);
  if (watch == Watch::kElsewhere) return Elsewhere();
  if (cache_.store && cache_.geometry && store().path() == path_) {
    if (watch == Watch::kVouched) {
      identity = cache_.identity();
    } else if (IdentifyPath(path_, identity) != Error::kNone || !store().Holds(identity) ||
               !identity.ProvesSameAs(cache_.identity())) {
      // The quick look proved nothing. Begin repeats it under the lock and opens the image again
      // if need be.
      return Begin(false, nullptr, false);
    }
    return use_ == Use::kCall ? cache_.Hold(identity) : Error::kNone;
  }
  return Begin(false, nullptr, false);
}

// The cluster is not checked for range here; Chain and FreeAt ask IsCluster first.
std::uint32_t Disk::Next(std::uint32_t cluster) const {
  return FatEntry(geometry_, fat_.data(), cluster);
}

// Changes one entry of fat_ and keeps the free count right by comparing the entry before and
// after. lowest_free_ is only ever lowered here. It may then point at a used cluster, but no free
// one lies below it, which is what Allocate relies on.
void Disk::SetNext(std::uint32_t cluster, std::uint32_t value) {
  const bool was_free = Next(cluster) == 0;
  if (was_free && value != 0) --free_clusters_;
  if (!was_free && value == 0) ++free_clusters_;
  if (value == 0) lowest_free_ = std::min(lowest_free_, cluster);
  if (geometry_.fat16) {
    WriteWord(&fat_[cluster * 2], value);
    return;
  }
  // Two entries share the middle byte of their three, so the neighbour's half is masked and kept.
  // Setting cluster 5 to 123h changes bytes 7 and 8: the high half of byte 7 becomes 3 and byte 8
  // becomes 12h.
  std::uint8_t* pair = &fat_[cluster + cluster / 2];
  if ((cluster & 1) != 0) {
    pair[0] = static_cast<std::uint8_t>((pair[0] & 0x0F) | ((value << 4) & 0xF0));
    pair[1] = static_cast<std::uint8_t>((value >> 4) & 0xFF);
  } else {
    pair[0] = static_cast<std::uint8_t>(value & 0xFF);
    pair[1] = static_cast<std::uint8_t>((pair[1] & 0xF0) | ((value >> 8) & 0x0F));
  }
}

// Collects a chain in file order. A first cluster of 0 is an empty chain and no error. On
// kDataError the list holds the part walked so far.
Error Disk::Chain(std::uint32_t first, std::vector<std::uint32_t>& clusters) const {
  clusters.clear();
  if (first == 0) return Error::kNone;
  for (std::uint32_t cluster = first;;) {
    // A FAT that loops never reaches an end mark; the walk stops once it has as many clusters as
    // the disk.
    if (!IsCluster(cluster) || clusters.size() >= geometry_.cluster_count) return Error::kDataError;
    clusters.push_back(cluster);
    std::uint32_t next = Next(cluster);
    if (IsEndOfChain(next)) return Error::kNone;
    cluster = next;
  }
}

// True only for a cluster that is free now and was free when the call began. One released during
// the call does not count, so writing to a cluster that passes overwrites nothing the disk's files
// held at the start.
bool Disk::FreeSinceBegin(std::uint32_t cluster) const {
  if (Next(cluster) != 0) return false;
  // begun_fat_ is filled by the first write of FAT copy 0. Until then the cached copy still is the
  // FAT the call found.
  const std::vector<std::uint8_t>* begun = &begun_fat_;
  if (begun->empty()) {
    // Not written yet: the medium's is as the call found it.
    if (cache_.fats.empty() || cache_.fats[0].empty()) return false;
    begun = &cache_.fats[0];
  }
  return FatEntry(geometry_, begun->data(), cluster) == 0;
}

// A run that reaches past the last cluster counts as not free.
bool Disk::FreeAt(std::uint32_t first, std::uint32_t count, bool since_begin) const {
  for (std::uint32_t cluster = first; cluster < first + count; ++cluster) {
    if (!IsCluster(cluster) || (since_begin ? !FreeSinceBegin(cluster) : Next(cluster) != 0))
      return false;
  }
  return true;
}

std::optional<std::uint32_t> Disk::FreeRun(std::uint32_t count, bool since_begin) const {
  std::uint32_t run = 0;
  for (std::uint32_t cluster = 2; cluster < geometry_.cluster_count + 2; ++cluster) {
    const bool free = since_begin ? FreeSinceBegin(cluster) : Next(cluster) == 0;
    run = free ? run + 1 : 0;
    // The first run long enough wins. With clusters 5, 6 and 7 free and a count of 3, the match
    // comes at 7 and the result is 7 + 1 - 3 = 5.
    if (run == count) return cluster + 1 - count;
  }
  return std::nullopt;
}

// Takes the lowest free clusters, adjoining or not, and links them in fat_. On a full disk the
// chain comes back shorter than asked and is linked all the same, so the caller has to compare its
// length or know the free count beforehand.
std::vector<std::uint32_t> Disk::Allocate(std::size_t count) {
  std::vector<std::uint32_t> chain;
  chain.reserve(count);
  std::uint32_t cluster = lowest_free_;
  for (; chain.size() < count && cluster < geometry_.cluster_count + 2; ++cluster) {
    if (Next(cluster) == 0) chain.push_back(cluster);
  }
  // Every cluster looked at is in use now.
  if (count > 0) lowest_free_ = cluster;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    // Clusters 5, 6 and 9 become 5 to 6, 6 to 9, and 9 with the end mark.
    SetNext(chain[i], i + 1 < chain.size() ? chain[i + 1] : EndOfChain());
  }
  return chain;
}

// Takes the finished list from Chain, as the links themselves are gone once the entries are
// cleared. The medium keeps the old chain until the FAT is written.
void Disk::Release(const std::vector<std::uint32_t>& chain) {
  for (std::uint32_t cluster : chain) SetNext(cluster, 0);
}

Error Disk::WriteFat() {
  // After a failed write the cache knows no FAT on the medium to compare with.
  if (write_failure_ != Error::kNone) return write_failure_;
  std::vector<Piece> pieces;
  AddFatPieces(pieces);
  return WriteStep(pieces);
}

// Gives at most one piece per copy, from its first differing sector to its last: if sectors 1 and
// 4 differ, 1 to 4 are written. The pieces point into fat_, which must not change until they are
// written.
void Disk::AddFatPieces(std::vector<Piece>& pieces) const {
  for (std::uint32_t copy = 0; copy < geometry_.fat_count; ++copy) {
    const std::vector<std::uint8_t>& on_disk = cache_.fats[copy];
    std::optional<std::uint32_t> first, last;
    for (std::uint32_t sector = 0; sector < geometry_.sectors_per_fat; ++sector) {
      const std::size_t at = geometry_.SectorOffset(sector);
      if (std::memcmp(&fat_[at], &on_disk[at], geometry_.bytes_per_sector) == 0) continue;
      if (!first) first = sector;
      last = sector;
    }
    if (!first) continue;
    pieces.push_back({geometry_.reserved_sectors + copy * geometry_.sectors_per_fat + *first,
                      *last + 1 - *first, &fat_[geometry_.SectorOffset(*first)], copy});
  }
}

// Hands over neighbouring clusters as one transfer: 5, 6, 7, 12 make two, of three clusters and of
// one. The second argument is the place in the caller's bytes, which follows the order of the list
// and not that of the disk.
template <typename Transfer>
Error Disk::ForEachRun(const std::vector<std::uint32_t>& clusters, Transfer transfer) {
  for (std::size_t first = 0; first < clusters.size();) {
    std::size_t end = first + 1;
    while (end < clusters.size() && clusters[end] == clusters[end - 1] + 1) ++end;
    if (Error error =
            transfer(geometry_.ClusterOffset(clusters[first]), first * geometry_.ClusterBytes(),
                     (end - first) * geometry_.ClusterBytes());
        error != Error::kNone) {
      return error;
    }
    first = end;
  }
  return Error::kNone;
}

Error Disk::WriteClusters(const std::vector<std::uint32_t>& clusters, std::string_view bytes) {
  // Bytes that fill their clusters to the end are written as they are.
  std::string padded;
  // Short data is filled up with zeros, so nothing left over on the disk ends up behind it. Empty
  // bytes therefore zero the clusters, which ExtendDirectory uses.
  if (bytes.size() != clusters.size() * geometry_.ClusterBytes()) {
    padded.assign(bytes);
    padded.resize(clusters.size() * geometry_.ClusterBytes(), '\0');
    bytes = padded;
  }
  return ForEachRun(clusters, [&](std::uint64_t offset, std::size_t from, std::size_t size) {
    return Write(offset, bytes.data() + from, size);
  });
}

// Delivers whole clusters; cutting the result to a file's size is left to the caller.
Error Disk::ReadClusters(const std::vector<std::uint32_t>& clusters, std::string& bytes) {
  bytes.assign(clusters.size() * geometry_.ClusterBytes(), '\0');
  return ForEachRun(clusters, [&](std::uint64_t offset, std::size_t from, std::size_t size) {
    return store().Read(offset, bytes.data() + from, size);
  });
}

void Disk::AddSectorsOf(std::uint32_t cluster, std::vector<std::uint32_t>& sectors) const {
  // On a 360K disk, with data from sector 12 and two sectors to a cluster, cluster 3 gives sectors
  // 14 and 15.
  const std::uint32_t sector = geometry_.data_start + (cluster - 2) * geometry_.sectors_per_cluster;
  for (std::uint32_t i = 0; i < geometry_.sectors_per_cluster; ++i) sectors.push_back(sector + i);
}

Error Disk::LoadDirectory(std::uint32_t first_cluster, Directory& directory) {
  const std::uint32_t sector_bytes = geometry_.bytes_per_sector;
  directory = Directory();
  directory.first_cluster = first_cluster;
  // Cluster 0 stands for the root directory, which has a fixed region and no chain: clusters stays
  // empty.
  if (first_cluster == 0) {
    directory.sectors.reserve(geometry_.root_sectors);
    for (std::uint32_t i = 0; i < geometry_.root_sectors; ++i)
      directory.sectors.push_back(geometry_.root_start + i);
    directory.slot_count = geometry_.root_entries;
  } else {
    if (Error error = Chain(first_cluster, directory.clusters); error != Error::kNone) return error;
    directory.sectors.reserve(directory.clusters.size() * geometry_.sectors_per_cluster);
    for (std::uint32_t cluster : directory.clusters) AddSectorsOf(cluster, directory.sectors);
    directory.slot_count = directory.sectors.size() * sector_bytes / kSlotSize;
  }
  // The sectors the cache holds are copied; each run of neighbours it lacks is read in one go.
  // The bytes grow as they come, so that none is zeroed only to be overwritten.
  directory.bytes.reserve(directory.sectors.size() * sector_bytes);
  for (std::size_t first = 0; first < directory.sectors.size();) {
    if (const std::uint8_t* kept = cache_.Sector(directory.sectors[first])) {
      directory.bytes.insert(directory.bytes.end(), kept, kept + sector_bytes);
      ++first;
      continue;
    }
    // A run ends where the sectors stop being neighbours or where the cache can supply the next
    // one.
    std::size_t end = first + 1;
    while (end < directory.sectors.size() &&
           directory.sectors[end] == directory.sectors[end - 1] + 1 &&
           cache_.Sector(directory.sectors[end]) == nullptr) {
      ++end;
    }
    // The bytes so far end exactly at sector first, so the new room is that of the run.
    directory.bytes.resize(end * sector_bytes);
    std::uint8_t* bytes = &directory.bytes[first * sector_bytes];
    if (Error error = store().Read(geometry_.SectorOffset(directory.sectors[first]), bytes,
                                   (end - first) * sector_bytes);
        error != Error::kNone) {
      // A directory sector that is not there means a damaged directory and not a bad request.
      return error == Error::kSectorNotFound ? Error::kDataError : error;
    }
    for (std::size_t i = first; i < end; ++i)
      cache_.Keep(directory.sectors[i], &directory.bytes[i * sector_bytes]);
    first = end;
  }
  return Error::kNone;
}

// Adds one cluster to a subdirectory and returns its first slot. It needs a free cluster and a
// directory with a chain, so the root cannot be extended. The new link is only in fat_ until the
// caller writes the FAT.
Error Disk::ExtendDirectory(Directory& directory, std::size_t& slot) {
  std::vector<std::uint32_t> added = Allocate(1);
  // Zeroed on the disk before it is linked: a first byte of 00h marks the end of a directory,
  // while old data would be read as entries.
  if (Error error = WriteClusters(added, {}); error != Error::kNone) return error;
  SetNext(directory.clusters.back(), added[0]);
  directory.clusters.push_back(added[0]);
  AddSectorsOf(added[0], directory.sectors);
  directory.bytes.resize(directory.sectors.size() * geometry_.bytes_per_sector, 0);
  slot = directory.slot_count;
  directory.slot_count = directory.sectors.size() * geometry_.bytes_per_sector / kSlotSize;
  return Error::kNone;
}

Error Disk::WriteSlots(const Directory& directory, const std::vector<std::size_t>& slots) {
  std::vector<Piece> pieces;
  AddSlotPieces(directory, slots, pieces);
  return WriteStep(pieces);
}

Error Disk::WriteFatAndSlots(const Directory& directory, const std::vector<std::size_t>& slots) {
  if (write_failure_ != Error::kNone) return write_failure_;
  std::vector<Piece> pieces;
  pieces.reserve(geometry_.fat_count + slots.size());
  // The FAT pieces go first, so no slot is written ahead of the FAT it refers to. Being in one
  // step also lets WriteStep join neighbours.
  AddFatPieces(pieces);
  AddSlotPieces(directory, slots, pieces);
  return WriteStep(pieces);
}

void Disk::AddSlotPieces(const Directory& directory, const std::vector<std::size_t>& slots,
                         std::vector<Piece>& pieces) const {
  // Slots that share a sector give one piece: 3, 7 and 20 at 16 to a sector make sectors 0 and 1.
  // The order is that within the directory, so the sector numbers of a scattered one can still go
  // down.
  std::vector<std::size_t> sectors;
  sectors.reserve(slots.size());
  for (std::size_t slot : slots) sectors.push_back(SectorOfSlot(geometry_, slot));
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  for (std::size_t index : sectors) {
    pieces.push_back(
        {directory.sectors[index], 1, &directory.bytes[index * geometry_.bytes_per_sector], {}});
  }
}

// What the medium holds in a sector as far as the cache knows, or null. Reserved and data sectors
// always give null, so a subdirectory's sectors are never used to fill a gap.
const std::uint8_t* Disk::OnMedium(std::uint32_t sector) const {
  if (sector < geometry_.reserved_sectors || sector >= geometry_.data_start) return nullptr;
  // On a 360K disk the FATs take sectors 1 to 4. Sector 4 gives copy 1 and its second sector;
  // sector 5 gives 2, which is no FAT copy but the root.
  const std::uint32_t copy = (sector - geometry_.reserved_sectors) / geometry_.sectors_per_fat;
  if (copy >= geometry_.fat_count) return cache_.Sector(sector);
  const std::vector<std::uint8_t>& on_disk = cache_.fats[copy];
  if (on_disk.empty()) return nullptr;
  return &on_disk[geometry_.SectorOffset(sector - geometry_.reserved_sectors -
                                         copy * geometry_.sectors_per_fat)];
}

// Writes the pieces in their order, joining those that lie close together into one write. The few
// sectors between them are written back with the contents they already have, which is possible
// only where OnMedium knows them.
Error Disk::WriteStep(const std::vector<Piece>& pieces) {
  if (write_failure_ != Error::kNone) return write_failure_;
  for (std::size_t first = 0; first < pieces.size();) {
    const std::uint32_t start = pieces[first].sector;
    std::uint32_t end_sector = start + pieces[first].count;
    std::size_t end = first + 1;
    for (; end < pieces.size(); ++end) {
      const Piece& next = pieces[end];
      // The first test also guards the unsigned subtraction after it: a piece that lies further
      // back starts a write of its own.
      if (next.sector < end_sector || next.sector - end_sector > kMostGapSectors) break;
      std::uint32_t known = end_sector;
      while (known < next.sector && OnMedium(known) != nullptr) ++known;
      // A gap sector with unknown contents must not be overwritten, so the joined write ends
      // before it.
      if (known < next.sector) break;
      end_sector = next.sector + next.count;
    }
    const std::uint8_t* bytes = pieces[first].bytes;
    if (end > first + 1) {
      // Every byte of the joined write is copied in below: growing the buffer zeroes nothing
      // that is not overwritten, and it is kept for the next joined write.
      std::vector<std::uint8_t>& joined = cache_.joined_write;
      if (joined.size() < geometry_.SectorOffset(end_sector - start))
        joined.resize(geometry_.SectorOffset(end_sector - start));
      for (std::size_t i = first; i < end; ++i) {
        // Behind the last piece there is no gap, and the loop below does not run.
        const std::uint32_t gap_end = i + 1 < end ? pieces[i + 1].sector : end_sector;
        std::memcpy(&joined[geometry_.SectorOffset(pieces[i].sector - start)], pieces[i].bytes,
                    geometry_.SectorOffset(pieces[i].count));
        for (std::uint32_t gap = pieces[i].sector + pieces[i].count; gap < gap_end; ++gap) {
          std::memcpy(&joined[geometry_.SectorOffset(gap - start)], OnMedium(gap),
                      geometry_.bytes_per_sector);
        }
      }
      bytes = joined.data();
    }
    if (Error error =
            Write(geometry_.SectorOffset(start), bytes, geometry_.SectorOffset(end_sector - start));
        error != Error::kNone) {
      return error;
    }
    // The cached FAT copies follow only after the write went through, so they keep describing the
    // medium when it fails.
    for (std::size_t i = first; i < end; ++i) {
      if (!pieces[i].fat_copy) continue;
      if (*pieces[i].fat_copy == 0 && begun_fat_.empty()) {
        // The first copy as the call found it is kept for FreeSinceBegin.
        begun_fat_ = std::move(cache_.fats[0]);
        cache_.fats[0] = fat_;
      } else {
        // The copy's sectors outside the piece hold what fat_ holds already.
        std::memcpy(&cache_.fats[*pieces[i].fat_copy][geometry_.SectorOffset(
                        pieces[i].sector - geometry_.reserved_sectors -
                        *pieces[i].fat_copy * geometry_.sectors_per_fat)],
                    pieces[i].bytes, geometry_.SectorOffset(pieces[i].count));
      }
      // Both numbers are derived from the first copy, so they are stored together with it for the
      // next Begin.
      if (*pieces[i].fat_copy == 0) {
        cache_.free_clusters = free_clusters_;
        cache_.lowest_free = lowest_free_;
      }
    }
    first = end;
  }
  return Error::kNone;
}

// Writes all sectors from the first slot's to the last slot's in one go, starting at the first
// one's place on the disk. That is right only where SlotsAdjoin holds for the same slots.
Error Disk::WriteSlotRun(const Directory& directory, std::size_t first, std::size_t last) {
  const std::size_t from = SectorOfSlot(geometry_, first);
  const std::size_t to = SectorOfSlot(geometry_, last);
  return Write(geometry_.SectorOffset(directory.sectors[from]),
               &directory.bytes[from * geometry_.bytes_per_sector],
               geometry_.SectorOffset(static_cast<std::uint32_t>(to + 1 - from)));
}

// With a directory in sectors 40, 41 and 60 at 16 slots each, slots 0 to 31 adjoin and 31 to 32 do
// not.
bool Disk::SlotsAdjoin(const Directory& directory, std::size_t first, std::size_t last) const {
  const std::size_t from = SectorOfSlot(geometry_, first);
  const std::size_t to = SectorOfSlot(geometry_, last);
  for (std::size_t i = from; i < to; ++i) {
    if (directory.sectors[i + 1] != directory.sectors[i] + 1) return false;
  }
  return true;
}

// Moves the directory's clusters first to last to the run that starts at target. first must be at
// least 1, since the cluster before it is relinked, and on_disk is indexed by position in the
// directory. Moving the middle two of 10, 11, 12, 20 to 30 gives 10, 30, 31, 20.
Error Disk::MoveClusters(Directory& directory, std::size_t first, std::size_t last,
                         std::uint32_t target, const std::vector<std::uint8_t>& on_disk) {
  const std::size_t cluster_bytes = geometry_.ClusterBytes();
  const std::size_t count = last + 1 - first;
  // The copy is written before the FAT points to it; a stop in between leaves the old chain in
  // force.
  if (Error error = Write(geometry_.ClusterOffset(target), &on_disk[first * cluster_bytes],
                          count * cluster_bytes);
      error != Error::kNone) {
    return error;
  }
  // Read now, because the loop below clears this entry.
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
  // The sector list must follow the move, or later slot writes would go to the released clusters.
  for (std::size_t i = first; i <= last; ++i) {
    const std::uint32_t sector =
        geometry_.data_start + (directory.clusters[i] - 2) * geometry_.sectors_per_cluster;
    for (std::uint32_t j = 0; j < geometry_.sectors_per_cluster; ++j)
      directory.sectors[i * geometry_.sectors_per_cluster + j] = sector + j;
  }
  return Error::kNone;
}

Error Disk::Write(std::uint64_t offset, const void* data, std::size_t size) {
  if (write_failure_ != Error::kNone) return write_failure_;
  // Set before the attempt: even a failed write may have changed the medium, and the destructor
  // must not take this for a call that only read.
  wrote_ = true;
  synced_ = false;
  if (Error error = store().Write(offset, data, size); error != Error::kNone) {
    // Kept for the rest of the call, so that no later step builds on one that did not reach the
    // disk.
    write_failure_ = error;
    cache_.WriteFailed();
    return error;
  }
  cache_.Wrote(offset, static_cast<const std::uint8_t*>(data), size);
  return Error::kNone;
}

}  // namespace dos::fat
