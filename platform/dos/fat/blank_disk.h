// Blank floppy disks as DOS FORMAT makes them, for the boxes of disk images and the disk
// changer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

enum class DiskSize { k160K, k180K, k320K, k360K, k720K, k1200K, k1440K, k2880K };

// The format DOS FORMAT gives each size: 512-byte sectors, 1 reserved sector, 2 FATs.
struct DiskFormat {
  DiskSize size;
  const char* name;  // "160K" ... "2.88M"
  std::uint8_t sectors_per_cluster;
  std::uint16_t root_entries;
  std::uint16_t total_sectors;
  std::uint8_t media;
  std::uint8_t sectors_per_fat;
  std::uint8_t sectors_per_track;
  std::uint8_t heads;
};

const DiskFormat& FormatOf(DiskSize size);
// "160K", "180K", "320K", "360K", "720K", "1.2M", "1.44M", "2.88M"; nothing for other text.
std::optional<DiskSize> ParseDiskSize(std::string_view text);
// The size whose blank disk has exactly this many bytes.
std::optional<DiskSize> DiskSizeOfBytes(std::uint64_t bytes);

// The whole image of a blank disk: boot sector, empty FATs and root directory, zeroed data.
std::string BlankImage(DiskSize size);

// Creates a new image file holding a blank disk. It appears complete or not at all, and an
// existing file is never replaced. False with the reason when it cannot be made.
bool FormatBlankImage(const std::string& path, DiskSize size, std::string& error);

}  // namespace dos
