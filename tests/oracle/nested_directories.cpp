/*
 * Builds a FAT image holding one chain of directories, each inside the last. mkfs.fat makes the
 * empty file system, then the image is read into memory, its layout worked out from the boot
 * sector, and the entries and FAT links patched in. The file is written back only at the end, so a
 * depth that does not fit leaves the empty image on disk.
 */
#include "tests/oracle/nested_directories.h"

#include <cstdint>
#include <cstring>

#include "tests/oracle/oracle_tools.h"

namespace oracle {
namespace {

// The bytes are written by this file's own few lines, not by the driver under test.

unsigned Word(const std::string& bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void PutWord(std::string& bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// A directory entry: an 11-byte name, the directory attribute, a date, the first cluster.
void PutDirectory(std::string& bytes, std::size_t at, const char (&name)[12], unsigned cluster) {
  // The array parameter makes the compiler insist on exactly 11 characters; the terminating NUL is
  // not copied.
  std::memcpy(&bytes[at], name, 11);
  bytes[at + 11] = 0x10;
  PutWord(bytes, at + 24, (20 << 9) | (1 << 5) | 1);  // 2000-01-01
  PutWord(bytes, at + 26, cluster);
}

}  // namespace

bool MakeNestedDirectories(const std::string& image, int fat_bits, unsigned kilobytes,
                           unsigned depth) {
  if (RunTool({"mkfs.fat", "-C", "-F", std::to_string(fat_bits), image, std::to_string(kilobytes)})
          .exit_code != 0) {
    return false;
  }
  std::string bytes = ReadWholeFile(image);
  const unsigned sector = Word(bytes, 11), per_cluster = static_cast<unsigned char>(bytes[13]);
  const unsigned reserved = Word(bytes, 14), fats = static_cast<unsigned char>(bytes[16]);
  const unsigned root_entries = Word(bytes, 17), per_fat = Word(bytes, 22);
  std::uint64_t sectors = Word(bytes, 19);
  // The 16-bit sector count is zero when the total does not fit it, and the 32-bit count at offset
  // 32 holds instead.
  if (sectors == 0) sectors = Word(bytes, 32) | (std::uint64_t{Word(bytes, 34)} << 16);
  const std::uint64_t root = std::uint64_t{reserved + fats * per_fat} * sector;
  const std::uint64_t data = root + root_entries * 32;
  const std::uint64_t clusters = (sectors * sector - data) / (per_cluster * sector);
  if (clusters < depth) return false;
  const auto cluster_at = [&](unsigned cluster) {
    // Cluster numbers start at 2, so cluster 2 lies right at the start of the data area.
    return data + std::uint64_t{cluster - 2} * per_cluster * sector;
  };
  const auto end_chain = [&](unsigned cluster) {
    for (unsigned copy = 0; copy < fats; ++copy) {
      const std::size_t fat = (reserved + copy * per_fat) * sector;
      if (fat_bits == 16) {
        PutWord(bytes, fat + cluster * 2, 0xFFFF);
      } else {
        // A FAT12 entry takes a byte and a half, so two neighbours share a byte. Cluster 3 is read
        // at offset 4 and fills the upper 12 bits, keeping the low four, which belong to cluster
        // 2.
        const std::size_t at = fat + cluster + cluster / 2;
        const unsigned pair = Word(bytes, at);
        PutWord(bytes, at,
                (cluster & 1) != 0 ? (pair & 0x000F) | 0xFFF0 : (pair & 0xF000) | 0x0FFF);
      }
    }
  };
  // Directory n (1 to depth) is cluster n + 1; the root holds the first.
  PutDirectory(bytes, root, "D          ", 2);
  for (unsigned level = 1; level <= depth; ++level) {
    const unsigned cluster = level + 1;
    const std::uint64_t at = cluster_at(cluster);
    PutDirectory(bytes, at, ".          ", cluster);
    // FAT writes a parent that is the root as cluster 0, so only level 1 gets 0.
    PutDirectory(bytes, at + 32, "..         ", level == 1 ? 0 : cluster - 1);
    if (level < depth) PutDirectory(bytes, at + 64, "D          ", cluster + 1);
    end_chain(cluster);
  }
  WriteWholeFile(image, bytes);
  return true;
}

}  // namespace oracle
