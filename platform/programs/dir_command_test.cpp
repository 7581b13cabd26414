/*
 * Checks the DIR listing at two levels: the line formatters on hand-made entries, and whole
 * commands run on a ChildMachine with the output redirected to DIR.LST on drive C, which is then
 * read back. One fixture lists a host folder, where the free space is matched loosely; the other
 * lists a disk image filled to a fixed amount of free space, so that a listing can be compared
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "dirsearch/dirsearch.h"
#include "platform/programs/child_machine_test_support.h"
#include "platform/programs/dir_command.h"

namespace {

using programs_test::ChildMachine;
using programs_test::SplitDosLines;

TEST(DirListing, EntryLinesKeepTheColumnsOfTheMsDos33Listing) {
  // The rows cover the edges of the format: AUTOEXEC.BAT fills both name columns and its eight
  // digits leave one blank of the nine-column size, hour 0 shows as 12 with an a, hour 12 as 12
  // with a p, and the year 2000 as 00.
  static const struct {
    const char* name;
    const char* extension;
    std::uint32_t size;
    bool directory;
    int year, month, day, hour, minute;
    const char* line;
  } cases[] = {
      {"JONES", "DOC", 5120, false, 1991, 5, 2, 9, 20, "JONES    DOC     5120   5-02-91   9:20a"},
      {"NOTES", "", 12800, false, 1991, 4, 11, 15, 2, "NOTES           12800   4-11-91   3:02p"},
      {"ARCHIVE", "", 0, true, 1991, 5, 2, 9, 31, "ARCHIVE      <DIR>      5-02-91   9:31a"},
      {".", "", 0, true, 1991, 5, 2, 9, 15, ".            <DIR>      5-02-91   9:15a"},
      {"AUTOEXEC", "BAT", 99999999, false, 1999, 12, 31, 23, 59,
       "AUTOEXEC BAT 99999999  12-31-99  11:59p"},
      {"EMPTY", "", 0, false, 2000, 1, 1, 0, 5, "EMPTY               0   1-01-00  12:05a"},
      {"NOON", "TXT", 1, false, 2024, 10, 9, 12, 0, "NOON     TXT        1  10-09-24  12:00p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    dos::DirEntry entry;
    entry.name = c.name;
    entry.extension = c.extension;
    entry.size = c.size;
    entry.attributes = c.directory ? dos::attribute::kDirectory : dos::attribute::kArchive;
    entry.stamp = dos::DosStamp::From(c.year, c.month, c.day, c.hour, c.minute, 0);
    EXPECT_EQ(programs::ListingLine(entry), c.line);
  }
  EXPECT_EQ(programs::ClosingLine(5, 296960), "        5 File(s)    296960 bytes free");
}

struct DirOnFolder : ::testing::Test {
  ChildMachine pc;
  // JONES.DOC and ARCHIVE get no stamp here, so the tests below rely on the helper's defaults:
  // 5-02-91 at 9:20a for the file and 9:15a for the directory.
  void SetUp() override {
    ASSERT_EQ(pc.MakeDirectory('C', {"LETTERS"}), dos::Error::kNone);
    ASSERT_EQ(pc.Write('C', {"LETTERS", "JONES.DOC"}, std::string(5120, 'j')), dos::Error::kNone);
    ASSERT_EQ(pc.Write('C', {"LETTERS", "NOTES"}, std::string(12800, 'n'),
                       dos::DosStamp::From(1991, 4, 11, 15, 2, 0)),
              dos::Error::kNone);
    ASSERT_EQ(pc.MakeDirectory('C', {"LETTERS", "ARCHIVE"}), dos::Error::kNone);
    // A folder drive's hidden file: a host name that starts with ".".
    oracle::WriteWholeFile(pc.Folder('C') + "/LETTERS/.secret", "x");
  }
  std::vector<std::string> Listing() {
    std::vector<std::string> lines;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // this method returns the lines.
    EXPECT_TRUE(SplitDosLines(pc.Read('C', {"DIR.LST"}), lines));
    return lines;
  }
};

TEST_F(DirOnFolder, ListsTheDirectoryIntoTheRedirectedFileLineByLine) {
  // Four spellings of one request: a bare directory, a trailing backslash, a full wildcard, and a
  // lone * that RunDir widens to *.*. The lower-case path must still be shown in capitals.
  for (const char* target :
       {"C:\\LETTERS", "C:\\LETTERS\\", "C:\\LETTERS\\*.*", "c:\\letters\\*"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(pc.Command(std::string("/C DIR ") + target + " > DIR.LST"), 0);
    const std::vector<std::string> lines = Listing();
    // Four header lines, five entries and the total; .secret exists in the folder but must not add
    // a line.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], " Volume in drive C has no label");
    EXPECT_EQ(lines[2], " Directory of  C:\\LETTERS");
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(lines[4].starts_with(".            <DIR>  ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("..           <DIR>  ")) << lines[5];
    // A folder's directory order is the order of its sorted host names.
    EXPECT_EQ(lines[6], "ARCHIVE      <DIR>      5-02-91   9:15a");
    EXPECT_EQ(lines[7], "JONES    DOC     5120   5-02-91   9:20a");
    EXPECT_EQ(lines[8], "NOTES           12800   4-11-91   3:02p");
    // The host decides how much space is free, so only the count and a number of at least six
    // digits are fixed.
    EXPECT_TRUE(std::regex_match(lines[9], std::regex(" {8}5 File\\(s\\) +[0-9]{6,} bytes free")))
        << lines[9];
    EXPECT_TRUE(pc.Screen().empty());
  }
}

TEST_F(DirOnFolder, ANameListsItsFilesWithAnyExtensionAndTheRootHasNoDotEntries) {
  ASSERT_EQ(pc.system.ChangeDirectory("C:\\LETTERS"), dos::Error::kNone);
  // The current directory is now LETTERS, so the redirection names the root, where Listing looks
  // for DIR.LST.
  EXPECT_EQ(pc.Command("/C DIR JONES > \\DIR.LST"), 0);
  std::vector<std::string> lines = Listing();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "JONES    DOC     5120   5-02-91   9:20a");
  EXPECT_TRUE(lines[5].starts_with("        1 File(s) "));
  // A whole name lists that one file.
  EXPECT_EQ(pc.Command("/C DIR C:\\LETTERS\\jones.doc > \\DIR.LST"), 0);
  EXPECT_EQ(Listing(), lines);

  EXPECT_EQ(pc.Command("/C DIR C:\\ > C:\\DIR.LST"), 0);
  lines = Listing();
  // Four header lines, DIR.LST, LETTERS and the total, which leaves no room for dot entries.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], " Directory of  C:\\");
  // DIR.LST was made empty before DIR ran, so the listing shows it with 0 bytes.
  EXPECT_TRUE(lines[4].starts_with("DIR      LST        0  ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("LETTERS      <DIR>  ")) << lines[5];
}

TEST_F(DirOnFolder, FailuresGoToTheScreenAndNeverIntoTheListing) {
  pc.system.SetDrive('A', dos::MakeEmptyDrive());
  static const struct {
    // A final dot, as in SECRET~1., keeps RunDir from adding .*, so the pattern stands for that
    // one name.
    const char* target;
    const char* message;
    std::size_t listing_lines;  // the header of a directory that is there
  } cases[] = {
      {"C:\\LETTERS\\*.XYZ", "File not found", 4},
      {"C:\\LETTERS\\JONES.XYZ", "File not found", 4},
      {"C:\\LETTERS\\SECRET~1.", "File not found", 4},  // hidden, named alone
      {"C:\\NOPE\\*.*", "Path not found", 0},
      {"C:\\LETTERS\\JONES.DOC\\*.*", "Path not found", 0},
      {"Q:\\", "Invalid drive specification", 0},
      {"A:", "Drive not ready", 0},
      {"C:\\LETTERS /W", "Invalid switch - /W", 0},
      {"C:\\LETTERS C:\\", "Too many parameters - C:\\", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    pc.Clear();
    EXPECT_EQ(pc.Command(std::string("/C DIR ") + c.target + " > DIR.LST"), 1);
    EXPECT_EQ(pc.Screen(), (std::vector<std::string>{c.message}));
    const std::vector<std::string> lines = Listing();
    // RunDir writes the header before it looks for matches, hence 4 lines for a name not found;
    // the other failures end before the first write and leave the redirected file empty.
    EXPECT_EQ(lines.size(), c.listing_lines);
    for (const std::string& line : lines) EXPECT_EQ(line.find(c.message), std::string::npos);
  }
}

}  // namespace

namespace {

// A:\LETTERS with two files and a subdirectory, on a 360K image whose free space is
// made to come out at 296960 bytes.
struct DirOnImage : ::testing::Test {
  ChildMachine pc;
  void SetUp() override {
    pc.AddImageDrive('A', dos::DiskSize::k360K);
    const auto stamp = [](int month, int day, int hour, int minute) {
      return dos::DosStamp::From(1991, month, day, hour, minute, 0);
    };
    ASSERT_EQ(pc.MakeDirectory('A', {"LETTERS"}, stamp(5, 2, 9, 15)), dos::Error::kNone);
    ASSERT_EQ(pc.Write('A', {"LETTERS", "JONES.DOC"}, std::string(5120, 'j'), stamp(5, 2, 9, 20)),
              dos::Error::kNone);
    ASSERT_EQ(pc.Write('A', {"LETTERS", "NOTES"}, std::string(12800, 'n'), stamp(4, 11, 15, 2)),
              dos::Error::kNone);
    ASSERT_EQ(pc.MakeDirectory('A', {"LETTERS", "ARCHIVE"}, stamp(5, 2, 9, 31)), dos::Error::kNone);
    std::unique_ptr<dos::Volume> volume;
    ASSERT_EQ(pc.system.OpenVolume('A', volume), dos::Error::kNone);
    dos::DiskSpace space;
    ASSERT_EQ(volume->Space(space), dos::Error::kNone);
    const std::uint64_t free_bytes =
        std::uint64_t{space.free_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
    // Guards the unsigned subtraction below, which would wrap round to a huge length if less were
    // free.
    ASSERT_GT(free_bytes, 296960u);
    // 296960 bytes are 290 clusters of 1024, so FILLER takes whole clusters and the rest comes out
    // exact. It lies in the root, whose directory has a fixed size on this format, and so stays
    // out of the LETTERS listing.
    ASSERT_EQ(volume->WriteFile({"FILLER"}, std::string(free_bytes - 296960, 'f'),
                                stamp(5, 2, 9, 0)),
              dos::Error::kNone);
  }
};

TEST_F(DirOnImage, TheLettersListingComesOutByteForByte) {
  // The image gives the entries in the order they were made, so ARCHIVE comes last, while the
  // folder drive sorts it ahead of JONES.DOC.
  EXPECT_EQ(pc.Command("/C DIR A:\\LETTERS\\*.* > DIR.LST"), 0);
  EXPECT_EQ(pc.Read('C', {"DIR.LST"}),
            "\r\n"
            " Volume in drive A has no label\r\n"
            " Directory of  A:\\LETTERS\r\n"
            "\r\n"
            ".            <DIR>      5-02-91   9:15a\r\n"
            "..           <DIR>      5-02-91   9:15a\r\n"
            "JONES    DOC     5120   5-02-91   9:20a\r\n"
            "NOTES           12800   4-11-91   3:02p\r\n"
            "ARCHIVE      <DIR>      5-02-91   9:31a\r\n"
            "        5 File(s)    296960 bytes free\r\n");
  EXPECT_TRUE(pc.Screen().empty());
}

TEST_F(DirOnImage, TheListingSearchReadsTheListingBackIntoNamesAndSizes) {
  static const struct {
    SearchVariant variant;
    // Neither variant returns the dot entries. The copy tool's also leaves out directories, while
    // the size tool's keeps ARCHIVE with size 0. A missing extension comes back as three blanks
    // after the dot.
    std::vector<std::pair<std::string, std::int32_t>> entries;
  } cases[] = {
      {SearchVariant::kCopyTool, {{"JONES.DOC", 5120}, {"NOTES.   ", 12800}}},
      {SearchVariant::kSizeTool, {{"JONES.DOC", 5120}, {"NOTES.   ", 12800}, {"ARCHIVE.   ", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    FileTable table;
    pc::RunProgram(pc.machine, [&] { SearchFiles(table, c.variant, 'A', "\\LETTERS", "\\*.*"); });
    std::vector<std::pair<std::string, std::int32_t>> found;
    for (int i = 1; i <= table.FileCount; ++i)
      found.emplace_back(table.FileNames[i].Str(), table.FileSizes[i]);
    EXPECT_EQ(found, c.entries);
  }
}

TEST_F(DirOnImage, HiddenSystemAndLabelEntriesAreNotListed) {
  // mtools changes the image file itself, so this must be the file behind drive A.
  const std::string image = pc.scratch.File("A.img");
  oracle::WriteWholeFile(pc.scratch.File("h"), "h");
  ASSERT_EQ(oracle::RunTool({"mlabel", "-i", image, "::KEEPME"}).exit_code, 0);
  // Each file gets just one of the two attributes below, so each bit is shown to hide an entry by
  // itself.
  for (const char* name : {"HIDDEN.TXT", "SYSTEM.TXT"})
    ASSERT_EQ(oracle::RunTool(
                  {"mcopy", "-i", image, pc.scratch.File("h"), std::string("::") + name})
                  .exit_code,
              0);
  ASSERT_EQ(oracle::RunTool({"mattrib", "-i", image, "+h", "::HIDDEN.TXT"}).exit_code, 0);
  ASSERT_EQ(oracle::RunTool({"mattrib", "-i", image, "+s", "::SYSTEM.TXT"}).exit_code, 0);
  EXPECT_EQ(pc.Command("/C DIR A:\\ > DIR.LST"), 0);
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitDosLines(pc.Read('C', {"DIR.LST"}), lines));
  // Four header lines, LETTERS, FILLER and the total. The label shows in the header only, not as
  // an entry.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], " Volume in drive A is KEEPME");
  EXPECT_TRUE(lines[4].starts_with("LETTERS      <DIR>  ")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("FILLER   ")) << lines[5];
  EXPECT_TRUE(lines[6].starts_with("        2 File(s) ")) << lines[6];
}

}  // namespace
