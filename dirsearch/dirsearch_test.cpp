/*
 * Runs SearchFiles inside a simulated PC whose drive C: is a scratch folder on the host. The tests
 * put host files behind the drive, let the search start a command interpreter, then compare the
 * filled table, the screen, the cursor and DIR.LST with what is expected. The stock interpreter
 * serves for real listings, and a recording or missing one takes its place where the command
 * itself or a failed start matters. The fixture's table outlives a single search, so a test that
 * searches twice also sees whether old results are cleared.
 */
#include "dirsearch/dirsearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dirsearch/search_test_machine.h"
#include "platform/console.h"
#include "tests/oracle/recording_child.h"

namespace {

struct SearchTest : ::testing::Test {
  SearchTestMachine pc;
  FileTable table;

  // SearchFiles runs as a program on the simulated machine, so a runtime error or a wait for
  // absent input comes back in the result instead of ending the test.
  pc::RunResult Search(SearchVariant variant, char drive, const Text<255>& path,
                       const Text<255>& filespec) {
    return pc::RunProgram(pc.machine, [&] { SearchFiles(table, variant, drive, path, filespec); });
  }
  void ExpectEntry(int n, const std::string& name, std::int32_t size) {
    SCOPED_TRACE(testing::Message() << "entry " << n);
    EXPECT_EQ(table.FileNames[n], name);
    EXPECT_EQ(table.FileSizes[n], size);
  }
  // NOTES has no extension and ARCHIVE is an empty directory, so the same folder gives two entries
  // in the copy tool and three in the size tool.
  void PutLetters() {
    pc.PutFile("LETTERS/JONES.DOC", 5120);
    pc.PutFile("LETTERS/NOTES", 12800);
    std::filesystem::create_directory(pc.HostFile("LETTERS/ARCHIVE"));
  }
};

TEST_F(SearchTest, CopyToolListsTheFilesAndLeavesTheCursorAfterTheMessage) {
  PutLetters();
  const pc::RunResult result = Search(SearchVariant::kCopyTool, 'C', "\\LETTERS", "\\*.*");
  EXPECT_EQ(result.exit_code, 0);
  ASSERT_EQ(table.FileCount, 2);
  ExpectEntry(1, "JONES.DOC", 5120);
  ExpectEntry(2, "NOTES.   ", 12800);
  // Columns 5 to 76 are 72 wide and the message has 43 characters, which leaves 29 blanks: 15 on
  // the left, 14 on the right.
  EXPECT_EQ(pc.Row(22, 5, 76), std::string(15, ' ') +
                                   "Searching for specified files - Please Wait" +
                                   std::string(14, ' '));
  EXPECT_EQ(pc.machine.video.At(5, 22).attribute, pc::MakeAttribute(0, 7));
  EXPECT_EQ(pc.machine.cursor.column, 77);
  EXPECT_EQ(pc.machine.cursor.row, 22);
  // The listing stays in the current directory.
  EXPECT_NE(oracle::ReadWholeFile(pc.HostFile("DIR.LST")).find("JONES    DOC     5120"),
            std::string::npos);
}

TEST_F(SearchTest, SizeToolCountsDirectoriesAndMovesTheCursorBelowTheMessage) {
  PutLetters();
  Search(SearchVariant::kSizeTool, 'C', "\\LETTERS\\", "*.*");
  ASSERT_EQ(table.FileCount, 3);
  ExpectEntry(1, "ARCHIVE.   ", 0);
  ExpectEntry(2, "JONES.DOC", 5120);
  ExpectEntry(3, "NOTES.   ", 12800);
  // The cursor was at column 6 for the child and goes to column 12 with each entry stored.
  EXPECT_EQ(pc.machine.cursor.column, 12);
  EXPECT_EQ(pc.machine.cursor.row, 23);

  // Nothing found: DIR's complaint goes to the screen where the cursor was put.
  Search(SearchVariant::kSizeTool, 'C', "\\LETTERS\\", "*.XYZ");
  // Had the complaint gone into DIR.LST, the parser would have taken it for a file and the count
  // would be 1.
  EXPECT_EQ(table.FileCount, 0);
  EXPECT_EQ(pc.Row(23, 6, 19), "File not found");
}

TEST_F(SearchTest, TheDirCommandTailIsExactAndItsScreenOutputStartsWhereEachToolPutsTheCursor) {
  static const struct {
    SearchVariant variant;
    char drive;
    const char* path;
    const char* filespec;
    const char* log;
    // Where the child's "@@" must appear, which shows where the cursor stood when the child
    // started.
    int mark_column, mark_row;
  } cases[] = {
      {SearchVariant::kCopyTool, 'A', "\\LETTERS", "\\*.TXT",
       "COMMAND /C DIR A:\\LETTERS\\*.TXT > DIR.LST\n", 77, 22},
      {SearchVariant::kCopyTool, 'C', "", "\\*.*", "COMMAND /C DIR C:\\*.* > DIR.LST\n", 77, 22},
      {SearchVariant::kSizeTool, 'C', "\\LETTERS\\", "*.*",
       "COMMAND /C DIR C:\\LETTERS\\*.* > DIR.LST\n", 6, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    // A fresh machine for each case keeps the log to one command and the screen free of earlier
    // marks.
    SearchTestMachine machine;
    const oracle::ChildRecorder recorder(machine.scratch);
    machine.system.SetProgram("C:\\COMMAND.COM",
                              {dos::ProgramSpec::Kind::kHost, recorder.Program("COMMAND", "@@")});
    // The recording child writes no listing: the search then ends with "file not found".
    const pc::RunResult result = pc::RunProgram(machine.machine, [&] {
      SearchFiles(table, c.variant, c.drive, c.path, c.filespec);
    });
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(recorder.Log(), c.log);
    EXPECT_EQ(machine.Row(c.mark_row, c.mark_column, c.mark_column + 1), "@@");
  }
}

TEST_F(SearchTest, ListingFromAnEarlierSearchIsNeverReadAsThisOne) {
  oracle::WriteWholeFile(pc.HostFile("DIR.LST"), "OLD      TXT      100\r\n");
  pc.system.SetProgram("C:\\COMMAND.COM", {});  // the interpreter is missing
  const pc::RunResult result = Search(SearchVariant::kSizeTool, 'C', "\\", "*.*");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(table.FileCount, 0);
  // No entry was read, so the cursor is still at column 6, where it was put before the child, and
  // the error text starts there.
  EXPECT_EQ(pc.Row(23, 6, 26), "Runtime error 002 at ");
  EXPECT_FALSE(std::filesystem::exists(pc.HostFile("DIR.LST")));
}

TEST_F(SearchTest, TargetThatCouldRedirectElsewhereStartsNothing) {
  // A target too long for the command tail would leave part of the redirection: " > D".
  const std::string cut_redirection = std::string(108, 'A') + "\\*.*";
  static const struct {
    std::string filespec;
    const char* victim;
  } cases[] = {{"*.* > VICTIM", "VICTIM"}, {"*.* >> VICTIM", "VICTIM"}, {"*.* < VICTIM", "VICTIM"},
               {"*.* | VICTIM", "VICTIM"}, {"*.*>VICTIM", "VICTIM"},    {cut_redirection, "D"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filespec);
    oracle::WriteWholeFile(pc.HostFile("DIR.LST"), "KEEP     ME        10\r\n");
    oracle::WriteWholeFile(pc.HostFile(c.victim), "precious");
    // A count left over from before shows that the refusal also empties the table.
    table.FileCount = 3;
    const pc::RunResult result = Search(SearchVariant::kCopyTool, 'C', "\\", c.filespec);
    // The refusal comes before the erase and the open, so an old DIR.LST survives and there is no
    // runtime error.
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(table.FileCount, 0);
    EXPECT_EQ(oracle::ReadWholeFile(pc.HostFile(c.victim)), "precious");
    EXPECT_EQ(oracle::ReadWholeFile(pc.HostFile("DIR.LST")), "KEEP     ME        10\r\n");
  }

  // The longest target whose whole redirection fits is still searched.
  EXPECT_EQ(Search(SearchVariant::kCopyTool, 'C', "\\", std::string(106, 'A')).exit_code, 0);
  // The command is 7 characters, the target "C:\" and 106 letters makes 109, and the redirection
  // 10: exactly 126. The old text is gone because the search really ran.
  EXPECT_EQ(oracle::ReadWholeFile(pc.HostFile("DIR.LST")).find("KEEP"), std::string::npos);
}

TEST_F(SearchTest, MoreThanFiveHundredFilesKeepsTheFirstAndSaysSo) {
  for (int i = 0; i < 503; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "BIG/F%03d", i);
    // Each file is as long as its number, so a size in the table tells which file the entry came
    // from.
    pc.PutFile(name, static_cast<std::size_t>(i));
  }
  // The search waits for Enter under the notice.
  EXPECT_TRUE(Search(SearchVariant::kCopyTool, 'C', "\\BIG", "\\*.*").input_exhausted);
  EXPECT_EQ(pc.Row(22, 5, 76), std::string(8, ' ') +
                                   "Only the first 500 matching files are used - hit [Enter]" +
                                   std::string(8, ' '));
  // The count is stored before the notice waits, so it holds even though the program never got its
  // Enter.
  EXPECT_EQ(table.FileCount, 500);

  table = FileTable{};
  pc.front_end.Type("\r");
  EXPECT_EQ(Search(SearchVariant::kCopyTool, 'C', "\\BIG", "\\*.*").exit_code, 0);
  ASSERT_EQ(table.FileCount, 500);
  ExpectEntry(1, "F000.   ", 0);
  ExpectEntry(500, "F499.   ", 499);
  // The notice must have used up the Enter.
  EXPECT_FALSE(pc.front_end.InputLeft());
}

}  // namespace
