#include "platform/dos/drives/image_drive.h"

#include <cstdio>

#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/fat/fat_volume.h"

namespace dos {
namespace {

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

std::string DescribeImage(const std::string& path) {
  DiskReport report = InspectDisk(path);
  if (!report.present) return "empty";
  if (report.error != Error::kNone) return "not ready";
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const DiskSpace& space = report.space;
  std::uint64_t used = space.total_clusters - space.free_clusters;
  std::uint64_t percent = space.total_clusters == 0 ? 0 : used * 100 / space.total_clusters;
  return name + " " + SizeText(report.disk_bytes) + " " + std::to_string(percent) + "% used";
}

Error ImageDrive::Open(std::unique_ptr<Volume>& volume) { return FatVolume::Open(path_, volume); }

std::string ImageDrive::Describe() { return DescribeImage(path_); }

bool ImageDrive::InsertBlankDisk(std::string& why_not) {
  why_not = "holds one image file: replace the file to change disks";
  return false;
}

}  // namespace dos
