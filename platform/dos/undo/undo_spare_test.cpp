// Records written over the spares of records that went. Whatever a crash leaves of a run's
// taking of a spare (its rename lost, its write lost, old pieces past the new record's end)
// reads as that run's record, or as no record at all: never as a record that went, never as
// another run's pieces.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/dos/undo/undo_test_support.h"

namespace dos::undo {
namespace {

using namespace undo_test;
using fat_test::FsckClean;

const DosStamp kStamp = fat_test::Stamp(2001, 2, 3, 4, 5, 6);
constexpr Limits kOneRun = {1, std::uint64_t{1} << 30};

// The ids in the folder's file names that end in `suffix`, sorted.
std::vector<std::string> Named(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name.ends_with(suffix)) ids.push_back(name.substr(0, name.size() - suffix.size()));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> IdsOf(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  for (const Record& record : records) ids.push_back(record.id);
  return ids;
}

// A run that writes a file of its own onto free clusters of the disk: going back before it
// leaves them written, and free.
Record WriteOnce(const std::string& state, const std::string& image, const std::string& file,
                 Limits limits) {
  return KeptRun(state, limits, [&] {
    EXPECT_EQ(FatVolume(image).WriteFile({file}, Pattern(3000, 7), kStamp), Error::kNone);
  });
}

bool PutBackBefore(const std::string& state, const std::string& image, const std::string& id,
                   std::string& why_not) {
  const std::optional<PutBackPlan> plan = PlanPutBack(state, image, id);
  if (!plan) {
    why_not = "no plan";
    return false;
  }
  return Keeper(state, {}, "TEST").PutBack(*plan, why_not);
}

// Two runs kept one at a time leave the first one's ".undo" a spare; a third run takes a
// spare and writes its record over it. `spare_bytes` is what the spares held before. The
// first run overwrote clusters in use, so its record ends in pieces of them.
struct TakenSpare {
  oracle::ScratchFolder scratch;
  std::string state = scratch.File("undo");
  std::string image = MakeNestedLongNames(scratch);
  Record first = KeptRun(state, kOneRun, [this] {
    FatVolume volume(image);
    EXPECT_EQ(volume.DeleteFile({"ARATHE~1.DAT"}), Error::kNone);
    EXPECT_EQ(volume.WriteFile({"NEW.DAT"}, Pattern(8000, 9), kStamp), Error::kNone);
  });
  Record second = WriteOnce(state, image, "TWO.TXT", kOneRun);
  std::string before = CopyOf(scratch, image, "before.img");
  std::map<ino_t, std::string> spares = Inodes();
  std::map<std::string, std::string> spare_bytes = Contents();
  // Only tables and directories written: going back before it gives the disk back byte for
  // byte.
  Record run = KeptRun(state, kOneRun, [this] {
    FatVolume volume(image);
    TreeStop stop;
    EXPECT_EQ(volume.RemoveTree(
                  {}, [](const VolumePath&, std::size_t) {}, stop),
              Error::kNone);
  });
  std::string taken = Taken();

  std::string Undo() const { return state + "/" + run.id + ".undo"; }

