/*
 * Translates between the raw boot sector and BootParameters through one table, and derives from
 * the fields where the FATs, the root directory and the data area lie. ReadGeometry checks the
 * fields before it divides by them or subtracts them, so that a Geometry returned with kNone has
 * its regions in order, a FAT with room for each cluster and an image that reaches to the last
 * sector.
 */
#include "platform/dos/fat/boot_sector.h"

#include <array>

#include "platform/dos/fat/little_endian.h"

namespace dos::fat {
namespace {

struct BootField {
  std::size_t offset;
  std::size_t width;  // 1, 2 or 4 bytes
  std::uint32_t BootParameters::*value;
};

// Byte 37 and the text fields are not in the table, so encoding leaves those bytes of the sector
// as they were.
constexpr BootField kBootFields[] = {
    {11, 2, &BootParameters::bytes_per_sector},
    {13, 1, &BootParameters::sectors_per_cluster},
    {14, 2, &BootParameters::reserved_sectors},
    {16, 1, &BootParameters::fat_count},
    {17, 2, &BootParameters::root_entries},
    {19, 2, &BootParameters::small_total_sectors},
    {21, 1, &BootParameters::media},
    {22, 2, &BootParameters::sectors_per_fat},
    {24, 2, &BootParameters::sectors_per_track},
    {26, 2, &BootParameters::heads},
    {28, 4, &BootParameters::hidden_sectors},
    {32, 4, &BootParameters::large_total_sectors},
    {36, 1, &BootParameters::drive_number},
    {38, 1, &BootParameters::extended_signature},
    {39, 4, &BootParameters::serial},
};

// Zero needs its own test: it would pass the bit test, and ReadGeometry divides by the values
// checked here.
bool PowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

BootParameters DecodeBootParameters(const std::uint8_t* sector) {
  BootParameters parameters;
  for (const BootField& field : kBootFields) {
    const std::uint8_t* at = sector + field.offset;
    parameters.*field.value = field.width == 1   ? at[0]
                              : field.width == 2 ? ReadWord(at)
                                                 : ReadLong(at);
  }
  return parameters;
}

void EncodeBootParameters(const BootParameters& parameters, std::uint8_t* sector) {
  for (const BootField& field : kBootFields) {
    std::uint8_t* at = sector + field.offset;
    const std::uint32_t value = parameters.*field.value;
    if (field.width == 1) {
      at[0] = static_cast<std::uint8_t>(value);
    } else if (field.width == 2) {
      WriteWord(at, value);
    } else {
      WriteLong(at, value);
    }
  }
}

Error ReadGeometry(ImageStore& store, Geometry& g) {
  std::array<std::uint8_t, kBootSectorSize> boot{};
  if (store.Read(0, boot.data(), boot.size()) != Error::kNone) return Error::kNotReady;
  g = Geometry();
  static_cast<BootParameters&>(g) = DecodeBootParameters(boot.data());
  g.total_sectors = g.small_total_sectors != 0 ? g.small_total_sectors : g.large_total_sectors;

  bool sane = g.bytes_per_sector >= 512 && g.bytes_per_sector <= 4096 &&
              PowerOfTwo(g.bytes_per_sector) && PowerOfTwo(g.sectors_per_cluster) &&
              g.reserved_sectors >= 1 && g.fat_count >= 1 && g.fat_count <= 4 &&
              g.root_entries > 0 && g.sectors_per_fat > 0 && (g.media >= 0xF8 || g.media == 0xF0);
  if (!sane) return Error::kNotReady;
  // For a 360K disk: the root starts at 1 + 2 * 2 = 5, takes 112 * 32 / 512 = 7 sectors, and the
  // data starts at 12, which leaves (720 - 12) / 2 = 354 clusters.
  g.root_start = g.reserved_sectors + g.fat_count * g.sectors_per_fat;
  g.root_sectors = (g.root_entries * 32 + g.bytes_per_sector - 1) / g.bytes_per_sector;
  g.data_start = g.root_start + g.root_sectors;
  // Must come before the subtraction below, which is unsigned and would wrap.
  if (g.data_start >= g.total_sectors) return Error::kNotReady;
  g.cluster_count = (g.total_sectors - g.data_start) / g.sectors_per_cluster;
  if (g.cluster_count == 0 || g.cluster_count >= 65525) return Error::kNotReady;  // FAT32
  g.fat16 = g.cluster_count >= 4085;
  // Entries 0 and 1 belong to no cluster. Two FAT12 entries take three bytes, so 354 clusters need
  // (356 * 3 + 1) / 2 = 534 bytes.
  std::uint64_t entries = std::uint64_t{g.cluster_count} + 2;
  std::uint64_t fat_bytes_needed = g.fat16 ? entries * 2 : (entries * 3 + 1) / 2;
  if (fat_bytes_needed > g.SectorOffset(g.sectors_per_fat)) return Error::kNotReady;
  if (store.size() < g.TotalBytes()) return Error::kNotReady;
  return Error::kNone;
}

}  // namespace dos::fat
