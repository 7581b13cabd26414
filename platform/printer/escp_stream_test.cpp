// The printer model read back as text (what the paper says) and, where the looks are the
// point, as the characters' widths and styles.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/printer/escp_stream.h"
#include "platform/printer/paper_text.h"
#include "tests/oracle/random_inputs.h"

namespace {

using printout::PaperText;
using printout::PrintStream;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (const int byte : bytes) text += static_cast<char>(byte);
  return text;
}

struct TextCase {
  const char* what;
  std::string stream;
  std::string text;
};

void ExpectTexts(const TextCase* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(PaperText(PrintStream(cases[i].stream)), cases[i].text);
  }
}

TEST(EscpStream, MovesTheCarriageAndThePaperAsThePrinterDoes) {
  const std::string x80(80, 'X');
  const TextCase cases[] = {
      {"CR returns without feeding", "A\r  B", "A B\n"},
      {"LF feeds and returns the carriage", "AB\nC", "AB\nC\n"},
      {"LF ends SO's double width",
       "\x0e"
       "AB\nCD",
       "AB\nCD\n"},
      {"FF is a line of its own", "A\r\n\fB", "A\n\f\nB\n"},
      {"empty lines fed past stay", "A\r\n\r\n\r\nB\r\n", "A\n\n\nB\n"},
      {"BS: the next character overprints", "A \bB", "AB\n"},
      {"an underscore overprinted shows the letter", "_\bA", "A\n"},
      {"HT: every 8 characters", "A\tB\tC", "A       B       C\n"},
      {"HT in condensed counts condensed characters",
       "\x0f"
       "A\tB",
       "A       B\n"},
      {"ESC D sets tab stops",
       "\x1b"
       "D\x03\x06" +
           Bytes({0}) + "\tA\tB\tC",
       "   A  BC\n"},
      {"ESC e sets stops every so many columns",
       "\x1b"
       "e" +
           Bytes({0, 4}) + "\tA\tB",
       "    A   B\n"},
      {"ESC $ places in 1/60 inch", "\x1b$" + Bytes({120, 0}) + "X", std::string(20, ' ') + "X\n"},
      {"ESC f skips columns",
       "A\x1b"
       "f" +
           Bytes({0, 3}) + "B",
       "A   B\n"},
      {"ESC l sets the left margin",
       "\x1bl\x05"
       "A\r\nB",
       "     A\n     B\n"},
      {"ESC Q sets the right margin",
       "\x1bQ\x0a"
       "0123456789AB",
       "0123456789\nAB\n"},
      {"VT without stops is LF",
       "A\x0b"
       "B",
       "A\nB\n"},
      {"VT returns the carriage at its stop",
       "\x1b"
       "B\x02" +
           Bytes({0}) +
           "AB\x0b"
           "C",
       "AB\n\nC\n"},
      {"VT after every stop was cancelled is CR",
       "\x1b"
       "B" +
           Bytes({0}) +
           "  B\x0b"
           "A",
       "A B\n"},
      {"ESC J feeds without returning",
       "A\x1bJ\x24"
       "B",
       "A\n B\n"},
      {"ESC B stops for VT",
       "\x1b"
       "B\x03" +
           Bytes({0}) + "\x0b\rA",
       "\n\n\nA\n"},
      {"ESC f skips lines",
       "A\r\x1b"
       "f\x01\x02"
       "B",
       "A\n\nB\n"},
      {"66 lines to a page", "A\r" + std::string(66, '\n') + "B",
       "A\n" + std::string(65, '\n') + "\f\nB\n"},
      {"ESC C sets the page length in lines",
       "\x1b"
       "C\x02"
       "A\r\nB\r\nC",
       "A\nB\n\f\nC\n"},
      {"ESC N skips the perforation",
       "\x1bN\x40"
       "A\r\nB\r\nC\r\n",
       "A\nB\n\f\nC\n"},
      {"a line past the carriage wraps", x80 + "YZ", x80 + "\nYZ\n"},
      {"a full line does not wrap before its line end", x80 + "\r\nA", x80 + "\nA\n"},
  };
  ExpectTexts(cases, std::size(cases));
}