 private:
  std::map<ino_t, std::string> Inodes() const {
    std::map<ino_t, std::string> inodes;
    for (const std::string& id : Named(state, ".spare")) {
      struct stat info {};
      if (stat((state + "/" + id + ".spare").c_str(), &info) == 0) inodes[info.st_ino] = id;
    }
    return inodes;
  }
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> contents;
    for (const std::string& id : Named(state, ".spare"))
      contents[id] = oracle::ReadWholeFile(state + "/" + id + ".spare");
    return contents;
  }
  std::string Taken() const {
    struct stat info {};
    if (stat(Undo().c_str(), &info) != 0) return {};
    const auto found = spares.find(info.st_ino);
    return found == spares.end() ? std::string() : found->second;
  }
};

TEST(UndoSpare, ARunWritesItsRecordOverASpareAndItPutsTheDiskBack) {
  const TakenSpare disk;
  // The first run went, and its sectors stayed as a spare; the third run's record lies in one.
  EXPECT_EQ(IdsOf(RecordsOf(disk.state, disk.image)), std::vector<std::string>{disk.run.id});
  ASSERT_FALSE(disk.taken.empty()) << "the run wrote a new file, not a spare";
  EXPECT_FALSE(std::filesystem::exists(disk.state + "/" + disk.taken + ".spare"));
  EXPECT_FALSE(std::filesystem::exists(disk.state + "/" + disk.first.id + ".txt"));
  // The record is told the same whatever file it was written over.
  const std::string told = oracle::ReadWholeFile(disk.state + "/" + disk.run.id + ".txt");
  EXPECT_EQ(told.rfind("floppykit undo record\ndisk: " + disk.image + "\n", 0), 0u) << told;
  EXPECT_NE(told.find("removed \\TWO.TXT  3000 bytes\n"), std::string::npos) << told;
  std::string why_not;
  ASSERT_TRUE(PutBackBefore(disk.state, disk.image, disk.run.id, why_not)) << why_not;
  EXPECT_TRUE(SameBytes(disk.image, disk.before));
}

// The rename of a spare to the run's name is not synced: a crash may leave the record under
// the spare's name, with or without its ".txt". It is found, renamed back, and puts the disk
// back.
TEST(UndoSpare, ARecordWhoseRenameACrashLostIsFoundUnderTheSparesName) {
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "its .txt kept" : "its .txt lost too");
    const TakenSpare disk;
    ASSERT_FALSE(disk.taken.empty());
    const std::string spare = disk.state + "/" + disk.taken + ".spare";
    std::filesystem::rename(disk.Undo(), spare);
    if (!told) std::filesystem::remove(disk.state + "/" + disk.run.id + ".txt");
    const std::vector<Record> records = RecordsOf(disk.state, disk.image);
    ASSERT_EQ(IdsOf(records), std::vector<std::string>{disk.run.id});
    EXPECT_EQ(records[0].ended, told);
    EXPECT_TRUE(std::filesystem::exists(disk.Undo()));
    EXPECT_FALSE(std::filesystem::exists(spare));
    std::string why_not;
    ASSERT_TRUE(PutBackBefore(disk.state, disk.image, disk.run.id, why_not)) << why_not;
    EXPECT_TRUE(SameBytes(disk.image, disk.before));
    EXPECT_TRUE(FsckClean(disk.image));
  }
}

// Neither the renaming of a record that went to a spare nor the taking of the spare is
// synced: a crash may lose both, and leave the run's record under the name of the record the
// spare was, that one's ".txt" back or not. The run's record is found and puts the disk back;
// the one that went is not shown.
TEST(UndoSpare, ARecordFoundUnderTheNameOfTheRecordItsSpareWasIsTheRunsOwn) {
  for (const bool old_text : {false, true}) {
    SCOPED_TRACE(old_text ? "the old .txt back" : "no old .txt");
    const TakenSpare disk;
    ASSERT_FALSE(disk.taken.empty());
    const std::string old = disk.state + "/" + disk.taken;
    std::filesystem::rename(disk.Undo(), old + ".undo");
    if (old_text) {
      // What the old record told first, as its ".undo" held it: the text after the head of
      // its first piece, up to the NUL before its id.
      const std::string& bytes = disk.spare_bytes.at(disk.taken);
      oracle::WriteWholeFile(old + ".txt", bytes.substr(16, bytes.find('\0', 16) - 16));
    }
    EXPECT_EQ(IdsOf(RecordsOf(disk.state, disk.image)), std::vector<std::string>{disk.run.id});
    EXPECT_FALSE(PlanPutBack(disk.state, disk.image, disk.taken));
    EXPECT_TRUE(std::filesystem::exists(disk.Undo()));
    std::string why_not;
    ASSERT_TRUE(PutBackBefore(disk.state, disk.image, disk.run.id, why_not)) << why_not;
    EXPECT_TRUE(SameBytes(disk.image, disk.before));
  }
}

