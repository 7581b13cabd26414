#include "platform/dos/undo/undo_keeper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/undo/undo_test_support.h"
#include "tests/oracle/loop_device.h"

namespace dos::undo {
namespace {

using namespace undo_test;
using fat_test::FsckClean;

const DosStamp kStamp = fat_test::Stamp(2001, 2, 3, 4, 5, 6);

Error Wipe(const std::string& image) {
  FatVolume volume(image);
  TreeStop stop;
  return volume.RemoveTree(
      {}, [](const VolumePath&, std::size_t) {}, stop);
}

// One program run on the disk: a keeper of its own, installed while the call runs, the disk
// let go of at the end.
std::vector<Record> RunOn(const std::string& folder, const std::string& program,
                          const std::function<void()>& call, Limits limits = {}) {
  Keeper keeper(folder, limits, program);
  keeper.Install();
  call();
  return keeper.LetGoAll();
}

// Every file and folder with its size and time, as mtools lists them.
std::string Tree(const std::string& image) { return Mtools("mdir", image, {"-/", "-a", "::/"}); }

bool PutBack(const std::string& folder, const std::string& image, const std::string& id,
             std::string* why_not = nullptr) {
  std::optional<PutBackPlan> plan = PlanPutBack(folder, image, id);
  if (!plan) return false;
  Keeper keeper(folder, {}, "TEST");
  keeper.Install();
  std::string why;
  const bool done = keeper.PutBack(*plan, why);
  if (why_not != nullptr) *why_not = why;
  return done;
}

// The nested disk of long names, the records' folder beside it and a copy of the disk as made.
struct NestedDisk {
  oracle::ScratchFolder scratch;
  std::string state = scratch.File("undo");
  std::string image = MakeNestedLongNames(scratch);
  std::string before = CopyOf(scratch, image, "before.img");
};

// The one run a wipe of the disk keeps.
Record WipeOnce(const std::string& state, const std::string& image) {
  const std::vector<Record> runs =
      RunOn(state, "KWIPE", [&] { EXPECT_EQ(Wipe(image), Error::kNone); });
  EXPECT_EQ(runs.size(), 1u);
  return runs.empty() ? Record() : runs[0];
}

// The plan tells whether the disk changed since, and the disk comes back byte for byte.
void ExpectPutBackAsBefore(const std::string& state, const std::string& image, const Record& run,
                           const std::string& before, bool changed_since) {
  std::optional<PutBackPlan> plan = PlanPutBack(state, image, run.id);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->changed_since, changed_since);
  ASSERT_TRUE(PutBack(state, image, run.id));
  EXPECT_TRUE(SameBytes(image, before));
}

TEST(UndoKeeper, AWipeOfNestedLongNamesIsPutBackByteForByteAndThatCanBeUndone) {
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("state/floppykit/undo");
  const std::string image = MakeNestedLongNames(scratch);
  const std::string before = CopyOf(scratch, image, "before.img");

  const std::vector<Record> runs =
      RunOn(state, "KWIPE", [&] { EXPECT_EQ(Wipe(image), Error::kNone); });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(FsckClean(image));
  const std::string wiped = CopyOf(scratch, image, "wiped.img");
  ASSERT_FALSE(SameBytes(wiped, before));
  EXPECT_EQ(runs[0].change.Verb(), "emptied");
  EXPECT_EQ(runs[0].change.Files() + ", " + runs[0].change.Folders(), "14 files, 4 folders");
  EXPECT_EQ(runs[0].Line().substr(0, 17), "emptied by KWIPE ");
  // A wipe only rewrites tables and directories: it keeps no more than those.
  EXPECT_LT(std::filesystem::file_size(state + "/" + runs[0].id + ".undo"), 20'000u);
  // The readable list names what went.
  const std::string list = oracle::ReadWholeFile(state + "/" + runs[0].id + ".txt");
  EXPECT_NE(list.find("removed \\Letters from home\\The year nineteen ninety\\Winter and "
                      "spring\\A rather big file.data  9000 bytes"),
            std::string::npos)
      << list;

  std::optional<PutBackPlan> plan = PlanPutBack(state, image, runs[0].id);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->changed_since);
  ASSERT_TRUE(PutBack(state, image, runs[0].id));
  EXPECT_TRUE(SameBytes(image, before));

  // Putting back was kept too: going back before it empties the disk again.
  const std::vector<Record> records = RecordsOf(state, image);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].put_back);
  EXPECT_EQ(records[0].Line().substr(0, 9), "put back ");
  ASSERT_TRUE(PutBack(state, image, records[0].id));
  EXPECT_TRUE(SameBytes(image, wiped));
}

