/*
 * Runs small programs against the DOS services and checks what they leave behind: bytes in host
 * files, the screen, the exit code and the state of the DOS system. Each test hands a lambda to
 * the fixture, which runs it on its own machine, so the free functions called inside find that
 * machine's drives and printer. The DOS system belongs to the fixture and not to a run, so the
 * current drive, directories and mounted disks carry over from one run to the next within a test.
 * Failures show up as a run-time error number, both as exit code and on the first screen row.
 */
#include "platform/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "platform/console/headless.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/printer.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "tests/oracle/oracle_tools.h"

namespace {

// A PC with C: on a scratch folder, A: without a disk and LPT1 on a file.
class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() {
    machine_.front_end = &front_end_;
    // The services look for the DOS system through the running machine; without this pointer they
    // would answer as if there were no drives or printer.
    machine_.dos = &dos_;
    ::mkdir(folder_.File("c").c_str(), 0777);
    ::mkdir(folder_.File("c/sub").c_str(), 0777);
    dos_.SetDrive('C', dos::MakeFolderDrive(folder_.File("c")));
    dos_.SetDrive('A', dos::MakeEmptyDrive());
    dos_.SetPrinter(dos::MakeFilePrinter(folder_.File("lpt1.prn")));
  }

  pc::RunResult Run(const std::function<void()>& program) {
    return pc::RunProgram(machine_, program);
  }