TEST(EscpStream, TakesEverySequenceWithItsParameters) {
  static const TextCase cases[] = {
      {"ESC % takes one byte: the next prints", "\x1b%4>", ">\n"},
      {"ESC I, off", "\x1bI" + Bytes({2}) + "A\x01", "A\n"},
      {"ESC I, on: codes that are no commands print",
       "\x1bI\x01"
       "A\x01\x10",
       "A\u263A\u25BA\n"},
      {"ESC I on leaves the commands working",
       "\x1bI\x01"
       "A\r\nB",
       "A\nB\n"},
      {"an unknown command drops ESC and its byte", "\x1bzAB", "AB\n"},
      {"ESC K's data is dots, not characters", "\x1bK\x06" + Bytes({0}) + "ABCDEF" + "X", " X\n"},
      {"ESC * mode, count and data", "\x1b*\x01\x0c" + Bytes({0}) + "ABCDEFGHIJKL" + "X", " X\n"},
      {"ESC ^ takes two bytes a column", "\x1b^" + Bytes({0, 6, 0}) + "ABCDEFGHIJKL" + "X", " X\n"},
      {"ESC & defines characters: 12 bytes each",
       "\x1b&" + Bytes({0, 'A', 'B'}) + std::string(24, 'Q') + "Z", "Z\n"},
      {"ESC B up to NUL",
       "\x1b"
       "BABC" +
           Bytes({0}) + "D",
       "D\n"},
      {"ESC b channel and stops up to NUL",
       "\x1b"
       "b\x01"
       "AB" +
           Bytes({0}) + "D",
       "D\n"},
      {"ESC C NUL takes inches",
       "\x1b"
       "C" +
           Bytes({0, 1}) + "A\r" + std::string(6, '\n') + "B",
       "A\n\n\n\n\n\n\f\nB\n"},
      {"one-byte settings",
       "\x1bkA\x1bpA\x1bqA\x1brA\x1bsA\x1bxA\x1bRA\x1bUA\x1b"
       "aA\x1b\x19"
       "AZ",
       "Z\n"},
      {"two-byte settings", "\x1b?KA\x1b:" + Bytes({0, 0, 0}) + "Z", "Z\n"},
      {"DC3 ignores bytes until DC1",
       "A\x13"
       "B\x1b"
       "EC\x11"
       "D",
       "AD\n"},
      {"CAN deletes the line not yet printed",
       "AB\r\nCD\x18"
       "E",
       "AB\nE\n"},
      {"DEL deletes the last character",
       "AB\x7f"
       "C",
       "AC\n"},
      {"ESC > sets bit 7", "\x1b>A", "\u2534\n"},
      {"ESC = clears bit 7", "\x1b=\xcd", "M\n"},
      {"codes 80-9F print as the code page's",
       "A\x8a"
       "B",
       "A\u00E8B\n"},
      {"ESC 7 makes 80-9F control codes",
       "\x1b"
       "7A\x8a"
       "B",
       "A\nB\n"},
      {"ESC t 0: 80-FF are the italics of 00-7F", "\x1bt" + Bytes({0}) + "\xc1", "A\n"},
  };
  ExpectTexts(cases, std::size(cases));
}

TEST(EscpStream, DropsASequenceCutByTheEndOfTheStream) {
  static const TextCase cases[] = {
      {"ESC alone", "AB\x1b", "AB\n"},
      {"ESC K without its data", "AB\x1bK\x05" + Bytes({0}) + "xy", "AB\n"},
      {"ESC * without its count", "AB\x1b*\x01", "AB\n"},
      {"ESC & without its definitions", "AB\x1b&" + Bytes({0, 'A', 'A'}) + "xyz", "AB\n"},
      {"ESC B without its NUL",
       "AB\x1b"
       "Bxyz",
       "AB\n"},
      {"ESC C NUL without inches",
       "AB\x1b"
       "C" +
           Bytes({0}),
       "AB\n"},
      {"ESC $ with one byte of two", "AB\x1b$\x10", "AB\n"},
  };
  ExpectTexts(cases, std::size(cases));
}

// Lines ended by a bare LF, as many programs and instruments send them: each prints as one
// line from the left margin, without a staircase, a wrap or a blank line between.
TEST(EscpStream, LinesEndedByLineFeedAloneStartAtTheLeftMargin) {
  std::string stream, expected;
  for (int row = 0; row < 25; ++row) {
    std::string line(80, static_cast<char>('A' + row % 26));
    line.back() = '|';
    stream += line + "\n";
    expected += line + "\n";
  }
  const printout::Paper table = PrintStream(stream);
  EXPECT_EQ(PaperText(table), expected);
  ASSERT_EQ(table.pages[0].lines.size(), 26u);
  for (std::size_t row = 0; row < 25; ++row) {
    const auto& characters = table.pages[0].lines[row].characters;
    ASSERT_EQ(characters.size(), 80u) << row;
    EXPECT_EQ(characters.front().x, 0) << row;
    EXPECT_EQ(characters.back().x, 79 * 72) << row;
  }

  // A table drawn with the code page's box characters, under a left margin.
  const std::string box =
      "\x1bl\x02\xc9\xcd\xcd\xcb\xcd\xbb\n\xba"
      "AB\xba"
      "C\xba\n"
      "\xc8\xcd\xcd\xca\xcd\xbc\n";
  EXPECT_EQ(PaperText(PrintStream(box)),
            "  \u2554\u2550\u2550\u2566\u2550\u2557\n  \u2551AB\u2551C\u2551\n"
            "  \u255A\u2550\u2550\u2569\u2550\u255D\n");
}

