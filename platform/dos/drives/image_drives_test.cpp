#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/dos/dos_names.h"
#include "platform/dos/drives/image_box_drive.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/fat_test_support.h"

namespace dos {
namespace {

using namespace fat_test;

const DosStamp kStamp = Stamp(2001, 2, 3, 4, 5, 6);

TEST(ImageDrive, DescribesAndOpensWhatIsThere) {
  oracle::ScratchFolder folder;
  std::string image = folder.File("disk003.img");
  ImageDrive drive(image);
  std::unique_ptr<Volume> volume;
  EXPECT_EQ(drive.Open(volume), Error::kNotReady);
  EXPECT_EQ(drive.Describe(), "empty");

  oracle::WriteWholeFile(image, "not a disk");
  EXPECT_EQ(drive.Open(volume), Error::kNotReady);
  EXPECT_EQ(drive.Describe(), "not ready");

  MakeBlankDisk(folder, "disk003.img", DiskSize::k720K);
  EXPECT_EQ(drive.Describe(), "disk003.img 720K 0% used");
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  // 100 KB take 100 of the 713 clusters of 1 KB.
  ASSERT_EQ(volume->WriteFile({"DATA"}, std::string(100 * 1024, 'x'), kStamp), Error::kNone);
  EXPECT_EQ(drive.Describe(), "disk003.img 720K 14% used");

  std::string why_not;
  EXPECT_FALSE(drive.InsertBlankDisk(why_not));
  EXPECT_NE(why_not.find("image file"), std::string::npos) << why_not;
  EXPECT_TRUE(FsckClean(image));
}

// Names on a disk are code page 437, as mtools (told so) reads and writes them: a name mtools
// gave the short name "\u00C9T\u00C9.TXT" is found typed in small letters, and a name of ours
// is found by mtools in UTF-8.
TEST(ImageDrive, NamesOutsideAsciiAreTheCodePage437NamesMtoolsKnows) {
  oracle::ScratchFolder folder;
  const std::string image = MakeBlankDisk(folder, "disk.img", DiskSize::k1440K);
  const std::string file = folder.File("\u00E9t\u00E9.txt");
  oracle::WriteWholeFile(file, "summer");
  Mtools("mcopy", image, {file, "::/"});
  ImageDrive drive(image);
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  std::vector<DirEntry> entries;
  ASSERT_EQ(volume->List({}, entries), Error::kNone);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].FullName(), "\x90T\x90.TXT");
  std::string bytes;
  EXPECT_EQ(volume->ReadFile({CanonicalName("\x82t\x82.txt")}, bytes), Error::kNone);
  EXPECT_EQ(bytes, "summer");

  ASSERT_EQ(volume->WriteFile({"CAF\x90.TXT"}, "coffee", kStamp), Error::kNone);
  ASSERT_EQ(drive.Sync(), Error::kNone);
  EXPECT_NE(Mtools("mdir", image, {"-b", "::"}).find("::/CAF\u00C9.TXT\n"), std::string::npos);
  EXPECT_EQ(Mtools("mtype", image, {"::caf\u00E9.txt"}), "coffee");
}

TEST(ImageBoxDrive, AnEmptyBoxGetsABlankFirstDisk) {
  oracle::ScratchFolder folder;
  std::string box = folder.File("box/A");  // not there yet
  ImageBoxDrive drive(box, DiskSize::k360K);
  EXPECT_EQ(drive.CurrentImage(), box + "/disk001.img");
  EXPECT_EQ(drive.Describe(), "disk001.img 360K 0% used");
  EXPECT_TRUE(FsckClean(box + "/disk001.img"));
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  DiskSpace space;
  ASSERT_EQ(volume->Space(space), Error::kNone);
  EXPECT_EQ(space.free_clusters * space.sectors_per_cluster * space.bytes_per_sector, 362496u);

  std::filesystem::remove(box + "/disk001.img");
  EXPECT_EQ(drive.Describe(), "empty");
  EXPECT_EQ(drive.Open(volume), Error::kNotReady);
}

