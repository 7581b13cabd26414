#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drives/stepped_drive_test_support.h"
#include "platform/dos/fat/fat_test_support.h"
#include "platform/programs/child_machine_test_support.h"
#include "tests/oracle/loop_device.h"

namespace {

using dos::drive_test::SteppedDrive;
using dos::fat_test::FsckClean;
using dos::fat_test::Mtools;
using programs_test::ChildMachine;

const dos::DosStamp kSourceStamp = dos::DosStamp::From(1991, 5, 2, 9, 20, 0);

// The names on an image as mtools lists them ("::/README.TXT", "::/SUB/", "::/SUB/A.TXT").
std::vector<std::string> NamesOn(const std::string& image) {
  return programs_test::HostLines(Mtools("mdir", image, {"-/", "-b", "-a", "::"}));
}

struct CopyToImage : ::testing::Test {
  ChildMachine pc;
  std::string image;
  void SetUp() override {
    image = pc.AddImageDrive('A', dos::DiskSize::k360K);
    ASSERT_EQ(pc.MakeDirectory('C', {"DOCS"}), dos::Error::kNone);
    ASSERT_EQ(pc.Write('C', {"DOCS", "README.TXT"}, dos::fat_test::Pattern(3000), kSourceStamp),
              dos::Error::kNone);
    ASSERT_EQ(pc.Write('C', {"DOCS", "A.TXT"}, "first\r\n"), dos::Error::kNone);
    ASSERT_EQ(pc.Write('C', {"DOCS", "B.TXT"}, "second\r\n"), dos::Error::kNone);
    ASSERT_EQ(pc.Write('C', {"DOCS", "C.DOC"}, "third\r\n"), dos::Error::kNone);
  }
  std::string Null() { return pc.Read('C', {"NULL"}); }
};

TEST_F(CopyToImage, AFileCopiedAsTheCopyToolCopiesItReadsBackWithMtoolsWithItsDateAndTime) {
  EXPECT_EQ(pc.Command("/C COPY C:\\DOCS\\README.TXT A:\\*.* > NULL"), 0);
  EXPECT_EQ(Null(), "        1 File(s) copied\r\n");
  EXPECT_TRUE(pc.Screen().empty());
  const std::string copy = pc.scratch.File("readme.out");
  Mtools("mcopy", image, {"-n", "-m", "::README.TXT", copy});
  EXPECT_EQ(oracle::ReadWholeFile(copy), dos::fat_test::Pattern(3000));
  struct stat status {};
  ASSERT_EQ(stat(copy.c_str(), &status), 0);
  std::tm local{};
  localtime_r(&status.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 1991);
  EXPECT_EQ(local.tm_mon + 1, 5);
  EXPECT_EQ(local.tm_mday, 2);
  EXPECT_EQ(local.tm_hour, 9);
  EXPECT_EQ(local.tm_min, 20);
  EXPECT_TRUE(FsckClean(image));
}

// After every command NULL holds that command's messages and nothing else, however often
// the same words were written into it before and whatever another program put there.
TEST_F(CopyToImage, NullHoldsTheMessagesOfTheLastCommandOnly) {
  const std::string one = "        1 File(s) copied\r\n";
  const struct {
    const char* tail;
    std::string null;
  } commands[] = {
      {"/C COPY C:\\DOCS\\A.TXT A:\\*.* > NULL", one},
      {"/C COPY C:\\DOCS\\A.TXT A:\\*.* > NULL", one},
      {"/C COPY C:\\DOCS\\*.TXT A:\\*.* > NULL",
       "C:\\DOCS\\A.TXT\r\nC:\\DOCS\\B.TXT\r\nC:\\DOCS\\README.TXT\r\n        3 File(s) copied\r\n"},
      {"/C COPY C:\\DOCS\\B.TXT A:\\*.* > NULL", one},
      {"/C COPY C:\\DOCS\\NONE.TXT A:\\*.* > NULL", "        0 File(s) copied\r\n"},
      {"/C COPY C:\\DOCS\\NONE.TXT A:\\*.* > NULL", "        0 File(s) copied\r\n"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.tail);
    pc.Command(command.tail);
    EXPECT_EQ(Null(), command.null);
  }
  // Another program writes words of the same length; the next COPY's are there again.
  ASSERT_EQ(pc.Command("/C COPY C:\\DOCS\\A.TXT A:\\*.* > NULL"), 0);
  oracle::WriteWholeFile(pc.Folder('C') + "/NULL", std::string(one.size(), '-'));
  ASSERT_EQ(pc.Command("/C COPY C:\\DOCS\\A.TXT A:\\*.* > NULL"), 0);
  EXPECT_EQ(Null(), one);
  EXPECT_TRUE(FsckClean(image));
}

TEST_F(CopyToImage, DestinationsNameTheCopies) {
  ASSERT_EQ(pc.MakeDirectory('A', {"SUB"}), dos::Error::kNone);
  static const struct {
    const char* tail;
    const char* copy;  // as mtools names it
  } cases[] = {
      {"/C COPY C:\\DOCS\\A.TXT A:\\NEW.TXT", "::/NEW.TXT"},
      {"/C COPY C:\\DOCS\\A.TXT A:\\SUB", "::/SUB/A.TXT"},
      {"/C COPY C:\\DOCS\\B.TXT A:SUB\\", "::/SUB/B.TXT"},
      {"/C COPY C:\\DOCS\\C.DOC A:\\*.BAK", "::/C.BAK"},
      {"/C COPY c:\\docs\\a.txt a:", "::/A.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(pc.Command(c.tail), 0);
    const std::vector<std::string> names = NamesOn(image);
    EXPECT_NE(std::find(names.begin(), names.end(), c.copy), names.end());
  }
  EXPECT_EQ(Mtools("mtype", image, {"::/SUB/A.TXT"}), "first\r\n");
  EXPECT_TRUE(FsckClean(image));
}

// A source named alone is looked up by itself, not picked out of a listing: it must still
// find host files by any spelling and by their aliases.
TEST_F(CopyToImage, ANamedSourceIsFoundWhateverItsHostSpelling) {
  oracle::WriteWholeFile(pc.Folder('C') + "/DOCS/long name.txt", "long");
  oracle::WriteWholeFile(pc.Folder('C') + "/DOCS/Mixed.Txt", "mixed");
  static const struct {
    const char* tail;
    const char* copy;  // as mtools names it
    const char* bytes;
  } cases[] = {
      {"/C COPY C:\\DOCS\\LONGNA~1.TXT A:\\*.* > NULL", "::LONGNA~1.TXT", "long"},
      {"/C COPY C:\\DOCS\\MIXED.TXT A:\\*.* > NULL", "::MIXED.TXT", "mixed"},
      {"/C COPY c:\\docs\\b.txt A:\\*.* > NULL", "::B.TXT", "second\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(pc.Command(c.tail), 0);
    EXPECT_EQ(Null(), "        1 File(s) copied\r\n");
    EXPECT_EQ(Mtools("mtype", image, {c.copy}), c.bytes);
  }
  EXPECT_TRUE(FsckClean(image));
}

TEST_F(CopyToImage, AWildcardSourceCopiesEachMatchAndEchoesItsName) {
  EXPECT_EQ(pc.Command("/C COPY C:\\DOCS\\*.TXT A:\\ > NULL"), 0);
  EXPECT_EQ(Null(),
            "C:\\DOCS\\A.TXT\r\n"
            "C:\\DOCS\\B.TXT\r\n"
            "C:\\DOCS\\README.TXT\r\n"
            "        3 File(s) copied\r\n");
  EXPECT_EQ(NamesOn(image), (std::vector<std::string>{"::/A.TXT", "::/B.TXT", "::/README.TXT"}));
  // Into one named file DOS joins the matches.
  EXPECT_EQ(pc.Command("/C COPY C:\\DOCS\\?.* A:\\ALL.TXT > NULL"), 0);
  EXPECT_EQ(Mtools("mtype", image, {"::ALL.TXT"}), "first\r\nsecond\r\nthird\r\n");
  EXPECT_TRUE(FsckClean(image));
}

// Copies within one disk: every source is read from the disk as the copies before it left
// it, and the disk stays whole.
TEST_F(CopyToImage, CopiesWithinOneDiskReadTheDiskAsTheEarlierCopiesLeftIt) {
  EXPECT_EQ(pc.Command("/C COPY C:\\DOCS\\*.* A:\\ > NULL"), 0);
  Mtools("mmd", image, {"::SUB"});
  EXPECT_EQ(pc.Command("/C COPY A:\\*.* A:\\SUB > NULL"), 0);
  EXPECT_EQ(Null(),
            "A:\\A.TXT\r\n"
            "A:\\B.TXT\r\n"
            "A:\\C.DOC\r\n"
            "A:\\README.TXT\r\n"
            "        4 File(s) copied\r\n");
  // B.TXT is written over by A.TXT's copy before it is read itself.
  EXPECT_EQ(pc.Command("/C COPY A:\\?.* A:\\B.* > NULL"), 1);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"File cannot be copied onto itself"}));
  EXPECT_EQ(Mtools("mtype", image, {"::B.TXT"}), "first\r\n");
  EXPECT_EQ(Mtools("mtype", image, {"::SUB/README.TXT"}), dos::fat_test::Pattern(3000));
  EXPECT_EQ(Mtools("mtype", image, {"::SUB/C.DOC"}), "third\r\n");
  EXPECT_TRUE(FsckClean(image));
}

