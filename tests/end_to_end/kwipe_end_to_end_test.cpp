// KWIPE in a pseudo-terminal on the default machine: a box of images in A:, the folder it
// was started in as C:, ATTRIB and killdir built in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness/harness.h"
#include "tests/oracle/oracle_tools.h"

namespace {

using harness::Key;
using harness::MouseAction;
using harness::Terminal;

constexpr const char* kKwipe = "kwipe/kwipe";
const std::string kGoodbye =
    "Thank you for using KWIPE - Returning you to MS DOS System level.....";

struct KwipeOnTerminal : ::testing::Test {
  oracle::ScratchFolder home;
  std::string image;

  KwipeOnTerminal() {
    std::filesystem::create_directories(home.File("data/floppykit/A"));
    std::filesystem::create_directories(home.File("config"));
    std::filesystem::create_directories(home.File("C"));
    oracle::WriteWholeFile(home.File("letter.txt"), "Dear Sir,\r\n");
    image = home.File("data/floppykit/A/disk001.img");
    Tool({"mformat", "-C", "-f", "720", "-i", image, "::"});
    Tool({"mcopy", "-i", image, home.File("letter.txt"), "::LETTER.TXT"});
    Tool({"mcopy", "-i", image, home.File("letter.txt"), "::BACKUP.001"});
    Tool({"mcopy", "-i", image, home.File("letter.txt"), "::CONTROL.001"});
    Tool({"mattrib", "-i", image, "+r", "::BACKUP.001"});
    Tool({"mmd", "-i", image, "::OLD"});
    Tool({"mcopy", "-i", image, home.File("letter.txt"), "::OLD/KEEP.DOC"});
    Tool({"mattrib", "-i", image, "+r", "+h", "::OLD/KEEP.DOC"});
  }

  static void Tool(const std::vector<std::string>& argv) {
    const oracle::ToolResult result = oracle::RunTool(argv);
    ASSERT_EQ(result.exit_code, 0) << argv[0] << ": " << result.err;
  }

  harness::Options Machine() const {
    harness::Options options;
    options.environment = {{"XDG_DATA_HOME", home.File("data")},
                           {"XDG_CONFIG_HOME", home.File("config")}};
    options.working_directory = home.File("C");
    return options;
  }

  std::string NamesOnTheDisk() const {
    return oracle::RunTool({"mdir", "-i", image, "-a", "-b", "-/", "::"}).out;
  }

  // The whole main screen is shown, with the bar's pointer in column 22 of the topic's row
  // (10, 11 or 12).
  static bool BarOn(const Terminal& terminal, int topic) {
    for (int row = 10; row <= 12; ++row)
      if ((terminal.Cell(22, row).character == "►") != (row == 9 + topic)) return false;
    return terminal.RowText(8).find("M A I N   M E N U") != std::string::npos &&
           terminal.RowText(22).find("ANY MS DOS BACKUP FILES") != std::string::npos &&
           terminal.Cell(80, 24).character == "╝";
  }

  // After the goodbye, the host line that tells what a wipe removed, if any.
  static void ExpectGoodbye(Terminal& terminal, const std::string& told = "") {
    EXPECT_EQ(terminal.WaitForExit(), 0);
    EXPECT_EQ(terminal.RowText(1), kGoodbye);
    EXPECT_EQ(terminal.RowText(2), told);
    EXPECT_EQ(terminal.RowText(3), "");
  }
};

TEST_F(KwipeOnTerminal, TheKeysMoveTheBarAWipeEmptiesTheDiskInAAndEndEnterQuits) {
  Terminal terminal(kKwipe, Machine());
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  EXPECT_NE(terminal.RowText(2).find(
                "KWIPE - REMOVE FILES / DIRECTORIES and MS DOS BACKUP from Floppy Disks"),
            std::string::npos);
  EXPECT_NE(terminal.RowText(19).find("WARNING . . WARNING"), std::string::npos);
  EXPECT_EQ(terminal.Cell(22, 10).foreground, 10) << "a light green pointer";
  EXPECT_EQ(terminal.Cell(22, 10).background, 0);
  EXPECT_EQ(terminal.Cell(30, 11).background, 7) << "topics on light grey";
  EXPECT_FALSE(terminal.CursorVisible());

  terminal.Press(Key::kDown);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 2); }));
  terminal.Press(Key::kUp);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  ASSERT_NE(NamesOnTheDisk(), "");

  terminal.Press(Key::kEnter);
  // A Down typed during the wipe reaches the menu that comes back, with the bar on topic 1.
  terminal.Press(Key::kDown);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 2); }));
  EXPECT_EQ(NamesOnTheDisk(), "") << terminal.ScreenText();
  const oracle::ToolResult check = oracle::RunTool({"fsck.fat", "-n", image});
  EXPECT_EQ(check.exit_code, 0) << check.out;

  terminal.Press(Key::kEnd);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 3); }));
  terminal.Press(Key::kEnter);
  ExpectGoodbye(terminal,
                "kwipe: A: disk001.img emptied: 4 files, 1 folder; Shift+F11, U puts them back");
}

