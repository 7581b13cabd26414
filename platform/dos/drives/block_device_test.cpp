// Image drives on real block devices: loop devices whose media are image files, changed by
// detaching and attaching them as a floppy is swapped.
#include "platform/dos/drives/block_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/fat_test_support.h"
#include "tests/oracle/loop_device.h"

namespace dos {
namespace {

using namespace fat_test;

const DosStamp kStamp = Stamp(2001, 2, 3, 4, 5, 6);

struct LoopDeviceTest : ::testing::Test {
  oracle::ScratchFolder folder;
  oracle::LoopDevice loop;

  void SetUp() override {
    if (const std::string why = oracle::LoopDevice::Unavailable(); !why.empty())
      GTEST_SKIP() << why;
  }

  // A FAT floppy image made by mkfs.fat, with one file put on it by mcopy.
  std::string Floppy(const std::string& name, const std::string& kilobytes,
                     const std::string& file) {
    std::string image = folder.File(name);
    EXPECT_EQ(oracle::RunTool({"mkfs.fat", "-C", image, kilobytes}).exit_code, 0);
    oracle::WriteWholeFile(folder.File("content"), file);
    EXPECT_EQ(
        oracle::RunTool({"mcopy", "-i", image, folder.File("content"), "::" + file}).exit_code, 0);
    return image;
  }

