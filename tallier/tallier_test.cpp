/*
 * Runs Tallier on a simulated PC with scripted keystrokes and checks the characters, colours and
 * pauses it leaves. Each test prepares files on a drive, passes the answers to the prompts through
 * Run, then compares screen cells. Because the running count and total are overwritten as files
 * are found, PauseWatcher copies the screen at each delay, and the tests index those copies by
 * pause number. A run with three Enters stops at the closing request with its screen intact, while
 * a fourth Enter lets the program say goodbye and end.
 */
#include "tallier/tallier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dirsearch/search_test_machine.h"
#include "platform/console/hardware.h"
#include "platform/dos/drives/image_drive.h"

namespace {

using namespace pc::colour;

// The headless front end, keeping what the screen showed during each pause.
struct PauseWatcher : pc::HeadlessFrontEnd {
  pc::VideoMemory shown;
  std::vector<pc::VideoMemory> during_pauses;
  // Remembers the latest picture because Delay receives no video memory; a snapshot therefore
  // shows what was last presented, not writes made since.
  void Present(const pc::VideoMemory& video, const pc::Cursor& cursor) override {
    shown = video;
    HeadlessFrontEnd::Present(video, cursor);
  }
  void Delay(int delay_ms) override {
    // Stores a copy, so later output can't change an earlier snapshot. One is added per delay, the
    // goodbye pause included.
    during_pauses.push_back(shown);
    HeadlessFrontEnd::Delay(delay_ms);
  }
};

struct TallierTest : ::testing::Test {
  SearchTestMachine pc;
  PauseWatcher screen;
  TallierTest() { pc.machine.front_end = &screen; }

  // Queues all keys before the program starts, so each prompt needs its own \r in the string. If
  // the string is too short, the run comes back with input_exhausted set, and the final screen can
  // be read from pc.machine.video.
  pc::RunResult Run(const std::string& keys) {
    screen.Type(keys);
    return pc::RunProgram(pc.machine, Tallier);
  }