// A wipe by mistake: the disk changer lists it for the disk in A:, and U, Enter puts every
// file and folder back, the image byte for byte as it was.
TEST_F(KwipeOnTerminal, AWipeIsPutBackByteForByteFromTheDiskChanger) {
  const std::string before = home.File("before.img");
  oracle::WriteWholeFile(before, oracle::ReadWholeFile(image));
  Terminal terminal(kKwipe, Machine());
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  terminal.Press(Key::kEnter);
  terminal.Press(Key::kDown);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 2); }));
  ASSERT_EQ(NamesOnTheDisk(), "");

  terminal.Press(Key::kShiftF11);
  ASSERT_TRUE(terminal.WaitFor([&] {
    return terminal.RowText(6).find("Runs that changed disk001.img, newest first:") !=
           std::string::npos;
  })) << terminal.ScreenText();
  EXPECT_NE(terminal.RowText(7).find("emptied by KWIPE "), std::string::npos);
  EXPECT_NE(terminal.RowText(7).find(", 4 files 1 folder"), std::string::npos);
  terminal.Type("U");
  ASSERT_TRUE(terminal.WaitFor([&] {
    return terminal.RowText(9).find("Put the disk back as it was before KWIPE ") !=
           std::string::npos;
  })) << terminal.ScreenText();
  EXPECT_EQ(NamesOnTheDisk(), "") << "nothing is put back before Enter";
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] {
    return terminal.RowText(26).find("A: disk001.img put back as it was before KWIPE") !=
           std::string::npos;
  })) << terminal.ScreenText();
  EXPECT_EQ(oracle::RunTool({"cmp", image, before}).exit_code, 0);

  terminal.Press(Key::kEnd);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 3); }));
  terminal.Press(Key::kEnter);
  ExpectGoodbye(terminal);
}

TEST_F(KwipeOnTerminal, EscEnterQuitsAndLeavesTheDiskAlone) {
  Terminal terminal(kKwipe, Machine());
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  terminal.Press(Key::kEscape);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 3); }));
  terminal.Press(Key::kEnter);
  ExpectGoodbye(terminal);
  EXPECT_NE(NamesOnTheDisk(), "");
}

TEST_F(KwipeOnTerminal, CtrlCAtTheMenuEndsWithExitCode255AndTheDiskAlone) {
  Terminal terminal(kKwipe, Machine());
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  terminal.Press(Key::kCtrlC);
  EXPECT_EQ(terminal.WaitForExit(), 255);
  EXPECT_NE(terminal.ScreenText().find("^C"), std::string::npos);
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_NE(NamesOnTheDisk(), "");
}

// A write-protected disk is left as it was: both children are refused, the menu comes back,
// and after the program the host's reason is told under the screen, on a terminal that is
// the shell's again.
TEST_F(KwipeOnTerminal, AWriteProtectedDiskIsLeftAsItWasAndTheHostSaysWhyAfterwards) {
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  const std::string before = oracle::ReadWholeFile(image);
  harness::Options options = Machine();
  options.columns = 200;  // the host's line in one row
  Terminal terminal(kKwipe, options);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  terminal.Press(Key::kEnter);
  terminal.Press(Key::kDown);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 2); })) << terminal.ScreenText();
  terminal.Press(Key::kEnd);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 3); }));
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(terminal.RowText(1), kGoodbye);
  EXPECT_NE(terminal.ScreenText().find("\nkwipe: A: (images " + home.File("data/floppykit/A") +
                                       "): cannot write disk001.img: the file has no write "
                                       "permission\n"),
            std::string::npos)
      << terminal.ScreenText();
  EXPECT_TRUE(terminal.LineModeRestored());
  EXPECT_EQ(oracle::ReadWholeFile(image), before);
}

// A click as a terminal reports it: the press and the release.
std::string ClickAt(int column, int row) {
  return harness::MouseBytes(MouseAction::kLeftPress, column, row) +
         harness::MouseBytes(MouseAction::kLeftRelease, column, row);
}

