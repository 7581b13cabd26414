/*
 * Sets up a System by its public calls and compares its answers with expected values, several of
 * them in tables. A test builds its own System and gives it just the drives, printer, programs or
 * date it needs; a drive slot left unset stands for a drive the machine lacks. Calls within a test
 * share that System's state, so a current directory, a fixed date or a printer carries over to the
 * calls after it. Where a scratch folder is used it is declared before the System, and so outlives
 * the drives that point into it.
 */
#include "platform/dos/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_box_drive.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/printer.h"
#include "tests/oracle/oracle_tools.h"

namespace dos {
namespace {

TEST(System, ResolveKeepsACurrentDirectoryPerDrive) {
  oracle::ScratchFolder folder;
  ::mkdir(folder.File("a").c_str(), 0777);
  ::mkdir(folder.File("a/letters").c_str(), 0777);
  ::mkdir(folder.File("c").c_str(), 0777);
  ::mkdir(folder.File("c/sys").c_str(), 0777);
  System system;
  system.SetDrive('A', MakeFolderDrive(folder.File("a")));
  system.SetDrive('C', MakeFolderDrive(folder.File("c")));
  ASSERT_EQ(system.ChangeDirectory("A:\\LETTERS"), Error::kNone);
  // C: is entered last: the cases without a drive letter expect C: and SYS, and ChangeDirectory
  // may also select the drive that its path names.
  ASSERT_EQ(system.ChangeDirectory("C:SYS"), Error::kNone);
  // "A:..\..\.." starts in LETTERS: the first ".." reaches the root and the other two stay there,
  // hence the empty path.
  static const struct {
    const char* typed;
    Error error;
    char drive;
    VolumePath path;
  } cases[] = {
      {"X.TXT", Error::kNone, 'C', {"SYS", "X.TXT"}},
      {"a:x.txt", Error::kNone, 'A', {"LETTERS", "X.TXT"}},
      {"A:\\X.TXT", Error::kNone, 'A', {"X.TXT"}},
      {"A:..\\..\\..", Error::kNone, 'A', {}},
      {"\\COMMAND.COM", Error::kNone, 'C', {"COMMAND.COM"}},
      {"", Error::kNone, 'C', {"SYS"}},
      {"B:X", Error::kInvalidDrive, 0, {}},
      {"C:\\TOOLONGNAME.TXT", Error::kPathNotFound, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    ResolvedPath resolved;
    EXPECT_EQ(system.Resolve(c.typed, resolved), c.error);
    // After a failure the drive and path are not compared; the 0 and {} in those rows only fill
    // the table.
    if (c.error != Error::kNone) continue;
    EXPECT_EQ(resolved.drive, c.drive);
    EXPECT_EQ(resolved.path, c.path);
  }
  std::unique_ptr<Volume> volume;
  EXPECT_EQ(system.OpenVolume('B', volume), Error::kInvalidDrive);
  // A refused drive must leave the current one as it was.
  EXPECT_EQ(system.SelectDrive('B'), Error::kInvalidDrive);
  EXPECT_EQ(system.current_drive(), 'C');
}

TEST(System, ChangeDirectoryLooksAtNoMoreThan127Characters) {
  oracle::ScratchFolder folder;
  System system;
  system.SetDrive('C', MakeFolderDrive(folder.path()));
  // The first 127 characters name the root; the bad name after them is never seen.
  std::string typed = "C:";
  // 2 characters of "C:", 41 times 3 and the last 2 make 127.
  for (int i = 0; i < 41; ++i) typed += "\\..";
  typed += "\\.";
  ASSERT_EQ(typed.size(), 127u);
  EXPECT_EQ(system.ChangeDirectory(typed + "\\BAD*NAME"), Error::kNone);
  // Without its final dot the text is 126 characters ending in a backslash, so the 127th is the
  // backslash that is added. The part looked at ends in two backslashes, and that is what fails:
  // BAD*NAME is not reached here either.
  EXPECT_EQ(system.ChangeDirectory(typed.substr(0, 126) + "\\BAD*NAME"), Error::kPathNotFound);
}

// The root of a drive whose folder went after the first call is no directory to enter.
TEST(System, ChangeDirectoryToARootThatIsGoneFails) {
  oracle::ScratchFolder folder;
  System system;
  std::filesystem::create_directory(folder.File("c"));
  system.SetDrive('C', MakeFolderDrive(folder.File("c")));
  ASSERT_EQ(system.ChangeDirectory("C:\\"), Error::kNone);
  // The drive object stays while its folder goes, so a root remembered from the first call would
  // wrongly succeed.
  std::filesystem::remove_all(folder.File("c"));
  EXPECT_EQ(system.ChangeDirectory("C:\\"), Error::kNotReady);
}

TEST(System, TheDayOfWeekFollowsTheDate) {
  static const struct {
    int year, month, day, day_of_week;
  } cases[] = {
      {1980, 1, 1, 2}, {1991, 5, 2, 4}, {1992, 2, 29, 6}, {2000, 3, 1, 3}, {2099, 12, 31, 4}};
  System system;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                 std::to_string(c.day));
    // The day of the week goes in as 0, which no case expects: handing back the stored value would
    // fail every row.
    system.SetFixedDate(DosDate{c.year, c.month, c.day, 0});
    EXPECT_EQ(system.Today().day_of_week, c.day_of_week);
    // The stamp takes its date from the same fixed date; its time is not fixed and so not
    // compared.
    const DosStamp now = system.Now();
    EXPECT_EQ(now.Year(), c.year);
    EXPECT_EQ(now.Month(), c.month);
    EXPECT_EQ(now.Day(), c.day);
  }
}

TEST(System, ProgramsAreFoundByTheirPathInCapitals) {
  System system;
  system.SetProgram("c:\\sys\\attrib.exe", {ProgramSpec::Kind::kAttrib, {}});
  ASSERT_TRUE(system.ProgramAt("C:\\SYS\\ATTRIB.EXE"));
  // Stored in small letters and asked for in mixed case, the path is found only if both sides are
  // turned to capitals.
  EXPECT_EQ(system.ProgramAt("C:\\Sys\\Attrib.Exe")->kind, ProgramSpec::Kind::kAttrib);
  EXPECT_FALSE(system.ProgramAt("C:\\COMMAND.COM"));
}

TEST(System, TheStatusLineShowsTheFloppiesThePrinterAndTheDiskKeys) {
  oracle::ScratchFolder folder;
  System system;
  system.SetDrive('A', std::make_unique<ImageDrive>(folder.File("missing.img")));
  system.SetDrive('B', MakeEmptyDrive());
  system.SetDrive('C', MakeFolderDrive("/somewhere"));
  system.SetPrinter(MakeFilePrinter("/home/user/LPT1.PRN"));
  // The line takes 60 of the default 80 columns, so nothing is shortened. The folder drive C: has
  // no item, and only A: gets a key.
  EXPECT_EQ(system.StatusLine(), "A: empty  B: no disk  LPT1: LPT1.PRN  Shift+F11: disks of A:");
}

// Where the line is too long for the terminal's width, the key hints go first, then the
// printer's item; a drive's facts only when nothing else is left to shorten.
TEST(System, TheStatusLineShortensTheKeysAndThePrinterBeforeAnyFactAboutADrive) {
  oracle::ScratchFolder folder;
  System system;
  // Neither box folder is made here, yet the lines expect an unused disk001.img in both drives.
  system.SetDrive('A', std::make_unique<ImageBoxDrive>(folder.File("A"), DiskSize::k720K));
  system.SetDrive('B', std::make_unique<ImageBoxDrive>(folder.File("B"), DiskSize::k360K));
  // Each text is 27 columns, 56 for both with the gap of two; a printer item of 14 and its gap
  // make 72.
  const std::string a = "A: disk001.img 720K 0% used", b = "B: disk001.img 360K 0% used";
  // Printers by the path they are given: a device's whole path is its item, a file's name.
  const std::string long_device = "/dev/usb/" + std::string(100, 'x') + "/lp0";
  // An accented letter is two bytes in UTF-8 but one column, so a cut that counted bytes would
  // keep too little or split a letter.
  const std::string accented =
      "/home/ann/\u00e9tiquettes_\u00e9t\u00e9_1992_janvier_f\u00e9vrier.prn";
  static const struct {
    const std::string* device;  // null: a file printer
    const char* file;
    // The widths sit around the steps: the full hints need exactly 120, "Shift+F11" before a drive
    // 92, "Alt+A" 84, no hints 72. At 80 a long printer item gets the 22 columns left after 58, of
    // which "LPT1: " takes 6 and the ellipsis 1; at 60 only 2 are left and it goes. Without "used"
    // the drives need 46, and their bare letters 6.
    std::size_t width;
    std::string line;
  } cases[] = {
      {nullptr, "/home/user/LPT1.PRN", 120,
       a + "  " + b + "  LPT1: LPT1.PRN  Shift+F11: disks of A:  Shift+F12: disks of B:"},
      {nullptr, "/home/user/LPT1.PRN", 110,
       "Shift+F11 " + a + "  Shift+F12 " + b + "  LPT1: LPT1.PRN"},
      {nullptr, "/home/user/LPT1.PRN", 90, "Alt+A " + a + "  Alt+B " + b + "  LPT1: LPT1.PRN"},
      {nullptr, "/home/user/LPT1.PRN", 80, a + "  " + b + "  LPT1: LPT1.PRN"},
      // What the printer's item keeps is its end, whole characters counted as columns.
      {&long_device, nullptr, 80, a + "  " + b + "  LPT1: \u2026xxxxxxxxxxx/lp0"},
      {nullptr, accented.c_str(), 80, a + "  " + b + "  LPT1: \u2026ier_f\u00e9vrier.prn"},
      {&long_device, nullptr, 60, a + "  " + b},
      {nullptr, "/home/user/LPT1.PRN", 50, "A: disk001.img 720K 0%  B: disk001.img 360K 0%"},
      {nullptr, "/home/user/LPT1.PRN", 6, "A:  B:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " printer "
                                    << (c.device ? *c.device : std::string(c.file)));
    // The drives stay and only the printer is replaced, so the lines differ by printer and width
    // alone.
    system.SetPrinter(c.device ? MakeDevicePrinter(*c.device) : MakeFilePrinter(c.file));
    EXPECT_EQ(system.StatusLine(c.width), c.line);
  }
}

}  // namespace
}  // namespace dos