TEST_F(CopyToImage, FailuresAreShownOnTheScreenNotInTheRedirectedOutput) {
  pc.system.SetDrive('B', dos::MakeEmptyDrive());
  oracle::WriteWholeFile(pc.Folder('C') + "/DOCS/.secret", "hidden");
  ASSERT_EQ(pc.Write('A', {"HERE.TXT"}, "here"), dos::Error::kNone);
  static const struct {
    const char* tail;
    const char* message;
  } cases[] = {
      {"/C COPY C:\\DOCS\\NONE.TXT A:\\*.* > NULL", "File not found"},
      {"/C COPY C:\\DOCS\\SECRET~1 A:\\*.* > NULL", "File not found"},  // hidden: named alone too
      {"/C COPY C:\\DOCS\\TOOLONGNAME.TXT A:\\*.* > NULL", "File not found"},
      {"/C COPY C:\\NODIR\\A.TXT A:\\*.* > NULL", "Path not found"},
      {"/C COPY C:\\DOCS\\A.TXT A:\\NODIR\\*.* > NULL", "Path not found"},
      {"/C COPY A:\\HERE.TXT A:\\*.* > NULL", "File cannot be copied onto itself"},
      {"/C COPY A:\\here.txt a:\\ > NULL", "File cannot be copied onto itself"},
      {"/C COPY C:\\DOCS\\A.TXT Q:\\*.* > NULL", "Invalid drive specification"},
      {"/C COPY C:\\DOCS\\A.TXT B:\\*.* > NULL", "Drive not ready"},
      {"/C COPY B:\\A.TXT A:\\*.* > NULL", "Drive not ready"},
      {"/C COPY C:\\DOCS\\A.TXT A:\\TOOLONGNAME.TXT > NULL", "File creation error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    pc.Clear();
    EXPECT_NE(pc.Command(c.tail), 0);
    EXPECT_EQ(pc.Screen(), (std::vector<std::string>{c.message}));
    EXPECT_EQ(Null(), "        0 File(s) copied\r\n");
  }
  EXPECT_EQ(NamesOn(image), (std::vector<std::string>{"::/HERE.TXT"}));
  EXPECT_EQ(Mtools("mtype", image, {"::HERE.TXT"}), "here");
  EXPECT_TRUE(FsckClean(image));
}

TEST_F(CopyToImage, AFullDiskLeavesNoPartialFile) {
  std::unique_ptr<dos::Volume> volume;
  ASSERT_EQ(pc.system.OpenVolume('A', volume), dos::Error::kNone);
  dos::DiskSpace space;
  ASSERT_EQ(volume->Space(space), dos::Error::kNone);
  const std::uint32_t cluster = space.sectors_per_cluster * space.bytes_per_sector;
  // One cluster stays free: README.TXT needs three.
  ASSERT_EQ(volume->WriteFile({"FULL.DAT"}, std::string((space.free_clusters - 1) * cluster, 'x'),
                              kSourceStamp),
            dos::Error::kNone);
  volume.reset();
  EXPECT_EQ(pc.Command("/C COPY C:\\DOCS\\*.* A:\\*.* > NULL"), 1);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"Insufficient disk space"}));
  // A.TXT fits into the last cluster; B.TXT then finds the disk full and the copy stops.
  EXPECT_EQ(Null(), "C:\\DOCS\\A.TXT\r\nC:\\DOCS\\B.TXT\r\n        1 File(s) copied\r\n");
  EXPECT_EQ(NamesOn(image), (std::vector<std::string>{"::/FULL.DAT", "::/A.TXT"}));
  EXPECT_TRUE(FsckClean(image));
}

