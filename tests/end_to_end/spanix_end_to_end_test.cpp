// SPANIX in a pseudo-terminal, used as a person would: the form typed in, disks changed at
// each request with F11 on a box of images or by replacing an image file, and what lands on
// the disks and the printer checked afterwards with mtools, fsck.fat and the bytes of the
// printer file.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/end_to_end/scratch_home.h"
#include "tests/harness/harness.h"
#include "tests/oracle/full_file_system.h"
#include "tests/oracle/oracle_tools.h"

namespace {

using harness::Key;
using harness::Terminal;

constexpr const char* kSpanix = "spanix/spanix";
const std::string kRequest =
    "Please insert an empty, Formatted Disk into Drive A: - then hit [Enter]";
const std::string kAllCopied = "All specified files have been copied to Drive A: - hit [Enter]";

void Tool(const std::vector<std::string>& argv) {
  const oracle::ToolResult result = oracle::RunTool(argv);
  ASSERT_EQ(result.exit_code, 0) << argv[0] << ": " << result.out << result.err;
}

// Distinct contents for each file, so a mix-up shows.
std::string Contents(char tag, std::size_t size) {
  std::string bytes(size, tag);
  for (std::size_t i = 0; i < size; i += 97) bytes[i] = static_cast<char>('0' + (i / 97) % 10);
  return bytes;
}

// What a disk holds: the names mdir lists in its root, after fsck.fat found it clean.
std::vector<std::string> NamesOn(const std::string& image) {
  const oracle::ToolResult checked = oracle::RunTool({"fsck.fat", "-n", image});
  EXPECT_EQ(checked.exit_code, 0) << image << ": " << checked.out;
  const oracle::ToolResult listed = oracle::RunTool({"mdir", "-b", "-i", image, "::"});
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < listed.out.size()) {
    std::size_t end = listed.out.find('\n', at);
    if (end == std::string::npos) end = listed.out.size();
    const std::string line = listed.out.substr(at, end - at);
    if (line.rfind("::/", 0) == 0) names.push_back(line.substr(3));
    at = end + 1;
  }
  return names;
}

std::string FileOn(const std::string& image, const std::string& name) {
  return oracle::RunTool({"mtype", "-i", image, "::" + name}).out;
}

bool MessageShows(const Terminal& terminal, const std::string& text) {
  return terminal.RowText(22).find(text) != std::string::npos;
}

// The request for a further disk, once the given number of files is on the earlier ones.
bool AsksForADiskAfter(const Terminal& terminal, int files_copied) {
  return MessageShows(terminal, kRequest) &&
         terminal.RowText(19).find("Files copied  :  " + std::to_string(files_copied)) !=
             std::string::npos;
}

using Home = ScratchHome;

