// The layout of a FAT12/FAT16 disk as its boot sector's BIOS parameter block gives it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/fat/image_store.h"
#include "platform/dos/fat/little_endian.h"
#include "platform/dos/volume.h"

namespace dos::fat {

inline constexpr std::size_t kBootSectorSize = 512;
// Text fields of the extended parameter block, and where the boot code starts behind it.
inline constexpr std::size_t kBootLabelOffset = 0x2B, kBootLabelSize = 11;
inline constexpr std::size_t kBootFileSystemOffset = 0x36, kBootFileSystemSize = 8;
inline constexpr std::size_t kBootCodeOffset = 0x3E;
inline constexpr std::uint8_t kExtendedSignature = 0x29;

// The numeric fields of the BIOS parameter block and its DOS 4 extension.
struct BootParameters {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t sectors_per_cluster = 0;
  std::uint32_t reserved_sectors = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t root_entries = 0;
  std::uint32_t small_total_sectors = 0;  // 0 when the count needs the 32-bit field
  std::uint32_t media = 0;
  std::uint32_t sectors_per_fat = 0;
  std::uint32_t sectors_per_track = 0;
  std::uint32_t heads = 0;
  std::uint32_t hidden_sectors = 0;
  std::uint32_t large_total_sectors = 0;
  std::uint32_t drive_number = 0;
  std::uint32_t extended_signature = 0;  // kExtendedSignature: serial, label and name follow
  std::uint32_t serial = 0;
};

// Both read the same table of offsets and widths.
BootParameters DecodeBootParameters(const std::uint8_t* sector);
void EncodeBootParameters(const BootParameters& parameters, std::uint8_t* sector);

struct Geometry : BootParameters {
  std::uint32_t total_sectors = 0;
  // Derived: where the regions start (in sectors) and how many clusters the data area has.
  std::uint32_t root_start = 0;
  std::uint32_t root_sectors = 0;
  std::uint32_t data_start = 0;
  std::uint32_t cluster_count = 0;
  // FAT16 from 4085 clusters on, FAT12 below, as DOS tells them apart.
  bool fat16 = false;

  std::uint32_t ClusterBytes() const { return sectors_per_cluster * bytes_per_sector; }
  std::uint64_t SectorOffset(std::uint32_t sector) const {
    return std::uint64_t{sector} * bytes_per_sector;
  }
  // Data clusters are numbered from 2.
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return SectorOffset(data_start + (cluster - 2) * sectors_per_cluster);
  }
  std::uint64_t TotalBytes() const { return SectorOffset(total_sectors); }
};

// The FAT entry of a cluster in the bytes of one FAT copy: its 12 or 16 bits.
inline std::uint32_t FatEntry(const Geometry& g, const std::uint8_t* fat, std::uint32_t cluster) {
  if (g.fat16) return ReadWord(&fat[cluster * 2]);
  const std::uint32_t pair = ReadWord(&fat[cluster + cluster / 2]);
  return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}

// Reads the boot sector; kNotReady when it holds no usable FAT12/FAT16 parameter block or
// the image is smaller than the disk it describes.
Error ReadGeometry(ImageStore& store, Geometry& geometry);

}  // namespace dos::fat