// Rows of 8-pin bit images under ESC 3 24 (24/216 inch, eight pins of 1/72) meet: each row
// starts at the left margin again, and its top pin is one pin pitch below the last pin of the
// row before, so a column of full bytes is one unbroken line of dots.
TEST(EscpStream, BitImageRowsFedByLineFeedMeet) {
  constexpr int kPinPitch = printout::kDownPerInch / 72;
  const std::string row = "\x1bK\x03" + Bytes({0, 0xff, 0x00, 0xff}) + "\n";
  const printout::Paper plot = PrintStream(
      "\x1b"
      "3\x18" +
      row + row + row);
  std::map<int, std::vector<int>> ys_by_x;
  for (const printout::Dot& dot : plot.pages[0].dots) ys_by_x[dot.x].push_back(dot.y);
  ASSERT_EQ(ys_by_x.size(), 2u);
  for (const auto& [x, ys] : ys_by_x) {
    SCOPED_TRACE(x);
    ASSERT_EQ(ys.size(), 24u);
    for (std::size_t pin = 0; pin < ys.size(); ++pin)
      EXPECT_EQ(ys[pin], static_cast<int>(pin) * kPinPitch);
  }
  EXPECT_EQ(ys_by_x.begin()->first, 0);
}

// The character cells across, in 1/720 inch: 10 per inch pica, 12 elite, 17.14 condensed,
// twice as wide in double width; how long a line can be follows from them.
TEST(EscpStream, GivesEachPitchItsWidthAndWrapsAtTheCarriage) {
  static const struct {
    const char* what;
    std::string modes;
    int width;
    std::size_t per_line;
  } cases[] = {
      {"pica", "", 72, 80},
      {"elite", "\x1bM", 60, 96},
      {"15 per inch", "\x1bg", 48, 120},
      {"condensed by SI", "\x0f", 42, 137},
      {"condensed by ESC SI", "\x1b\x0f", 42, 137},
      {"condensed elite", "\x1bM\x0f", 36, 160},
      {"condensed off by DC2", "\x0f\x12", 72, 80},
      {"double width", "\x1bW\x01", 144, 40},
      {"double width by '1', off by '0'", "\x1bW1\x1bW0", 72, 80},
      {"double condensed", "\x0f\x1bW1", 84, 68},
      {"SO for the line", "\x0e", 144, 40},
      {"SO cancelled by DC4", "\x0e\x14", 72, 80},
      {"master select: condensed", "\x1b!\x04", 42, 137},
      {"master select: elite double width", "\x1b!\x21", 120, 48},
      {"ESC @ resets the pitch", "\x0f\x1bW1\x1b@", 72, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const printout::Paper paper = PrintStream(c.modes + std::string(c.per_line + 1, 'N'));
    ASSERT_EQ(paper.pages.size(), 1u);
    const auto& lines = paper.pages[0].lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].characters.size(), c.per_line);
    EXPECT_EQ(lines[0].characters[1].x, c.width);
    EXPECT_EQ(lines[1].y, 36);
    ASSERT_EQ(lines[1].characters.size(), 1u);
    EXPECT_EQ(lines[1].characters[0].x, 0);
  }
}