// A run that took a spare and stopped before its record was on the host's disk leaves the
// spare's old bytes under its own name: that is no record, neither of that run nor of the run
// the spare held. A later run prunes it as one that never began.
TEST(UndoSpare, ASpareRenamedButNotWrittenIsNoRecordAndBringsNoOldOneBack) {
  const TakenSpare disk;
  ASSERT_FALSE(disk.spare_bytes.empty());
  const auto& [old_id, old_bytes] = *disk.spare_bytes.begin();
  // Named after the newest run, as a spare taken after everything here was.
  const std::string stopped = "9999999999999999999-" + std::to_string(getpid()) + "-1";
  oracle::WriteWholeFile(disk.state + "/" + stopped + ".undo", old_bytes);
  const std::vector<Record> records = RecordsOf(disk.state, disk.image);
  EXPECT_EQ(IdsOf(records), std::vector<std::string>{disk.run.id});
  EXPECT_FALSE(PlanPutBack(disk.state, disk.image, stopped));
  EXPECT_FALSE(PlanPutBack(disk.state, disk.image, old_id));
  // The newest record still goes back as it was.
  std::string why_not;
  ASSERT_TRUE(PutBackBefore(disk.state, disk.image, disk.run.id, why_not)) << why_not;
  EXPECT_TRUE(SameBytes(disk.image, disk.before));
}

