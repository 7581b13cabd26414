/*
 * Runs the whole program on a simulated PC and checks what it leaves behind: the screen cell by
 * cell, the exit code, the calls to the two child programs and the contents of the floppy images.
 * A test prepares the drives, queues keys or mouse events, runs KWIPE and compares the screen with
 * the rows that MainScreen builds. When the queued input runs out, the run stops with
 * input_exhausted set, which the tests read as the program waiting in its menu. The images are
 * made and inspected with mtools and fsck.fat, so the host must have these tools.
 */
#include "kwipe/kwipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/programs/child_machine_test_support.h"
#include "tests/oracle/recording_child.h"

namespace {

// The lengths of these texts matter, because MainScreen pads them by hand to 80 columns: 72
// characters here, with 3 blanks and a frame character on either side.
const std::string kTitle =
    " KWIPE - REMOVE FILES / DIRECTORIES and MS DOS BACKUP from Floppy Disks ";
// 45 characters: with 16 blanks before, 15 after and two frame characters at either end they fill
// the 80 columns.
const std::string kWarningTitle = " WARNING . . WARNING . . WARNING . . WARNING ";
// 76 characters, the full inside width of the warning box, so MainScreen adds no padding; the
// second line is just as long.
const std::string kWarning1 =
    "  ALL FILES AND DIRECTORIES WILL BE ERASED FROM THE DISK IN SELECTED DRIVE  ";
const std::string kWarning2 =
    "  THIS PROGRAM WILL ALSO ERASE ANY MS DOS BACKUP FILES ON THE DISK SELECTED ";
// 69 characters, which puts the cursor in column 70 when no line end follows.
const std::string kGoodbye =
    "Thank you for using KWIPE - Returning you to MS DOS System level.....";

std::string Repeat(int count, char character) {
  return std::string(static_cast<std::size_t>(count), character);
}
// Double lines of the PC character set, across and down. In the literals below, C9, BB, C8 and BC
// are the corners, and CC and B9 join a dividing line to the sides.
const char kH = '\xCD', kV = '\xBA';

// The text of every row of one pass of the main screen, with the bar on topic `bar`.
std::vector<std::string> MainScreen(int bar) {
  // Each text starts with a blank for the cell that holds the menu's pointer; substr(1) cuts it
  // off below, and the pointer or a blank is put in instead.
  const std::string topics[] = {" Delete all Files/Directories on A: ",
                                " Delete all Files/Directories on B: ",
                                " Quit to MS DOS operating system    "};
  std::vector<std::string> menu(8);  // rows 7 to 14, columns 18 to 61
  menu[0] = '\xC9' + Repeat(42, kH) + '\xBB';
  menu[1] = kV + Repeat(10, ' ') + "  M A I N   M E N U  " + Repeat(11, ' ') + kV;
  menu[2] = menu[6] = kV + Repeat(42, ' ') + kV;
  for (int t = 0; t < 3; ++t)
    menu[3 + static_cast<std::size_t>(t)] = kV + Repeat(3, ' ') + (t + 1 == bar ? '\x10' : ' ') +
                                            topics[t].substr(1) + Repeat(3, ' ') + kV;
  menu[7] = '\xC8' + Repeat(42, kH) + '\xBC';

  // rows[n] is screen row n + 1. What is not filled in below stays blank, such as row 25 in
  // rows[24].
  std::vector<std::string> rows(25, Repeat(80, ' '));
  rows[0] = '\xC9' + Repeat(78, kH) + '\xBB';
  rows[1] = kV + Repeat(3, ' ') + kTitle + Repeat(3, ' ') + kV;
  rows[2] = '\xCC' + Repeat(78, kH) + '\xB9';
  // The sides go in first; the menu and the warning box then overwrite their own parts, so this
  // order must stay.
  for (int row = 4; row <= 23; ++row)
    rows[static_cast<std::size_t>(row - 1)] = kV + Repeat(78, ' ') + kV;
  // Position 17 counts from 0 and is screen column 18; 44 characters from there reach column 61.
  for (int row = 7; row <= 14; ++row)
    rows[static_cast<std::size_t>(row - 1)].replace(17, 44,
                                                    menu[static_cast<std::size_t>(row - 7)]);
  // The brackets make the inner part a string first. Without them kV + '\xC9' would add two
  // characters as integers.
  rows[17] = kV + ('\xC9' + Repeat(76, kH) + '\xBB') + kV;
  rows[18] = kV + (kV + Repeat(16, ' ') + kWarningTitle + Repeat(15, ' ') + kV) + kV;
  rows[19] = kV + ('\xCC' + Repeat(76, kH) + '\xB9') + kV;
  rows[20] = kV + (kV + kWarning1 + kV) + kV;
  rows[21] = kV + (kV + kWarning2 + kV) + kV;
  rows[22] = kV + ('\xC8' + Repeat(76, kH) + '\xBC') + kV;
  rows[23] = '\xC8' + Repeat(78, kH) + '\xBC';
  return rows;
}

// The simulated PC of one test: ChildMachine supplies the machine, its front end, the DOS system
// and a scratch folder, and this adds the input files and the helpers that put disks in the
// drives.
struct KwipeTest : ::testing::Test, programs_test::ChildMachine {
  KwipeTest() {
    // C:\SUB lets a test start away from the root of C: and see the program go back there.
    std::filesystem::create_directories(Folder('C') + "/SUB");
    // The file that "@data" stands for in the tool calls given to MakeImage.
    oracle::WriteWholeFile(scratch.File("data.txt"), "Some letters\r\n");
  }
  // A new machine for the next case of a table, on the same DOS.
  void Reset() {
    machine = pc::Machine{};
    front_end = pc::HeadlessFrontEnd{};
    // The new machine has lost its links, so both pointers are set again before the next run.
    // Drives and programs belong to the DOS system and carry over from the case before.
    machine.front_end = &front_end;
    machine.dos = &system;
  }