  std::vector<std::string> Names(Drive& drive) {
    std::unique_ptr<Volume> volume;
    std::vector<DirEntry> entries;
    std::vector<std::string> names;
    if (drive.Open(volume) != Error::kNone || volume->List({}, entries) != Error::kNone)
      return {"(not ready)"};
    for (const DirEntry& entry : entries) names.push_back(entry.FullName());
    return names;
  }
};

TEST_F(LoopDeviceTest, AMarkChangesWithEveryChangeOfTheDiskAndTakingItReadsNothing) {
  const std::string first = Floppy("first.img", "1440", "ONE.TXT");
  const std::string second = Floppy("second.img", "1440", "TWO.TXT");
  ASSERT_TRUE(loop.Attach(first));
  const std::optional<MediumMark> attached = MarkOf(loop.path());
  ASSERT_TRUE(attached);
  EXPECT_TRUE(attached->block_device);
  EXPECT_EQ(attached->size, 1474560u);
  const std::uint64_t reads = loop.Reads();
  EXPECT_EQ(MarkOf(loop.path()), attached);
  EXPECT_EQ(loop.Reads(), reads);

  // Another program writes to the disk: mcopy through the device.
  ASSERT_EQ(oracle::RunTool({"mcopy", "-i", loop.path(), folder.File("content"), "::THREE.TXT"})
                .exit_code,
            0);
  const std::optional<MediumMark> written = MarkOf(loop.path());
  EXPECT_NE(written, attached);
  ASSERT_TRUE(loop.Detach());
  const std::optional<MediumMark> empty = MarkOf(loop.path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0u);
  // A disk of the same size in its place is told apart by the kernel's disk sequence.
  ASSERT_TRUE(loop.Attach(second));
  const std::optional<MediumMark> swapped = MarkOf(loop.path());
  EXPECT_NE(swapped, written);
  EXPECT_NE(swapped, empty);
  EXPECT_EQ(swapped->size, 1474560u);

  // An image file's mark follows its writes.
  const std::optional<MediumMark> file = MarkOf(first);
  oracle::WriteWholeFile(first, "rewritten");
  EXPECT_NE(MarkOf(first), file);
  EXPECT_FALSE(MarkOf(folder.File("nothing.img")));
}

TEST_F(LoopDeviceTest, ADriveOnADeviceReadsWritesAndSeesTheDiskSwapped) {
  const std::string first = Floppy("first.img", "1440", "ONE.TXT");
  const std::string second = Floppy("second.img", "720", "TWO.TXT");
  ASSERT_TRUE(loop.Attach(first));
  ImageDrive drive(loop.path());
  const std::string name = FileNameOf(loop.path());
  EXPECT_EQ(drive.Describe(), name + " 1.44M 0% used");
  EXPECT_EQ(Names(drive), std::vector<std::string>{"ONE.TXT"});
  std::unique_ptr<Volume> volume;
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  ASSERT_EQ(volume->WriteFile({"DATA.BIN"}, Pattern(300 * 1024), kStamp), Error::kNone);
  EXPECT_TRUE(Mtools("mtype", loop.path(), {"::DATA.BIN"}) == Pattern(300 * 1024));
  EXPECT_TRUE(FsckClean(loop.path()));

  // The status line asks again and again; only a change of the disk costs a read.
  EXPECT_EQ(drive.Describe(), name + " 1.44M 21% used");
  const std::uint64_t reads = loop.Reads();
  for (int second_passed = 0; second_passed < 5; ++second_passed)
    EXPECT_EQ(drive.Describe(), name + " 1.44M 21% used");
  EXPECT_EQ(loop.Reads(), reads);

  // The device without a medium is an empty drive, not ready for DOS.
  ASSERT_TRUE(loop.Detach());
  EXPECT_EQ(drive.Describe(), "empty");
  EXPECT_EQ(drive.Open(volume), Error::kNotReady);
  ASSERT_TRUE(loop.Attach(second));
  EXPECT_EQ(drive.Describe(), name + " 720K 0% used");
  // Another disk than the one the program worked on: not ready until the program lets the
  // disk go, as it does when it waits for the user.
  EXPECT_EQ(Names(drive), std::vector<std::string>{"(not ready)"});
  ASSERT_EQ(drive.Sync(), Error::kNone);
  EXPECT_EQ(Names(drive), std::vector<std::string>{"TWO.TXT"});
  EXPECT_TRUE(FsckClean(first));
  EXPECT_TRUE(Mtools("mtype", first, {"::DATA.BIN"}) == Pattern(300 * 1024));
}

// Unmounts what a test mounted, whatever happens in the test.
struct Mounted {
  std::string point;
  ~Mounted() {
    if (!point.empty()) umount(point.c_str());
  }
};

TEST_F(LoopDeviceTest, ADeviceTheHostHasTakenIsNotReadyAndTheDriveSaysWhy) {
  const std::string floppy = Floppy("floppy.img", "1440", "ONE.TXT");
  ASSERT_TRUE(loop.Attach(floppy));
  ImageDrive drive(loop.path());
  std::unique_ptr<Volume> volume;
  {
    // Held open exclusively, as mkfs or a device mapper does.
    const int held = open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    EXPECT_EQ(drive.Open(volume), Error::kNotReady);
    EXPECT_EQ(drive.HostRefusal(),
              loop.path() + ": not ready: device is in use by another program");
    EXPECT_EQ(drive.Describe(), "not ready (in use by another program)");
    close(held);
  }
  ASSERT_EQ(drive.Open(volume), Error::kNone);
  EXPECT_EQ(drive.HostRefusal(), "");
  EXPECT_EQ(drive.Describe(), FileNameOf(loop.path()) + " 1.44M 0% used");

  // Mounted on the host: the kernel here mounts ext2 (not always FAT), which is as taken.
  const std::string ext2 = folder.File("ext2.img");
  ASSERT_EQ(oracle::RunTool({"mkfs.ext2", "-q", "-F", ext2, "1440"}).exit_code, 0);
  ASSERT_TRUE(loop.Detach());
  ASSERT_TRUE(loop.Attach(ext2));
  const std::string point = folder.File("mount point");
  std::filesystem::create_directory(point);
  Mounted mounted;
  if (mount(loop.path().c_str(), point.c_str(), "ext2", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount ext2 here: " << std::strerror(errno);
  mounted.point = point;
  EXPECT_EQ(drive.Open(volume), Error::kNotReady);
  EXPECT_EQ(drive.HostRefusal(), loop.path() + ": not ready: device is mounted on " + point);
  EXPECT_EQ(drive.Describe(), "not ready (mounted on " + point + ")");
}

}  // namespace
}  // namespace dos