TEST_F(CopyToImage, AFullRootDirectoryLeavesNoPartialFile) {
  std::unique_ptr<dos::Volume> volume;
  ASSERT_EQ(pc.system.OpenVolume('A', volume), dos::Error::kNone);
  // A 360K disk's root holds 112 entries.
  for (int i = 0; i < 112; ++i)
    ASSERT_EQ(volume->WriteFile({"F" + std::to_string(i)}, "", kSourceStamp), dos::Error::kNone)
        << i;
  volume.reset();
  EXPECT_EQ(pc.Command("/C COPY C:\\DOCS\\README.TXT A:\\*.* > NULL"), 1);
  EXPECT_EQ(pc.Screen(), (std::vector<std::string>{"File creation error"}));
  EXPECT_EQ(Null(), "        0 File(s) copied\r\n");
  const std::vector<std::string> names = NamesOn(image);
  EXPECT_EQ(names.size(), 112u);
  EXPECT_EQ(std::find(names.begin(), names.end(), "::/README.TXT"), names.end());
  EXPECT_TRUE(FsckClean(image));
}

// The target disk checked as the copy tool checks it, then one COPY onto it; the disk is
// swapped between each two of the calls on A: in turn, by an image file put in the image's place or
// by the loop device attached to another image. The call after the swap and every later one
// are not ready, the COPY fails, and the other disk is never written; once the program lets
// the disk go, the other disk is taken.
TEST(CopyOntoASwappedDisk, ADiskSwappedBetweenAnyTwoCallsIsNotReadyAndNeverWritten) {
  for (const bool on_a_device : {false, true}) {
    SCOPED_TRACE(on_a_device ? "a loop device attached to another image" : "an image replaced");
    if (on_a_device && !oracle::LoopDevice::Unavailable().empty()) {
      std::cout << "skipped on a device: " << oracle::LoopDevice::Unavailable() << "\n";
      continue;
    }
    oracle::LoopDevice loop;
    // Before the first call the disk is simply the one the program finds.
    for (std::size_t swap_before = 1;; ++swap_before) {
      SCOPED_TRACE("swapped before call " + std::to_string(swap_before + 1));
      ChildMachine pc;
      ASSERT_EQ(pc.MakeDirectory('C', {"DOCS"}), dos::Error::kNone);
      ASSERT_EQ(pc.Write('C', {"DOCS", "README.TXT"}, dos::fat_test::Pattern(3000)),
                dos::Error::kNone);
      const std::string first = pc.scratch.File("first.img");
      const std::string second = pc.scratch.File("second.img");
      for (const std::string& image : {first, second}) {
        std::string error;
        ASSERT_TRUE(dos::FormatBlankImage(image, dos::DiskSize::k360K, error)) << error;
      }
      oracle::WriteWholeFile(pc.scratch.File("OTHER.TXT"), "other");
      Mtools("mcopy", second, {pc.scratch.File("OTHER.TXT"), "::/"});
      const std::string second_bytes = oracle::ReadWholeFile(second);
      std::string drive_path = pc.scratch.File("a.img");
      if (on_a_device) {
        ASSERT_TRUE(loop.Attach(first));
        drive_path = loop.path();
      } else {
        ASSERT_EQ(std::rename(first.c_str(), drive_path.c_str()), 0);
      }
      const auto swap = [&] {
        if (on_a_device) {
          ASSERT_TRUE(loop.Detach());
          ASSERT_TRUE(loop.Attach(second));
        } else {
          ASSERT_EQ(std::rename(second.c_str(), drive_path.c_str()), 0);
        }
      };
      std::size_t calls = 0;
      const SteppedDrive::Step step = [&](std::string_view) {
        if (calls++ == swap_before) {
          swap();
        }
      };
      auto stepped =
          std::make_unique<SteppedDrive>(std::make_unique<dos::ImageDrive>(drive_path), step);
      SteppedDrive& drive = *stepped;
      pc.system.SetDrive('A', std::move(stepped));

      std::unique_ptr<dos::Volume> volume;
      dos::DiskSpace space;
      if (pc.system.OpenVolume('A', volume) == dos::Error::kNone) volume->Space(space);
      volume.reset();
      const int copied = pc.Command("/C COPY C:\\DOCS\\README.TXT A:\\*.* > NULL");
      const std::string other_disk = on_a_device ? second : drive_path;
      if (swap_before >= calls) {
        // The copy was over before the swap: it went onto the first disk.
        EXPECT_EQ(copied, 0);
        EXPECT_EQ(Mtools("mtype", drive_path, {"::/README.TXT"}), dos::fat_test::Pattern(3000));
        if (on_a_device) {
          ASSERT_TRUE(loop.Detach());
        }
        break;
      }
      ASSERT_GE(drive.answers.size(), swap_before + 1);
      for (std::size_t call = swap_before; call < drive.answers.size(); ++call)
        EXPECT_EQ(drive.answers[call], dos::Error::kNotReady) << "call " << call + 1;
      EXPECT_NE(copied, 0);
      EXPECT_TRUE(oracle::ReadWholeFile(other_disk) == second_bytes) << "the other disk changed";
      // The program lets the disk go: the disk in the drive now is taken as it is.
      ASSERT_EQ(pc.system.SyncDrives(), dos::Error::kNone);
      EXPECT_EQ(pc.Read('A', {"OTHER.TXT"}), "other");
      if (on_a_device) {
        ASSERT_TRUE(loop.Detach());
        EXPECT_TRUE(FsckClean(first));
        EXPECT_NE(oracle::RunTool({"mtype", "-i", first, "::/README.TXT"}).exit_code, 0);
      }
    }
  }
}

}  // namespace
