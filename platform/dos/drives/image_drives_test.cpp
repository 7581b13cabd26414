#include <gtest/gtest.h>

#include <filesystem>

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

TEST(ImageBoxDrive, TheHighestNumberIsInTheDriveAndANewDiskComesNext) {
  oracle::ScratchFolder folder;
  std::string box = folder.path();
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
  // The volume opened before the change sees the new disk: nothing was held on to.
  std::vector<DirEntry> entries;
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  ASSERT_EQ(volume->List({}, entries), Error::kNone);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(Mtools("mtype", box + "/disk007.img", {"::/ON7.TXT"}), "seven");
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
