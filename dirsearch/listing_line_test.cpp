/*
 * Feeds single DIR lines and whole listings to ParseListingLine, and bare fields to ConvertSize,
 * with no machine or files involved. The listing tests go through ParseListing, which gathers the
 * accepted lines, and ExpectEntries, which compares them in order. The table-driven tests build or
 * quote one line per case and pin down the columns: name up to the first blank, extension in 10 to
 * 12, size in 14 to 21 or from 13 when a digit stands there. A size of 0 can mean a real zero or a
 * field that does not convert.
 */
#include "dirsearch/listing_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Expected {
  std::string name;
  std::int32_t size;
};

// Keeps the accepted lines in listing order, as the search does, but without its limit of 500.
// Each line gets a fresh entry, so nothing carries over from the one before.
std::vector<Expected> ParseListing(const std::vector<std::string>& lines, SearchVariant variant) {
  std::vector<Expected> entries;
  for (const std::string& line : lines) {
    ListingEntry entry;
    if (ParseListingLine(line, variant, entry))
      entries.push_back({std::string(entry.name.View()), entry.size});
  }
  return entries;
}

// The sizes are asserted first because the loop indexes both vectors by the expected length.
void ExpectEntries(const std::vector<Expected>& actual, const std::vector<Expected>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i + 1);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].size, expected[i].size);
  }
}

// The heading lines fall to "Volume" and "Directory", the empty line to its length, "." and ".."
// to their full stops, and the last line to "File(s)". Only the ARCHIVE line depends on the
// variant.
const std::vector<std::string> kExampleListing = {
    " Volume in drive A has no label",
    " Directory of  A:\\LETTERS",
    "",
    ".            <DIR>      5-02-91   9:15a",
    "..           <DIR>      5-02-91   9:15a",
    "JONES    DOC     5120   5-02-91   9:20a",
    "NOTES           12800   4-11-91   3:02p",
    "ARCHIVE      <DIR>      5-02-91   9:31a",
    "        5 File(s)    296960 bytes free",
};

TEST(ListingLine, ExampleListingInTheCopyToolSkipsDirectories) {
  ExpectEntries(ParseListing(kExampleListing, SearchVariant::kCopyTool),
                {{"JONES.DOC", 5120}, {"NOTES.   ", 12800}});
}

// The size columns of ARCHIVE hold "<DIR>", which is no number and so converts to 0.
TEST(ListingLine, ExampleListingInTheSizeToolCountsDirectoriesAsEmpty) {
  ExpectEntries(ParseListing(kExampleListing, SearchVariant::kSizeTool),
                {{"JONES.DOC", 5120}, {"NOTES.   ", 12800}, {"ARCHIVE.   ", 0}});
}

TEST(ListingLine, ListingsThatFindNothing) {
  // DIR's own failure line passes the skip rules and counts as a file of 0 bytes.
  ExpectEntries(ParseListing({" Volume in drive C is WORK", " Directory of  C:\\EMPTY", "",
                              "File not found", ""},
                             SearchVariant::kCopyTool),
                {{"File.fou", 0}});
  // The total line is refused for its "File(s)", so this listing gives no entry at all.
  ExpectEntries(ParseListing({" Volume in drive C is WORK", "",
                              "        0 File(s)   1024 bytes free"},
                             SearchVariant::kSizeTool),
                {});
}