TEST(UndoKeeper, ARunThatWroteAnEmptyDiskIsPutBackToAnEmptyDisk) {
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("undo");
  const std::string image = fat_test::MakeBlankDisk(scratch, "blank.img", DiskSize::k720K);
  const std::vector<Record> runs = RunOn(state, "SPANIX", [&] {
    FatVolume volume(image);
    EXPECT_EQ(volume.MakeDirectory({"DOCS"}, kStamp), Error::kNone);
    EXPECT_EQ(volume.WriteFile({"DOCS", "A.TXT"}, Pattern(5000, 1), kStamp), Error::kNone);
    EXPECT_EQ(volume.WriteFile({"B.TXT"}, Pattern(300, 2), kStamp), Error::kNone);
  });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].change.Verb(), "written");
  EXPECT_EQ(runs[0].change.Files() + ", " + runs[0].change.Folders(), "2 files, 1 folder");
  ASSERT_TRUE(PutBack(state, image, runs[0].id));
  EXPECT_TRUE(FsckClean(image));
  EXPECT_EQ(Mtools("mdir", image, {"-b", "::/"}), "");
}

// The ".txt" is only written, never synced: a crash may leave none of it or a part. The
// record is then read from the ".undo", which holds what the ".txt" held when the disk was
// first written; a ".txt" whose end is cut short tells a run cut short.
TEST(UndoKeeper, ARecordWhoseTextACrashCutShortIsReadFromWhatItKept) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> cut;  // the text left of the ".txt"
    bool removed;                                        // no ".txt" at all
  } cases[] = {
      {"no text", nullptr, true},
      {"an empty text", [](const std::string&) { return std::string(); }, false},
      {"cut in its first lines", [](const std::string& text) { return text.substr(0, 40); }, false},
      {"cut in the lines of its end",
       [](const std::string& text) { return text.substr(0, text.find("kept bytes:")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NestedDisk disk;
    const Record run = WipeOnce(disk.state, disk.image);
    const std::string text = disk.state + "/" + run.id + ".txt";
    if (c.removed) {
      std::filesystem::remove(text);
    } else {
      oracle::WriteWholeFile(text, c.cut(oracle::ReadWholeFile(text)));
    }
    const std::vector<Record> records = RecordsOf(disk.state, disk.image);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, run.id);
    EXPECT_EQ(records[0].program, "KWIPE");
    EXPECT_EQ(records[0].medium, "1A2B-3C4D NESTED");
    EXPECT_EQ(records[0].start_tables, run.start_tables);
    EXPECT_FALSE(records[0].ended);
    // Nothing says how the run left the disk.
    ExpectPutBackAsBefore(disk.state, disk.image, run, disk.before, true);
  }
}

// Records kept before the ".undo" began with the record's text: the tables come first in it,
// and each piece is marked "!FKU" and checked by the FNV-1a hash of its head and bytes.
TEST(UndoKeeper, ARecordOfAnOlderKeeperIsPutBack) {
  const NestedDisk disk;
  const Record run = WipeOnce(disk.state, disk.image);
  // Each piece: a head of 16 bytes (its mark, its place, its size at 12), a check of 8.
  const std::string kept = disk.state + "/" + run.id + ".undo";
  const std::string bytes = oracle::ReadWholeFile(kept);
  const auto number_at = [&](std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
  };
  ASSERT_GT(bytes.size(), 16u);
  ASSERT_EQ(bytes.compare(16, 22, "floppykit undo record\n"), 0);
  std::string old_pieces;
  for (std::size_t at = 16 + number_at(12, 4) + 8;
       at + 24 <= bytes.size() && bytes.compare(at, 4, "!FKV") == 0;) {
    const std::size_t size = 16 + number_at(at + 12, 4);
    std::string piece = "!FKU" + bytes.substr(at + 4, size - 4);
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char byte : piece)
      hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001B3ULL;
    for (int i = 0; i < 8; ++i) piece += static_cast<char>(hash >> (8 * i));
    old_pieces += piece;
    at += size + 8;
  }
  ASSERT_GT(old_pieces.size(), 16u);
  oracle::WriteWholeFile(kept, old_pieces);

  const std::vector<Record> records = RecordsOf(disk.state, disk.image);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].ended);
  ExpectPutBackAsBefore(disk.state, disk.image, run, disk.before, false);
}

