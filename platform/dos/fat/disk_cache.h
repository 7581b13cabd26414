// What a drive keeps of its disk from one DOS call to the next: the boot sector's geometry,
// every FAT copy and the directory sectors as they stand on the medium. It is trusted only
// while the medium's identity proves it the same one it was read from, checked under the
// image's lock at the start of every call; our own writes keep it in step as they happen.
// It also holds the devices written since they were last synced, so that the data can be
// put on the medium before the program lets go of the disk; an image file's writes need no
// sync, being in the host's page cache for every program once made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dos/fat/boot_sector.h"
#include "platform/dos/fat/image_store.h"

namespace dos::fat {

class DiskCache {
 public:
  // A drive's cache keeps its program to one disk: once a call has worked on a disk, a call
  // that finds another one in the drive is not ready, until the program lets the disk go.
  // A cache of its own volume follows whatever disk is there.
  enum class DiskChanges { kFollowed, kRefusedUntilLetGo };
  explicit DiskCache(DiskChanges changes = DiskChanges::kFollowed) : changes_seen_(changes) {}
  // Whatever was left unsynced reaches the medium before the cache goes.
  ~DiskCache();
  DiskCache(const DiskCache&) = delete;
  DiskCache& operator=(const DiskCache&) = delete;

  // The image as the last call opened it.
  std::shared_ptr<ImageStore> store;
  // DOS's verify flag for the drive; nothing: a block device is verified, an image file not.
  std::optional<bool> verify;
  // What the drive's media refused, whichever store met it.
  MediumFailures failures;

  // Keeps what was read only when the medium is provably the one it was read from.
  void Validate(const MediumIdentity& identity);
  const MediumIdentity& identity() const { return identity_; }
  // Our own writes are in the cache already: it stands for the medium as it is now.
  void Confirm(const MediumIdentity& identity) {
    identity_ = identity;
    identity_behind = false;
  }
  // Drops all that was read.
  void Forget();

  std::optional<Geometry> geometry;
  // Each FAT copy as it stands on the medium; a copy not read yet is empty.
  std::vector<std::vector<std::uint8_t>> fats;

  // A directory sector read before, or nullptr.
  const std::uint8_t* Sector(std::uint32_t sector) const;
  void Keep(std::uint32_t sector, const std::uint8_t* bytes);
  // Brings the kept sectors within a write up to date.
  void Wrote(std::uint64_t offset, const std::uint8_t* bytes, std::size_t size);
  // A write to the store failed: what the medium holds is no longer known. The store's
  // refusal is kept until a later call's writes all succeed.
  void WriteFailed();
  // The last write that failed, for the host to tell after the program: the image or device
  // and the host's words for why.
  struct RefusedWrite {
    std::string path;
    std::string reason;
  };
  std::optional<RefusedWrite> refused_write;
  // Counts our writes, failed ones too: it changes whenever we may have changed the disk.
  std::uint64_t changes() const { return changes_; }

  // Whether a call may work on the disk of that identity: kNotReady when the program works on
  // another disk, which it has not let go; else the disk is the program's from now on. The
  // disk in use swapped for another is a failure of the medium in the drive, counted.
  Error Hold(const MediumIdentity& identity);
  // A program's call found no disk at `path`: while it holds one, the disk in use was taken
  // out, a failure of the medium in the drive, counted. While it holds none, the drive is
  // simply empty.
  void HeldDiskGone(const std::string& path);
  // Whether the program holds a disk of the drive.
  bool holds() const { return held_.has_value(); }
  // Whether the image stays locked from the end of one call to the next: a drive's, while it
  // is an image file known as it is; another program waits for it until the disk is let go.
  bool KeepsLock() const {
    return changes_seen_ == DiskChanges::kRefusedUntilLetGo && identity_.provable;
  }
  // The program lets the disk go (it waits for the user, or ends): its writes are put on the
  // medium, the image is unlocked, and the next call takes whatever disk is in the drive then.
  Error LetGo();

  // Whether the image is locked for such a call (exclusively for writing) since the last call
  // left it so: no other program can have changed it since, and the cache is the medium as
  // our own writes left it, whatever its times say. A shared lock turned exclusive is not, as
  // another program may take the image in between.
  bool LockedThroughout(bool writing) const {
    return store && KeepsLock() && store->Locked(writing);
  }
  // The drive's watch on its images (see ImageBoxDrive), asked with the image a call is for:
  // true when nothing touched it, nor changed the drive's disk, since the last call asked;
  // false after a change, with `in_drive` the image in the drive now (empty: none). A call
  // that finds the image unchanged and locked throughout takes the disk as the last call
  // left it; one that finds another image in the drive is not ready. Empty where the drive
  // has no watch: every call looks at the image.
  std::function<bool(const std::string& path, std::string& in_drive)> unchanged;
  // The drive asked its watch already for the call about to be made: that call takes this
  // answer instead of asking again.
  std::optional<bool> asked;
  // The watch is in place: our writes need not take the image's identity again while the
  // lock is held.
  bool watched = false;
  // Our own writes moved the image's times past the identity kept: under the drive's watch
  // and the lock it is taken again only when the lock goes. Until then a call that must look
  // at the image proves nothing by it and reads the disk afresh.
  bool identity_behind = false;

  // The free clusters of the first FAT copy as the cache holds it, once counted.
  std::optional<std::uint32_t> free_clusters;
  // No cluster below this one is free in that copy: a search for free clusters starts here.
  std::uint32_t lowest_free = 2;

  // Room for the bytes of a write joined of several pieces (see Disk::WriteStep), and for a
  // call's FAT (Disk::Begin), kept from one call to the next; what they hold means nothing.
  std::vector<std::uint8_t> joined_write;
  std::vector<std::uint8_t> spare_fat;

  // The store has been written: a device is synced by Sync, or at the latest when the cache
  // goes; an image file is left to the host.
  void NoteUnsynced(const MediumIdentity& identity);
  bool unsynced() const { return !unsynced_.empty(); }
  // Puts every write on the medium; the first failure is the answer, after trying them all.
  Error Sync();

 private:
  // Counts a call refused for the loss of the disk in use, and notes it for the host.
  void LostHeldDisk(const std::string& path, const char* reason);

  MediumIdentity identity_;
  DiskChanges changes_seen_;
  std::optional<MediumIdentity> held_;  // the disk the program works on
  std::uint64_t changes_ = 0;
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> sectors_;
  struct Unsynced {
    std::shared_ptr<ImageStore> store;
    MediumIdentity identity;
  };
  std::vector<Unsynced> unsynced_;
};

}  // namespace dos::fat