// The paths of the files in a folder, in name order.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The default machine: C: the folder SPANIX starts in, A: a box of 720K images, LPT1 a print
// queue.
TEST(SpanixEndToEnd, SpansFiveFilesOverThreeDisksOfTheBoxChangedWithF11) {
  Home home;
  // The folder lists its files by name, so they are copied in this order.
  const std::vector<std::string> names = {"ALPHA.DAT", "BRAVO.DAT", "CHARLIE.DAT", "DELTA.DAT",
                                          "ECHO.DAT"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    oracle::WriteWholeFile(home.File("work/" + names[i]),
                           Contents(static_cast<char>('a' + i), 300000));
  }
  oracle::WriteWholeFile(home.File("work/skip.txt"), "not a .DAT file");
  harness::Options options = home.Machine();
  options.columns = 200;  // the closing line in one row
  Terminal terminal(kSpanix, options);

  ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
  terminal.Type("*.dat\r\r\r\r");
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }));
  EXPECT_NE(terminal.RowText(18).find("Files found = :  5"), std::string::npos);
  terminal.Press(Key::kEnter);
  for (const int copied : {2, 4}) {
    ASSERT_TRUE(terminal.WaitFor([&] { return AsksForADiskAfter(terminal, copied); }))
        << terminal.ScreenText();
    terminal.Press(Key::kF11);
    terminal.Press(Key::kEnter);
  }
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kAllCopied); }))
      << terminal.ScreenText();
  EXPECT_NE(terminal.RowText(13).find(" Copying from C:\\*.DAT  .....  to A:\\*.DAT "),
            std::string::npos);
  EXPECT_NE(terminal.RowText(19).find("Copy No.  3"), std::string::npos);
  EXPECT_NE(terminal.RowText(19).find("Files copied  :  5"), std::string::npos);
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_TRUE(terminal.LineModeRestored());
  // Each disk written is told, with how to take the copies off again.
  for (const char* told :
       {"spanix: A: disk001.img written: 2 files, 0 folders; Shift+F11, U takes them off",
        "spanix: A: disk002.img written: 2 files, 0 folders; Shift+F11, U takes them off",
        "spanix: A: disk003.img written: 1 file, 0 folders; Shift+F11, U takes them off"})
    EXPECT_NE(terminal.ScreenText().find(told), std::string::npos) << terminal.ScreenText();

  const std::string box = home.File("data/floppykit/A/");
  const std::vector<std::vector<std::string>> disks = {{"ALPHA.DAT", "BRAVO.DAT"},
                                                       {"CHARLIE.DAT", "DELTA.DAT"},
                                                       {"ECHO.DAT"}};
  std::size_t file = 0;
  for (std::size_t disk = 0; disk < disks.size(); ++disk) {
    const std::string image = box + "disk00" + std::to_string(disk + 1) + ".img";
    SCOPED_TRACE(image);
    EXPECT_EQ(NamesOn(image), disks[disk]);
    for (const std::string& name : disks[disk]) {
      EXPECT_TRUE(FileOn(image, name) == Contents(static_cast<char>('a' + file), 300000)) << name;
      ++file;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(box + "disk004.img"));

  // The run is one job in the default machine's print queue, its paper beside it. One label
  // per disk, each with its own names, in 720K layout; the date is today's.
  const std::vector<std::string> queued = FilesIn(home.File("data/floppykit/printed"));
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_TRUE(queued[0].ends_with("_spanix.pdf")) << queued[0];
  EXPECT_NE(terminal.ScreenText().find("spanix: the labels went to " + queued[0] + "\n"),
            std::string::npos)
      << terminal.ScreenText();
  const std::string printed = oracle::ReadWholeFile(queued[1]);
  ASSERT_GT(printed.size(), 15u);
  const std::string date = printed.substr(7, 8);
  std::string expected = "\x1B\x25\x34\x3E";
  for (std::size_t disk = 0; disk < disks.size(); ++disk) {
    const std::string header =
        date + "  \\*.DAT" + (disk == 0 ? "  " : "   ") + "Disk No. " + std::to_string(disk + 1);
    const std::string around = disk == 0 ? "" : std::string("\x1B\x49\x00", 3);
    expected += around + "\x1B\x49\x0A" + header + "\r\n" + std::string(header.size(), '\xCD') +
                "\r\n" + around + (disk == 0 ? "" : "\x1B\x49\x0A") + "\x1B\x0F";
    for (const std::string& name : disks[disk])
      expected += name + std::string(15 - name.size(), ' ');
    if (disk + 1 < disks.size()) {
      for (int line = 0; line < 7; ++line) expected += "\r\r\n";
    }
  }
  expected += "\r\r\n" + std::string("\x1B\x49\x00", 3) + "\x1B\x25\x34\x3C" + "\r\r\n";
  EXPECT_EQ(printed, expected);
}

// A machine file with one image file as A:, a blank disk of `kib` there, the printer file
// labels.prn and a fixed date; gives the image's path.
std::string OneImageMachine(const Home& home, const std::string& kib) {
  std::string image = home.File("a.img");
  Tool({"mkfs.fat", "-C", image, kib});
  oracle::WriteWholeFile(home.File("machine.ini"),
                         "[drives]\n"
                         "C = folder work\n"
                         "A = image a.img\n"
                         "[printer]\n"
                         "LPT1 = file labels.prn\n"
                         "[clock]\n"
                         "date = 1992-01-05\n");
  return image;
}