TEST(EscpStream, SetsTheStylesOfTheCharacters) {
  using printout::Script;
  using printout::Style;
  static const struct {
    const char* what;
    std::string stream;
    Style style;
  } cases[] = {
      {"emphasised",
       "\x1b"
       "EA",
       {.bold = true}},
      {"emphasised off",
       "\x1b"
       "E\x1b"
       "FA",
       {}},
      {"double strike", "\x1bGA", {.bold = true}},
      {"double strike off", "\x1bG\x1bHA", {}},
      {"underline",
       "\x1b-\x01"
       "A",
       {.underline = true}},
      {"underline by '1', off by '0'",
       "\x1b-1\x1b-0"
       "A",
       {}},
      {"italic",
       "\x1b"
       "4A",
       {.italic = true}},
      {"italic off",
       "\x1b"
       "4\x1b"
       "5A",
       {}},
      {"master select: emphasised, italic, underline",
       "\x1b!\xc8"
       "A",
       {.bold = true, .italic = true, .underline = true}},
      {"superscript", "\x1bS" + Bytes({0}) + "A", {.script = Script::kSuperscript}},
      {"subscript, cancelled", "\x1bS\x01\x1bTA", {}},
      {"double height",
       "\x1bw\x01"
       "A",
       {.double_height = true}},
      {"ESC @ resets every style",
       "\x1b"
       "E\x1b-\x01\x1b"
       "4\x1b@A",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const printout::Paper paper = PrintStream(c.stream);
    ASSERT_EQ(paper.pages[0].lines[0].characters.size(), 1u);
    EXPECT_EQ(paper.pages[0].lines[0].characters[0].style, c.style);
  }
}

TEST(EscpStream, DrawsBitImagesAndUserCharactersAsDots) {
  // Two columns at 60 per inch: the top pin, then the two lowest of eight.
  const printout::Paper image = PrintStream("\x1bK\x02" + Bytes({0, 0x80, 0x03}) + "A");
  ASSERT_EQ(image.pages[0].dots.size(), 3u);
  EXPECT_EQ(image.pages[0].dots[0].x, 0);
  EXPECT_EQ(image.pages[0].dots[0].y, 0);
  EXPECT_EQ(image.pages[0].dots[1].x, 12);
  EXPECT_EQ(image.pages[0].dots[1].y, 6 * 3);
  EXPECT_EQ(image.pages[0].lines[0].characters[0].x, 24);

  // "A" defined as one dot in its first column, printed from the user set; "B" stays the ROM's.
  std::string defined = "\x1b&" + Bytes({0, 'A', 'A', 0x80, 0x80}) + std::string(10, '\0');
  const printout::Paper user = PrintStream(defined +
                                           "\x1b%\x01"
                                           "AB\x1b%" +
                                           Bytes({0}) + "A");
  ASSERT_EQ(user.pages[0].dots.size(), 1u);
  const auto& characters = user.pages[0].lines[0].characters;
  ASSERT_EQ(characters.size(), 2u);
  EXPECT_EQ(characters[0].glyph, U'B');
  EXPECT_EQ(characters[1].glyph, U'A');
  EXPECT_EQ(characters[1].x, 144);
}

// A user-defined character that does not fit before the right margin, as a double-width one
// after ESC l near the right end, loses the columns past the margin, as a bit image does:
// no dot stands past the carriage.
TEST(EscpStream, ClipsAUserCharacterAtTheRightMargin) {
  const std::string full_a = "\x1b&" + Bytes({0, 'A', 'A', 0x80}) + std::string(11, '\xff');
  static const struct {
    const char* what;
    std::string margins;
    int right_margin;
    int first_x;
  } cases[] = {
      {"ESC l 79, double width", "\x1bl\x4f", printout::kCarriageWidth, 79 * 72},
      {"ESC Q 40, ESC l 39, double width", "\x1bQ\x28\x1bl\x27", 40 * 72, 39 * 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const printout::Paper paper = PrintStream(c.margins + full_a +
                                              "\x1b%\x01\x1bW\x01"
                                              "A");
    // Columns of 1/60 inch in double width: the six that end by the margin, of eight pins.
    const std::vector<printout::Dot>& dots = paper.pages[0].dots;
    ASSERT_EQ(dots.size(), 6u * 8u);
    for (const printout::Dot& dot : dots) {
      EXPECT_GE(dot.x, c.first_x);
      EXPECT_LE(dot.x + 12, c.right_margin);
    }
  }
}

// Pages read piece by piece, as printout and the printer's keeper read a stream: one byte at a
// time or in blocks, cut anywhere (inside a sequence, its data or a NUL-ended list), the
// pages are the whole stream's.
TEST(StreamReader, PiecesOfAnySizeGiveThePagesOfTheWholeStream) {
  const auto expect_same_pages = [](std::string_view stream) {
    const printout::Paper whole = PrintStream(stream);
    for (const std::size_t piece : {1, 2, 5, 64, 65536}) {
      printout::Paper pieces;
      printout::StreamReader reader(
          [&pieces](printout::Page&& page) { pieces.pages.push_back(std::move(page)); });
      for (std::size_t at = 0; at < stream.size(); at += piece)
        reader.Read(stream.substr(at, piece));
      reader.End();
      ASSERT_TRUE(pieces.pages == whole.pages)
          << "pieces of " << piece << " of " << testing::PrintToString(std::string(stream));
    }
  };
  // A list of stops far longer than any piece, of which the rising ones count, and an image
  // whose data spans pieces.
  expect_same_pages(
      "\x1b"
      "B" +
      std::string(300000, '\x01') + "\x03" + Bytes({0}) +
      "\x0b"
      "A\x0b"
      "B\x1bK" +
      Bytes({0x20, 0x4e}) + std::string(20000, '\x81'));
  EXPECT_EQ(PaperText(PrintStream("\x1b"
                                  "B" +
                                  std::string(300000, '\x01') + "\x03" + Bytes({0}) +
                                  "\x0b"
                                  "A\x0b"
                                  "B")),
            "\nA\n\nB\n");

  static const std::uint8_t interesting[] = {0x1b, 0x00, 0x01, 0x0a, 0x0c, 0x0d, 0x08, 0x13,
                                             0x11, 0x18, 0x7f, 'K',  '*',  '^',  '&',  'B',
                                             'b',  'C',  'D',  'J',  'j',  'l',  'Q',  '3'};
  oracle::FeedRandomInputs(20261225, interesting, 300, 0.6, 2000,
                           [&](const std::uint8_t* data, std::size_t size) {
                             expect_same_pages(
                                 std::string_view(reinterpret_cast<const char*>(data), size));
                           });
}

// Each page is handed over as soon as the paper has left it, so that a reader keeps no page
// but the one the paper stands on.
TEST(StreamReader, HandsOverEachPageAsThePaperLeavesIt) {
  std::vector<std::string> texts;
  printout::StreamReader reader(
      [&texts](printout::Page&& page) { texts.push_back(printout::PageText(page, false)); });
  reader.Read("ONE\r\n\f");
  EXPECT_EQ(texts.size(), 1u);
  reader.Read("TWO\r\n");
  EXPECT_EQ(texts.size(), 1u);
  reader.Read(std::string(65, '\n') + "THREE");
  EXPECT_EQ(texts.size(), 2u);
  reader.End();
  EXPECT_EQ(texts, (std::vector<std::string>{"ONE\n", "TWO\n" + std::string(65, '\n'), "THREE\n"}));
}

// A page keeps at most so many lines, characters and dots, and counts what it drops; the
// next page keeps again.
TEST(StreamReader, APageKeepsNoMoreThanItsLimitsAndCountsTheRest) {
  using printout::kMostCharactersPerPage;
  using printout::kMostDotsPerPage;
  using printout::kMostLinesPerPage;
  std::string overprinted;
  for (std::size_t i = 0; i < kMostCharactersPerPage + 10; ++i) overprinted += "A\b";
  // Rows of 480 full columns at 60 per inch, each back at the margin: 3840 dots a row.
  const std::string full_row =
      "\x1bK" + Bytes({480 & 0xff, 480 >> 8}) + std::string(480, '\xff') + "\r";
  std::string dots;
  for (std::size_t row = 0; row < (kMostDotsPerPage + 40) / 3840; ++row) dots += full_row;
  const std::size_t rest = (kMostDotsPerPage + 40) % 3840 / 8;
  dots += "\x1bK" + Bytes({static_cast<int>(rest), 0}) + std::string(rest, '\xff');
  const std::string no_spacing =
      "\x1b"
      "3" +
      Bytes({0});
  static const struct {
    const char* what;
    std::string stream;
    std::size_t lines, characters, dots, dropped;
  } cases[] = {
      {"characters printed over each other", overprinted, 1, kMostCharactersPerPage, 0, 10},
      {"dots of bit images", dots, 0, 0, kMostDotsPerPage, 40},
      {"lines fed without spacing", no_spacing + std::string(kMostLinesPerPage - 1 + 10, '\n'),
       kMostLinesPerPage, 0, 0, 10},
      {"characters on the lines past the last kept",
       no_spacing + std::string(kMostLinesPerPage - 1, '\n') + "A\nB", kMostLinesPerPage, 1, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const printout::Paper paper = PrintStream(c.stream + "\fNEXT");
    ASSERT_EQ(paper.pages.size(), 2u);
    const printout::Page& full = paper.pages[0];
    std::size_t characters = 0;
    for (const printout::PrintedLine& line : full.lines) characters += line.characters.size();
    EXPECT_EQ(full.lines.size(), c.lines);
    EXPECT_EQ(characters, c.characters);
    EXPECT_EQ(full.dots.size(), c.dots);
    EXPECT_EQ(full.dropped, c.dropped);
    EXPECT_EQ(printout::PageText(paper.pages[1], true), "NEXT\n");
    EXPECT_EQ(paper.pages[1].dropped, 0u);
  }
}

}  // namespace
