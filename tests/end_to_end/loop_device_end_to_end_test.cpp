// KWIPE and SPANIX in a pseudo-terminal with drive A: on a real block device: a loop device
// whose medium is swapped (detached, attached to another image) while the program waits, as a
// floppy is swapped in a USB drive. The disks are checked afterwards with mtools and fsck.fat.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/oracle/loop_device.h"
#include "tests/oracle/oracle_tools.h"

namespace {

using harness::Key;
using harness::Terminal;

void Tool(const std::vector<std::string>& argv) {
  const oracle::ToolResult result = oracle::RunTool(argv);
  ASSERT_EQ(result.exit_code, 0) << argv[0] << ": " << result.out << result.err;
}

// What a disk holds, after fsck.fat found it clean: mdir's bare listing of every file.
std::string NamesOn(const std::string& image) {
  const oracle::ToolResult checked = oracle::RunTool({"fsck.fat", "-n", image});
  EXPECT_EQ(checked.exit_code, 0) << image << ": " << checked.out;
  return oracle::RunTool({"mdir", "-i", image, "-a", "-b", "-/", "::"}).out;
}

struct OnALoopDevice : ::testing::Test {
  oracle::ScratchFolder home;
  oracle::LoopDevice loop;

  void SetUp() override {
    if (const std::string why = oracle::LoopDevice::Unavailable(); !why.empty())
      GTEST_SKIP() << why;
    std::filesystem::create_directories(home.File("work"));
  }

  // A formatted floppy image; with `files`, some files (150 000 bytes in all), a read-only
  // one and a directory.
  std::string Floppy(const std::string& name, const std::string& kilobytes, bool files) {
    std::string image = home.File(name);
    Tool({"mkfs.fat", "-C", image, kilobytes});
    if (!files) return image;
    oracle::WriteWholeFile(home.File("letter"), "Dear Sir,\r\n");
    Tool({"mcopy", "-i", image, home.File("letter"), "::LETTER.TXT"});
    Tool({"mcopy", "-i", image, home.File("letter"), "::BACKUP.001"});
    Tool({"mattrib", "-i", image, "+r", "::BACKUP.001"});
    Tool({"mmd", "-i", image, "::OLD"});
    Tool({"mcopy", "-i", image, home.File("letter"), "::OLD/KEEP.DOC"});
    oracle::WriteWholeFile(home.File("report"), std::string(150000, 'r'));
    Tool({"mcopy", "-i", image, home.File("report"), "::OLD/REPORT.DOC"});
    return image;
  }

  // A: is the loop device; the loop device must have been attached once, to have its name.
  harness::Options Machine() {
    oracle::WriteWholeFile(home.File("machine.ini"), "[drives]\nC = folder work\nA = image " +
                                                         loop.path() +
                                                         "\n[printer]\nLPT1 = file labels.prn\n");
    harness::Options options;
    options.environment = {{"FLOPPYKIT_MACHINE", home.File("machine.ini")}};
    options.working_directory = home.File("work");
    return options;
  }

  std::string DeviceName() const { return loop.path().substr(loop.path().rfind('/') + 1); }

  static bool StatusShows(const Terminal& terminal, const std::string& text) {
    return terminal.RowText(26).find(text) != std::string::npos;
  }
};

// What Floppy() puts on a disk with files, as NamesOn() lists it.
const std::string kFilesOfAFloppy =
    "::/LETTER.TXT\n::/BACKUP.001\n::/OLD/\n::/OLD/KEEP.DOC\n::/OLD/REPORT.DOC\n";

bool MenuShown(const Terminal& terminal) {
  return terminal.RowText(8).find("M A I N   M E N U") != std::string::npos &&
         terminal.Cell(22, 10).character == "►";
}

// Once KWIPE's menu waits with the disk of `capacity` and `used` in the device shown on the
// status line, wipes A: and waits until the menu is back with that disk empty.
void WipeTheDiskShown(Terminal& terminal, const std::string& device, const std::string& capacity,
                      const std::string& used) {
  ASSERT_TRUE(terminal.WaitFor([&] {
    return MenuShown(terminal) &&
           OnALoopDevice::StatusShows(terminal, "A: " + device + " " + capacity + " " + used);
  })) << terminal.ScreenText();
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] {
    return MenuShown(terminal) &&
           OnALoopDevice::StatusShows(terminal, "A: " + device + " " + capacity + " 0% used");
  })) << terminal.ScreenText();
}