TEST_F(KwipeOnTerminal, AFirstClickOnQuitQuitsAndLeavesTheDiskAlone) {
  Terminal terminal(kKwipe, Machine());
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  terminal.Type(ClickAt(45, 12));
  ExpectGoodbye(terminal);
  EXPECT_NE(NamesOnTheDisk(), "");
}

TEST_F(KwipeOnTerminal, AClickOnTheFrameDoesNothingAndAClickOnTheBTopicWipesBAlone) {
  const std::string image_b = home.File("data/floppykit/B/disk001.img");
  std::filesystem::create_directories(home.File("data/floppykit/B"));
  Tool({"mformat", "-C", "-f", "360", "-i", image_b, "::"});
  Tool({"mcopy", "-i", image_b, home.File("letter.txt"), "::ON_B.TXT"});
  const std::string names_on_a = NamesOnTheDisk();

  Terminal terminal(kKwipe, Machine());
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  terminal.Type(ClickAt(18, 11));  // the menu's left frame, beside the B: topic
  // The pointer onto the B: topic moves the bar; by then the click has been taken and done nothing.
  terminal.Type(harness::MouseBytes(MouseAction::kMove, 40, 13));
  terminal.Type(harness::MouseBytes(MouseAction::kMove, 40, 11));
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 2); }));
  EXPECT_EQ(NamesOnTheDisk(), names_on_a);

  terminal.Type(ClickAt(50, 11));
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }))
      << "the menu comes back after the wipe";
  EXPECT_EQ(oracle::RunTool({"mdir", "-i", image_b, "-a", "-b", "-/", "::"}).out, "");
  const oracle::ToolResult check = oracle::RunTool({"fsck.fat", "-n", image_b});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(NamesOnTheDisk(), names_on_a);

  terminal.Type(harness::MouseBytes(MouseAction::kRightPress, 5, 5));  // still Esc: the bar to Quit
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 3); }));
  terminal.Press(Key::kEnter);
  ExpectGoodbye(terminal,
                "kwipe: B: disk001.img emptied: 1 file, 0 folders; Shift+F12, U puts them back");
}

// A folder as A:, holding its own files and links to files and folders outside it (one a
// hard link, some read-only): the wipe takes every entry of the folder, links to folders that
// hold files included, and leaves everything outside exactly as it was.
TEST_F(KwipeOnTerminal, AWipeOfAFolderDriveLeavesWhatItsLinksLeadToAsTheyWere) {
  namespace fs = std::filesystem;
  const std::string outside = home.File("outside");
  const std::string disk = home.File("disk");
  fs::create_directories(outside + "/empty");
  fs::create_directories(outside + "/dir");
  fs::create_directories(disk);
  for (const char* name : {"ro.txt", "rw.txt", "hard.txt", "dir/inner.txt"})
    oracle::WriteWholeFile(outside + "/" + name, name);
  oracle::WriteWholeFile(disk + "/own.txt", "own");
  for (const char* name : {"ro.txt", "hard.txt", "dir/inner.txt"})
    fs::permissions(outside + "/" + name, fs::perms::owner_write, fs::perm_options::remove);
  fs::permissions(disk + "/own.txt", fs::perms::owner_write, fs::perm_options::remove);
  fs::create_symlink(outside + "/ro.txt", disk + "/RO.TXT");
  fs::create_symlink(outside + "/rw.txt", disk + "/RW.TXT");
  fs::create_hard_link(outside + "/hard.txt", disk + "/HARD.TXT");
  fs::create_directory_symlink(outside + "/empty", disk + "/EMPTY");
  fs::create_directory_symlink(outside + "/dir", disk + "/ZLINKDIR");
  fs::create_directories(home.File("config/floppykit"));
  oracle::WriteWholeFile(home.File("config/floppykit/machine.ini"),
                         "[drives]\nA = folder " + disk + "\nC = folder " + home.File("C") + "\n");
  const std::string before = oracle::DescribeTree(outside);

  Terminal terminal(kKwipe, Machine());
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 1); }));
  terminal.Press(Key::kEnter);
  terminal.Press(Key::kDown);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 2); }));
  EXPECT_EQ(oracle::DescribeTree(outside), before);
  EXPECT_TRUE(fs::is_empty(disk));

  terminal.Press(Key::kEnd);
  ASSERT_TRUE(terminal.WaitFor([&] { return BarOn(terminal, 3); }));
  terminal.Press(Key::kEnter);
  ExpectGoodbye(terminal);
}

}  // namespace