// Which disk is in the drive is seen at the very next look, however the state file comes:
// put in where there was none, or rewritten where it stands.
TEST(ImageBoxDrive, AStateFilePutInOrRewrittenIsSeenAtTheNextLook) {
  oracle::ScratchFolder folder;
  const std::string& box = folder.path();
  MakeBlankDisk(folder, "disk001.img", DiskSize::k720K);
  MakeBlankDisk(folder, "disk002.img", DiskSize::k720K);
  ImageBoxDrive drive(box, DiskSize::k720K);
  EXPECT_EQ(drive.CurrentImage(), box + "/disk002.img");
  EXPECT_EQ(drive.CurrentImage(), box + "/disk002.img");
  oracle::WriteWholeFile(folder.File("in-drive.txt"), "disk001.img\n");
  EXPECT_EQ(drive.CurrentImage(), box + "/disk001.img");
  oracle::WriteWholeFile(folder.File("in-drive.txt"), "none\n");
  EXPECT_EQ(drive.CurrentImage(), "");
  std::filesystem::remove(folder.File("in-drive.txt"));
  EXPECT_EQ(drive.CurrentImage(), box + "/disk002.img");
}

TEST(ImageBoxDrive, TheHighestNumberIsInTheDriveAndANewDiskComesNext) {
  oracle::ScratchFolder folder;
  const std::string& box = folder.path();
  MakeBlankDisk(folder, "disk001.img", DiskSize::k720K);
  MakeBlankDisk(folder, "disk007.img", DiskSize::k720K);
  for (const char* other : {"disk9.img", "disk0100.img.bak", "notes.txt", "diskABC.img"}) {
    oracle::WriteWholeFile(folder.File(other), "x");
  }
  ImageBoxDrive drive(box, DiskSize::k720K);
  EXPECT_EQ(drive.CurrentImage(), box + "/disk007.img");
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  ASSERT_EQ(volume->WriteFile({"ON7.TXT"}, "seven", kStamp), Error::kNone);
  EXPECT_EQ(Mtools("mtype", box + "/disk007.img", {"::/ON7.TXT"}), "seven");

  std::string why_not;
  ASSERT_TRUE(drive.InsertBlankDisk(why_not)) << why_not;
  EXPECT_EQ(drive.CurrentImage(), box + "/disk008.img");
  EXPECT_EQ(drive.Describe(), "disk008.img 720K 0% used");
  EXPECT_TRUE(FsckClean(box + "/disk008.img"));
  EXPECT_NE(Mtools("mdir", box + "/disk008.img", {"::"}).find("730 112 bytes free"),
            std::string::npos);
  // The new disk is not ready for the program that worked on disk007 until it lets the disk
  // go (as it does when it waits for the user); then a volume sees the new disk.
  std::vector<DirEntry> entries;
  EXPECT_EQ(drive.Open(volume), Error::kNotReady);
  ASSERT_EQ(drive.Sync(), Error::kNone);
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  ASSERT_EQ(volume->List({}, entries), Error::kNone);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(Mtools("mtype", box + "/disk007.img", {"::/ON7.TXT"}), "seven");
}

// The names in the root of the disk in the drive, as a fresh call of the drive sees them.
std::string RootNames(Drive& drive) {
  std::unique_ptr<Volume> volume;
  std::vector<DirEntry> entries;
  if (drive.Open(volume) != Error::kNone || volume->List({}, entries) != Error::kNone)
    return "(not ready)";
  std::string names;
  for (const DirEntry& entry : entries) names += entry.FullName() + " ";
  return names;
}

