// A program killed in the middle of a write must never damage the disk: at every point the
// driver can be cut short, fsck.fat finds at worst lost clusters (or the two FATs one step
// apart), and the file is either as it was or as it was to become.
//
// The test binary replaces pwrite() (tests/oracle/stopped_writes.h) so that a forked child can
// be stopped dead right before any one of the driver's writes reaches the image.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "platform/dos/fat/fat_test_support.h"
#include "platform/dos/fat/fat_volume.h"
#include "tests/oracle/stopped_writes.h"

namespace dos {
namespace {

using namespace fat_test;

const DosStamp kStamp = Stamp(1999, 12, 31, 23, 59, 58);

using oracle::AtWorstLostClusters;
using oracle::failing_write;
using oracle::writes_done;

// Runs the call on a fresh copy of the base image, stopped before write stop + 1; true when
// it was stopped, false when the call ran to its end.
bool StoppedBeforeWrite(const std::string& image, const std::string& base_bytes, long stop,
                        const std::function<Error(FatVolume&)>& call) {
  return oracle::StoppedBeforeWrite(image, base_bytes, stop, [&] {
    FatVolume volume(image);
    call(volume);
  });
}

// The file's contents as mtools reads them; "(none)" when there is no such file.
std::string Contents(const std::string& image, const std::string& file) {
  oracle::ToolResult result = oracle::RunTool({"mtype", "-i", image, file});
  return result.exit_code == 0 ? result.out : "(none)";
}

// The disk the cases start from: 160K, so that a directory cluster holds 16 entries. It holds
// OLD.DAT, an empty directory, a full one (FULL), a long-named file and BIG.DAT, with about
// 85 KB free: a 60 KB replacement of BIG.DAT fits only in the old file's place.
void MakeBaseDisk(const oracle::ScratchFolder& folder, const std::string& old_data,
                  std::string& base_bytes) {
  std::string base = MakeBlankDisk(folder, "base.img", DiskSize::k160K);
  {
    FatVolume volume(base);
    ASSERT_EQ(volume.WriteFile({"OLD.DAT"}, old_data, kStamp), Error::kNone);
    ASSERT_EQ(volume.MakeDirectory({"EMPTY"}, kStamp), Error::kNone);
    ASSERT_EQ(volume.MakeDirectory({"FULL"}, kStamp), Error::kNone);
    for (int i = 0; i < 14; ++i) {  // with "." and "..", the first cluster is full
      ASSERT_EQ(volume.WriteFile({"FULL", "F" + std::to_string(i)}, "x", kStamp), Error::kNone);
    }
    ASSERT_EQ(volume.WriteFile({"BIG.DAT"}, Pattern(50 * 1024, 4), kStamp), Error::kNone);
    ASSERT_EQ(volume.WriteFile({"FILLER"}, std::string(155 * 1024 - 50 * 1024 - 30 * 1024, 'f'),
                               kStamp),
              Error::kNone);
  }
  std::string long_named = folder.File("a long name.txt");
  oracle::WriteWholeFile(long_named, "long name\n");
  Mtools("mcopy", base, {long_named, "::/"});
  ASSERT_TRUE(FsckClean(base));
  base_bytes = oracle::ReadWholeFile(base);
}

TEST(FatVolumeInterrupted, EveryStopLeavesAtWorstLostClusters) {
  const std::string old_data = Pattern(3000, 1), new_data = Pattern(7000, 2);
  static const struct {
    const char* what;
    std::function<Error(FatVolume&)> call;
    const char* file;  // mtools path whose contents must be old or new
    std::set<std::string> allowed;
  } cases[] = {
      {"create",
       [&](FatVolume& v) { return v.WriteFile({"NEW.DAT"}, new_data, kStamp); },
       "::/NEW.DAT",
       {"(none)", new_data}},
      {"create in a growing directory",
       [&](FatVolume& v) {
         return v.WriteFile({"FULL", "NEW.DAT"}, new_data, kStamp);
       },
       "::/FULL/NEW.DAT",
       {"(none)", new_data}},
      {"replace",
       [&](FatVolume& v) { return v.WriteFile({"OLD.DAT"}, new_data, kStamp); },
       "::/OLD.DAT",
       {old_data, new_data}},
      {"replace on a nearly full disk",
       [&](FatVolume& v) { return v.WriteFile({"BIG.DAT"}, Pattern(60 * 1024, 3), kStamp); },
       "::/BIG.DAT",
       {Pattern(50 * 1024, 4), Pattern(60 * 1024, 3), ""}},
      {"delete a long-named file",
       [](FatVolume& v) { return v.DeleteFile({"ALONGN~1.TXT"}); },
       "::/ALONGN~1.TXT",
       {"(none)", "long name\n"}},
      {"make a directory",
       [](FatVolume& v) {
         return v.MakeDirectory({"FULL", "SUB"}, kStamp);
       },
       nullptr,
       {}},
      {"remove a directory",
       [](FatVolume& v) { return v.RemoveDirectory({"EMPTY"}); },
       nullptr,
       {}},
  };

  oracle::ScratchFolder folder;
  std::string base_bytes;
  ASSERT_NO_FATAL_FAILURE(MakeBaseDisk(folder, old_data, base_bytes));
  std::string image = folder.File("a.img");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oracle::WriteWholeFile(image, base_bytes);
    writes_done = 0;
    {
      FatVolume volume(image);
      ASSERT_EQ(c.call(volume), Error::kNone);
    }
    long total = writes_done;
    ASSERT_GT(total, 1);
    EXPECT_TRUE(FsckClean(image));
    for (long stop = 0; stop < total; ++stop) {
      SCOPED_TRACE("stopped before write " + std::to_string(stop + 1) + " of " +
                   std::to_string(total));
      ASSERT_TRUE(StoppedBeforeWrite(image, base_bytes, stop, c.call));
      EXPECT_TRUE(AtWorstLostClusters(image));
      if (c.file != nullptr) {
        std::string contents = Contents(image, c.file);
        EXPECT_TRUE(c.allowed.count(contents) == 1) << "contents: " << contents.substr(0, 40);
      }
    }
  }
}

// A write that fails (a bad sector, a device taken away) fails its call, and nothing is written
// after it within the call: the disk is left as a stop at that write leaves it. Nothing of the
// failure stays behind: the next calls on the same volume work on the disk as it now is.
TEST(FatVolumeInterrupted, AFailedWriteEndsItsCallAndLeavesTheNextCallsTheirOwnOutcome) {
  const auto nothing_told = [](const VolumePath&, std::size_t) {};
  const std::function<Error(FatVolume&)> calls[] = {
      [](FatVolume& v) { return v.WriteFile({"NEW.DAT"}, Pattern(7000, 2), kStamp); },
      [](FatVolume& v) {
        return v.WriteFile({"FULL", "NEW.DAT"}, Pattern(7000, 2), kStamp);
      },
      [](FatVolume& v) { return v.WriteFile({"BIG.DAT"}, Pattern(60 * 1024, 3), kStamp); },
      [](FatVolume& v) { return v.DeleteFile({"ALONGN~1.TXT"}); },
      [](FatVolume& v) {
        return v.MakeDirectory({"FULL", "SUB"}, kStamp);
      },
      [](FatVolume& v) { return v.RemoveDirectory({"EMPTY"}); },
      [](FatVolume& v) { return v.SetAttributes({"OLD.DAT"}, attribute::kHidden); },
      [&](FatVolume& v) {
        TreeStop stop;
        return v.RemoveTree({"FULL"}, nothing_told, stop);
      },
      [&](FatVolume& v) {
        TreeStop stop;
        return v.RemoveTree({}, nothing_told, stop);
      },
  };
  oracle::ScratchFolder folder;
  std::string base_bytes;
  ASSERT_NO_FATAL_FAILURE(MakeBaseDisk(folder, Pattern(3000, 1), base_bytes));
  const std::string image = folder.File("a.img");
  for (std::size_t number = 0; number < std::size(calls); ++number) {
    SCOPED_TRACE("call " + std::to_string(number + 1));
    oracle::WriteWholeFile(image, base_bytes);
    writes_done = 0;
    {
      FatVolume volume(image);
      ASSERT_EQ(calls[number](volume), Error::kNone);
    }
    const long total = writes_done;
    for (long failing = 1; failing <= total; ++failing) {
      SCOPED_TRACE("write " + std::to_string(failing) + " of " + std::to_string(total) + " failed");
      oracle::WriteWholeFile(image, base_bytes);
      FatVolume volume(image);
      writes_done = 0;
      failing_write = failing;
      EXPECT_EQ(calls[number](volume), Error::kWriteFault);
      failing_write = 0;
      EXPECT_EQ(writes_done, failing);
      EXPECT_TRUE(AtWorstLostClusters(image));
      ASSERT_EQ(volume.WriteFile({"AFTER.DAT"}, Pattern(2000, 9), kStamp), Error::kNone);
      std::string bytes;
      ASSERT_EQ(volume.ReadFile({"AFTER.DAT"}, bytes), Error::kNone);
      EXPECT_EQ(bytes, Pattern(2000, 9));
      EXPECT_TRUE(AtWorstLostClusters(image));
    }
  }
}

// A FAT12 entry straddles two sectors every 512 entries. A stop between the writes of those
// two sectors must not leave a half-new entry: it would lead a lost chain into another file's
// clusters, which a salvage of lost chains turns into a cross-link.
TEST(FatVolumeInterrupted, ALostClusterNeverLeadsIntoAnotherFile) {
  oracle::ScratchFolder folder;
  std::string base = MakeBlankDisk(folder, "base.img", DiskSize::k720K);
  constexpr std::uint32_t kFilled = 338;  // clusters 2 to 339; the entry of 341 straddles
  {
    FatVolume volume(base);
    ASSERT_EQ(volume.WriteFile({"FILL"}, Pattern(kFilled * 1024, 5), kStamp), Error::kNone);
  }
  std::string base_bytes = oracle::ReadWholeFile(base);
  std::string image = folder.File("a.img");
  const auto entry = [](const std::string& bytes, std::uint32_t cluster) {
    const std::size_t at = 512 + cluster + cluster / 2;  // the first FAT
    const unsigned pair =
        static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
  };
  for (long stop = 0;; ++stop) {
    SCOPED_TRACE("stopped before write " + std::to_string(stop + 1));
    const bool stopped = StoppedBeforeWrite(image, base_bytes, stop, [](FatVolume& volume) {
      return volume.WriteFile({"NEW.DAT"}, Pattern(3000, 6), kStamp);
    });
    std::string bytes = oracle::ReadWholeFile(image);
    for (std::uint32_t cluster = kFilled + 2; cluster < 715; ++cluster) {
      const unsigned next = entry(bytes, cluster);
      EXPECT_FALSE(next >= 2 && next < kFilled + 2)
          << "cluster " << cluster << " leads to " << next;
    }
    EXPECT_TRUE(AtWorstLostClusters(image));
    if (!stopped) break;  // the call ran to its end
  }
}

// A long name whose slots lie in two sectors is marked deleted in one write, whatever the stop:
// a stop between two writes would leave an orphaned part of the name, or a file that lost its
// long name. A subdirectory's clusters are not always neighbours on the disk: then the ones
// the entry reaches into are moved next to it first.
TEST(FatVolumeInterrupted, ALongNameAcrossTwoSectorsGoesWholeOrNotAtAll) {
  oracle::ScratchFolder folder;
  const std::string long_file = folder.File("a rather long file name here.txt");
  oracle::WriteWholeFile(long_file, "long\n");
  const std::string long_directory = folder.File("a rather long directory name");
  std::filesystem::create_directory(long_directory);
  // On a 160K disk a sector is a cluster of 16 slots; the long name takes slots 14 to 17 of
  // the directory, behind 14 empty files (or ".", ".." and 12), which take no clusters.
  const auto empty_files = [](FatVolume& volume, const VolumePath& directory, int count) {
    for (int i = 0; i < count; ++i) {
      VolumePath file = directory;
      file.push_back("E" + std::to_string(directory.size()) + std::to_string(i));
      ASSERT_EQ(volume.WriteFile(file, "", kStamp), Error::kNone);
    }
  };
  static const struct {
    const char* what;
    std::function<void(FatVolume&, const std::string& image)> make;
    std::function<Error(FatVolume&)> call;
    const char* long_path;  // mtools paths of the entry by its two names
    const char* short_path;
  } cases[] = {
      {"a file across two sectors of the root",
       [&](FatVolume& volume, const std::string& image) {
         empty_files(volume, {}, 14);
         Mtools("mcopy", image, {long_file, "::/"});
       },
       [](FatVolume& v) { return v.DeleteFile({"ARATHE~1.TXT"}); },
       "::/a rather long file name here.txt", "::/ARATHE~1.TXT"},
      {"a file across two clusters apart, the one behind the first free",
       [&](FatVolume& volume, const std::string& image) {
         ASSERT_EQ(volume.MakeDirectory({"D"}, kStamp), Error::kNone);
         ASSERT_EQ(volume.WriteFile({"SPACER"}, "x", kStamp), Error::kNone);
         empty_files(volume, {"D"}, 12);
         Mtools("mcopy", image, {long_file, "::/D/"});
         ASSERT_EQ(volume.DeleteFile({"SPACER"}), Error::kNone);
       },
       [](FatVolume& v) {
         return v.DeleteFile({"D", "ARATHE~1.TXT"});
       },
       "::/D/a rather long file name here.txt", "::/D/ARATHE~1.TXT"},
      {"a file across the second and third clusters, none free behind the second",
       [&](FatVolume& volume, const std::string& image) {
         ASSERT_EQ(volume.MakeDirectory({"D"}, kStamp), Error::kNone);
         empty_files(volume, {"D"}, 14 + 14);
         ASSERT_EQ(volume.WriteFile({"SPACER"}, "x", kStamp), Error::kNone);
         Mtools("mcopy", image, {long_file, "::/D/"});
       },
       [](FatVolume& v) {
         return v.DeleteFile({"D", "ARATHE~1.TXT"});
       },
       "::/D/a rather long file name here.txt", "::/D/ARATHE~1.TXT"},
      {"a directory across two clusters apart",
       [&](FatVolume& volume, const std::string& image) {
         ASSERT_EQ(volume.MakeDirectory({"D"}, kStamp), Error::kNone);
         ASSERT_EQ(volume.WriteFile({"SPACER"}, "x", kStamp), Error::kNone);
         empty_files(volume, {"D"}, 12);
         Mtools("mcopy", image, {long_directory, "::/D/"});
         ASSERT_EQ(volume.DeleteFile({"SPACER"}), Error::kNone);
       },
       [](FatVolume& v) {
         return v.RemoveDirectory({"D", "ARATHE~1"});
       },
       "::/D/a rather long directory name", "::/D/ARATHE~1"},
  };
  const auto exists = [](const std::string& image, const std::string& path) {
    return oracle::RunTool({"mdir", "-i", image, path}).exit_code == 0;
  };
  std::string image = folder.File("a.img");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base = MakeBlankDisk(folder, "base.img", DiskSize::k160K);
    {
      FatVolume volume(base);
      c.make(volume, base);
    }
    ASSERT_TRUE(FsckClean(base));
    ASSERT_TRUE(exists(base, c.long_path));
    const std::string base_bytes = oracle::ReadWholeFile(base);
    for (long stop = 0;; ++stop) {
      SCOPED_TRACE("stopped before write " + std::to_string(stop + 1));
      const bool stopped = StoppedBeforeWrite(image, base_bytes, stop, c.call);
      EXPECT_TRUE(AtWorstLostClusters(image));
      const bool by_long_name = exists(image, c.long_path);
      EXPECT_EQ(by_long_name, exists(image, c.short_path));
      if (!stopped) {
        EXPECT_FALSE(by_long_name);
        EXPECT_TRUE(FsckClean(image));
        break;
      }
    }
  }
}

}  // namespace
}  // namespace dos