// The clusters a run overwrites that were in use when it began are kept before they are
// overwritten: a file deleted and its clusters taken by a new one comes back whole.
TEST(UndoKeeper, ClustersInUseAtTheStartAreKeptBeforeTheyAreOverwritten) {
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("undo");
  const std::string image = MakeNestedLongNames(scratch);
  const std::string before = CopyOf(scratch, image, "before.img");
  const std::vector<Record> runs = RunOn(state, "SPANIX", [&] {
    FatVolume volume(image);
    EXPECT_EQ(volume.DeleteFile({"ARATHE~1.DAT"}), Error::kNone);
    // Smaller than what it replaces, so that only clusters in use before are written.
    EXPECT_EQ(volume.WriteFile({"NEW.DAT"}, Pattern(8000, 9), kStamp), Error::kNone);
  });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].change.Verb(), "changed");
  ASSERT_TRUE(PutBack(state, image, runs[0].id));
  EXPECT_TRUE(SameBytes(image, before));
}

// Each write over clusters in use saves them before it; the first such save leaves room in
// the ".undo" that the later ones fill.
TEST(UndoKeeper, ClustersOverwrittenByManyWritesAreAllKept) {
  const NestedDisk disk;
  const std::vector<Record> runs = RunOn(disk.state, "SPANIX", [&] {
    FatVolume volume(disk.image);
    EXPECT_EQ(volume.DeleteFile({"ARATHE~1.DAT"}), Error::kNone);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(volume.WriteFile({"NEW" + std::to_string(i) + ".DAT"}, Pattern(2000, i), kStamp),
                Error::kNone);
    }
  });
  ASSERT_EQ(runs.size(), 1u);
  ExpectPutBackAsBefore(disk.state, disk.image, runs[0], disk.before, false);
}

// An image replaced while the run goes on is another disk, even with the same serial number:
// it gets a record of its own, which puts it back as it was when it came.
TEST(UndoKeeper, AnImageReplacedDuringTheRunIsKeptAsADiskOfItsOwn) {
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("undo");
  const std::string image = MakeNestedLongNames(scratch);
  oracle::ScratchFolder other_folder;
  const std::string other = MakeNestedLongNames(other_folder);
  Mtools("mcopy", other, {scratch.File("a small note.text"), "::/EXTRA.TXT"});
  const std::string other_before = CopyOf(scratch, other, "other-before.img");
  const std::vector<Record> runs = RunOn(state, "SPANIX", [&] {
    EXPECT_EQ(FatVolume(image).WriteFile({"FIRST.TXT"}, "1", kStamp), Error::kNone);
    std::filesystem::rename(other, image);
    FatVolume volume(image);
    EXPECT_EQ(volume.DeleteFile({"ARATHE~1.DAT"}), Error::kNone);
    EXPECT_EQ(volume.WriteFile({"NEW.DAT"}, Pattern(8000, 9), kStamp), Error::kNone);
  });
  ASSERT_EQ(runs.size(), 2u);
  ASSERT_TRUE(PutBack(state, image, runs[1].id));
  EXPECT_TRUE(SameBytes(image, other_before));
}

