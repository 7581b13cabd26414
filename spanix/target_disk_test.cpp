/*
 * Runs CheckTargetDisk against floppy images and folder drives, with the Enter keys typed
 * beforehand. The check returns only for a disk it accepts and otherwise asks again, so a refusal
 * shows as a run that used up its keys. Each case then compares the messages answered, the message
 * last shown and the capacity and free space left in spanix.Job.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "spanix/copy_job.h"
#include "spanix/target_disk.h"
#include "spanix/test_machine.h"

namespace {

const std::string kRequest =
    "Please insert an empty, Formatted Disk into Drive A: - then hit [Enter]";
// The program's text ends in a blank, which the recording front end trims off; kLines puts it back
// for the comparison of the whole row.
const std::string kNotEmpty = "The disk in Drive A: is NOT empty - hit [Enter]";
const std::string kChecking = "Checking for empty disk in Drive A: - Please Wait";
const std::string kNotReady = "Drive A: is not ready - hit [Enter]";
const std::string kProtected = "The disk in Drive A: is write-protected - hit [Enter]";

std::string Blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

// Row 22 from column 5 to 76 as each message shows it.
const std::map<std::string, std::string> kLines = {
    {kRequest, " " + kRequest},
    {kNotEmpty, Blanks(12) + kNotEmpty + " " + Blanks(12)},
    {kChecking, Blanks(12) + kChecking + Blanks(11)},
    {kNotReady, Blanks(19) + kNotReady + Blanks(18)},
    {kProtected, Blanks(10) + kProtected + Blanks(9)},
};

// A label or an empty file uses no allocation unit, so those disks pass. A small file and an empty
// subdirectory each use one unit of 1024 bytes: 730112 - 1024 = 729088.
TEST(TargetDiskTest, AcceptsOnlyAReadyDiskWithNoAllocationUnitInUse) {
  enum class Disk {
    k720,
    k360,
    kLabelOnly,
    kEmptyFile,
    kOneFile,
    kEmptySubdirectory,
    kNone,
    kWriteProtected,
    kWriteProtectedWithAFile
  };
  // With no disk both sizes are -1 and so equal; only the test for free space above 0 refuses it.
  // Write protection is looked at only on an empty disk, so the protected disk with a file gets
  // the not-empty message alone.
  static const struct {
    Disk disk;
    bool accepted;
    std::vector<std::string> messages;  // answered with Enter
    std::string waiting;                // shown when the keys ran out or the check returned
    std::int32_t size;
    std::int32_t free;
  } cases[] = {
      {Disk::k720, true, {kRequest}, kChecking, 730112, 730112},
      {Disk::k360, true, {kRequest}, kChecking, 362496, 362496},
      {Disk::kLabelOnly, true, {kRequest}, kChecking, 730112, 730112},
      {Disk::kEmptyFile, true, {kRequest}, kChecking, 730112, 730112},
      {Disk::kOneFile, false, {kRequest, kNotEmpty}, kRequest, 730112, 729088},
      {Disk::kEmptySubdirectory, false, {kRequest, kNotEmpty}, kRequest, 730112, 729088},
      {Disk::kNone, false, {kRequest, kNotReady}, kRequest, -1, -1},
      {Disk::kWriteProtected, false, {kRequest, kProtected}, kRequest, 730112, 730112},
      {Disk::kWriteProtectedWithAFile, false, {kRequest, kNotEmpty}, kRequest, 730112, 729088},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disk kind " << static_cast<int>(c.disk));
    SpanixTestMachine pc;
    const std::string image = pc.scratch.File("a.img");
    const std::string file = pc.scratch.File("file");
    switch (c.disk) {
      case Disk::k360:
        SpanixTestMachine::Format(image, 360);
        break;
      case Disk::kLabelOnly:
        SpanixTestMachine::Format(image, 720, "BACKUP");
        break;
      case Disk::kEmptyFile:
        SpanixTestMachine::Format(image, 720);
        oracle::WriteWholeFile(file, "");
        SpanixTestMachine::Mtools({"mcopy", "-i", image, file, "::EMPTY.TXT"});
        break;
      case Disk::kOneFile:
        SpanixTestMachine::Format(image, 720);
        oracle::WriteWholeFile(file, "one byte");
        SpanixTestMachine::Mtools({"mcopy", "-i", image, file, "::ONE.TXT"});
        break;
      case Disk::kEmptySubdirectory:
        SpanixTestMachine::Format(image, 720);
        SpanixTestMachine::Mtools({"mmd", "-i", image, "::SUB"});
        break;
      case Disk::k720:
        SpanixTestMachine::Format(image, 720);
        break;
      // No image is made, and the drive is given a path without a file, which stands for an empty
      // drive.
      case Disk::kNone:
        break;
      case Disk::kWriteProtected:
      case Disk::kWriteProtectedWithAFile:
        // An image without write permission is a disk with its write-protect tab set.
        SpanixTestMachine::Format(image, 720);
        if (c.disk == Disk::kWriteProtectedWithAFile) {
          oracle::WriteWholeFile(file, "one byte");
          SpanixTestMachine::Mtools({"mcopy", "-i", image, file, "::ONE.TXT"});
        }
        // The permission goes last, because formatting and copying the file need to write the
        // image.
        std::filesystem::permissions(image, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::group_read);
        break;
    }
    pc.UseImage('A', image);
    // One Enter answers the request. A refused disk takes a second for its complaint, after which
    // the loop shows the request again and finds no key.
    pc.front_end.Type(c.accepted ? "\r" : "\r\r");
    const pc::RunResult result = pc.Run([] { CheckTargetDisk('A'); });
    EXPECT_EQ(result.input_exhausted, !c.accepted);
    EXPECT_EQ(pc.front_end.messages, c.messages);
    // An accepted disk leaves the "Checking" message standing, as the check returns without
    // showing another.
    EXPECT_EQ(pc.front_end.shown, c.waiting);
    // Centred on the 72 columns with the text's own blanks: the not-empty message ends in one.
    for (std::size_t i = 0; i < pc.front_end.messages.size(); ++i)
      EXPECT_EQ(pc.front_end.message_lines[i], kLines.at(pc.front_end.messages[i]));
    EXPECT_EQ(pc.front_end.shown_video.RowText(22, 5, 76), kLines.at(c.waiting));
    // The sizes are measured only after the request is answered, so a refused case still holds
    // those of its one measured round.
    EXPECT_EQ(spanix.Job.TargetSize, c.size);
    EXPECT_EQ(spanix.Job.TargetFree, c.free);
  }
}

// A folder drive reports its space capped below 2 GiB, and a host with more than that free
// must not make a folder that holds a file look like an empty disk.
TEST(TargetDiskTest, AFolderDriveIsEmptyOnlyWhenItHoldsNothing) {
  for (const bool holds_a_file : {false, true}) {
    SCOPED_TRACE(holds_a_file ? "a file" : "nothing");
    SpanixTestMachine pc;
    const std::string folder = pc.scratch.File("A");
    std::filesystem::create_directory(folder);
    if (holds_a_file) oracle::WriteWholeFile(folder + "/one.txt", "one byte");
    pc.system.SetDrive('A', dos::MakeFolderDrive(folder));
    // The folder with a file needs the second Enter for the not-empty message, as a refused floppy
    // does.
    pc.front_end.Type(holds_a_file ? "\r\r" : "\r");
    const pc::RunResult result = pc.Run([] { CheckTargetDisk('A'); });
    EXPECT_EQ(result.input_exhausted, holds_a_file);
    const std::vector<std::string> messages = holds_a_file
                                                  ? std::vector<std::string>{kRequest, kNotEmpty}
                                                  : std::vector<std::string>{kRequest};
    EXPECT_EQ(pc.front_end.messages, messages);
    // The difference is compared because the sizes themselves depend on the host. The file of 8
    // bytes counts as 32768 bytes in use.
    EXPECT_EQ(spanix.Job.TargetSize - spanix.Job.TargetFree, holds_a_file ? 32768 : 0);
  }
}

}  // namespace