void QuitKwipe(Terminal& terminal) {
  terminal.Press(Key::kEnd);
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

TEST_F(OnALoopDevice, KwipeWipesTheDiskAndTheNextOnePutInWhileTheMenuWaitsReadingNothingMeanwhile) {
  const std::string first = Floppy("first.img", "1440", true);
  const std::string second = Floppy("second.img", "720", true);
  ASSERT_TRUE(loop.Attach(first));
  Terminal terminal("kwipe/kwipe", Machine());
  WipeTheDiskShown(terminal, DeviceName(), "1.44M", "10% used");

  // While the menu waits the status line looks at the drive every second: it reads nothing
  // from the disk until the disk changes.
  const std::uint64_t reads = loop.Reads();
  EXPECT_FALSE(terminal.WaitFor([] { return false; }, 3000));
  EXPECT_EQ(loop.Reads(), reads);

  // The disk goes: the drive is empty; another goes in: the status line shows it.
  ASSERT_TRUE(loop.Detach());
  ASSERT_TRUE(terminal.WaitFor([&] { return StatusShows(terminal, "A: empty"); }))
      << terminal.RowText(26);
  ASSERT_TRUE(loop.Attach(second));
  WipeTheDiskShown(terminal, DeviceName(), "720K", "21% used");
  QuitKwipe(terminal);
  ASSERT_TRUE(loop.Detach());
  EXPECT_EQ(NamesOn(first), "");
  EXPECT_EQ(NamesOn(second), "");
}

// The device taken away whole while the menu waits, as a USB drive pulled out: an empty drive
// that a wipe passes over, until a device of that name is there again.
TEST_F(OnALoopDevice, ADeviceThatVanishesWhileKwipeWaitsIsAnEmptyDriveUntilItComesBack) {
  const std::string first = Floppy("first.img", "1440", true);
  const std::string second = Floppy("second.img", "720", true);
  ASSERT_TRUE(loop.Attach(first));
  Terminal terminal("kwipe/kwipe", Machine());
  ASSERT_TRUE(terminal.WaitFor([&] {
    return MenuShown(terminal) && StatusShows(terminal, "A: " + DeviceName() + " 1.44M 10% used");
  })) << terminal.ScreenText();
  std::string error;
  ASSERT_TRUE(loop.Remove(&error)) << error;
  ASSERT_FALSE(std::filesystem::exists(loop.path()));
  ASSERT_TRUE(terminal.WaitFor([&] { return StatusShows(terminal, "A: empty"); }))
      << terminal.RowText(26);
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MenuShown(terminal); })) << terminal.ScreenText();
  ASSERT_TRUE(loop.Attach(second, &error)) << error;
  WipeTheDiskShown(terminal, DeviceName(), "720K", "21% used");
  QuitKwipe(terminal);
  ASSERT_TRUE(loop.Detach());
  EXPECT_EQ(NamesOn(first), kFilesOfAFloppy);
  EXPECT_EQ(NamesOn(second), "");
}

