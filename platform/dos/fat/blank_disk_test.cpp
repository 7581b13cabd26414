/*
 * Checks blank images from three sides: the boot sector fields picked straight out of the bytes,
 * the volume code behind InspectDisk, and mtools' mdir, so that a mistake shared by writer and
 * reader still shows. The expected numbers stand in a table of their own and do not come from
 * FormatOf. The other tests pin down which size names are accepted and that formatting over an
 * existing file fails and leaves its folder as it was.
 */
#include "platform/dos/fat/blank_disk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/dos/fat/fat_test_support.h"
#include "platform/dos/fat/fat_volume.h"

namespace dos {
namespace {

using namespace fat_test;

// Puts a word together low byte first. The casts keep bytes of 80h and above from being
// sign-extended where char is signed: 55h AAh at 510 gives AA55h.
unsigned Word(const std::string& image, std::size_t at) {
  return static_cast<unsigned char>(image[at]) | (static_cast<unsigned char>(image[at + 1]) << 8);
}

// What DOS FORMAT makes of each size, and the bytes DOS function 36h then reports.
TEST(BlankDisk, MatchesDosFormatAndTheOraclesAgree) {
  static const struct {
    const char* name;
    unsigned sectors_per_cluster, root_entries, total_sectors, media, sectors_per_fat,
        sectors_per_track, heads;
    // The data area alone: all sectors less the boot sector, both FATs and the root directory. For
    // 360K that is 720 - 1 - 4 - 7 = 708 sectors, 362496 bytes.
    std::uint32_t bytes;
  } cases[] = {
      {"160K", 1, 64, 320, 0xFE, 1, 8, 1, 160256},
      {"180K", 1, 64, 360, 0xFC, 2, 9, 1, 179712},
      {"320K", 2, 112, 640, 0xFF, 1, 8, 2, 322560},
      {"360K", 2, 112, 720, 0xFD, 2, 9, 2, 362496},
      {"720K", 2, 112, 1440, 0xF9, 3, 9, 2, 730112},
      {"1.2M", 1, 224, 2400, 0xF9, 7, 15, 2, 1213952},
      {"1.44M", 1, 224, 2880, 0xF0, 9, 18, 2, 1457664},
      {"2.88M", 2, 240, 5760, 0xF0, 9, 36, 2, 2931712},
  };
  oracle::ScratchFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<DiskSize> size = ParseDiskSize(c.name);
    ASSERT_TRUE(size.has_value());
    std::string image = BlankImage(*size);
    ASSERT_EQ(image.size(), c.total_sectors * 512u);
    EXPECT_EQ(Word(image, 11), 512u);
    EXPECT_EQ(static_cast<unsigned char>(image[13]), c.sectors_per_cluster);
    EXPECT_EQ(Word(image, 14), 1u);
    EXPECT_EQ(image[16], 2);
    EXPECT_EQ(Word(image, 17), c.root_entries);
    EXPECT_EQ(Word(image, 19), c.total_sectors);
    EXPECT_EQ(static_cast<unsigned char>(image[21]), c.media);
    EXPECT_EQ(Word(image, 22), c.sectors_per_fat);
    EXPECT_EQ(Word(image, 24), c.sectors_per_track);
    EXPECT_EQ(Word(image, 26), c.heads);
    EXPECT_EQ(Word(image, 510), 0xAA55u);
    // The byte count alone is enough to find the size, since the eight sector totals all differ.
    EXPECT_EQ(DiskSizeOfBytes(image.size()), size);

    std::string path = folder.File(std::string("blank") + c.name + ".img");
    std::string error;
    ASSERT_TRUE(FormatBlankImage(path, *size, error)) << error;
    EXPECT_TRUE(FsckClean(path));
    DiskReport report = InspectDisk(path);
    ASSERT_EQ(report.error, Error::kNone);
    const DiskSpace& space = report.space;
    std::uint32_t cluster_bytes = space.sectors_per_cluster * space.bytes_per_sector;
    EXPECT_EQ(space.total_clusters * cluster_bytes, c.bytes);
    EXPECT_EQ(space.free_clusters * cluster_bytes, c.bytes);
    // mdir reads the disk and counts the same free bytes ("1 457 664 bytes free").
    std::string listing = Mtools("mdir", path, {"::"});
    std::smatch free;
    // mdir groups digits with blanks. They are taken out before std::stoul, which would stop at
    // the first one and read "1 457 664" as 1.
    ASSERT_TRUE(std::regex_search(listing, free, std::regex(R"(([\d ]+) bytes free)"))) << listing;
    std::string digits = std::regex_replace(free[1].str(), std::regex(" "), "");
    EXPECT_EQ(std::stoul(digits), c.bytes) << listing;
  }
}

TEST(BlankDisk, SizeNamesAreExact) {
  // The whole text has to match: a missing unit, a lower-case k, a trailing blank and an empty
  // text each give nothing.
  static const struct {
    const char* text;
    std::optional<DiskSize> size;
  } cases[] = {
      {"160K", DiskSize::k160K}, {"1.2M", DiskSize::k1200K}, {"2.88M", DiskSize::k2880K},
      {"720", std::nullopt},     {"720k", std::nullopt},     {"1.4M", std::nullopt},
      {"", std::nullopt},        {"720K ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDiskSize(c.text), c.size);
  }
}

TEST(BlankDisk, NeverReplacesAnExistingFile) {
  oracle::ScratchFolder folder;
  std::string path = folder.File("disk001.img");
  oracle::WriteWholeFile(path, "precious");
  std::string error;
  EXPECT_FALSE(FormatBlankImage(path, DiskSize::k360K, error));
  EXPECT_NE(error.find("disk001.img"), std::string::npos) << error;
  EXPECT_EQ(oracle::ReadWholeFile(path), "precious");
  // No temporary file is left behind either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace dos