  // Columns count from 1. On a blank row find_last_not_of gives npos, which wraps to 0 when 1 is
  // added, so the result is an empty string.
  std::string Row(int row) const {
    std::string text;
    for (int column = 1; column <= 80; ++column)
      text += static_cast<char>(machine_.video.At(column, row).character);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  // Runs a program that must end with a run-time error; gives its number from the screen.
  void ExpectRunTimeError(const std::function<void()>& program, int number) {
    // A fresh screen and cursor put the message on row 1 even when a test calls this several times
    // in a loop.
    machine_.video = pc::VideoMemory{};
    machine_.cursor = pc::Cursor{};
    const pc::RunResult result = Run(program);
    EXPECT_EQ(result.exit_code, number);
    char expected[32];
    std::snprintf(expected, sizeof expected, "Runtime error %03d at ", number);
    // The 21 characters are the fixed part, for example "Runtime error 152 at "; the address after
    // it is left open, apart from the closing period.
    EXPECT_EQ(Row(1).substr(0, 21), expected);
    EXPECT_EQ(Row(1).back(), '.');
  }

  // Declared first and so destroyed last: the drives and printers in dos_ are gone before the
  // folder they work in.
  oracle::ScratchFolder folder_;
  pc::Machine machine_;
  pc::HeadlessFrontEnd front_end_;
  dos::System dos_;
};

TEST_F(ServicesTest, PrinterBytesReachTheFileUnchangedAndAppended) {
  oracle::WriteWholeFile(folder_.File("lpt1.prn"), "before|");
  std::string seen_after_first_write;
  const pc::RunResult result = Run([&] {
    OpenPrinter();
    PrintText('\x0e');
    // Read while the program is still running, so a printer that kept its bytes until the end
    // would fail here.
    seen_after_first_write = oracle::ReadWholeFile(folder_.File("lpt1.prn"));
    // A plain C string ends at its first zero byte, so two bytes are sent here; the string_view on
    // the next line carries its length and so gets a zero byte through.
    PrintText("\xcd\x1a\x00", 0);
    PrintText(std::string_view("\x00\xff", 2));
    PrintText(Text<10>("ab"), 4);
    PrintText(std::int32_t{-42}, 5);
    // A width smaller than the text pads nothing and cuts nothing: all six digits are expected,
    // right after "  -42".
    PrintText(std::int32_t{123456}, 2);
    PrintLineEnd();
  });
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(seen_after_first_write, "before|\x0e");
  EXPECT_EQ(oracle::ReadWholeFile(folder_.File("lpt1.prn")),
            std::string("before|\x0e\xcd\x1a", 10) + std::string("\x00\xff", 2) +
                "  ab  -42123456\r\n");
}

TEST_F(ServicesTest, APrinterThatCannotBeOpenedOrWrittenEndsTheProgram) {
  static const struct {
    const char* what;
    std::function<std::unique_ptr<dos::Printer>()> make;
    bool fails_on_open;
    int error;
  } cases[] = {
      {"none", [] { return dos::MakeNoPrinter(); }, true, 152},
      {"missing device", [] { return dos::MakeDevicePrinter("/nonexistent/lp0"); }, true, 152},
      {"file in a missing folder", [] { return dos::MakeFilePrinter("/nonexistent/lpt1.prn"); },
       true, 152},
      {"device that takes no byte", [] { return dos::MakeDevicePrinter("/dev/full"); }, false, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dos_.SetPrinter(c.make());
    // Set once OpenPrinter has returned; a run-time error ends the program before that, so the
    // flag tells which of the two calls failed.
    bool opened = false;
    ExpectRunTimeError(
        [&] {
          OpenPrinter();
          opened = true;
          PrintText("label");
        },
        c.error);
    EXPECT_EQ(opened, !c.fails_on_open);
  }
  // No printer object at all is reported like a printer that is not ready.
  dos_.SetPrinter(nullptr);
  ExpectRunTimeError([] { OpenPrinter(); }, 152);
}

TEST_F(ServicesTest, ChangeDirectorySelectsTheDriveAndEntersThePath) {
  oracle::WriteWholeFile(folder_.File("c/file.txt"), "x");
  EXPECT_EQ(Run([] { ChangeDirectory("c:\\sub"); }).exit_code, 0);
  EXPECT_EQ(dos_.CurrentDirectory('C'), dos::VolumePath{"SUB"});
  // Works from the SUB left by the previous run and climbs back to the root.
  EXPECT_EQ(Run([] { ChangeDirectory(".."); }).exit_code, 0);
  EXPECT_EQ(dos_.CurrentDirectory('C'), dos::VolumePath{});
  EXPECT_EQ(Run([] { ChangeDirectory("A:"); }).exit_code,
            0);  // only the drive: not-ready is not looked at
  EXPECT_EQ(dos_.current_drive(), 'A');
  EXPECT_EQ(Run([] { ChangeDirectory("C:\\"); }).exit_code, 0);
  EXPECT_EQ(dos_.current_drive(), 'C');

  // A drive given in the path is selected before the rest is looked at, so "A:\" leaves A: current
  // although it fails with 152. C:\FILE.TXT exists but is no directory, which gives 3 as a missing
  // path does.
  static const struct {
    const char* path;
    int error;
  } cases[] = {{"Q:\\", 15},
               {"q:", 15},
               {"C:\\NOPE", 3},
               {"C:\\FILE.TXT", 3},
               {"C:\\A/B", 3},
               {"A:\\", 152},
               {"C:\\SUB\\..\\..\\..\\NOPE", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ExpectRunTimeError([&] { ChangeDirectory(c.path); }, c.error);
  }
  // The directory is stored as the last step, after the target proved to be one, so the failed
  // calls left C: at its root.
  EXPECT_EQ(dos_.CurrentDirectory('C'), dos::VolumePath{});
}

TEST_F(ServicesTest, DiskBytesAreMinusOneForMissingAndNotReadyDrives) {
  std::int32_t total = 0, free = 0, current = 0, missing = 0, empty = 0, beyond = 0;
  // Drive numbers count from 1 for A:, with 0 for the current drive: 3 is C:, 17 is Q:, and 27
  // lies past Z:.
  Run([&] {
    total = TotalBytes(3);
    free = FreeBytes(3);
    current = TotalBytes(0);
    missing = FreeBytes(17);
    empty = TotalBytes(1);
    beyond = FreeBytes(27);
  });
  EXPECT_GT(total, 0);
  EXPECT_GE(free, 0);
  // Holds on a huge host disk too, as both figures are capped at the largest 32-bit value.
  EXPECT_LE(free, total);
  EXPECT_EQ(current, total);
  EXPECT_EQ(missing, -1);
  EXPECT_EQ(empty, -1);
  EXPECT_EQ(beyond, -1);
}

// The space is looked up on the disk as it is at that call: another program's write since
// the program let the disk go, and an image put in its place while the program holds it
// (another disk: not ready until let go), are seen at the very next call.
TEST_F(ServicesTest, DiskBytesSeeTheDiskAsItIsAtTheCall) {
  const std::string image = folder_.File("a.img");
  oracle::WriteWholeFile(image, dos::BlankImage(dos::DiskSize::k720K));
  dos_.SetDrive('A', std::make_unique<dos::ImageDrive>(image));
  std::int32_t blank = 0, written = 0, held = 0, swapped = 0, let_go = 0;
  Run([&] { blank = FreeBytes(1); });
  // Lets go of the image that the first run opened, so that mcopy's write counts as made between
  // two uses of the disk.
  ASSERT_EQ(dos_.SyncDrives(), dos::Error::kNone);
  oracle::WriteWholeFile(folder_.File("big.dat"), std::string(20000, 'b'));
  ASSERT_EQ(oracle::RunTool({"mcopy", "-i", image, folder_.File("big.dat"), "::"}).exit_code, 0);
  Run([&] {
    written = FreeBytes(1);
    oracle::WriteWholeFile(image + ".new", dos::BlankImage(dos::DiskSize::k720K));
    held = FreeBytes(1);
    // The rename puts a different file under the same path; writing the .new file beside the image
    // must not have mattered yet.
    ASSERT_EQ(std::rename((image + ".new").c_str(), image.c_str()), 0);
    swapped = FreeBytes(1);
  });
  ASSERT_EQ(dos_.SyncDrives(), dos::Error::kNone);
  Run([&] { let_go = FreeBytes(1); });
  EXPECT_GT(blank, 0);
  // 20000 bytes fill 20 clusters of 1024 bytes, the last one partly: 20480 bytes are gone.
  EXPECT_EQ(written, blank - 20480);
  EXPECT_EQ(held, written);
  EXPECT_EQ(swapped, -1);
  // The replacement is another blank 720K disk, so its free space equals the first figure.
  EXPECT_EQ(let_go, blank);
}

TEST_F(ServicesTest, WriteProtectedTellsADiskThatRefusesWritesAndWritesNothing) {
  const std::string writable = folder_.File("writable.img");
  const std::string tab_set = folder_.File("protected.img");
  for (const std::string& image : {writable, tab_set}) {
    const oracle::ToolResult made = oracle::RunTool({"mkfs.fat", "-C", image, "720"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  ::chmod(tab_set.c_str(), 0444);
  const std::string before = oracle::ReadWholeFile(tab_set);
  dos_.SetDrive('B', std::make_unique<dos::ImageDrive>(writable));
  dos_.SetDrive('D', std::make_unique<dos::ImageDrive>(tab_set));
  static const struct {
    int drive;
    bool write_protected;
  } cases[] = {
      {4, true}, {2, false}, {3, false}, {1, false} /* no disk */, {17, false} /* no drive */};
  for (const auto& c : cases) {
    // Starts as the wrong answer, so a run that ended before the assignment would fail the check.
    bool answer = !c.write_protected;
    Run([&] { answer = WriteProtected(c.drive); });
    EXPECT_EQ(answer, c.write_protected) << "drive " << c.drive;
  }
  EXPECT_EQ(oracle::ReadWholeFile(tab_set), before);
}

TEST_F(ServicesTest, TextFilesAreReadLineByLine) {
  const std::string long_line(300, 'L');
  // The text after \x1a is a separate literal because a hex escape takes in all hex digits that
  // follow, and "after" begins with two.
  oracle::WriteWholeFile(folder_.File("c/sub/dir.lst"),
                         "one\r\ntwo\n\r\n" + long_line + "\r\nlast\r\n\x1a" + "after the end\r\n");
  std::vector<std::string> lines;
  Run([&] {
    ChangeDirectory("\\SUB");
    TextFile file;
    OpenForReading(file, "DIR.LST");
    while (!EndOfFile(file)) lines.push_back(ReadTextLine(file).Str());
    CloseFile(file);
  });
  // The 300-character line is cut to 255, and its other 45 characters are skipped and don't come
  // back as a line. The line end after "last" adds no empty line, since the position then stands
  // at the end of the contents.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", long_line.substr(0, 255), "last"}));

  oracle::WriteWholeFile(folder_.File("c/sub/short.txt"), "no line end");
  lines.clear();
  Run([&] {
    TextFile file;
    OpenForReading(file, "c:\\sub\\short.txt");
    while (!EndOfFile(file)) lines.push_back(ReadTextLine(file).Str());
  });
  EXPECT_EQ(lines, std::vector<std::string>{"no line end"});
}

TEST_F(ServicesTest, OpeningATextFileThatIsNotThereEndsTheProgram) {
  // The names fail at different steps: Q: when the name is resolved, A: when the disk is opened,
  // and SUB when the read meets a directory.
  static const struct {
    const char* name;
    int error;
  } cases[] = {{"MISSING.LST", 2}, {"NOPE\\DIR.LST", 3}, {"Q:DIR.LST", 15},
               {"A:DIR.LST", 152}, {"BAD*.LST", 3},      {"SUB", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRunTimeError(
        [&] {
          TextFile file;
          OpenForReading(file, c.name);
        },
        c.error);
  }
}

TEST_F(ServicesTest, EraseFileIfPresentNeverFails) {
  oracle::WriteWholeFile(folder_.File("c/dir.lst"), "x");
  // The second call finds the file already gone, and the last two find no disk and no drive; the
  // service drops these errors instead of ending the program.
  const pc::RunResult result = Run([] {
    EraseFileIfPresent("DIR.LST");
    EraseFileIfPresent("DIR.LST");
    EraseFileIfPresent("A:DIR.LST");
    EraseFileIfPresent("Q:DIR.LST");
  });
  EXPECT_EQ(result.exit_code, 0);
  struct stat status {};
  EXPECT_NE(::stat(folder_.File("c/dir.lst").c_str(), &status), 0);
}

TEST_F(ServicesTest, TodayDateIsTheMachineClockWithItsDayOfWeek) {
  dos_.SetFixedDate(dos::DosDate{1992, 1, 5, 0});
  TodayDateResult today{};
  Run([&] { today = TodayDate(); });
  EXPECT_EQ(today.year, 1992);
  EXPECT_EQ(today.month, 1);
  EXPECT_EQ(today.day, 5);
  // The weekday is computed from the date. January counts with the year before: 1991 + 497 - 19 +
  // 4 + 0 + 5 = 2478, which 7 divides evenly, giving 0.
  EXPECT_EQ(today.day_of_week, 0);  // a Sunday
}

}  // namespace
