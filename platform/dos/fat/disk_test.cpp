#include "platform/dos/fat/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/dos/fat/fat_test_support.h"

namespace dos::fat {
namespace {

using namespace fat_test;

// The slot of the root entry with the 11 name bytes given.
std::optional<std::size_t> SlotNamed(const Directory& root, std::string_view name_bytes) {
  for (std::size_t i = 0; i < root.slot_count; ++i) {
    if (root.Slot(i).name_bytes() == name_bytes) return i;
  }
  return std::nullopt;
}

// The clusters mshowfat gives for a file, its runs "<5-6> <10>" spelt out.
std::vector<std::uint32_t> MshowfatClusters(const std::string& image, const std::string& file) {
  std::string out = Mtools("mshowfat", image, {file});
  std::vector<std::uint32_t> clusters;
  for (std::size_t at = out.find('<'); at != std::string::npos; at = out.find('<', at + 1)) {
    std::istringstream run(out.substr(at + 1, out.find('>', at) - at - 1));
    std::uint32_t first = 0, last = 0;
    char dash = 0;
    run >> first;
    last = (run >> dash >> last) ? last : first;
    for (std::uint32_t cluster = first; cluster <= last; ++cluster) clusters.push_back(cluster);
  }
  return clusters;
}

// The chains of files mtools wrote, one of them in two pieces, are the ones mshowfat shows,
// on FAT12 (entries of a byte and a half) and FAT16 alike.
TEST(Disk, ReadsChainsAsMtoolsWroteThem) {
  static const struct {
    const char* fat_type;
    const char* kilobytes;
  } cases[] = {{"12", "1440"}, {"16", "16384"}};
  for (const auto& c : cases) {
    const std::string fat_type = c.fat_type;
    SCOPED_TRACE("FAT" + fat_type);
    oracle::ScratchFolder folder;
    const std::string image = folder.File("a.img");
    ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-F", fat_type, "-s", "1", "-C", image, c.kilobytes})
                  .exit_code,
              0);
    const std::string a = folder.File("A"), b = folder.File("B"), d = folder.File("D");
    oracle::WriteWholeFile(a, Pattern(3000));
    oracle::WriteWholeFile(b, Pattern(1500));
    oracle::WriteWholeFile(d, Pattern(5000));
    Mtools("mcopy", image, {a, b, "::/"});
    Mtools("mcopy", image, {a, "::/C"});
    Mtools("mdel", image, {"::/B"});
    Mtools("mcopy", image, {d, "::/D"});  // into B's 3 clusters, then behind C

    DiskCache cache;
    Disk disk(image, cache);
    ASSERT_EQ(disk.Begin(false), Error::kNone);
    EXPECT_EQ(disk.geometry().fat16, fat_type == "16");
    Directory root;
    ASSERT_EQ(disk.LoadDirectory(0, root), Error::kNone);
    for (const char* name : {"A", "C", "D"}) {
      SCOPED_TRACE(name);
      std::optional<std::size_t> slot = SlotNamed(root, std::string(name) + "          ");
      ASSERT_TRUE(slot);
      std::vector<std::uint32_t> chain;
      ASSERT_EQ(disk.Chain(root.Slot(*slot).first_cluster(), chain), Error::kNone);
      EXPECT_EQ(chain, MshowfatClusters(image, std::string("::/") + name));
    }
    std::string bytes;
    std::vector<std::uint32_t> chain;
    ASSERT_EQ(disk.Chain(root.Slot(*SlotNamed(root, "D          ")).first_cluster(), chain),
              Error::kNone);
    ASSERT_EQ(disk.ReadClusters(chain, bytes), Error::kNone);
    EXPECT_EQ(bytes.substr(0, 5000), Pattern(5000));
  }
}

// Chains linked and written by the disk on a 720K FAT12 disk, the second across the FAT12
// entry that straddles the first two FAT sectors (cluster 341): both FAT copies get the same
// bytes, mtools reads the files back and fsck.fat finds the disk clean.
TEST(Disk, WhatItLinksAndWritesMtoolsAndFsckRead) {
  oracle::ScratchFolder folder;
  const std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  const DosStamp stamp = Stamp(1995, 3, 4, 5, 6, 8);
  {
    DiskCache cache;
    Disk disk(image, cache);
    ASSERT_EQ(disk.Begin(true), Error::kNone);
    const std::uint32_t cluster_bytes = disk.geometry().ClusterBytes();
    Directory root;
    ASSERT_EQ(disk.LoadDirectory(0, root), Error::kNone);
    const struct {
      const char* name_bytes;
      std::size_t clusters;
      std::uint32_t first, last;
    } files[] = {{"FIRST   DAT", 339, 2, 340}, {"STRADDLEDAT", 3, 341, 343}};
    for (std::size_t i = 0; i < std::size(files); ++i) {
      std::vector<std::uint32_t> chain = disk.Allocate(files[i].clusters);
      ASSERT_EQ(chain.front(), files[i].first);
      ASSERT_EQ(chain.back(), files[i].last);
      const std::string bytes =
          Pattern(files[i].clusters * cluster_bytes - 7, static_cast<unsigned>(i + 1));
      ASSERT_EQ(disk.WriteClusters(chain, bytes), Error::kNone);
      SlotEditor slot = root.Slot(i);
      slot.SetNameBytes(files[i].name_bytes);
      slot.SetAttributes(attribute::kArchive);
      slot.SetStamp(stamp.time, stamp.date);
      slot.SetFirstCluster(chain.front());
      slot.SetSize(static_cast<std::uint32_t>(bytes.size()));
    }
    ASSERT_EQ(disk.WriteFat(), Error::kNone);
    ASSERT_EQ(disk.WriteSlots(root, {0, 1}), Error::kNone);
    ASSERT_EQ(disk.Finish(), Error::kNone);
  }
  EXPECT_TRUE(FsckClean(image));
  EXPECT_EQ(Mtools("mtype", image, {"::/FIRST.DAT"}), Pattern(339 * 1024 - 7, 1));
  EXPECT_EQ(Mtools("mtype", image, {"::/STRADDLE.DAT"}), Pattern(3 * 1024 - 7, 2));
  const std::string bytes = oracle::ReadWholeFile(image);
  EXPECT_EQ(bytes.substr(512, 3 * 512), bytes.substr(4 * 512, 3 * 512));

  // A disk of a fresh cache reads back the straddling entries, and frees what it releases.
  DiskCache cache;
  Disk disk(image, cache);
  ASSERT_EQ(disk.Begin(true), Error::kNone);
  EXPECT_EQ(disk.Next(340), disk.EndOfChain());
  EXPECT_EQ(disk.Next(341), 342u);
  const std::uint32_t free = disk.FreeClusters();
  disk.Release({341, 342, 343});
  EXPECT_EQ(disk.FreeClusters(), free + 3);
  EXPECT_EQ(disk.FreeRun(free + 3), 341u);
  EXPECT_EQ(disk.FreeRun(free + 4), std::nullopt);
}

// A chain that leaves the disk, runs into a free or bad cluster, or goes round is a data
// error, however it was made.
TEST(Disk, BrokenChainsAreDataErrors) {
  oracle::ScratchFolder folder;
  const std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k1440K);
  DiskCache cache;
  Disk disk(image, cache);
  ASSERT_EQ(disk.Begin(false), Error::kNone);
  const std::uint32_t past_the_end = disk.geometry().cluster_count + 2;
  const struct {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> links;  // cluster, next
    std::uint32_t first;
    Error expected;
  } cases[] = {
      {"whole", {{2, 3}, {3, 0xFFF}}, 2, Error::kNone},
      {"first cluster 1", {}, 1, Error::kDataError},
      {"first past the end", {}, past_the_end, Error::kDataError},
      {"off the disk", {{2, past_the_end}}, 2, Error::kDataError},
      {"into a free cluster", {{2, 3}, {3, 0}}, 2, Error::kDataError},
      {"into a bad cluster", {{2, 0xFF7}}, 2, Error::kDataError},
      {"round in a loop", {{2, 3}, {3, 4}, {4, 3}}, 2, Error::kDataError},
      {"onto itself", {{2, 2}}, 2, Error::kDataError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::uint32_t cluster = 2; cluster < 6; ++cluster) disk.SetNext(cluster, 0);
    for (auto [cluster, next] : c.links) disk.SetNext(cluster, next);
    std::vector<std::uint32_t> chain;
    EXPECT_EQ(disk.Chain(c.first, chain), c.expected);
  }
}

// The image is locked while a call's disk lives (exclusively for a write, so that no other
// program changes it under us), and a change another program makes between two calls is what
// the next one reads, the cache notwithstanding.
TEST(Disk, LocksForItsLifeAndSeesAChangeBetweenTwo) {
  oracle::ScratchFolder folder;
  const std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  const int other = open(image.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  DiskCache cache;
  {
    Disk disk(image, cache);
    ASSERT_EQ(disk.Begin(true), Error::kNone);
    EXPECT_EQ(disk.Next(2), 0u);
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  // Cluster 2 taken, as an end of chain, in the first FAT copy.
  const unsigned char entry[2] = {0xFF, 0x0F};
  ASSERT_EQ(pwrite(other, entry, sizeof entry, 512 + 3), 2);
  ASSERT_EQ(flock(other, LOCK_UN), 0);
  {
    Disk disk(image, cache);
    ASSERT_EQ(disk.Begin(false), Error::kNone);
    EXPECT_EQ(disk.Next(2), disk.EndOfChain());
    EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), 0);  // readers share
    EXPECT_EQ(flock(other, LOCK_UN), 0);
  }
  close(other);
}

}  // namespace
}  // namespace dos::fat