// The name is cut at the first blank wherever that stands, while the extension always comes from
// columns 10 to 12. So " LEADING BLANK" has an empty base and takes "BLA" from column 10, and
// "LONGNAMEISHERE" loses its full stop and extension to the limit of 12. A tab is not a blank and
// stays in the name.
TEST(ListingLine, LinesAndTheirEntries) {
  static const struct {
    const char* line;
    bool taken;
    const char* name;
    std::int32_t size;
  } cases[] = {
      {"AUTOEXEC BAT      412   5-02-91   9:20a", true, "AUTOEXEC.BAT", 412},
      {"JONES    DOC     5120   5.02.91   9.20a", false, "", 0},  // a full stop in the date
      {"A        B          7", true, "A.B  ", 7},
      {"NOEXT            3000", true, "NOEXT.   ", 3000},
      {"SHORT", false, "", 0},  // no blank
      {"", false, "", 0},
      {"SHORT X", true, "SHORT.", 0},       // shorter than column 10
      {"ABC      DE", true, "ABC.DE", 0},   // cut inside the extension columns
      {"FILE     TXT  1.5", false, "", 0},  // a full stop anywhere
      {"FILE     TXT     10 (Volume)", false, "", 0},
      {"FILE     TXT     10 Directory", false, "", 0},
      {"FILE     TXT     10 File(s)", false, "", 0},
      {"FILE     TXT       10 file(s) volume directory", true, "FILE.TXT",
       10},                                                 // tests are case-sensitive
      {"LONGNAMEISHERE   TXT 5", true, "LONGNAMEISHE", 0},  // name cut to 12
      {" LEADING BLANK", true, ".BLA", 0},
      {"\tTAB LINE", true, "\tTAB.", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ListingEntry entry;
    ASSERT_EQ(ParseListingLine(c.line, SearchVariant::kSizeTool, entry), c.taken);
    // A refused line has no entry to compare.
    if (!c.taken) continue;
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.size, c.size);
  }
}

// Leading blanks are skipped, but a blank after the digits spoils the field: "    5120" gives 5120
// and "  5120  " gives 0.
TEST(ListingLine, SizeColumnsConvertOrGiveZero) {
  static const struct {
    const char* columns_14_to_21;
    std::int32_t size;
  } cases[] = {
      {"99999999", 99999999},  {"    5120", 5120},   {"        ", 0},      {"", 0},
      {"  +12345", 12345},     {"  -12345", -12345}, {"   $1F0a", 0x1F0A}, {"-$10", -16},
      {"$FFFFFFF", 0xFFFFFFF}, {" 12 34  ", 0},      {"  5120  ", 0},      {"  12x   ", 0},
      {"  <DIR> ", 0},         {"    +   ", 0},      {"       $", 0},      {"  $12G  ", 0},
      {"  +-5   ", 0},         {"  0012  ", 0},      {"00000012", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns_14_to_21);
    ListingEntry entry;
    // The prefix is 13 characters long, so each case starts in column 14, and its blank in column
    // 13 keeps the size to the eight columns from there.
    ASSERT_TRUE(ParseListingLine(std::string("FILE     DAT ") + c.columns_14_to_21,
                                 SearchVariant::kSizeTool, entry));
    EXPECT_EQ(entry.size, c.size);
  }
  // Only columns 14 to 21 are the size: what follows them is not read.
  ListingEntry entry;
  ASSERT_TRUE(ParseListingLine("FILE     DAT     4096 junk", SearchVariant::kSizeTool, entry));
  EXPECT_EQ(entry.size, 4096);
}

// In the first line the digits begin in column 13, right behind "MP4". Reading only columns 14 to
// 21 would give 23456789 instead of 123456789. The ten-digit sizes also run on into column 22.
TEST(ListingLine, SizesTooWideForTheirColumnsAreReadWhole) {
  static const struct {
    const char* line;
    std::int32_t size;
  } cases[] = {
      {"MOVIE    MP4123456789  5-02-91   9:20a", 123456789},
      {"MOVIE    MP42147483647  5-02-91   9:20a", 2147483647},
      {"MOVIE    MP43000000000  5-02-91   9:20a", 0},  // beyond the table's signed 32 bits
      {"FILE     DATX    4096", 4096},                 // column 13 not a digit: 14 to 21 as ever
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ListingEntry entry;
    ASSERT_TRUE(ParseListingLine(c.line, SearchVariant::kCopyTool, entry));
    EXPECT_EQ(entry.size, c.size);
  }
}

// The magnitude may reach 2147483647, or 2147483648 behind a minus sign, in decimal and
// hexadecimal alike. It is checked after each digit, so the row of twenty nines is given up long
// before 64 bits could overflow. Leading zeros don't count against the limit, however many there
// are.
TEST(ListingLine, ConvertSizeKeepsToSigned32Bits) {
  static const struct {
    const char* field;
    std::int32_t size;
  } cases[] = {
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"-2147483649", 0},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", 0},
      {"-$80000000", INT32_MIN},
      {"99999999999999999999", 0},
      {"   +0", 0},
      {"0000000000000000000001", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ConvertSize(c.field), c.size);
  }
}

}  // namespace