// Going back past newer runs puts them back first; a change the keeper did not see, after
// the newest run or between two, is told.
TEST(UndoKeeper, ChangesNobodyKeptAreToldAndNewerRunsGoBackFirst) {
  struct Case {
    const char* what;
    bool change_after;    // mtools writes the disk after the second run
    bool change_between;  // or between the two runs
    bool changed_since;
  } cases[] = {
      {"nothing else wrote the disk", false, false, false},
      {"changed after the newest run", true, false, true},
      {"changed between the runs", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oracle::ScratchFolder scratch;
    const std::string state = scratch.File("undo");
    const std::string image = MakeNestedLongNames(scratch);
    const std::string before = CopyOf(scratch, image, "before.img");
    const std::string other = scratch.File("OTHER.TXT");
    oracle::WriteWholeFile(other, "written by another program\r\n");
    const std::vector<Record> first = RunOn(state, "SPANIX", [&] {
      EXPECT_EQ(FatVolume(image).WriteFile({"ONE.TXT"}, Pattern(2000, 3), kStamp), Error::kNone);
    });
    if (c.change_between) Mtools("mcopy", image, {other, "::/"});
    RunOn(state, "KWIPE", [&] { EXPECT_EQ(Wipe(image), Error::kNone); });
    if (c.change_after) Mtools("mcopy", image, {other, "::/"});

    ASSERT_EQ(first.size(), 1u);
    std::optional<PutBackPlan> plan = PlanPutBack(state, image, first[0].id);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->runs.size(), 2u);
    EXPECT_EQ(plan->runs[0].program, "KWIPE");
    EXPECT_EQ(plan->runs[1].program, "SPANIX");
    EXPECT_EQ(plan->changed_since, c.changed_since);
    ASSERT_TRUE(PutBack(state, image, first[0].id));
    EXPECT_TRUE(FsckClean(image));
    // What the runs wrote on free clusters stays there, free again: the files and folders
    // are as they were.
    if (!c.change_between && !c.change_after) {
      EXPECT_EQ(Tree(image), Tree(before));
    }
  }
}

// A floppy drive is a block device: its medium is known by the boot sector's serial number and
// label, and another disk in the same drive has no runs to go back before.
TEST(UndoKeeper, AWipeOnALoopDeviceIsPutBackToTheMediumThatWasWiped) {
  if (const std::string why = oracle::LoopDevice::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("undo");
  const std::string image = MakeNestedLongNames(scratch);
  const std::string before = CopyOf(scratch, image, "before.img");
  const std::string other = fat_test::MakeBlankDisk(scratch, "other.img", DiskSize::k720K);
  oracle::LoopDevice drive;
  ASSERT_TRUE(drive.Attach(image));
  const std::vector<Record> runs =
      RunOn(state, "KWIPE", [&] { EXPECT_EQ(Wipe(drive.path()), Error::kNone); });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].device);
  EXPECT_EQ(runs[0].medium, "1A2B-3C4D NESTED");
  EXPECT_EQ(runs[0].change.Files() + ", " + runs[0].change.Folders(), "14 files, 4 folders");

  // A plan made for the wiped disk is not carried out on another one swapped in since.
  const std::optional<PutBackPlan> plan = PlanPutBack(state, drive.path(), runs[0].id);
  ASSERT_TRUE(plan);
  const std::string other_before = CopyOf(scratch, other, "other-before.img");
  ASSERT_TRUE(drive.Detach());
  ASSERT_TRUE(drive.Attach(other));
  EXPECT_TRUE(RecordsOf(state, drive.path()).empty());
  std::string why_not;
  EXPECT_FALSE(Keeper(state, {}, "TEST").PutBack(*plan, why_not));
  EXPECT_EQ(why_not, "another disk is in the drive now");
  ASSERT_TRUE(drive.Detach());
  EXPECT_TRUE(SameBytes(other, other_before));
  ASSERT_TRUE(drive.Attach(image));
  ASSERT_EQ(RecordsOf(state, drive.path()).size(), 1u);
  ASSERT_TRUE(PutBack(state, drive.path(), runs[0].id, &why_not)) << why_not;
  EXPECT_TRUE(FsckClean(drive.path()));
  EXPECT_EQ(Tree(drive.path()), Tree(before));
  ASSERT_TRUE(drive.Detach());
  EXPECT_TRUE(SameBytes(image, before));
}