  pc::RunResult RunKwipe() { return pc::RunProgram(machine, Kwipe); }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= 25; ++row) rows.push_back(machine.video.RowText(row));
    return rows;
  }

  // An image made by mtools, put in a drive.
  std::string MakeImage(char drive, const std::vector<std::vector<std::string>>& tool_calls) {
    std::string image = scratch.File(std::string(1, drive) + ".img");
    // An image left by an earlier case of the same test is dropped, so its files cannot carry
    // over.
    std::filesystem::remove(image);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(oracle::RunTool({"mformat", "-C", "-f", "720", "-i", image, "::"}).exit_code, 0);
    // The call is copied because it is changed: mcopy @data ::KEEP.TXT becomes mcopy -i, the
    // image, the path of data.txt and ::KEEP.TXT.
    for (std::vector<std::string> call : tool_calls) {
      call.insert(call.begin() + 1, {"-i", image});
      for (std::string& argument : call)
        if (argument == "@data") argument = scratch.File("data.txt");
      const oracle::ToolResult result = oracle::RunTool(call);
      EXPECT_EQ(result.exit_code, 0) << call[0] << " " << call.back() << ": " << result.err;
    }
    system.SetDrive(drive, std::make_unique<dos::ImageDrive>(image));
    return image;
  }

  // The names on an image, all of them, hidden and nested ones included.
  std::string AllNames(const std::string& image) {
    // One path a line, such as ::/KEEP.TXT. A disk with nothing on it but a volume label gives an
    // empty string.
    return oracle::RunTool({"mdir", "-i", image, "-a", "-b", "-/", "::"}).out;
  }

  // Host programs in place of ATTRIB and killdir that only write down how they were called.
  void RecordChildren(const oracle::ChildRecorder& recorder) {
    // They replace the programs in C:\SYS, so a test that uses them proves the calls and their
    // order, not that the disk is emptied.
    for (const char* name : {"ATTRIB", "KILLDIR"})
      system.SetProgram(std::string("C:\\SYS\\") + name + ".EXE",
                        {dos::ProgramSpec::Kind::kHost, recorder.Program(name)});
  }
};

// No input is queued, so the run stops at the first wait for a key and leaves a single pass on the
// screen.
TEST_F(KwipeTest, OnePassShowsFrameWarningAndMenuCellByCell) {
  // The console starts in the colours under the cursor: the first main frame is drawn in them.
  machine.video.At(1, 1).attribute = 0x1E;
  const pc::RunResult result = RunKwipe();
  EXPECT_TRUE(result.input_exhausted) << "waiting in the menu";
  EXPECT_EQ(Rows(), MainScreen(1));

  // An attribute holds the background in its high half and the foreground in its low half, so 0x1E
  // is colour 14 on colour 1. Many cells sit at edges: the bar in row 10 runs from column 22, the
  // pointer, to column 57, and column 58 is the first cell beyond it.
  static const struct {
    int column, row;
    std::uint8_t attribute;
  } colours[] = {
      {1, 1, 0x1E},   {80, 24, 0x1E}, {1, 12, 0x1E},  {2, 4, 0x1E},   {17, 10, 0x1E},
      {62, 16, 0x1E}, {2, 2, 0x70},   {79, 2, 0x70},  {5, 2, 0x70},   {2, 18, 0x0F},
      {79, 23, 0x0F}, {2, 21, 0x0F},  {3, 19, 0x70},  {78, 19, 0x70}, {3, 21, 0x70},
      {78, 22, 0x70}, {18, 7, 0x7A},  {61, 14, 0x7A}, {29, 8, 0x77},  {19, 9, 0x70},
      {22, 10, 0x0A}, {23, 10, 0x07}, {57, 10, 0x07}, {58, 10, 0x70}, {22, 11, 0x70},
      {30, 12, 0x70}, {1, 25, 0x07},
  };
  for (const auto& c : colours)
    EXPECT_EQ(machine.video.At(c.column, c.row).attribute, c.attribute)
        << "(" << c.column << "," << c.row << ")";
  EXPECT_EQ(machine.foreground, 15) << "the menu leaves the console's colours alone";
  EXPECT_EQ(machine.background, 0);
}

