/*
 * Serves a drive that holds one image file or block device, and turns disks into short texts and
 * facts for display. Open and Space first pass through Usable, which leaves the host's reason
 * behind for HostRefusal, and then work through the one cache that the drive shares with its
 * volumes. Ejecting and inserting only flip a flag, since the path never changes. Descriptions are
 * kept until the path, its marks or the cache's change count differ.
 */
#include "platform/dos/drives/image_drive.h"

#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/fat/disk_cache.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/host_failure.h"

namespace dos {
namespace {

// A size that matches a DOS format gets that format's name; others are rounded down, so 1,000,000
// bytes give "976K" and 33,000,000 give "31M".
std::string SizeText(std::uint64_t bytes) {
  if (std::optional<DiskSize> size = DiskSizeOfBytes(bytes)) return FormatOf(*size).name;
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%lluK", static_cast<unsigned long long>(bytes / 1024));
  } else {
    std::snprintf(text, sizeof text, "%lluM",
                  static_cast<unsigned long long>(bytes / (1024 * 1024)));
  }
  return text;
}

}  // namespace

std::string DescribeImage(const std::string& path, fat::DiskCache& cache) {
  DiskReport report = InspectDisk(path, &cache);
  if (!report.present) return "empty";
  if (report.error != Error::kNone) return "not ready";
  const DiskSpace& space = report.space;
  std::uint64_t used = space.total_clusters - space.free_clusters;
  // Whole-number division rounds down: 254 of 354 clusters used give 71. The test for zero
  // clusters avoids a division by zero.
  std::uint64_t percent = space.total_clusters == 0 ? 0 : used * 100 / space.total_clusters;
  return FileNameOf(path) + " " + SizeText(report.disk_bytes) + " " + std::to_string(percent) +
         "% used";
}