// A machine file with one image file as A:, a fixed date and a printer file: the second disk
// is put in by replacing the image file while SPANIX waits for it.
TEST(SpanixEndToEnd, TakesAReplacedImageFileAsTheNextDiskAndPrintsItsLabel) {
  Home home;
  std::filesystem::create_directory(home.File("work/docs"));
  oracle::WriteWholeFile(home.File("work/docs/a.txt"), Contents('a', 200000));
  oracle::WriteWholeFile(home.File("work/docs/b.txt"), Contents('b', 200000));
  oracle::WriteWholeFile(home.File("work/docs/c.doc"), "not copied");
  const std::string image = OneImageMachine(home, "360");
  Terminal terminal(kSpanix, home.Machine(true));

  ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
  terminal.Type("*.txt\rdocs\rc");
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return AsksForADiskAfter(terminal, 1); }))
      << terminal.ScreenText();
  const std::string first_disk = home.File("first.img");
  std::filesystem::rename(image, first_disk);
  Tool({"mkfs.fat", "-C", image, "360"});
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kAllCopied); }))
      << terminal.ScreenText();
  EXPECT_NE(terminal.RowText(13).find(" Copying from C:\\DOCS\\*.TXT  .....  to A:\\DOCS\\*.TXT "),
            std::string::npos);
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);

  EXPECT_EQ(NamesOn(first_disk), std::vector<std::string>{"A.TXT"});
  EXPECT_TRUE(FileOn(first_disk, "A.TXT") == Contents('a', 200000));
  EXPECT_EQ(NamesOn(image), std::vector<std::string>{"B.TXT"});
  EXPECT_TRUE(FileOn(image, "B.TXT") == Contents('b', 200000));

  const std::string header1 = " 5/ 1/92  \\DOCS\\*.TXT  Disk No. 1";
  const std::string header2 = " 5/ 1/92  \\DOCS\\*.TXT   Disk No. 2";
  std::string expected = "\x1B\x25\x34\x3E";
  expected += "\x1B\x49\x02" + header1 + "\r\n" + std::string(33, '\xCD') + "\r\n" + "\x1B\x49\x12";
  expected += "A.TXT" + std::string(11, ' ');
  for (int line = 0; line < 7; ++line) expected += "\r\r\n";
  expected += "\x1B\x49\x02" + header2 + "\r\n" + std::string(34, '\xCD') + "\r\n" + "\x1B\x49\x12";
  expected += "B.TXT" + std::string(11, ' ');
  expected += "\r\r\n" + std::string("\x1B\x49\x00", 3) + "\x1B\x25\x34\x3C" + "\r\r\n";
  EXPECT_EQ(oracle::ReadWholeFile(home.File("labels.prn")), expected);
  EXPECT_NE(terminal.ScreenText().find("spanix: the labels went to " + home.File("labels.prn") +
                                       "\n"),
            std::string::npos)
      << terminal.ScreenText();
}

// Host names in UTF-8 reach the disk and the label in code page 437: kept where the code page
// has their characters, in an alias where it has not.
TEST(SpanixEndToEnd, CopiesNamesOutsideAsciiUnderTheirCodePageNames) {
  Home home;
  oracle::WriteWholeFile(home.File("work/caf\u00E9.txt"), "coffee");
  oracle::WriteWholeFile(home.File("work/\u65E5\u672C.txt"), "japan");
  const std::string image = OneImageMachine(home, "720");  // a 720K label lists the names
  Terminal terminal(kSpanix, home.Machine(true));
  ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
  terminal.Type("*.txt\r\r\r\r");
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kAllCopied); }))
      << terminal.ScreenText();
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);

  // mtools reads the names in code page 437 and shows them in UTF-8.
  EXPECT_EQ(NamesOn(image), (std::vector<std::string>{"CAF\u00C9.TXT", "__~1.TXT"}));
  EXPECT_EQ(FileOn(image, "caf\u00E9.txt"), "coffee");
  EXPECT_EQ(FileOn(image, "__~1.TXT"), "japan");
  const std::string label = oracle::ReadWholeFile(home.File("labels.prn"));
  EXPECT_NE(label.find("CAF\x90.TXT" + std::string(7, ' ') + "__~1.TXT"), std::string::npos)
      << testing::PrintToString(label);
}