TEST(UndoKeeper, TheLimitsDropTheOldestRuns) {
  struct Case {
    const char* what;
    Limits limits;
    std::vector<std::string> kept;  // newest first
  } cases[] = {
      {"three runs", {3, std::uint64_t{1} << 30}, {"RUN5", "RUN4", "RUN3"}},
      // Each run keeps the root directory and FATs of a 720K disk, about 9K.
      {"about two runs' bytes", {50, 22'000}, {"RUN5", "RUN4"}},
      {"nothing kept", {0, std::uint64_t{1} << 30}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oracle::ScratchFolder scratch;
    const std::string state = scratch.File("undo");
    const std::string image = fat_test::MakeBlankDisk(scratch, "d.img", DiskSize::k720K);
    for (int run = 1; run <= 5; ++run) {
      RunOn(
          state, "RUN" + std::to_string(run),
          [&] {
            EXPECT_EQ(FatVolume(image).WriteFile({"F" + std::to_string(run)}, "x", kStamp),
                      Error::kNone);
          },
          c.limits);
    }
    std::vector<std::string> kept;
    for (const Record& record : RecordsOf(state, image)) kept.push_back(record.program);
    EXPECT_EQ(kept, c.kept);
    // The disk was written all the same.
    EXPECT_NE(Mtools("mdir", image, {"-b", "::/"}).find("F5"), std::string::npos);
  }
}

// Older records go when a disk is let go of, however tight the limits, only those of runs
// done: not that of a disk the run still holds, begun earlier, nor that of a newer run.
TEST(UndoKeeper, TheRecordsOfDisksARunStillHoldsStay) {
  oracle::ScratchFolder scratch;
  const std::string state = scratch.File("undo");
  const std::string first = fat_test::MakeBlankDisk(scratch, "a.img", DiskSize::k720K);
  const std::string second = fat_test::MakeBlankDisk(scratch, "b.img", DiskSize::k720K);
  for (const std::string& image : {first, second})
    ASSERT_EQ(FatVolume(image).WriteFile({"OLD"}, "old", kStamp), Error::kNone);
  const std::string first_before = CopyOf(scratch, first, "a-before.img");
  const std::string second_before = CopyOf(scratch, second, "b-before.img");
  std::optional<Record> first_run, second_run;
  {
    Keeper keeper(state, {1, std::uint64_t{1} << 30}, "BOTH");
    keeper.Install();
    EXPECT_EQ(FatVolume(first).WriteFile({"F"}, "x", kStamp), Error::kNone);
    EXPECT_EQ(FatVolume(second).WriteFile({"G"}, "x", kStamp), Error::kNone);
    second_run = keeper.LetGo(second);
    first_run = keeper.LetGo(first);
  }
  ASSERT_TRUE(first_run && second_run);
  // What was free stays as the run left it: the files and folders come back.
  for (const auto& [image, before, run] : {std::tuple{first, first_before, *first_run},
                                           std::tuple{second, second_before, *second_run}}) {
    ASSERT_TRUE(PutBack(state, image, run.id)) << image;
    EXPECT_EQ(Tree(image), Tree(before));
  }
}

// Where nothing can be kept the run goes on without a way back, and says so.
TEST(UndoKeeper, AFolderThatCannotBeMadeLeavesTheWriteDoneAndTold) {
  oracle::ScratchFolder scratch;
  const std::string image = fat_test::MakeBlankDisk(scratch, "d.img", DiskSize::k720K);
  oracle::WriteWholeFile(scratch.File("a-file"), "");
  Keeper keeper(scratch.File("a-file/undo"), {}, "SPANIX");
  keeper.Install();
  EXPECT_EQ(FatVolume(image).WriteFile({"F.TXT"}, "x", kStamp), Error::kNone);
  EXPECT_TRUE(keeper.LetGoAll().empty());
  EXPECT_EQ(FatVolume(image).WriteFile({"G.TXT"}, "x", kStamp), Error::kNone);
  EXPECT_TRUE(keeper.LetGoAll().empty());
  const std::vector<std::string> troubles = keeper.Troubles();
  ASSERT_EQ(troubles.size(), 1u);
  EXPECT_EQ(troubles[0], "d.img: no way back kept: cannot create " + scratch.File("a-file") +
                             "/undo: Not a directory");
  EXPECT_NE(Mtools("mdir", image, {"-b", "::/"}).find("F.TXT"), std::string::npos);
}

}  // namespace
}  // namespace dos::undo