// The drives keep what they read of a disk between calls; every way the disk can change
// between two calls is seen by the very next one, however little the change shows in the
// file's size and times. A disk written by another program is read as it is now; another disk
// put in the drive is not ready, and left as it is, until the program lets the disk go. Each
// call refused because the disk in use is gone is a failure of the drive's medium; a look at
// the drive (the status line) is none, nor is whatever the drive holds once the disk is let go.
TEST(ImageDrives, ADiskChangedBetweenTwoCallsIsSeenAtTheNextOne) {
  // An image of the same size as disk001.img that holds OTHER.TXT, with disk001's times.
  const auto other_disk = [](const oracle::ScratchFolder& folder, const std::string& name) {
    std::string path = MakeBlankDisk(folder, name, DiskSize::k720K);
    std::string file = folder.File("OTHER.TXT");
    oracle::WriteWholeFile(file, "other");
    Mtools("mcopy", path, {file, "::/"});
    return path;
  };
  const auto same_times = [](const std::string& from, const std::string& to) {
    struct stat info {};
    ASSERT_EQ(stat(from.c_str(), &info), 0);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
  };
  static const struct {
    const char* what;
    bool box;
    bool another_disk;
    std::function<void(Drive&, const oracle::ScratchFolder&, const std::string& image)> change;
    const char* names_after;
    const char* lost = nullptr;  // how the failure is told, when the disk in use is gone
  } cases[] = {
      {"replaced by rename, same size and times", false, true,
       [&](Drive&, const oracle::ScratchFolder& folder, const std::string& image) {
         std::string other = other_disk(folder, "other.img");
         same_times(image, other);
         ASSERT_EQ(std::rename(other.c_str(), image.c_str()), 0);
       },
       "OTHER.TXT ", "not ready: the disk in use was swapped for another"},
      {"rewritten in place, same size and times", false, false,
       [&](Drive&, const oracle::ScratchFolder& folder, const std::string& image) {
         struct stat before {};
         ASSERT_EQ(stat(image.c_str(), &before), 0);
         const std::string bytes = oracle::ReadWholeFile(other_disk(folder, "other.img"));
         const int fd = open(image.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         close(fd);
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
       },
       "OTHER.TXT "},
      {"written by another program", false, false,
       [](Drive&, const oracle::ScratchFolder& folder, const std::string& image) {
         std::string file = folder.File("MTOOLS.TXT");
         oracle::WriteWholeFile(file, "mtools");
         Mtools("mcopy", image, {file, "::/"});
       },
       "FIRST.TXT MTOOLS.TXT "},
      {"the box gains a disk", true, true,
       [&](Drive&, const oracle::ScratchFolder& folder, const std::string&) {
         other_disk(folder, "disk002.img");
       },
       "OTHER.TXT ", "not ready: the disk in use was swapped for another"},
      {"another image moved into the box", true, true,
       [&](Drive&, const oracle::ScratchFolder& folder, const std::string&) {
         oracle::ScratchFolder elsewhere;
         const std::string other = other_disk(elsewhere, "other.img");
         ASSERT_EQ(std::rename(other.c_str(), folder.File("disk002.img").c_str()), 0);
       },
       "OTHER.TXT ", "not ready: the disk in use was swapped for another"},
      {"a new blank disk (F11)", true, true,
       [](Drive& drive, const oracle::ScratchFolder&, const std::string&) {
         std::string why_not;
         ASSERT_TRUE(drive.InsertBlankDisk(why_not)) << why_not;
       },
       "", "not ready: the disk in use was swapped for another"},
      {"the image taken away", false, false,
       [](Drive&, const oracle::ScratchFolder&, const std::string& image) {
         std::filesystem::remove(image);
       },
       "(not ready)", "not ready: the disk in use was taken out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    oracle::ScratchFolder folder;
    const std::string image = MakeBlankDisk(folder, "disk001.img", DiskSize::k720K);
    std::unique_ptr<Drive> drive;
    if (c.box) {
      drive = std::make_unique<ImageBoxDrive>(folder.path(), DiskSize::k720K);
    } else {
      drive = std::make_unique<ImageDrive>(image);
    }
    std::unique_ptr<Volume> volume;
    ASSERT_EQ(drive->Open(volume), Error::kNone);
    ASSERT_EQ(volume->WriteFile({"FIRST.TXT"}, "first", kStamp), Error::kNone);
    ASSERT_EQ(RootNames(*drive), "FIRST.TXT ");
    const std::uint64_t failures = drive->MediumFailureCount();
    c.change(*drive, folder, image);
    if (c.another_disk) {
      const std::string now_in = c.box ? static_cast<ImageBoxDrive&>(*drive).CurrentImage() : image;
      const std::string bytes = oracle::ReadWholeFile(now_in);
      drive->Describe();
      EXPECT_EQ(drive->MediumFailureCount(), failures) << "a look";
      EXPECT_EQ(RootNames(*drive), "(not ready)");
      const std::uint64_t refused = drive->MediumFailureCount();
      EXPECT_EQ(drive->Open(volume), Error::kNotReady);
      EXPECT_EQ(drive->MediumFailureCount(), refused + 1);
      EXPECT_TRUE(oracle::ReadWholeFile(now_in) == bytes) << "the other disk was written";
      ASSERT_EQ(drive->Sync(), Error::kNone);
    }
    EXPECT_EQ(RootNames(*drive), c.names_after);
    EXPECT_EQ(drive->MediumFailureCount() > failures, c.lost != nullptr);
    if (c.lost != nullptr) {
      EXPECT_NE(drive->LastMediumFailure().find(c.lost), std::string::npos)
          << drive->LastMediumFailure();
    }
    ASSERT_EQ(drive->Sync(), Error::kNone);
    const std::uint64_t let_go = drive->MediumFailureCount();
    EXPECT_EQ(RootNames(*drive), c.names_after);
    EXPECT_EQ(drive->MediumFailureCount(), let_go) << "after the disk was let go";
    // A write after the change goes onto the disk as it is now, never over it from what was
    // read before.
    if (drive->Open(volume) != Error::kNone) continue;
    ASSERT_EQ(volume->WriteFile({"LAST.TXT"}, "last", kStamp), Error::kNone);
    EXPECT_EQ(RootNames(*drive), std::string(c.names_after) + "LAST.TXT ");
    ASSERT_EQ(drive->Sync(), Error::kNone);
    const std::string now_in = c.box ? static_cast<ImageBoxDrive&>(*drive).CurrentImage() : image;
    EXPECT_TRUE(FsckClean(now_in));
  }
}

// A program holds its image locked from its first call until it lets the disk go (as it does
// when it waits for the user): no other program of ours works on the image in between, and
// none is kept off it while this one waits.
TEST(ImageDrive, TheImageStaysLockedUntilTheProgramLetsTheDiskGo) {
  oracle::ScratchFolder folder;
  const std::string image = MakeBlankDisk(folder, "a.img", DiskSize::k720K);
  ImageDrive drive(image);
  EXPECT_EQ(RootNames(drive), "");
  const int other = open(image.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1) << "a reader's shared lock";
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  ASSERT_EQ(volume->WriteFile({"A.TXT"}, "a", kStamp), Error::kNone);
  EXPECT_EQ(flock(other, LOCK_SH | LOCK_NB), -1) << "a writer's exclusive lock";
  ASSERT_EQ(drive.Sync(), Error::kNone);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(flock(other, LOCK_UN), 0);
  close(other);
  EXPECT_EQ(RootNames(drive), "A.TXT ");
}

// Another program of ours keeps the image open from call to call, so it never closes what
// it writes: once this one has let the disk go, its next call still finds what that one wrote.
TEST(ImageBoxDrive, WhatAnotherProgramWroteAfterTheDiskWasLetGoIsSeen) {
  oracle::ScratchFolder folder;
  MakeBlankDisk(folder, "disk001.img", DiskSize::k720K);
  ImageBoxDrive ours(folder.path(), DiskSize::k720K);
  ImageBoxDrive other(folder.path(), DiskSize::k720K);
  std::unique_ptr<Volume> volume;
  for (const char* name : {"A.TXT", "B.TXT"}) {
    ASSERT_EQ(ours.Open(volume), Error::kNone);
    ASSERT_EQ(volume->WriteFile({name}, name, kStamp), Error::kNone);
  }
  ASSERT_EQ(ours.Sync(), Error::kNone);
  ASSERT_EQ(other.Open(volume), Error::kNone);
  ASSERT_EQ(volume->WriteFile({"OTHER.TXT"}, "other", kStamp), Error::kNone);
  ASSERT_EQ(other.Sync(), Error::kNone);
  EXPECT_EQ(RootNames(ours), "A.TXT B.TXT OTHER.TXT ");
  ASSERT_EQ(ours.Open(volume), Error::kNone);
  ASSERT_EQ(volume->WriteFile({"C.TXT"}, "c", kStamp), Error::kNone);
  ASSERT_EQ(ours.Sync(), Error::kNone);
  EXPECT_EQ(RootNames(other), "A.TXT B.TXT OTHER.TXT C.TXT ");
  EXPECT_TRUE(FsckClean(folder.File("disk001.img")));
}

// Once the program has written to the disk it holds the image exclusively; still, a disk
// swapped between a COPY's look at the drive and its write is not written over, nor is the
// file written onto the disk taken out: the write is not ready.
TEST(ImageDrives, ADiskSwappedBetweenALookAndAWriteIsNotWritten) {
  for (const bool box : {true, false}) {
    SCOPED_TRACE(box ? "a box of images" : "one image file");
    oracle::ScratchFolder folder;
    const std::string image = MakeBlankDisk(folder, "disk001.img", DiskSize::k720K);
    std::unique_ptr<Drive> drive;
    if (box)
      drive = std::make_unique<ImageBoxDrive>(folder.path(), DiskSize::k720K);
    else
      drive = std::make_unique<ImageDrive>(image);
    std::unique_ptr<Volume> volume;
    ASSERT_EQ(drive->Open(volume), Error::kNone);
    ASSERT_EQ(volume->WriteFile({"FIRST.TXT"}, "first", kStamp), Error::kNone);
    ASSERT_EQ(drive->Open(volume), Error::kNone);
    oracle::ScratchFolder elsewhere;
    const std::string other = MakeBlankDisk(elsewhere, "other.img", DiskSize::k720K);
    const std::string other_bytes = oracle::ReadWholeFile(other);
    ASSERT_EQ(std::rename(other.c_str(), image.c_str()), 0);
    EXPECT_EQ(volume->WriteFile({"SECOND.TXT"}, "second", kStamp), Error::kNotReady);
    EXPECT_TRUE(oracle::ReadWholeFile(image) == other_bytes) << "the other disk was written";
  }
}

// The same when another disk of the box goes in between the look and the write (the disk
// changer, or another program): neither disk gets the file.
TEST(ImageBoxDrive, AnotherDiskPutInBetweenALookAndAWriteGetsNothing) {
  oracle::ScratchFolder folder;
  MakeBlankDisk(folder, "disk001.img", DiskSize::k720K);
  ImageBoxDrive drive(folder.path(), DiskSize::k720K);
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  ASSERT_EQ(volume->WriteFile({"FIRST.TXT"}, "first", kStamp), Error::kNone);
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  std::string why_not;
  ASSERT_TRUE(ImageBoxDrive(folder.path(), DiskSize::k720K).InsertBlankDisk(why_not)) << why_not;
  const std::string second_bytes = oracle::ReadWholeFile(folder.File("disk002.img"));
  EXPECT_EQ(volume->WriteFile({"SECOND.TXT"}, "second", kStamp), Error::kNotReady);
  EXPECT_TRUE(oracle::ReadWholeFile(folder.File("disk002.img")) == second_bytes);
  ASSERT_EQ(drive.Sync(), Error::kNone);
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  EXPECT_EQ(RootNames(drive), "");
  EXPECT_NE(Mtools("mdir", folder.File("disk001.img"), {"-b", "::"}).find("FIRST.TXT"),
            std::string::npos);
  EXPECT_EQ(Mtools("mdir", folder.File("disk001.img"), {"-b", "::"}).find("SECOND.TXT"),
            std::string::npos);
}

TEST(ImageBoxDrive, ABoxThatCannotTakeDisksSaysWhy) {
  oracle::ScratchFolder folder;
  std::string blocker = folder.File("file");
  oracle::WriteWholeFile(blocker, "a file where the box folder should be");
  ImageBoxDrive drive(blocker + "/A", DiskSize::k720K);
  EXPECT_EQ(drive.Describe(), "empty");
  std::string why_not;
  EXPECT_FALSE(drive.InsertBlankDisk(why_not));
  EXPECT_NE(why_not.find(blocker), std::string::npos) << why_not;
}

}  // namespace
}  // namespace dos