// The text pdftotext reads in a PDF, each run of blanks as one, "" while there is none; waits
// up to the guard for the file to appear, as the paper is drawn after the program has gone
// when a signal ended it.
std::string PdfWords(const std::string& pdf) {
  for (int waited_ms = 0; !std::filesystem::exists(pdf) && waited_ms < harness::kGuard_ms;
       waited_ms += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string words;
  for (const char character : oracle::RunTool({"pdftotext", "-layout", pdf, "-"}).out)
    if (character != ' ' || (!words.empty() && words.back() != ' ' && words.back() != '\n'))
      words += character;
  return words;
}

std::string Rule(int length) {
  std::string rule;
  for (int i = 0; i < length; ++i) rule += "\u2550";
  return rule;
}

// Copies the three .DAT files of the folder onto 720K disks of the box, two to a disk.
struct PdfPrinterRun {
  Home home;
  std::unique_ptr<Terminal> terminal;

  PdfPrinterRun() {
    for (const char* name : {"ALPHA.DAT", "BRAVO.DAT", "CHARLIE.DAT"})
      oracle::WriteWholeFile(home.File(std::string("work/") + name), Contents(name[0], 300000));
    oracle::WriteWholeFile(home.File("machine.ini"),
                           "[drives]\n"
                           "C = folder work\n"
                           "A = images box 720K\n"
                           "[printer]\n"
                           "LPT1 = pdf labels.pdf\n"
                           "[clock]\n"
                           "date = 1992-01-05\n");
    terminal = std::make_unique<Terminal>(kSpanix, home.Machine(true));
  }

  // Types the form and answers the first request for a disk; true once the second is asked for.
  bool CopyOntoTheFirstDisk() {
    if (!terminal->WaitForText("Filespec to copy    :")) return false;
    terminal->Type("*.dat\r\r\r\r");
    if (!terminal->WaitFor([&] { return MessageShows(*terminal, kRequest); })) return false;
    terminal->Press(Key::kEnter);
    return terminal->WaitFor([&] { return AsksForADiskAfter(*terminal, 2); });
  }
};

TEST(SpanixEndToEnd, APdfPrinterLeavesOneLabelPerDiskInThePdf) {
  PdfPrinterRun run;
  ASSERT_TRUE(run.CopyOntoTheFirstDisk()) << run.terminal->ScreenText();
  EXPECT_NE(run.terminal->RowText(26).find("LPT1: labels.pdf"), std::string::npos)
      << run.terminal->RowText(26);
  run.terminal->Press(Key::kF11);
  run.terminal->Press(Key::kEnter);
  ASSERT_TRUE(run.terminal->WaitFor([&] { return MessageShows(*run.terminal, kAllCopied); }));
  run.terminal->Press(Key::kEnter);
  ASSERT_EQ(run.terminal->WaitForExit(), 0);

  // Drawn before the program ended: there already. The ">" and "<" are the last bytes of
  // the codes SPANIX sends at start-up and at the end, which the printer prints.
  ASSERT_TRUE(std::filesystem::exists(run.home.File("labels.pdf")));
  const std::string words = PdfWords(run.home.File("labels.pdf"));
  EXPECT_NE(words.find("> 5/ 1/92 \\*.DAT Disk No. 1\n" + Rule(28) + "\nALPHA.DAT BRAVO.DAT\n"),
            std::string::npos)
      << words;
  EXPECT_NE(words.find("5/ 1/92 \\*.DAT Disk No. 2\n" + Rule(29) + "\nCHARLIE.DAT\n<"),
            std::string::npos)
      << words;
}

// A hang-up ends SPANIX at once; what it had printed is drawn all the same.
TEST(SpanixEndToEnd, APdfPrinterKeepsWhatWasPrintedWhenASignalEndsTheProgram) {
  PdfPrinterRun run;
  ASSERT_TRUE(run.CopyOntoTheFirstDisk()) << run.terminal->ScreenText();
  run.terminal->Signal(SIGHUP);
  EXPECT_EQ(run.terminal->WaitForExit(), 128 + SIGHUP);
  const std::string words = PdfWords(run.home.File("labels.pdf"));
  EXPECT_NE(words.find("Disk No. 1\n" + Rule(28) + "\nALPHA.DAT BRAVO.DAT\n"), std::string::npos)
      << words;
  EXPECT_EQ(words.find("Disk No. 2"), std::string::npos) << words;
}

// The status line takes the terminal's width: the disk changer's keys where there is room for
// them, and every fact about both drives on 80 columns too.
TEST(SpanixEndToEnd, TheStatusLineKeepsEveryDrivesFactsOnA110And80ColumnTerminal) {
  Home home;
  harness::Options options = home.Machine();
  options.columns = 110;
  options.rows = 30;
  Terminal terminal(kSpanix, options);
  const std::string a = "A: disk001.img 720K 0% used", b = "B: disk001.img 360K 0% used";
  ASSERT_TRUE(terminal.WaitFor([&] {
    return terminal.RowText(26).starts_with("Shift+F11 " + a + "  Shift+F12 " + b + "  LPT1: ");
  })) << terminal.RowText(26);
  terminal.Resize(80, 26);
  EXPECT_TRUE(terminal.WaitFor([&] { return terminal.RowText(26).starts_with(a + "  " + b); }))
      << terminal.RowText(26);
  terminal.Press(Key::kCtrlC);
  EXPECT_EQ(terminal.WaitForExit(), 255);
}

// The default machine's box holds an older empty disk and, in the drive, a full one: at the
// disk prompt the disk changer puts the older one back, and SPANIX takes it.
TEST(SpanixEndToEnd, AtTheDiskPromptTheDiskChangerPutsAnOlderDiskBackAndSpanixCopiesOntoIt) {
  Home home;
  oracle::WriteWholeFile(home.File("work/notes.txt"), Contents('n', 20000));
  const std::string box = home.File("data/floppykit/A/");
  std::filesystem::create_directories(box);
  Tool({"mformat", "-C", "-f", "720", "-v", "SPARE", "-i", box + "disk001.img", "::"});
  Tool({"mformat", "-C", "-f", "720", "-i", box + "disk002.img", "::"});
  Tool({"mcopy", "-i", box + "disk002.img", home.File("work/notes.txt"), "::FULL.TXT"});
  Terminal terminal(kSpanix, home.Machine());
  ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
  EXPECT_NE(terminal.RowText(26).find("A: disk002.img 720K 2% used"), std::string::npos)
      << terminal.RowText(26);
  terminal.Type("*.txt\r\r\r\r");
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor(
      [&] { return MessageShows(terminal, "The disk in Drive A: is NOT empty"); }));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }));
  const std::string form_row = terminal.RowText(5);

  terminal.Press(Key::kShiftF11);
  ASSERT_TRUE(terminal.WaitFor([&] {
    return terminal.RowText(3).find(" Disks of drive A: ") != std::string::npos;
  })) << terminal.ScreenText();
  EXPECT_NE(terminal.RowText(5).find("1  disk001.img  SPARE"), std::string::npos)
      << terminal.RowText(5);
  EXPECT_NE(terminal.RowText(6).find("A:   2  disk002.img"), std::string::npos)
      << terminal.RowText(6);
  EXPECT_EQ(terminal.Cell(20, 6).background, 3) << "the bar on the disk in the drive";
  EXPECT_EQ(terminal.Cell(20, 5).background, 1);
  EXPECT_EQ(terminal.Cell(3, 3).character, "╔");
  terminal.Press(Key::kUp);
  ASSERT_TRUE(terminal.WaitFor([&] { return terminal.Cell(20, 5).background == 3; }));
  terminal.Press(Key::kDown);
  ASSERT_TRUE(terminal.WaitFor([&] { return terminal.Cell(20, 6).background == 3; }));
  // A click on the older disk puts it in.
  terminal.Type(harness::MouseBytes(harness::MouseAction::kLeftPress, 20, 5) +
                harness::MouseBytes(harness::MouseAction::kLeftRelease, 20, 5));
  // The panel is gone, SPANIX's screen is back as it was, and the status line has the change.
  ASSERT_TRUE(terminal.WaitFor([&] {
    return terminal.RowText(3).find("Disks of drive") == std::string::npos &&
           terminal.RowText(5) == form_row &&
           terminal.RowText(26).find("A: disk001.img") != std::string::npos;
  })) << terminal.ScreenText();
  EXPECT_TRUE(MessageShows(terminal, kRequest));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kAllCopied); }))
      << terminal.ScreenText();
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 0);
  EXPECT_EQ(NamesOn(box + "disk001.img"), std::vector<std::string>{"NOTES.TXT"});
  EXPECT_EQ(NamesOn(box + "disk002.img"), std::vector<std::string>{"FULL.TXT"});
  EXPECT_FALSE(std::filesystem::exists(box + "disk003.img"));
}