  static std::string Text(const pc::VideoMemory& video, int row, int first, int last) {
    return video.RowText(row, first, last);
  }
  // Checks characters and colours of a run of cells.
  static void ExpectCells(const pc::VideoMemory& video, int row, int first,
                          const std::string& characters, int foreground, int background) {
    // Columns count from 1 and the last one is included: two characters starting at 45 cover
    // columns 45 and 46.
    const int last = first + static_cast<int>(characters.size()) - 1;
    EXPECT_EQ(video.RowText(row, first, last), characters) << "row " << row;
    for (int column = first; column <= last; ++column)
      EXPECT_EQ(video.At(column, row).attribute, pc::MakeAttribute(foreground, background))
          << "column " << column << " row " << row;
  }
  static void ExpectHighlighted(const pc::VideoMemory& video, int row, int first,
                                const std::string& characters) {
    ExpectCells(video, row, first, characters, kBlack, kLightGrey);
  }
  // The count and total rows as they stood during the pause after an entry.
  void ExpectRunningValues(std::size_t pause, const std::string& count, const std::string& total) {
    SCOPED_TRACE(testing::Message() << "pause " << pause);
    // Stops this helper before it indexes past the snapshots; the calling test carries on with its
    // next check.
    ASSERT_LT(pause, screen.during_pauses.size());
    ExpectHighlighted(screen.during_pauses[pause], 15, 45, count);
    ExpectHighlighted(screen.during_pauses[pause], 16, 45, total);
  }
};

// The count must not be negative, as the cast would turn it into an enormous length.
std::string Blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

TEST_F(TallierTest, EnterThreeTimesSearchesTheRootOfC) {
  pc.PutFile("ONE.DAT", 10);
  pc.PutFile("TWO", 20);
  const pc::RunResult result = Run("\r\r\r");
  ASSERT_TRUE(result.input_exhausted);  // waiting for Enter under the closing request
  const pc::VideoMemory& video = pc.machine.video;

  // The four boxes.
  ExpectCells(video, 1, 1, "\xC9" + std::string(78, '\xCD') + "\xBB", kLightGrey, kBlack);
  // 20 + 38 + 20 characters fill columns 2 to 79, exactly the inside of the 80-column frame.
  ExpectHighlighted(video, 2, 2,
                    Blanks(20) + "TOTAL BYTES USED BY FILES IN DIRECTORY" + Blanks(20));
  ExpectCells(video, 5, 16, "\xC9" + std::string(43, '\xCD') + "\xBB", kWhite, kBlack);
  ExpectHighlighted(video, 6, 17, Blanks(8) + "FILE AND PATH SPECIFICATION" + Blanks(8));
  ExpectCells(video, 7, 16, "\xCC" + std::string(43, '\xCD') + "\xB9", kWhite, kBlack);
  ExpectCells(video, 11, 16, "\xC8" + std::string(43, '\xCD') + "\xBC", kWhite, kBlack);
  ExpectCells(video, 12, 16, "\xC9", kWhite, kBlack);
  // 3 + 36 + 3 is 42 characters, ending at column 58, one short of the box's inner width of 43.
  // That is why the next check expects an unhighlighted blank at 59 before the border at 60.
  ExpectHighlighted(video, 13, 17, Blanks(3) + "NUMBER OF FILES AND TOTAL BYTES USED" + Blanks(3));
  ExpectCells(video, 13, 59, " \xBA", kWhite, kBlack);
  ExpectCells(video, 18, 16, "\xC8", kWhite, kBlack);
  ExpectHighlighted(video, 20, 4, Blanks(33) + "MESSAGES" + Blanks(33));
  ExpectCells(video, 21, 3, "\xCC" + std::string(74, '\xCD') + "\xB9", kWhite, kBlack);
  ExpectCells(video, 23, 3, "\xC8" + std::string(74, '\xCD') + "\xBC", kWhite, kBlack);
  EXPECT_EQ(Text(video, 24, 1, 80), "\xC8" + std::string(78, '\xCD') + "\xBC");

  // Labels and the highlighted entries: *.*, C:\ and an empty path as two blanks.
  ExpectCells(video, 8, 18, "Enter File specification : ", kWhite, kBlack);
  ExpectHighlighted(video, 8, 45, " *.* ");
  ExpectCells(video, 9, 18, "Enter Drive Letter       : ", kWhite, kBlack);
  ExpectHighlighted(video, 9, 45, " C:\\ ");
  ExpectCells(video, 10, 18, "Enter Path Specification : ", kWhite, kBlack);
  ExpectHighlighted(video, 10, 45, "  ");
  // The empty path highlights only columns 45 and 46, so 13 plain blanks must follow up to the
  // border at column 60.
  ExpectCells(video, 10, 47, Blanks(13) + "\xBA", kWhite, kBlack);
  ExpectCells(video, 15, 18, "Number of files found    : ", kWhite, kBlack);
  ExpectCells(video, 16, 18, "Total bytes in files     : ", kWhite, kBlack);

  // C:\*.* holds the listing itself (empty while DIR writes it) and the two files.
  ExpectHighlighted(video, 15, 45, "       3 ");
  ExpectHighlighted(video, 16, 45, "      30 ");
  ExpectCells(video, 15, 54, Blanks(6) + "\xBA", kWhite, kBlack);
  ExpectHighlighted(video, 22, 5,
                    Blanks(9) + "Total Bytes in this directory calculated - Hit [Enter]" +
                        Blanks(9));
  // The 72-character message fills columns 5 to 76, so the cursor waits in the cell right after
  // it.
  EXPECT_EQ(pc.machine.cursor.column, 77);
  EXPECT_EQ(pc.machine.cursor.row, 22);
  EXPECT_EQ(screen.pauses_ms(), (std::vector<int>{80, 80, 80}));
}

TEST_F(TallierTest, CountsUpOneFilePerPauseAndSaysGoodbye) {
  pc.PutFile("DOCS/A.TXT", 5120);
  pc.PutFile("DOCS/B.TXT", 100);
  pc.PutFile("DOCS/C.DOC", 7);
  pc.PutFile("A.TXT", 1);  // not in the directory searched
  // The answers are file specification, drive (empty, giving C), path and the closing Enter. C.DOC
  // fails the pattern, leaving 5120 + 100 = 5220.
  const pc::RunResult result = Run("*.txt\r\rdocs\r\r");
  EXPECT_FALSE(result.input_exhausted);
  EXPECT_EQ(result.exit_code, 0);
  // One pause of 80 ms per file found, then 1000 ms for the goodbye, so the last snapshot is the
  // closing screen.
  EXPECT_EQ(screen.pauses_ms(), (std::vector<int>{80, 80, 1000}));

  const pc::VideoMemory& first = screen.during_pauses[0];
  ExpectHighlighted(first, 8, 45, " *.TXT ");
  ExpectHighlighted(first, 9, 45, " C:\\ ");
  ExpectHighlighted(first, 10, 45, " DOCS\\ ");
  ExpectRunningValues(0, "       1 ", "    5120 ");
  ExpectRunningValues(1, "       2 ", "    5220 ");

  const pc::VideoMemory& closing = screen.during_pauses[2];
  ExpectCells(closing, 1, 1,
              "Thankyou for using Tallier - returning to MS-DOS .........." + Blanks(21), kWhite,
              kBlack);
  for (int row = 2; row <= 25; ++row)
    EXPECT_EQ(Text(closing, row, 1, 80), Blanks(80)) << "row " << row;
  // Unlike the snapshot above, row 1 must be blank here too: the goodbye text is gone once the
  // program has ended.
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(Text(pc.machine.video, row, 1, 80), Blanks(80)) << "row " << row;
}

TEST_F(TallierTest, CountsTheFilesOfAnImageDrive) {
  oracle::ScratchFolder files;
  const std::string image = pc.scratch.File("a.img");
  ASSERT_EQ(oracle::RunTool({"mkfs.fat", "-C", image, "720"}).exit_code, 0);
  for (const auto& [name, size] :
       {std::pair{"REPORT.TXT", 1000}, {"DATA.BIN", 2000}, {"README", 3000}}) {
    oracle::WriteWholeFile(files.File(name), std::string(static_cast<std::size_t>(size), 'a'));
    ASSERT_EQ(oracle::RunTool({"mcopy", "-i", image, files.File(name), "::"}).exit_code, 0);
  }
  // Made after the three files so that its entry comes last, which the running totals below depend
  // on.
  ASSERT_EQ(oracle::RunTool({"mmd", "-i", image, "::OLD"}).exit_code, 0);
  pc.system.SetDrive('A', std::make_unique<dos::ImageDrive>(image));

  EXPECT_EQ(Run("\ra\r\r\r").exit_code, 0);
  ASSERT_EQ(screen.pauses_ms(), (std::vector<int>{80, 80, 80, 80, 1000}));
  ExpectHighlighted(screen.during_pauses[3], 9, 45, " A:\\ ");
  // Three files and the sub-directory, counted as 0 bytes, in the order of the disk.
  ExpectRunningValues(0, "       1 ", "    1000 ");
  ExpectRunningValues(1, "       2 ", "    3000 ");
  ExpectRunningValues(2, "       3 ", "    6000 ");
  ExpectRunningValues(3, "       4 ", "    6000 ");
  // The listing went to the current directory, C:\, and the floppy was only read.
  EXPECT_TRUE(std::filesystem::exists(pc.HostFile("DIR.LST")));
  // With -n fsck.fat only checks and changes nothing, so the image is judged as the run left it.
  EXPECT_EQ(oracle::RunTool({"fsck.fat", "-n", image}).exit_code, 0);
  EXPECT_EQ(oracle::RunTool({"mdir", "-b", "-i", image, "::"}).out.find("DIR.LST"),
            std::string::npos);
}

TEST_F(TallierTest, TotalBeyondThirtyTwoBitsTakesMoreColumns) {
  std::filesystem::create_directory(pc.HostFile("BIG"));
  // 22 is the smallest number of these files whose total passes the signed 32-bit maximum of
  // 2147483647: 21 give 2099999979, 22 give 2199999978. Being equal in size, they give the same
  // running totals in whatever order they are found.
  for (int i = 0; i < 22; ++i) {
    const std::string name = pc.HostFile("BIG/F" + std::to_string(i));
    oracle::WriteWholeFile(name, "");
    std::filesystem::resize_file(name, 99999999);  // sparse: no disk space taken
  }
  EXPECT_EQ(Run("\r\rbig\r\r").exit_code, 0);
  // 22 files and the goodbye pause.
  ASSERT_EQ(screen.during_pauses.size(), 23u);
  ExpectRunningValues(0, "       1 ", "99999999 ");
  // Ten digits overrun the eight-column number field, so the total widens to the right and keeps
  // its trailing blank.
  ExpectRunningValues(21, "      22 ", "2199999978 ");
}

TEST_F(TallierTest, DriveEntryOfSeveralCharactersSearchesItsFirstLetter) {
  pc.AddFolderDrive('D');
  pc.PutFile("DOS/X.TXT", 42, 'D');
  // The file exists only on D:, so a count of 1 shows that the search used the first letter. The
  // screen still keeps the entry as typed and adds its own colon and backslash, giving D::\.
  EXPECT_EQ(Run("x.txt\rd:\rdos\r\r").exit_code, 0);
  ASSERT_EQ(screen.pauses_ms(), (std::vector<int>{80, 1000}));
  ExpectHighlighted(screen.during_pauses[0], 8, 45, " X.TXT ");
  ExpectHighlighted(screen.during_pauses[0], 9, 45, " D::\\ ");
  ExpectHighlighted(screen.during_pauses[0], 10, 45, " DOS\\ ");
  ExpectRunningValues(0, "       1 ", "      42 ");
}

TEST_F(TallierTest, NothingFoundWritesNoCountOrTotal) {
  pc.PutFile("DOS/A.TXT", 10);
  // The directory exists and holds a file, so it is the pattern alone that finds nothing. No
  // closing Enter is typed, which keeps the result screen in place.
  ASSERT_TRUE(Run("*.xyz\r\r\\dos\r").input_exhausted);
  const pc::VideoMemory& video = pc.machine.video;
  ExpectHighlighted(video, 8, 45, " *.XYZ ");
  ExpectHighlighted(video, 10, 45, " \\DOS\\ ");
  // Plain white on black up to the border: not even an empty highlighted field or a zero may
  // appear.
  ExpectCells(video, 15, 45, Blanks(15) + "\xBA", kWhite, kBlack);
  ExpectCells(video, 16, 45, Blanks(15) + "\xBA", kWhite, kBlack);
  EXPECT_TRUE(screen.pauses_ms().empty());
}

}  // namespace
