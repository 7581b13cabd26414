#include "platform/dos/fat/disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>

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

// A new root entry and its cluster written as one step. On a 1.44M floppy the changed FAT
// sector of each copy and the entry's sector go in one write, the sectors in between as they
// are on the disk: an entry renamed earlier in the call with its new name, an entry changed
// only in memory as it was. On a FAT16 disk the copies lie too far apart to be joined.
TEST(Disk, AStepsNeighbouringSectorsGoInOneWriteWithTheDiskBetween) {
  static const struct {
    const char* what;
    std::vector<std::string> mkfs;
    bool joined;
  } cases[] = {{"1.44M FAT12", {"1440"}, true},
               {"16M FAT16", {"-F", "16", "-s", "1", "16384"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oracle::ScratchFolder folder;
    const std::string image = folder.File("a.img");
    std::vector<std::string> mkfs = {"mkfs.fat", "-C", image};
    mkfs.insert(mkfs.end(), c.mkfs.begin(), c.mkfs.end());
    ASSERT_EQ(oracle::RunTool(mkfs).exit_code, 0);
    std::vector<std::string> copied;
    for (int i = 0; i < 20; ++i) {
      copied.push_back(folder.File("F" + std::to_string(i)));
      oracle::WriteWholeFile(copied.back(), Pattern(300, static_cast<unsigned>(i)));
    }
    copied.push_back("::/");
    Mtools("mcopy", image, copied);  // slots 0 to 19: the first two root sectors
    Geometry geometry;
    {
      DiskCache cache;
      Disk disk(image, cache);
      ASSERT_EQ(disk.Begin(true), Error::kNone);
      geometry = disk.geometry();
      Directory root;
      ASSERT_EQ(disk.LoadDirectory(0, root), Error::kNone);
      root.Slot(3).SetNameBytes("RENAMED    ");
      ASSERT_EQ(disk.WriteSlots(root, {3}), Error::kNone);
      root.Slot(5).SetNameBytes("GHOST      ");
      std::vector<std::uint32_t> chain = disk.Allocate(1);
      ASSERT_EQ(disk.WriteClusters(chain, "new\r\n"), Error::kNone);
      SlotEditor slot = root.Slot(20);
      slot.SetNameBytes("NEW     TXT");
      slot.SetAttributes(attribute::kArchive);
      slot.SetStamp(0, (15 << 9) | (1 << 5) | 1);
      slot.SetFirstCluster(chain.front());
      slot.SetSize(5);
      WriteLog log;
      ASSERT_EQ(disk.WriteFatAndSlots(root, {20}), Error::kNone);
      const std::uint64_t fat1 = geometry.reserved_sectors;
      const std::uint64_t fat2 = fat1 + geometry.sectors_per_fat;
      const std::uint64_t entry = geometry.root_start + 1;
      const Writes expected =
          c.joined ? Writes{{fat1, entry + 1 - fat1}} : Writes{{fat1, 1}, {fat2, 1}, {entry, 1}};
      EXPECT_EQ(log.writes, expected);
      ASSERT_EQ(disk.Finish(), Error::kNone);
    }
    EXPECT_TRUE(FsckClean(image));
    EXPECT_EQ(Mtools("mtype", image, {"::/NEW.TXT"}), "new\r\n");
    EXPECT_EQ(Mtools("mtype", image, {"::/RENAMED"}), Pattern(300, 3));
    EXPECT_EQ(Mtools("mtype", image, {"::/F5"}), Pattern(300, 5));
    EXPECT_EQ(oracle::RunTool({"mtype", "-i", image, "::/GHOST"}).exit_code, 1);
    const std::string bytes = oracle::ReadWholeFile(image);
    const std::size_t fat_bytes = std::size_t{geometry.sectors_per_fat} * 512;
    EXPECT_EQ(bytes.substr(geometry.reserved_sectors * 512, fat_bytes),
              bytes.substr(geometry.reserved_sectors * 512 + fat_bytes, fat_bytes));
  }
}

// Data sectors never fill a gap, even a directory's the cache holds: rewritten, an in-use
// cluster would be replaced, for the undo keeper a cluster to save. The two clusters of a
// folder, another folder's between them, are written apart.
TEST(Disk, NoDataSectorFillsAGap) {
  oracle::ScratchFolder folder;
  const std::string image = folder.File("a.img");
  ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-C", image, "1440"}).exit_code, 0);
  Mtools("mmd", image, {"::/SUB"});    // cluster 2
  Mtools("mmd", image, {"::/OTHER"});  // cluster 3
  const std::string empty = folder.File("E");
  oracle::WriteWholeFile(empty, "");
  for (int i = 0; i < 20; ++i) Mtools("mcopy", image, {empty, "::/SUB/E" + std::to_string(i)});
  {
    DiskCache cache;
    Disk disk(image, cache);
    ASSERT_EQ(disk.Begin(true), Error::kNone);
    Directory sub, other;
    ASSERT_EQ(disk.LoadDirectory(3, other), Error::kNone);
    ASSERT_EQ(disk.LoadDirectory(2, sub), Error::kNone);
    ASSERT_EQ(sub.clusters, (std::vector<std::uint32_t>{2, 4}));
    sub.Slot(2).SetNameBytes("FIRST      ");
    sub.Slot(17).SetNameBytes("SECOND     ");
    WriteLog log;
    ASSERT_EQ(disk.WriteSlots(sub, {2, 17}), Error::kNone);
    const std::uint64_t data = disk.geometry().data_start;
    EXPECT_EQ(log.writes,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{data, 1}, {data + 2, 1}}));
    ASSERT_EQ(disk.Finish(), Error::kNone);
  }
  EXPECT_TRUE(FsckClean(image));
  const std::string listing = Mtools("mdir", image, {"-b", "::/SUB"});
  EXPECT_NE(listing.find("FIRST"), std::string::npos) << listing;
  EXPECT_NE(listing.find("SECOND"), std::string::npos) << listing;
}

}  // namespace
}  // namespace dos::fat
