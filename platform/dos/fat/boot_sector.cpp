#include "platform/dos/fat/boot_sector.h"

#include <array>

namespace dos::fat {
namespace {

std::uint32_t Word(const std::uint8_t* bytes) { return bytes[0] | (bytes[1] << 8); }
std::uint32_t Long(const std::uint8_t* bytes) { return Word(bytes) | (Word(bytes + 2) << 16); }
bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

Error ReadGeometry(ImageStore& store, Geometry& g) {
  std::array<std::uint8_t, 512> boot{};
  if (store.Read(0, boot.data(), boot.size()) != Error::kNone) return Error::kNotReady;
  g.bytes_per_sector = Word(&boot[11]);
  g.sectors_per_cluster = boot[13];
  g.reserved_sectors = Word(&boot[14]);
  g.fat_count = boot[16];
  g.root_entries = Word(&boot[17]);
  g.total_sectors = Word(&boot[19]);
  if (g.total_sectors == 0) g.total_sectors = Long(&boot[32]);
  g.media = boot[21];
  g.sectors_per_fat = Word(&boot[22]);

  bool sane = g.bytes_per_sector >= 512 && g.bytes_per_sector <= 4096 &&
              PowerOfTwo(g.bytes_per_sector) && PowerOfTwo(g.sectors_per_cluster) &&
              g.reserved_sectors >= 1 && g.fat_count >= 1 && g.fat_count <= 4 &&
              g.root_entries > 0 && g.sectors_per_fat > 0 && (g.media >= 0xF8 || g.media == 0xF0);
  if (!sane) return Error::kNotReady;
  g.root_start = g.reserved_sectors + g.fat_count * g.sectors_per_fat;
  g.root_sectors = (g.root_entries * 32 + g.bytes_per_sector - 1) / g.bytes_per_sector;
  g.data_start = g.root_start + g.root_sectors;
  if (g.data_start >= g.total_sectors) return Error::kNotReady;
  g.cluster_count = (g.total_sectors - g.data_start) / g.sectors_per_cluster;
  if (g.cluster_count == 0 || g.cluster_count >= 65525) return Error::kNotReady;  // FAT32
  g.fat16 = g.cluster_count >= 4085;
  std::uint64_t entries = std::uint64_t{g.cluster_count} + 2;
  std::uint64_t fat_bytes_needed = g.fat16 ? entries * 2 : (entries * 3 + 1) / 2;
  if (fat_bytes_needed > g.SectorOffset(g.sectors_per_fat)) return Error::kNotReady;
  if (store.size() < g.TotalBytes()) return Error::kNotReady;
  return Error::kNone;
}

}  // namespace dos::fat