// The second run gets a fresh screen and cursor, because the program takes its first colours from
// the cell under the cursor and a leftover screen could change them.
TEST_F(KwipeTest, TheScreenIsTheSameOnAMonochromeDisplay) {
  RunKwipe();
  const pc::VideoMemory colour = machine.video;
  machine.video = pc::VideoMemory{};
  machine.cursor = pc::Cursor{};
  front_end.set_monochrome(true);
  RunKwipe();
  EXPECT_TRUE(machine.video == colour);
}

// Four ways to the quit topic, the third and last. The file put on the floppy must still be there
// afterwards.
TEST_F(KwipeTest, QuittingLeavesTheClosingLineWithoutALineEndAndTheDiskAlone) {
  using Kind = pc::MouseEvent::Kind;
  static const struct {
    const char* what;
    std::vector<std::uint8_t> scans;  // extended keys first
    const char* keys;                 // then these
    std::vector<pc::MouseEvent> mouse;
  } cases[] = {
      {"Down, Down, Enter", {pc::scan::kDown, pc::scan::kDown}, "\r", {}},
      {"End, Enter", {pc::scan::kEnd}, "\r", {}},
      {"Esc, Enter", {}, "\x1b\r", {}},
      {"the pointer onto the quit topic and a click on it",
       {},
       "",
       {{Kind::Move, 40, 13}, {Kind::Move, 40, 12}, {Kind::LeftPress, 40, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const std::string image = MakeImage('A', {{"mcopy", "@data", "::KEEP.TXT"}});
    front_end.set_mouse_present(!c.mouse.empty());
    for (const std::uint8_t scan : c.scans) front_end.PressExtended(scan);
    front_end.Type(c.keys);
    // The first move lands on row 13, below the topics, and leaves the bar alone; the second, to
    // row 12, takes the bar to the quit topic, which the click then picks.
    for (const pc::MouseEvent& event : c.mouse) front_end.Mouse(event);
    const pc::RunResult result = RunKwipe();
    EXPECT_FALSE(result.input_exhausted);
    EXPECT_EQ(result.exit_code, 0);
    // The menu and the warning must be gone: the closing line in row 1 is the only text left.
    std::vector<std::string> expected(25, Repeat(80, ' '));
    expected[0] = kGoodbye + Repeat(80 - static_cast<int>(kGoodbye.size()), ' ');
    EXPECT_EQ(Rows(), expected);
    EXPECT_EQ(machine.cursor.column, static_cast<int>(kGoodbye.size()) + 1);
    EXPECT_EQ(machine.cursor.row, 1);
    EXPECT_EQ(AllNames(image), "::/KEEP.TXT\n");
  }
}

// The disk holds what a plain delete would leave behind: read-only, hidden and system files,
// directories three deep with locked files in them, and a read-only directory.
TEST_F(KwipeTest, AWipeEmptiesTheDiskButForItsLabelAndTheMenuComesBackOnTopicOne) {
  const std::string image =
      MakeImage('A', {{"mcopy", "@data", "::READONLY.TXT"},
                      {"mcopy", "@data", "::HIDDEN.SYS"},
                      {"mcopy", "@data", "::SYSTEM.DAT"},
                      {"mcopy", "@data", "::BACKUP.001"},
                      {"mcopy", "@data", "::CONTROL.001"},
                      {"mattrib", "+r", "::READONLY.TXT"},
                      {"mattrib", "+h", "::HIDDEN.SYS"},
                      {"mattrib", "+s", "::SYSTEM.DAT"},
                      {"mattrib", "+r", "::BACKUP.001"},
                      {"mmd", "::LETTERS", "::LETTERS/OLD", "::LETTERS/OLD/OLDER"},
                      {"mcopy", "@data", "::LETTERS/OLD/OLDER/LOCKED.DOC"},
                      {"mcopy", "@data", "::LETTERS/NOTE.TXT"},
                      {"mattrib", "+r", "::LETTERS/OLD/OLDER/LOCKED.DOC"},
                      {"mattrib", "+r", "::LETTERS/NOTE.TXT"},
                      {"mattrib", "+r", "::LETTERS/OLD"},
                      {"mlabel", "::WIPEME"}});
  ASSERT_NE(AllNames(image), "");
  // Starting in C:\SUB with A: as the current drive gives the last two checks their meaning: the
  // program itself must go back to the root of C:.
  ASSERT_EQ(system.ChangeDirectory("C:\\SUB"), dos::Error::kNone);
  ASSERT_EQ(system.SelectDrive('A'), dos::Error::kNone);
  machine.video.At(1, 1).attribute = 0x1E;
  // One Enter picks topic 1, drive A:; the next menu then finds no more input.
  front_end.Type("\r");

  const pc::RunResult result = RunKwipe();

  EXPECT_TRUE(result.input_exhausted) << "the menu came back";
  EXPECT_EQ(Rows(), MainScreen(1));
  EXPECT_EQ(machine.video.At(1, 1).attribute, 0x0F)
      << "later passes draw the main frame in white on black";
  EXPECT_EQ(AllNames(image), "");
  EXPECT_EQ(oracle::RunTool({"mlabel", "-i", image, "-s", "::"}).out,
            " Volume label is WIPEME     \n");
  // With -n fsck.fat checks and repairs nothing, so damage left by the wipe shows in its exit
  // code.
  const oracle::ToolResult check = oracle::RunTool({"fsck.fat", "-n", image});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
  EXPECT_EQ(system.current_drive(), 'C');
  EXPECT_TRUE(system.CurrentDirectory('C').empty()) << "C:\\ is current";
}

TEST_F(KwipeTest, AWipeEmptiesADiskOfLongNamesAndLeavesItClean) {
  // Long names take several directory slots each; a dozen of them run over sector boundaries.
  std::vector<std::vector<std::string>> calls = {{"mmd", "::A directory with a long name"}};
  // A name of 44 or 45 characters takes four long-name entries of 13 characters and one short
  // entry. A dozen files fill 60 entries, and with 16 entries to a sector of 512 bytes some names
  // cross from one sector into the next.
  for (int i = 1; i <= 12; ++i) {
    const std::string name = "Quarterly report number " + std::to_string(i) + " for the board.text";
    calls.push_back({"mcopy", "@data", "::" + name});
    calls.push_back({"mcopy", "@data", "::A directory with a long name/" + name});
  }
  calls.push_back({"mattrib", "+r", "::Quarterly report number 3 for the board.text"});
  const std::string image = MakeImage('A', calls);
  // Guards the test itself: with short names on the disk it would pass without trying long ones.
  ASSERT_NE(oracle::RunTool({"mdir", "-i", image, "::"})
                .out.find("Quarterly report number 12 for the board.text"),
            std::string::npos)
      << "mtools wrote long names";
  front_end.Type("\r");
  const pc::RunResult result = RunKwipe();
  EXPECT_TRUE(result.input_exhausted) << "the menu came back";
  EXPECT_EQ(AllNames(image), "");
  const oracle::ToolResult check = oracle::RunTool({"fsck.fat", "-n", image});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// The log pins the arguments as well as the order: the read-only attributes are cleared before the
// removal starts.
TEST_F(KwipeTest, AttribRunsOnlyForADiskThatHoldsSomethingAndKilldirAlways) {
  static const struct {
    const char* what;
    char drive;
    int disk;  // 0 no disk, 1 an empty formatted disk, 2 a disk holding a file
    bool drive_b;
    const char* calls;
  } cases[] = {
      {"a disk holding files in A:", 'A', 2, false, "ATTRIB A:*.* -R\nKILLDIR A:\n"},
      {"a disk holding files in B:", 'B', 2, true, "ATTRIB B:*.* -R\nKILLDIR B:\n"},
      {"an empty formatted disk in B:", 'B', 1, true, "KILLDIR B:\n"},
      {"no disk in A:", 'A', 0, false, "KILLDIR A:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    const oracle::ChildRecorder recorder(scratch);
    RecordChildren(recorder);
    // The recorders of the cases share one scratch folder, so calls logged by the case before are
    // dropped.
    recorder.Forget();
    if (c.disk == 0) system.SetDrive(c.drive, dos::MakeEmptyDrive());
    if (c.disk == 1) {
      const std::string image = scratch.File("blank.img");
      std::filesystem::remove(image);
      std::string error;
      ASSERT_TRUE(dos::FormatBlankImage(image, dos::DiskSize::k360K, error)) << error;
      system.SetDrive(c.drive, std::make_unique<dos::ImageDrive>(image));
    }
    if (c.disk == 2) MakeImage(c.drive, {{"mcopy", "@data", "::FULL.TXT"}});
    // The bar starts on topic 1, so one Down puts it on drive B:.
    if (c.drive_b) front_end.PressExtended(pc::scan::kDown);
    front_end.Type("\r");
    const pc::RunResult result = RunKwipe();
    EXPECT_TRUE(result.input_exhausted);
    EXPECT_EQ(recorder.Log(), c.calls);
    EXPECT_EQ(Rows(), MainScreen(1)) << "the children's output is cleared away";
  }
}

// The children write from the top left of a cleared screen. A drive C: that is not ready ends
// the program at the change to C:\, before the screen is cleared again, so their marks stay.
TEST_F(KwipeTest, TheChildrenWriteOnTheClearedScreenFromTheTopLeft) {
  const oracle::ChildRecorder recorder(scratch);
  // The programs print the marks @A and @K, so the first row shows where their output began and
  // that the second carried on after the first.
  system.SetProgram("C:\\SYS\\ATTRIB.EXE",
                    {dos::ProgramSpec::Kind::kHost, recorder.Program("ATTRIB", "@A")});
  system.SetProgram("C:\\SYS\\KILLDIR.EXE",
                    {dos::ProgramSpec::Kind::kHost, recorder.Program("KILLDIR", "@K")});
  MakeImage('A', {{"mcopy", "@data", "::FULL.TXT"}});
  system.SetDrive('C', dos::MakeEmptyDrive());
  front_end.Type("\r");
  const pc::RunResult result = RunKwipe();
  EXPECT_EQ(recorder.Log(), "ATTRIB A:*.* -R\nKILLDIR A:\n");
  EXPECT_EQ(result.exit_code, 152);
  // Four characters of marks and 21 of the message; what follows "at" is not compared.
  EXPECT_EQ(machine.video.RowText(1).substr(0, 25), "@A@KRuntime error 152 at ");
  for (int row = 2; row <= 25; ++row)
    EXPECT_EQ(machine.video.RowText(row), Repeat(80, ' ')) << "row " << row;
}

// The file left on the floppy shows that the erasing is done by the child programs, and that the
// program carries on when it cannot start them.
TEST_F(KwipeTest, WithoutTheChildProgramsNothingHappensAndTheMenuComesBack) {
  dos::System bare;
  std::filesystem::create_directories(scratch.File("bare"));
  bare.SetDrive('C', dos::MakeFolderDrive(scratch.File("bare")));
  machine.dos = &bare;
  const std::string image = scratch.File("A.img");
  // MakeImage would put the disk into the fixture's own DOS system, not into this one, so the
  // image is made by hand.
  ASSERT_EQ(oracle::RunTool({"mformat", "-C", "-f", "720", "-i", image, "::"}).exit_code, 0);
  ASSERT_EQ(
      oracle::RunTool({"mcopy", "-i", image, scratch.File("data.txt"), "::STAYS.TXT"}).exit_code,
      0);
  bare.SetDrive('A', std::make_unique<dos::ImageDrive>(image));
  front_end.Type("\r");
  const pc::RunResult result = RunKwipe();
  EXPECT_TRUE(result.input_exhausted);
  EXPECT_EQ(Rows(), MainScreen(1));
  EXPECT_EQ(AllNames(image), "::/STAYS.TXT\n");
}

// Here C: does not exist at all, which ends in error 15, while a C: that exists but is not ready
// gives 152. The screen pads the number to three digits.
TEST_F(KwipeTest, WithoutDriveCTheWipeEndsWithRunTimeError15) {
  dos::System no_c;
  machine.dos = &no_c;
  no_c.SetDrive('A', dos::MakeEmptyDrive());
  front_end.Type("\r");
  const pc::RunResult result = RunKwipe();
  EXPECT_FALSE(result.input_exhausted);
  EXPECT_EQ(result.exit_code, 15);
  EXPECT_EQ(machine.video.RowText(1).substr(0, 21), "Runtime error 015 at ");
}

}  // namespace