// Ctrl-C at the request for the second disk, and a run-time error in the search (a folder where
// DIR.LST should be written cannot be read back): either way what was printed is drawn.
TEST(SpanixEndToEnd, APdfPrinterKeepsWhatWasPrintedWhenCtrlCOrARunTimeErrorEndsTheProgram) {
  {
    PdfPrinterRun run;
    ASSERT_TRUE(run.CopyOntoTheFirstDisk()) << run.terminal->ScreenText();
    run.terminal->Press(Key::kCtrlC);
    EXPECT_EQ(run.terminal->WaitForExit(), 255);
    const std::string words = PdfWords(run.home.File("labels.pdf"));
    EXPECT_NE(words.find("> 5/ 1/92 \\*.DAT Disk No. 1\n" + Rule(28) + "\nALPHA.DAT BRAVO.DAT\n"),
              std::string::npos)
        << words;
    EXPECT_EQ(words.find("Disk No. 2"), std::string::npos) << words;
  }
  {
    PdfPrinterRun run;
    std::filesystem::create_directory(run.home.File("work/DIR.LST"));
    ASSERT_TRUE(run.terminal->WaitForText("Filespec to copy    :"));
    run.terminal->Type("*.dat\r\r\r\r");
    EXPECT_EQ(run.terminal->WaitForExit(), 5);
    EXPECT_NE(run.terminal->ScreenText().find("Runtime error 005 at "), std::string::npos)
        << run.terminal->ScreenText();
    // Only the start-up code was sent; its last byte prints.
    EXPECT_EQ(PdfWords(run.home.File("labels.pdf")), ">\n\f");
  }
}