// Fills the facts in stages, so an early return can leave a disk present but not readable. It
// works without a drive's cache.
DiskFacts ReadDiskFacts(const std::string& path) {
  DiskFacts facts;
  const std::optional<MediumMark> mark = MarkOf(path);
  // A block device of size zero counts as having no disk in it; an image file of size zero goes on
  // to be inspected.
  if (!mark || (mark->block_device && mark->size == 0)) return facts;
  const DiskReport report = InspectDisk(path);
  facts.present = report.present;
  std::unique_ptr<Volume> volume;
  if (report.error != Error::kNone || FatVolume::Open(path, volume) != Error::kNone) return facts;
  facts.readable = true;
  facts.capacity = SizeText(report.disk_bytes);
  const DiskSpace& space = report.space;
  // The cast comes before the multiplications so that the byte count is worked out in 64 bits.
  facts.used_bytes = static_cast<std::uint64_t>(space.total_clusters - space.free_clusters) *
                     space.sectors_per_cluster * space.bytes_per_sector;
  volume->ReadLabel(facts.label);
  // Every directory once, without recursion, no deeper than a DOS path reaches (its 64
  // characters hold 32 names), so a broken disk whose directories lead back up ends too.
  constexpr std::size_t kDeepest = 32;
  // The empty path is the root directory, where the walk starts.
  std::vector<VolumePath> directories = {{}};
  std::optional<DosStamp> newest;
  while (!directories.empty()) {
    const VolumePath directory = std::move(directories.back());
    directories.pop_back();
    std::vector<DirEntry> entries;
    // A directory that cannot be listed is passed over, so the file count may then be too low
    // while the disk still counts as readable.
    if (volume->List(directory, entries) != Error::kNone) continue;
    for (const DirEntry& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      // Dates are compared first and times only when the dates are equal; directories count here
      // as well as files.
      if (!newest ||
          std::pair(entry.stamp.date, entry.stamp.time) > std::pair(newest->date, newest->time))
        newest = entry.stamp;
      if (entry.IsDirectory() && directory.size() < kDeepest) {
        VolumePath inside = directory;
        inside.push_back(entry.FullName());
        directories.push_back(std::move(inside));
      } else if (!entry.IsDirectory() && !entry.IsLabel()) {
        ++facts.files;
      }
    }
  }
  char text[32] = "";
  // An image file shows the host's modification time in local time. A device shows the newest
  // stamp found on the disk, or nothing when no entry was found.
  if (!mark->block_device) {
    const std::time_t seconds = static_cast<std::time_t>(mark->modified_ns / 1'000'000'000);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  } else if (newest) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", newest->Year(), newest->Month(),
                  newest->Day(), newest->Hour(), newest->Minute());
  }
  facts.changed = text;
  return facts;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DiskDescription::Of(const std::string& path, fat::DiskCache& cache) {
  const std::optional<MediumMark> mark = MarkOf(path);
  if (!mark || (mark->block_device && mark->size == 0)) return "empty";
  if (mark->block_device) {
    // Asked on every call and not kept in text_, so the answer follows a hold that comes or goes.
    if (const std::string hold = DeviceHold(path); !hold.empty()) return "not ready (" + hold + ")";
  }
  if (path != path_ || mark != mark_ || cache.changes() != changes_) {
    path_ = path;
    mark_ = mark;
    // Taken before the disk is described: if describing it moves the count, the next call
    // describes it again.
    changes_ = cache.changes();
    text_ = DescribeImage(path, cache);
  }
  return text_;
}

ImageDrive::ImageDrive(std::string path)
    : path_(std::move(path)),
      cache_(std::make_shared<fat::DiskCache>(fat::DiskCache::DiskChanges::kRefusedUntilLetGo)) {}

Error ImageDrive::Open(std::unique_ptr<Volume>& volume) {
  if (Error error = Usable(); error != Error::kNone) return error;
  return FatVolume::Open(path_, volume, cache_);
}

Error ImageDrive::Space(DiskSpace& space) {
  if (Error error = Usable(); error != Error::kNone) return error;
  return FatVolume::SpaceOf(path_, *cache_, space);
}

// Asks the device anew on each call unless the disk is ejected, so a reason that no longer holds
// is cleared by the next call.
Error ImageDrive::Usable() {
  if (ejected_) return Error::kNotReady;
  host_reason_ = DeviceRefusal(path_);
  return host_reason_.empty() ? Error::kNone : Error::kNotReady;
}

std::string TellRefusedWrite(const fat::DiskCache& cache) {
  if (!cache.refused_write) return {};
  return TellHostFailure(cache.refused_write->path, "cannot write", cache.refused_write->reason);
}

std::string ImageDrive::HostRefusal() const {
  // Trouble with the device itself is told ahead of an earlier refused write.
  if (!host_reason_.empty()) return TellHostFailure(path_, "not ready", host_reason_);
  return TellRefusedWrite(*cache_);
}

void ImageDrive::SetVerify(std::optional<bool> verify) { cache_->verify = verify; }

std::uint64_t ImageDrive::MediumFailureCount() const { return cache_->failures.count; }

std::string ImageDrive::LastMediumFailure() const { return cache_->failures.last; }

bool ImageDrive::Verifies() {
  // A flag that was set wins either way; without one, block devices are verified and image files
  // are not.
  if (cache_->verify) return *cache_->verify;
  const std::optional<MediumMark> mark = MarkOf(path_);
  return mark && mark->block_device;
}

std::string ImageDrive::Describe() { return ejected_ ? "empty" : description_.Of(path_, *cache_); }

Error ImageDrive::Sync() { return cache_->LetGo(); }

std::vector<DiskSlot> ImageDrive::Disks() {
  if (!MarkOf(path_)) return {};
  // An ejected disk stays in the list, marked as not in the drive, so that it can be chosen for
  // Insert.
  return {DiskSlot{FileNameOf(path_), path_, !ejected_}};
}

bool ImageDrive::Insert(const DiskSlot& disk, std::string& why_not) {
  // The full path must match; an equal file name in another folder is refused.
  if (disk.path != path_) {
    why_not = "holds only " + path_;
    return false;
  }
  ejected_ = false;
  return true;
}

bool ImageDrive::Eject(std::string&) {
  // The disk that goes out has all its writes on it; the program still holds it.
  cache_->Sync();
  // From here on Usable answers not ready without asking the device, until Insert clears the flag.
  ejected_ = true;
  return true;
}

bool ImageDrive::InsertBlankDisk(std::string& why_not) {
  why_not = "holds one image file: replace the file to change disks";
  return false;
}

}  // namespace dos
