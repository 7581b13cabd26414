/*
 * Checks the screen helpers in two ways: the text functions by comparing returned strings, and the
 * drawing functions by running them on an in-memory machine and reading back its video cells.
 * Drawing goes inside a function handed to Run, and the cell and colour checks follow once it has
 * returned. The fixture owns the machine, so googletest gives each drawing test a new one, while
 * the table loops reuse one machine for several runs. Expected rows are spelled out byte by byte
 * in code page 437, each with the colours it must carry.
 */
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/machine.h"

namespace {

using namespace pc::colour;

// The machine holds only a pointer to the front end, so both are members and last as long as the
// test.
struct ScreenTest : ::testing::Test {
  pc::Machine machine;
  pc::HeadlessFrontEnd front_end;
  ScreenTest() { machine.front_end = &front_end; }

  // A nonzero exit code is a non-fatal failure, so the cell checks after it still run and show how
  // far the drawing got.
  void Run(const std::function<void()>& program) {
    EXPECT_EQ(pc::RunProgram(machine, program).exit_code, 0);
  }

  // Checks that a row holds the given code page 437 characters from a column on, all in one
  // pair of colours.
  void ExpectCells(int row, int first, const std::string& characters, int foreground,
                   int background) {
    // Columns run straight on without wrapping to the next row, so the caller must keep the whole
    // string within the row.
    for (std::size_t i = 0; i < characters.size(); ++i) {
      const int column = first + static_cast<int>(i);
      SCOPED_TRACE(testing::Message() << "column " << column << " row " << row);
      const pc::Cell& cell = machine.video.At(column, row);
      // Where char is signed, '\xC9' is -55; the cast turns it back into 201, the byte the cell is
      // compared with.
      EXPECT_EQ(cell.character, static_cast<std::uint8_t>(characters[i]));
      EXPECT_EQ(cell.attribute, pc::MakeAttribute(foreground, background));
    }
  }
  // Looks at the colours left in force for the next write, which can differ from those of the
  // cells already drawn.
  void ExpectColours(int foreground, int background) {
    EXPECT_EQ(machine.foreground, foreground);
    EXPECT_EQ(machine.background, background);
    EXPECT_FALSE(machine.blink);
  }
};

// The count must not be negative: the cast would make it a huge size and std::string would throw.
std::string Repeat(char character, int count) {
  return std::string(static_cast<std::size_t>(count), character);
}
// The count is the inner width, so the result is two characters longer: a frame 76 wide needs 74
// here.
std::string Line(char left, char run, int count, char right) {
  return left + Repeat(run, count) + right;
}

TEST(TextFunctions, SpaceAndRepeatGiveRunsCutToTheirMaximum) {
  EXPECT_EQ(SpaceString(0), "");
  EXPECT_EQ(SpaceString(255), Repeat(' ', 255));
  // The counts reach both ends of int8_t, -128 and 127, and the clamp must bring them to 0 and 80.
  static const struct {
    std::int8_t count;
    std::string expected;
  } cases[] = {{0, ""},
               {-1, ""},
               {-128, ""},
               {1, "*"},
               {80, Repeat('*', 80)},
               {100, Repeat('*', 80)},
               {127, Repeat('*', 80)}};
  for (const auto& c : cases) {
    // int8_t is a character type and would print as a character; int shows it as a number.
    SCOPED_TRACE(testing::Message() << "count " << int{c.count});
    EXPECT_EQ(RepeatChar('*', c.count), c.expected);
  }
  EXPECT_EQ(RepeatChar('\xCD', 3), "\xCD\xCD\xCD");
}

TEST(TextFunctions, UpperStringCapitalisesOnlyPlainLetters) {
  // The characters ` and { stand just outside a to z in ASCII, @ and [ just outside A to Z, so a
  // range test wrong by one shows up here.
  static const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a:\\dos", "A:\\DOS"},
      {"", ""},
      {"*.txt 09-_{}`@[", "*.TXT 09-_{}`@["},
      {"\x81\x82\x84\xA4z", "\x81\x82\x84\xA4Z"},  // accented letters of code page 437 stay
      {Repeat('q', 255), Repeat('Q', 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UpperString(c.text), c.expected);
  }
}

TEST(TextFunctions, PadRightAndLeftPart) {
  // Padding never cuts: six characters with width 5 come back whole. With width 255, "X" gains 254
  // blanks and just fills the text.
  static const struct {
    std::string text;
    int width;
    std::string expected;
  } pad_cases[] = {{"AB", 5, "AB   "},
                   {"ABCDEF", 5, "ABCDEF"},
                   {"", 4, "    "},
                   {"ABCDE", 5, "ABCDE"},
                   {"X", 255, "X" + Repeat(' ', 254)},
                   {"", 0, ""}};
  for (const auto& c : pad_cases) {
    SCOPED_TRACE(testing::Message() << "PadRight " << c.text << " " << c.width);
    EXPECT_EQ(PadRight(c.text, static_cast<std::uint8_t>(c.width)), c.expected);
  }
  // A count beyond the length gives the whole text, not blanks up to the count.
  static const struct {
    std::string text;
    int count;
    std::string expected;
  } left_cases[] = {{"ABCDEF", 3, "ABC"},
                    {"ABCDEF", 10, "ABCDEF"},
                    {"ABCDEF", 0, ""},
                    {"ABCDEF", 6, "ABCDEF"},
                    {"", 5, ""}};
  for (const auto& c : left_cases) {
    SCOPED_TRACE(testing::Message() << "LeftPart " << c.text << " " << c.count);
    EXPECT_EQ(LeftPart(c.text, static_cast<std::uint8_t>(c.count)), c.expected);
  }
}

TEST_F(ScreenTest, ColourModesSwitchBetweenFixedPairs) {
  // Modes do not nest: the last call alone decides both colours, so "Uh" ends in plain white on
  // black. Highlight passes white, 15, as the background, but the console keeps the low three
  // bits, hence light grey, 7.
  static const struct {
    const char* steps;  // H/h highlight on/off, U/u underline on/off
    int foreground;
    int background;
  } cases[] = {
      {"H", kBlack, kLightGrey},  {"U", kLightBlue, kBlack},  {"Hh", kWhite, kBlack},
      {"Uu", kWhite, kBlack},     {"Uh", kWhite, kBlack},     {"Hu", kWhite, kBlack},
      {"HU", kLightBlue, kBlack}, {"UH", kBlack, kLightGrey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    Run([&] {
      // Starting from a pair that no mode uses, with blink on, proves that each mode replaces both
      // colours and the blink.
      SetForeground(kYellow + 16);  // blinking yellow on blue beforehand
      SetBackground(kBlue);
      for (const char* step = c.steps; *step != '\0'; ++step) {
        if (*step == 'H' || *step == 'h') SetHighlight(*step == 'H');
        if (*step == 'U' || *step == 'u') SetUnderline(*step == 'U');
      }
      MoveCursor(1, 1);
      WriteText('x');
    });
    ExpectCells(1, 1, "x", c.foreground, c.background);
  }
}

TEST_F(ScreenTest, DrawFrameDrawsInTheColoursInForceAndKeepsThem) {
  Run([] {
    SetForeground(kYellow);
    SetBackground(kBlue);
    DrawFrame(3, 21, 76, 3, 'D');
    WriteText('z');
  });
  ExpectCells(21, 3, Line('\xC9', '\xCD', 74, '\xBB'), kYellow, kBlue);
  ExpectCells(22, 3, Line('\xBA', ' ', 74, '\xBA'), kYellow, kBlue);
  // The frame covers columns 3 to 78, and its bottom right corner is written last, so the "z"
  // lands at column 79 in unchanged colours.
  ExpectCells(23, 3, Line('\xC8', '\xCD', 74, '\xBC') + "z", kYellow, kBlue);
  ExpectCells(22, 1, "  ", kLightGrey, kBlack);  // nothing left of the box
  ExpectCells(22, 79, "  ", kLightGrey, kBlack);
}

TEST_F(ScreenTest, DrawFrameShapes) {
  // Single lines, a box over an earlier one blanking its inside, and the flat boxes.
  Run([] {
    // The first box covers rows 1 to 4 and "old" stands at columns 2 to 4 of row 2, so the blank
    // run of that inner row must wipe it out.
    SetHighlight(false);
    MoveCursor(2, 2);
    WriteText("old");
    DrawFrame(1, 1, 6, 4, 'S');
    DrawFrame(10, 5, 4, 1, 'D');  // height 1: bottom still on the next row
    DrawFrame(20, 5, 2, 2, 'D');  // inner width 0: corners only
    DrawFrame(30, 5, 5, 3, 'X');  // no such style: nothing drawn
  });
  ExpectCells(1, 1, Line('\xDA', '\xC4', 4, '\xBF'), kWhite, kBlack);
  ExpectCells(2, 1, Line('\xB3', ' ', 4, '\xB3'), kWhite, kBlack);
  ExpectCells(3, 1, Line('\xB3', ' ', 4, '\xB3'), kWhite, kBlack);
  ExpectCells(4, 1, Line('\xC0', '\xC4', 4, '\xD9'), kWhite, kBlack);
  ExpectCells(5, 10, Line('\xC9', '\xCD', 2, '\xBB'), kWhite, kBlack);
  ExpectCells(6, 10, Line('\xC8', '\xCD', 2, '\xBC'), kWhite, kBlack);
  ExpectCells(5, 20, "\xC9\xBB", kWhite, kBlack);
  ExpectCells(6, 20, "\xC8\xBC", kWhite, kBlack);
  EXPECT_EQ(machine.video.RowText(6, 30, 35), "      ");
}

TEST_F(ScreenTest, TitledFullScreenFrameWithBar) {
  const std::string title = "TOTAL BYTES USED BY FILES IN DIRECTORY";
  // Inner width 78 and a title of 38 give an offset of 39 - 19 = 20, and 20 + 38 + 20 fills the
  // row exactly. No colour is set first, so the frame shows the machine's starting pair.
  Run([&] { DrawTitledFrame(1, 1, 80, 24, 'D', 'I', title); });
  ExpectCells(1, 1, Line('\xC9', '\xCD', 78, '\xBB'), kLightGrey, kBlack);
  ExpectCells(2, 1, "\xBA", kLightGrey, kBlack);
  ExpectCells(2, 2, Repeat(' ', 20) + title + Repeat(' ', 20), kBlack, kLightGrey);
  ExpectCells(2, 80, "\xBA", kLightGrey, kBlack);
  ExpectCells(3, 1, Line('\xCC', '\xCD', 78, '\xB9'), kLightGrey, kBlack);
  for (int row = 4; row <= 23; ++row)
    ExpectCells(row, 1, Line('\xBA', ' ', 78, '\xBA'), kLightGrey, kBlack);
  ExpectCells(24, 1, Line('\xC8', '\xCD', 78, '\xBC'), kLightGrey, kBlack);
  ExpectColours(kWhite, kBlack);
}

TEST_F(ScreenTest, TitledFrameBarOneShortWhenInnerWidthOddAndTitleEven) {
  const std::string title = "NUMBER OF FILES AND TOTAL BYTES USED";
  Run([&] {
    SetHighlight(false);
    // Both halves round down: 43 / 2 - 36 / 2 = 3, so the bar is 3 + 36 + 3 = 42 wide, columns 17
    // to 58. Column 59 keeps the blank drawn with the box.
    DrawTitledFrame(16, 12, 45, 7, 'D', 'I', title);
  });
  ExpectCells(13, 16, "\xBA", kWhite, kBlack);
  ExpectCells(13, 17, "   " + title + "   ", kBlack, kLightGrey);
  ExpectCells(13, 59, " \xBA", kWhite, kBlack);
  ExpectCells(14, 16, Line('\xCC', '\xCD', 43, '\xB9'), kWhite, kBlack);
  ExpectCells(18, 16, Line('\xC8', '\xCD', 43, '\xBC'), kWhite, kBlack);
}

TEST_F(ScreenTest, TitledFrameUnderlineModeWritesTheTitleAlone) {
  const std::string title = "FILENAME and PATH SPECIFICATION";
  Run([&] {
    SetForeground(kYellow);
    SetBackground(kBlue);
    // The offset is 43 / 2 - 31 / 2 = 21 - 15 = 6, so the title starts at column 3 + 6 = 9. Only
    // its own cells turn light blue on black; the blanks around it keep the box's colours.
    DrawTitledFrame(3, 4, 45, 6, 'S', 'U', title);
  });
  ExpectCells(4, 3, Line('\xDA', '\xC4', 43, '\xBF'), kYellow, kBlue);
  ExpectCells(5, 3, "\xB3     ", kYellow, kBlue);
  ExpectCells(5, 9, title, kLightBlue, kBlack);
  ExpectCells(5, 40, Repeat(' ', 7) + "\xB3", kYellow, kBlue);
  ExpectCells(6, 3, Line('\xC3', '\xC4', 43, '\xB4'), kYellow, kBlue);
  ExpectCells(7, 3, Line('\xB3', ' ', 43, '\xB3'), kYellow, kBlue);
  ExpectCells(8, 3, Line('\xB3', ' ', 43, '\xB3'), kYellow, kBlue);
  ExpectCells(9, 3, Line('\xC0', '\xC4', 43, '\xD9'), kYellow, kBlue);
  ExpectColours(kWhite, kBlack);
}

TEST_F(ScreenTest, TitledFrameBarsAtTheirLimits) {
  // Title of exactly width - 4; empty titles with even and odd inner widths; an unknown mode.
  Run([] {
    // The five boxes are stacked four rows apart, each four high, so none overwrites another. For
    // the empty title in the odd width 11, the bar is 4 + 4 = 8 blanks in an inner width of 9.
    SetHighlight(false);
    DrawTitledFrame(1, 1, 10, 4, 'D', 'I', "ABCDEF");
    DrawTitledFrame(1, 5, 10, 4, 'D', 'I', "");
    DrawTitledFrame(1, 9, 11, 4, 'D', 'I', "");
    DrawTitledFrame(1, 13, 10, 4, 'D', 'U', "");
    DrawTitledFrame(1, 17, 10, 4, 'D', 'Q', "ABC");
  });
  ExpectCells(2, 2, " ABCDEF ", kBlack, kLightGrey);
  ExpectCells(6, 2, Repeat(' ', 8), kBlack, kLightGrey);
  ExpectCells(10, 2, Repeat(' ', 8), kBlack, kLightGrey);
  ExpectCells(10, 10, " \xBA", kWhite, kBlack);
  ExpectCells(14, 1, Line('\xBA', ' ', 8, '\xBA'), kWhite, kBlack);
  // An unknown mode still draws the box and its separator but leaves the title out, and the
  // colours are reset all the same.
  ExpectCells(18, 1, Line('\xBA', ' ', 8, '\xBA'), kWhite, kBlack);
  ExpectColours(kWhite, kBlack);
}

TEST_F(ScreenTest, TitledFrameLowBoxes) {
  Run([] {
    SetHighlight(false);
    // The separator belongs on row y + 2, here row 3, but inner rows end at y + height - 2 = 2, so
    // the bottom border takes that place.
    DrawTitledFrame(1, 1, 10, 3, 'D', 'I', "AB");  // title row, no separator
    // With height 2 the title row is also the bottom row; the title is written after the box and
    // so covers the border between the corners.
    DrawTitledFrame(1, 5, 10, 2, 'D', 'I', "AB");  // title over the bottom border
  });
  ExpectCells(2, 1, "\xBA", kWhite, kBlack);
  ExpectCells(2, 2, "   AB   ", kBlack, kLightGrey);
  ExpectCells(3, 1, Line('\xC8', '\xCD', 8, '\xBC'), kWhite, kBlack);
  ExpectCells(5, 1, Line('\xC9', '\xCD', 8, '\xBB'), kWhite, kBlack);
  ExpectCells(6, 1, "\xC8", kWhite, kBlack);
  ExpectCells(6, 2, "   AB   ", kBlack, kLightGrey);
  ExpectCells(6, 10, "\xBC", kWhite, kBlack);
}

TEST_F(ScreenTest, TitleTooLongClearsTheScreenAndShowsTheLimit) {
  // The limit is width - 4, and each title is one character over it. Width 3 gives -1, so even an
  // empty title is refused; the comparison has to be signed for this.
  static const struct {
    int width;
    std::string title;
    std::string message;
  } cases[] = {
      {45, Repeat('T', 42), "Box Procedure Error - Boxmsg is longer than 41"},
      {10, "ABCDEFG", "Box Procedure Error - Boxmsg is longer than 6"},
      {3, "", "Box Procedure Error - Boxmsg is longer than -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    Run([&] {
      SetForeground(kYellow);
      SetBackground(kBlue);
      MoveCursor(40, 10);
      WriteText("earlier");
      DrawTitledFrame(16, 12, static_cast<std::int16_t>(c.width), 7, 'D', 'I', c.title);
      // Shows that the early return leaves the cursor right after the number and the colours as
      // the caller set them, without the usual reset to white on black.
      WriteText('!');
    });
    ExpectCells(1, 1, c.message + "!", kYellow, kBlue);
    // Row 10 held the earlier text and row 12 would hold the frame's top, so blanks in both show
    // that the screen was cleared and no box followed.
    EXPECT_EQ(machine.video.RowText(10), Repeat(' ', 80));
    EXPECT_EQ(machine.video.RowText(12), Repeat(' ', 80));
  }
}

TEST_F(ScreenTest, ShowMessageCentresTheTextOnAHighlightedBar) {
  // The text starts at column 5 + (73 - length) / 2: 43 characters give 5 + 15 = 20, one gives 5 +
  // 36 = 41. Beyond 73 the lead is 0, and only the first 72 characters are shown.
  static const struct {
    std::string text;
    int first_column;  // where the text stands
    std::string shown;
  } cases[] = {
      {"Searching for specified files - Please Wait", 20,
       "Searching for specified files - Please Wait"},
      {"FILE COPYING IN PROGRESS - PLEASE WAIT", 22, "FILE COPYING IN PROGRESS - PLEASE WAIT"},
      {"X", 41, "X"},
      {Repeat('M', 72), 5, Repeat('M', 72)},
      {Repeat('L', 73), 5, Repeat('L', 72)},
      {Repeat('W', 200), 5, Repeat('W', 72)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Run([&] {
      SetHighlight(false);
      MoveCursor(1, 22);
      // Filling the whole row first makes a write outside columns 5 to 76 visible: four marks must
      // survive at each end.
      WriteText(Repeat('#', 80));
      ShowMessage(c.text);
    });
    const int last_column = c.first_column + static_cast<int>(c.shown.size()) - 1;
    ExpectCells(22, 1, "####", kWhite, kBlack);
    ExpectCells(22, 5, Repeat(' ', c.first_column - 5), kBlack, kLightGrey);
    ExpectCells(22, c.first_column, c.shown, kBlack, kLightGrey);
    // For a text that fills the line the last column is 76, so this expects an empty run and
    // checks nothing.
    ExpectCells(22, last_column + 1, Repeat(' ', 76 - last_column), kBlack, kLightGrey);
    ExpectCells(22, 77, "####", kWhite, kBlack);
    EXPECT_EQ(machine.cursor.column, 77);
    EXPECT_EQ(machine.cursor.row, 22);
    ExpectColours(kWhite, kBlack);
  }
}

TEST_F(ScreenTest, EmptyMessageClearsTheLineInTheColoursInForce) {
  Run([] {
    ShowMessage("Something");
    // The colours must be set after the first message, which ends by switching to white on black.
    // The empty message skips the highlight, so its 72 blanks take this pair, yet it still ends in
    // white on black.
    SetForeground(kYellow);
    SetBackground(kBlue);
    ShowMessage("");
  });
  ExpectCells(22, 5, Repeat(' ', 72), kYellow, kBlue);
  EXPECT_EQ(machine.cursor.column, 77);
  ExpectColours(kWhite, kBlack);
}

}  // namespace
