// A program killed in the middle of a write must never damage the disk: at every point the
// driver can be cut short, fsck.fat finds at worst lost clusters (or the two FATs one step
// apart), and the file is either as it was or as it was to become.
//
// This test binary replaces pwrite() so that a forked child can be stopped dead right
// before any one of the driver's writes reaches the image.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "platform/dos/fat/fat_test_support.h"
#include "platform/dos/fat/fat_volume.h"

namespace {

// Writes still allowed before the process ends itself; negative: no limit. Counted always.
long writes_left = -1;
long writes_done = 0;
constexpr int kKilled = 77;

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  using Real = ssize_t (*)(int, const void*, size_t, off_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwrite"));
  if (writes_left == 0) _exit(kKilled);
  if (writes_left > 0) --writes_left;
  ++writes_done;
  return real(fd, data, size, offset);
}

namespace dos {
namespace {

using namespace fat_test;

const DosStamp kStamp = Stamp(1999, 12, 31, 23, 59, 58);

// What fsck.fat may say of a disk left by an interrupted call: lost clusters, FATs that
// differ but are both intact, and its usual head and tail lines. Anything else is damage.
::testing::AssertionResult AtWorstLostClusters(const std::string& image) {
  oracle::ToolResult result = oracle::RunTool({"fsck.fat", "-n", image});
  static const std::regex harmless(
      R"((fsck\.fat .*|Reclaimed \d+ unused clusters? \(\d+ bytes\)\.|FATs differ but appear to be intact\.|  Using (first|second) FAT\.|Leaving filesystem unchanged\.|.*: \d+ files, .*|))");
  std::istringstream lines(result.out + result.err);
  std::string line;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, harmless)) {
      return ::testing::AssertionFailure() << "fsck.fat: " << line << "\n"
                                           << result.out << result.err;
    }
  }
  return ::testing::AssertionSuccess();
}

// Runs the call on a fresh copy of the base image in a child that ends itself just before
// write number stop + 1; true when it was stopped, false when the call ran to its end.
bool StoppedBeforeWrite(const std::string& image, const std::string& base_bytes, long stop,
                        const std::function<Error(FatVolume&)>& call) {
  oracle::WriteWholeFile(image, base_bytes);
  const pid_t child = fork();
  if (child == 0) {
    writes_left = stop;
    FatVolume volume(image);
    call(volume);
    _exit(0);
  }
  int status = 0;
  EXPECT_GE(child, 0);
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

// The file's contents as mtools reads them; "(none)" when there is no such file.
std::string Contents(const std::string& image, const std::string& file) {
  oracle::ToolResult result = oracle::RunTool({"mtype", "-i", image, file});
  return result.exit_code == 0 ? result.out : "(none)";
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
  // The disk every case starts from: 160K, so that a directory cluster holds 16 entries.
  std::string base = MakeBlankDisk(folder, "base.img", DiskSize::k160K);
  {
    FatVolume volume(base);
    ASSERT_EQ(volume.WriteFile({"OLD.DAT"}, old_data, kStamp), Error::kNone);
    ASSERT_EQ(volume.MakeDirectory({"EMPTY"}, kStamp), Error::kNone);
    ASSERT_EQ(volume.MakeDirectory({"FULL"}, kStamp), Error::kNone);
    for (int i = 0; i < 14; ++i) {  // with "." and "..", the first cluster is full
      ASSERT_EQ(volume.WriteFile({"FULL", "F" + std::to_string(i)}, "x", kStamp), Error::kNone);
    }
    // Leaves about 85 KB free: the 60 KB replacement fits only in the old file's place.
    ASSERT_EQ(volume.WriteFile({"BIG.DAT"}, Pattern(50 * 1024, 4), kStamp), Error::kNone);
    ASSERT_EQ(
        volume.WriteFile({"FILLER"}, std::string(155 * 1024 - 50 * 1024 - 30 * 1024, 'f'), kStamp),
        Error::kNone);
  }
  std::string long_named = folder.File("a long name.txt");
  oracle::WriteWholeFile(long_named, "long name\n");
  Mtools("mcopy", base, {long_named, "::/"});
  ASSERT_TRUE(FsckClean(base));
  std::string base_bytes = oracle::ReadWholeFile(base);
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
    const unsigned pair = static_cast<unsigned char>(bytes[at]) |
                          (static_cast<unsigned char>(bytes[at + 1]) << 8);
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
      EXPECT_FALSE(next >= 2 && next < kFilled + 2) << "cluster " << cluster << " leads to " << next;
    }
    EXPECT_TRUE(AtWorstLostClusters(image));
    if (!stopped) break;  // the call ran to its end
  }
}

}  // namespace
}  // namespace dos