// Held open exclusively by another program (as mkfs or a device mapper holds it), the device
// is a drive that is not ready: the wipe leaves it whole, and after the program the host's
// reason is told under the screen.
TEST_F(OnALoopDevice, ADeviceHeldByAnotherProgramIsLeftWholeAndKwipeSaysWhyAfterwards) {
  const std::string first = Floppy("first.img", "1440", true);
  ASSERT_TRUE(loop.Attach(first));
  const int held = open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  ASSERT_GE(held, 0) << std::strerror(errno);
  harness::Options options = Machine();
  options.columns = 200;  // the host's line in one row
  Terminal terminal("kwipe/kwipe", options);
  ASSERT_TRUE(terminal.WaitFor([&] { return MenuShown(terminal); })) << terminal.ScreenText();
  terminal.Press(Key::kEnter);
  QuitKwipe(terminal);
  close(held);
  EXPECT_NE(terminal.ScreenText().find("\nkwipe: A: (image " + loop.path() +
                                       "): not ready: device is in use by another program\n"),
            std::string::npos)
      << terminal.ScreenText();
  ASSERT_TRUE(loop.Detach());
  EXPECT_EQ(NamesOn(first), kFilesOfAFloppy);
}

// Tallier reads a directory of the disk in the device.
TEST_F(OnALoopDevice, TallierCountsTheFilesOfADirectoryOnTheDevice) {
  ASSERT_TRUE(loop.Attach(Floppy("first.img", "720", true)));
  Terminal terminal("tallier/tallier", Machine());
  for (const auto& [request, answer] :
       {std::pair{"Enter the filename or file parameters for search", "*.doc"},
        std::pair{"Enter the drive letter for the search", "a"},
        std::pair{"Enter the path parameter for the search", "old"}}) {
    ASSERT_TRUE(terminal.WaitForText(request)) << terminal.ScreenText();
    terminal.Type(std::string(answer) + "\r");
  }
  ASSERT_TRUE(terminal.WaitForText("Total Bytes in this directory calculated - Hit [Enter]"))
      << terminal.ScreenText();
  EXPECT_NE(terminal.RowText(15).find("Number of files found    :        2"), std::string::npos)
      << terminal.ScreenText();
  EXPECT_NE(terminal.RowText(16).find("Total bytes in files     :   150011"), std::string::npos)
      << terminal.ScreenText();
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
}

const std::string kRequest =
    "Please insert an empty, Formatted Disk into Drive A: - then hit [Enter]";
const std::string kNotReady = "Drive A: is not ready - hit [Enter]";
const std::string kAllCopied = "All specified files have been copied to Drive A: - hit [Enter]";

bool MessageShows(const Terminal& terminal, const std::string& text) {
  return terminal.RowText(22).find(text) != std::string::npos;
}

TEST_F(OnALoopDevice, SpanixWaitsForAMediumAndCopiesOntoTheDisksSwappedInTheDevice) {
  for (const char* name : {"a.txt", "b.txt"})
    oracle::WriteWholeFile(home.File(std::string("work/") + name), std::string(200000, name[0]));
  const std::string first = Floppy("first.img", "360", false);
  const std::string second = Floppy("second.img", "360", false);
  ASSERT_TRUE(loop.Attach(first));
  ASSERT_TRUE(loop.Detach());
  Terminal terminal("spanix/spanix", Machine());
  ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
  terminal.Type("*.txt\r\rc\r");
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }))
      << terminal.ScreenText();
  // A device without a medium is a drive that is not ready: asked again, nothing breaks.
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kNotReady); }))
      << terminal.ScreenText();
  ASSERT_TRUE(loop.Attach(first));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] {
    return MessageShows(terminal, kRequest) &&
           terminal.RowText(19).find("Files copied  :  1") != std::string::npos;
  })) << terminal.ScreenText();
  ASSERT_TRUE(loop.Detach());
  ASSERT_TRUE(loop.Attach(second));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kAllCopied); }))
      << terminal.ScreenText();
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
  ASSERT_TRUE(loop.Detach());
  EXPECT_EQ(NamesOn(first), "::/A.TXT\n");
  EXPECT_EQ(NamesOn(second), "::/B.TXT\n");
  EXPECT_EQ(oracle::RunTool({"mtype", "-i", second, "::B.TXT"}).out, std::string(200000, 'b'));
}

}  // namespace
