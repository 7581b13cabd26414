#include "platform/dos/fat/disk_cache.h"

#include <cstring>

#include "platform/dos/host_failure.h"

namespace dos::fat {
namespace {

// Directory sectors kept at most (8 MiB of 512-byte sectors); beyond, they are read again.
constexpr std::size_t kMostSectors = 16384;

}  // namespace

DiskCache::~DiskCache() { Sync(); }

void DiskCache::Validate(const MediumIdentity& identity) {
  if (identity.ProvesSameAs(identity_)) return;
  Forget();
  identity_ = identity;
}

void DiskCache::Forget() {
  identity_ = MediumIdentity();
  identity_behind = false;
  geometry.reset();
  fats.clear();
  free_clusters.reset();
  lowest_free = 2;
  sectors_.clear();
}

const std::uint8_t* DiskCache::Sector(std::uint32_t sector) const {
  auto kept = sectors_.find(sector);
  return kept == sectors_.end() ? nullptr : kept->second.data();
}

void DiskCache::Keep(std::uint32_t sector, const std::uint8_t* bytes) {
  if (!geometry) return;
  if (sectors_.size() >= kMostSectors) sectors_.clear();
  sectors_[sector].assign(bytes, bytes + geometry->bytes_per_sector);
}

void DiskCache::Wrote(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size) {
  ++changes_;
  if (!geometry || sectors_.empty()) return;
  const std::uint32_t sector_bytes = geometry->bytes_per_sector;
  // Writes other than to whole sectors do not happen; a kept sector partly covered is dropped.
  for (std::uint64_t at = offset - offset % sector_bytes; at < offset + size; at += sector_bytes) {
    auto kept = sectors_.find(static_cast<std::uint32_t>(at / sector_bytes));
    if (kept == sectors_.end()) continue;
    if (at < offset || at + sector_bytes > offset + size) {
      sectors_.erase(kept);
      continue;
    }
    std::memcpy(kept->second.data(), bytes + (at - offset), sector_bytes);
  }
}

void DiskCache::NoteUnsynced(const MediumIdentity& identity) {
  // An image file's writes are in the host's page cache once made: every other program sees
  // them, and the host puts them on its own disk as it does any file's (mtools leaves an
  // image just so). Only a device, a real floppy that may be pulled out once the program
  // ends, needs them put on the medium.
  if (!store->block_device()) return;
  // One store per medium is enough: syncing it puts every write to that medium on it.
  for (const Unsynced& waiting : unsynced_) {
    if (waiting.identity.device == identity.device && waiting.identity.inode == identity.inode)
      return;
  }
  unsynced_.push_back({store, identity});
}

void DiskCache::WriteFailed() {
  ++changes_;
  refused_write = RefusedWrite{store->path(), store->write_refusal()};
  Forget();
}

Error DiskCache::Hold(const MediumIdentity& identity) {
  if (changes_seen_ == DiskChanges::kFollowed) return Error::kNone;
  if (held_ && !held_->SameDisk(identity)) {
    LostHeldDisk(store->path(), "the disk in use was swapped for another");
    return Error::kNotReady;
  }
  held_ = identity;
  return Error::kNone;
}

void DiskCache::HeldDiskGone(const std::string& path) {
  if (held_) LostHeldDisk(path, "the disk in use was taken out");
}

void DiskCache::LostHeldDisk(const std::string& path, const char* reason) {
  NoteHostFailure(path, "not ready", reason);
  ++failures.count;
  failures.last = TellHostFailure(path, "not ready", reason);
}

Error DiskCache::LetGo() {
  held_.reset();
  asked.reset();
  if (store) {
    // The next call, after another program may have had the image, checks it against this.
    MediumIdentity now;
    if (identity_behind && store->Identify(now) == Error::kNone)
      Confirm(now);
    else if (identity_behind)
      Forget();
    store->Unlock();
  }
  identity_behind = false;
  return Sync();
}

Error DiskCache::Sync() {
  Error first = Error::kNone;
  for (const Unsynced& waiting : unsynced_) {
    const Error error = waiting.store->Sync();
    if (first == Error::kNone) first = error;
  }
  unsynced_.clear();
  return first;
}

}  // namespace dos::fat
