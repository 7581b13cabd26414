// An image drive on the floppy rig: a block device is read and written with direct I/O, so
// that a bad sector fails only the writes that reach it, and with verify on (a block device's
// default) a write that the disk did not keep is a write fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/fat_test_support.h"
#include "platform/dos/fat/image_store.h"
#include "platform/dos/undo/undo_keeper.h"
#include "tests/floppy_rig/floppy_rig.h"

namespace {

using dos::Error;
using floppy_rig::FloppyRig;

// On a 1.44M disk of mkfs.fat the data area starts at sector 33, a cluster to a sector: the
// first file's one cluster is sector 33, the next file's sector 34.
constexpr int kFirstDataSector = 33;

struct FloppyDrive : ::testing::Test {
  oracle::ScratchFolder folder;
  std::unique_ptr<FloppyRig> rig;
  void SetUp() override {
    if (const std::string why = FloppyRig::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    rig = std::make_unique<FloppyRig>();
    ASSERT_TRUE(rig->running()) << rig->error();
    ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-C", rig->Disk("one.img"), "1440"}).exit_code, 0);
    std::string error;
    ASSERT_TRUE(rig->Insert("one.img", &error)) << error;
  }
  Error Write(dos::Drive& drive, const std::string& name, const std::string& bytes) {
    std::unique_ptr<dos::Volume> volume;
    const Error error = drive.Open(volume);
    if (error != Error::kNone) return error;
    return volume->WriteFile({name}, bytes, dos::fat_test::Stamp(2001, 2, 3, 4, 5, 6));
  }
  std::string OnDisk(const std::string& name) {
    return oracle::RunTool({"mtype", "-i", rig->Disk("one.img"), "::" + name}).out;
  }
};

TEST_F(FloppyDrive, ABadSectorFailsTheWriteThatReachesItAndNoneBesideIt) {
  ASSERT_TRUE(rig->Tell("fail one.img " + std::to_string(kFirstDataSector + 1) + " write"));
  dos::ImageDrive drive(rig->device());
  // Written through the host's cache, the neighbour's page would hold the bad sector too.
  EXPECT_EQ(Write(drive, "A.TXT", std::string(512, 'a')), Error::kNone);
  EXPECT_EQ(Write(drive, "B.TXT", std::string(512, 'b')), Error::kWriteFault);
  EXPECT_EQ(OnDisk("A.TXT"), std::string(512, 'a'));
}

TEST_F(FloppyDrive, WithVerifyOnAWriteTheDiskDidNotKeepIsAWriteFault) {
  ASSERT_TRUE(rig->Tell("lose one.img " + std::to_string(kFirstDataSector) + "-2879"));
  const std::string bytes(3000, 'v');
  dos::ImageDrive drive(rig->device());
  EXPECT_TRUE(drive.Verifies());
  EXPECT_EQ(Write(drive, "V.TXT", bytes), Error::kWriteFault);
  // Told off, the drive believes the disk.
  drive.SetVerify(false);
  EXPECT_FALSE(drive.Verifies());
  EXPECT_EQ(Write(drive, "W.TXT", bytes), Error::kNone);
  EXPECT_NE(OnDisk("W.TXT"), bytes);
  EXPECT_GT(rig->Counts().disks.at("one.img").lost, 0u);
}

// Direct I/O moves whole sectors: a part of one is read, changed and written whole.
TEST_F(FloppyDrive, BytesWithinSectorsAreWrittenAndReadWithTheirNeighboursKept) {
  const std::string before = oracle::ReadWholeFile(rig->Disk("one.img"));
  dos::fat::ImageStore store;
  ASSERT_EQ(store.Open(rig->device()), Error::kNone);
  ASSERT_TRUE(store.block_device());
  const std::string bytes = "across a sector boundary";
  ASSERT_EQ(store.Write(1020, bytes.data(), bytes.size()), Error::kNone);
  std::string back(bytes.size() + 2, '\0');
  ASSERT_EQ(store.Read(1019, back.data(), back.size()), Error::kNone);
  EXPECT_EQ(back, before.substr(1019, 1) + bytes + before.substr(1020 + bytes.size(), 1));
  std::string expected = before;
  expected.replace(1020, bytes.size(), bytes);
  EXPECT_EQ(oracle::ReadWholeFile(rig->Disk("one.img")), expected);
}

// The layout of a disk read once stays trusted from call to call only while the device's
// identity proves the medium unchanged: a write by another program is seen at the next call.
TEST_F(FloppyDrive, WhatWasReadIsKeptUntilAnotherProgramWritesTheDevice) {
  dos::ImageDrive drive(rig->device());
  auto names = [&] {
    std::unique_ptr<dos::Volume> volume;
    std::vector<dos::DirEntry> entries;
    std::vector<std::string> found;
    if (drive.Open(volume) != Error::kNone || volume->List({}, entries) != Error::kNone)
      return std::vector<std::string>{"(not ready)"};
    for (const dos::DirEntry& entry : entries) found.push_back(entry.FullName());
    return found;
  };
  EXPECT_EQ(names(), std::vector<std::string>{});
  ASSERT_EQ(Write(drive, "OURS.TXT", "ours"), Error::kNone);
  ASSERT_TRUE(rig->Tell("reset"));
  EXPECT_EQ(names(), std::vector<std::string>{"OURS.TXT"});
  EXPECT_EQ(rig->Counts().disks.at("one.img").reads, 0u);
  oracle::WriteWholeFile(folder.File("theirs"), "theirs");
  ASSERT_EQ(oracle::RunTool({"mcopy", "-i", rig->device(), folder.File("theirs"), "::THEIRS.TXT"})
                .exit_code,
            0);
  EXPECT_EQ(names(), (std::vector<std::string>{"OURS.TXT", "THEIRS.TXT"}));
}

// The way back keeps what each write replaces; on a device it tells the same medium from
// another by the kernel's disk sequence number, so the calls of a run read nothing more.
TEST_F(FloppyDrive, KeepingTheWayBackReadsNothingWhereTheDiskWasEmpty) {
  dos::undo::Keeper keeper(folder.File("undo"), {}, "TEST");
  keeper.Install();
  dos::ImageDrive drive(rig->device());
  drive.SetVerify(false);
  ASSERT_EQ(Write(drive, "FIRST.TXT", std::string(5000, '1')), Error::kNone);
  ASSERT_TRUE(rig->Tell("reset"));
  for (const char* name : {"SECOND.TXT", "THIRD.TXT"})
    ASSERT_EQ(Write(drive, name, std::string(5000, name[0])), Error::kNone);
  EXPECT_EQ(rig->Counts().disks.at("one.img").reads, 0u);
  keeper.LetGoAll();
}

}  // namespace