// The record's pieces end where its run stopped writing; after them a spare holds what it
// held before. No piece there is taken for the record's, however whole: neither one of the
// record the spare held, nor one an older keeper would have read.
TEST(UndoSpare, OldPiecesPastTheRecordsEndAreNotTaken) {
  // A piece as the keeper writes it: mark, offset, size, bytes, and a CRC-32 of the three.
  const auto piece_of = [](std::uint64_t offset, const std::string& bytes) {
    std::string piece = "!FKV";
    for (int i = 0; i < 8; ++i) piece += static_cast<char>(offset >> (8 * i));
    for (int i = 0; i < 4; ++i) piece += static_cast<char>(bytes.size() >> (8 * i));
    piece += bytes;
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char byte : piece) {
      crc ^= static_cast<unsigned char>(byte);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc = ~crc;
    for (int i = 0; i < 8; ++i) piece += static_cast<char>(i < 4 ? crc >> (8 * i) : 0);
    return piece;
  };
  struct Case {
    const char* what;
    std::function<std::string(const TakenSpare&)> stale;  // the bytes after the record's end
  } cases[] = {
      {"a whole piece of an older keeper",
       [&](const TakenSpare&) { return piece_of(512 * 100, std::string(512, '\xAA')); }},
      {"the last cluster kept by the record the spare held",
       [](const TakenSpare& disk) {
         const std::string& old = disk.spare_bytes.at(disk.taken);
         std::size_t last = 0, last_end = 0;
         for (std::size_t at = 0; at + 24 <= old.size() && (old.compare(at, 4, "!FKW") == 0 ||
                                                            old.compare(at, 4, "!FKV") == 0);) {
           std::size_t size = 0;
           for (int i = 3; i >= 0; --i)
             size = size << 8 | static_cast<unsigned char>(old[at + 12 + i]);
           if (at + 16 + size + 8 > old.size()) break;
           last = at;
           at = last_end = at + 16 + size + 8;
         }
         EXPECT_EQ(old.compare(last + 4, 8, std::string(8, '\xFF')) == 0, false);
         return old.substr(last, last_end - last);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TakenSpare disk;
    ASSERT_FALSE(disk.taken.empty());
    const std::string told = oracle::ReadWholeFile(disk.state + "/" + disk.run.id + ".txt");
    const std::size_t kept_at = told.find("kept bytes: ");
    ASSERT_NE(kept_at, std::string::npos);
    const std::size_t end = std::stoul(told.substr(kept_at + 12));
    std::string bytes = oracle::ReadWholeFile(disk.Undo()).substr(0, end) + c.stale(disk);
    oracle::WriteWholeFile(disk.Undo(), bytes);
    std::string why_not;
    ASSERT_TRUE(PutBackBefore(disk.state, disk.image, disk.run.id, why_not)) << why_not;
    EXPECT_TRUE(SameBytes(disk.image, disk.before));
  }
}

// What the disk changer lists, across runs kept two at a time and crashes in the middle of
// letting a record go: every record kept, none that went, and no spare.
TEST(UndoSpare, TheListShowsEveryRecordKeptAndNoneThatWent) {
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("undo");
  const std::string image = MakeNestedLongNames(scratch);
  const Limits two = {2, std::uint64_t{1} << 30};
  std::vector<std::string> runs;
  for (int i = 0; i < 6; ++i) {
    runs.push_back(WriteOnce(state, image, "F" + std::to_string(i), two).id);
    std::vector<std::string> newest(runs.rbegin(), runs.rbegin() + std::min<int>(i + 1, 2));
    EXPECT_EQ(IdsOf(RecordsOf(state, image)), newest) << "after run " << i;
    EXPECT_LE(Named(state, ".spare").size(), 3u);
  }
  // A crash kept the older record's sectors renamed a spare, and lost the removal of its
  // ".txt".
  const std::string going = runs[4];
  std::filesystem::rename(state + "/" + going + ".undo", state + "/" + going + ".spare");
  EXPECT_EQ(IdsOf(RecordsOf(state, image)), std::vector<std::string>{runs[5]});
  EXPECT_FALSE(PlanPutBack(state, image, going));
  // Nor after the next run, which may take the spare.
  const std::string newest = WriteOnce(state, image, "F6", two).id;
  EXPECT_EQ(IdsOf(RecordsOf(state, image)), (std::vector<std::string>{newest, runs[5]}));
}

// A program readies a spare while it waits for the user where the folder has none, within
// the byte limit, and its first record is written over it, however soon that comes; whatever
// became of the spare meanwhile, the record is kept all the same and puts the disk back.
TEST(UndoSpare, TheFirstRecordIsWrittenOverTheSpareReadiedWhileTheProgramWaited) {
  constexpr std::uint64_t kReadiedBytes = 32 * 1024;  // this disk's record takes 12 715
  const auto inode = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  constexpr Limits kRoomy = {50, std::uint64_t{1} << 30};
  struct Case {
    const char* what;
    Limits limits;
    bool waited;             // the readied spare is there before the first write
    bool taken_away;         // and another program takes it then
    const char* left_spare;  // a spare of zeros in the folder before, a crash's: its name
    bool written_over;       // the record lies in the readied spare, or in the one left
  } cases[] = {
      {"readied", kRoomy, true, false, nullptr, true},
      {"written at once, while the spare is made", kRoomy, false, false, nullptr, true},
      {"taken by another program meanwhile", kRoomy, true, true, nullptr, false},
      {"no room under the byte limit", {50, 20000}, false, false, nullptr, false},
      {"a spare cut short by a crash there already", kRoomy, false, false,
       "0000000000000000001-1-0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NestedDisk disk;
    const std::string& state = disk.state;
    std::filesystem::create_directories(state);
    const std::string left =
        c.left_spare == nullptr ? std::string() : state + "/" + c.left_spare + ".spare";
    if (!left.empty()) oracle::WriteWholeFile(left, std::string(1000, '\0'));
    const ino_t left_inode = left.empty() ? 0 : inode(left);
    Keeper keeper(state, c.limits, "SPANIX");
    keeper.Install();
    keeper.ReadyAhead();
    if (c.waited) {
      // Readied beside the test: it is there once it has all its bytes.
      std::string spare;
      for (int tries = 0; spare.empty() && tries < 5000; ++tries) {
        for (const std::string& id : Named(state, ".spare"))
          if (std::filesystem::file_size(state + "/" + id + ".spare") == kReadiedBytes)
            spare = state + "/" + id + ".spare";
        if (spare.empty()) ::usleep(1000);
      }
      ASSERT_FALSE(spare.empty()) << "no spare was readied";
      // As another program takes a spare: it renames it its own.
      if (c.taken_away) std::filesystem::rename(spare, disk.scratch.File("taken.undo"));
    }
    // Only tables and directories written: going back gives the disk back byte for byte.
    EXPECT_EQ(FatVolume(disk.image).DeleteFile({"ARATHE~1.DAT"}), Error::kNone);
    const std::vector<Record> runs = keeper.LetGoAll();
    ASSERT_EQ(runs.size(), 1u);
    const std::string undo = state + "/" + runs[0].id + ".undo";
    EXPECT_EQ(left.empty() ? std::filesystem::file_size(undo) == kReadiedBytes
                           : inode(undo) == left_inode,
              c.written_over);
    EXPECT_EQ(IdsOf(RecordsOf(state, disk.image)), std::vector<std::string>{runs[0].id});
    std::string why_not;
    ASSERT_TRUE(PutBackBefore(state, disk.image, runs[0].id, why_not)) << why_not;
    EXPECT_TRUE(SameBytes(disk.image, disk.before));
  }
}

}  // namespace
}  // namespace dos::undo