// Two runs on the default machine, one after the other: each is a job of its own in the print
// queue, and each job's PDF holds its own label and no other.
TEST(SpanixEndToEnd, TwoRunsOnTheDefaultMachineGiveTwoJobsEachWithOnlyItsLabels) {
  Home home;
  oracle::WriteWholeFile(home.File("work/alpha.dat"), Contents('a', 1000));
  oracle::WriteWholeFile(home.File("work/notes.txt"), Contents('n', 1000));
  std::string went_to[2];
  for (int run = 0; run < 2; ++run) {
    harness::Options options = home.Machine();
    options.columns = 200;  // the closing line in one row
    Terminal terminal(kSpanix, options);
    ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
    terminal.Type(run == 0 ? "*.dat\r\r\r\r" : "*.txt\r\r\r\r");
    ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }));
    if (run == 1) terminal.Press(Key::kF11);  // the first run's disk is not empty
    terminal.Press(Key::kEnter);
    ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kAllCopied); }))
        << terminal.ScreenText();
    terminal.Press(Key::kEnter);
    ASSERT_EQ(terminal.WaitForExit(), 0);
    const std::string screen = terminal.ScreenText();
    const std::string said = "spanix: the labels went to ";
    const std::size_t at = screen.find(said);
    ASSERT_NE(at, std::string::npos) << screen;
    went_to[run] = screen.substr(at + said.size(), screen.find('\n', at) - at - said.size());
  }
  EXPECT_NE(went_to[0], went_to[1]);
  EXPECT_EQ(FilesIn(home.File("data/floppykit/printed")).size(), 4u);
  const std::string specs[] = {"\\*.DAT", "\\*.TXT"};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(went_to[run]);
    EXPECT_TRUE(went_to[run].starts_with(home.File("data/floppykit/printed/")));
    EXPECT_TRUE(went_to[run].ends_with(".pdf"));
    const std::string words = PdfWords(went_to[run]);
    EXPECT_NE(words.find(specs[run] + " Disk No. 1\n"), std::string::npos) << words;
    EXPECT_EQ(words.find(specs[1 - run]), std::string::npos) << words;
    EXPECT_EQ(words.find("Disk No. 2"), std::string::npos) << words;
  }
}

// Paper that cannot be written (the file system is full) is the printer's write fault: the
// run ends with its number, the line under the screen says why, and no line says the labels
// went anywhere.
TEST(SpanixEndToEnd, APdfPrinterOnAFullFileSystemIsAWriteFaultAndSaysWhy) {
  oracle::FullFileSystem full;
  if (!full.why_not().empty()) GTEST_SKIP() << full.why_not();
  Home home;
  oracle::WriteWholeFile(home.File("work/alpha.dat"), Contents('a', 1000));
  oracle::WriteWholeFile(home.File("machine.ini"),
                         "[drives]\nC = folder work\nA = images box 720K\n"
                         "[printer]\nLPT1 = pdf " +
                             full.File("labels.pdf") + "\n");
  full.Fill();
  harness::Options options = home.Machine(true);
  options.columns = 200;
  Terminal terminal(kSpanix, options);
  ASSERT_TRUE(terminal.WaitForText("Filespec to copy    :"));
  terminal.Type("*.dat\r\r\r\r");
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kRequest); }));
  terminal.Press(Key::kEnter);
  ASSERT_TRUE(terminal.WaitFor([&] { return MessageShows(terminal, kAllCopied); }));
  terminal.Press(Key::kEnter);
  EXPECT_EQ(terminal.WaitForExit(), 160);
  const std::string screen = terminal.ScreenText();
  EXPECT_NE(screen.find("spanix: LPT1 (pdf " + full.File("labels.pdf") +
                        "): cannot write: No space left on device\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("labels went to"), std::string::npos) << screen;
  EXPECT_FALSE(std::filesystem::exists(full.File("labels.pdf")));
  EXPECT_EQ(FilesIn(full.File("")).size(), 1u) << "only the filler";
}

}  // namespace
