/*
 * Runs short programs on a simulated PC and compares its cells, cursor and input codes with exact
 * values. A test prepares the machine or queues events at the front end, calls the toolkit inside
 * RunProgram, and carries what it needs out through captured variables. The drawing tests mostly
 * fill the screen with a pattern and keep a copy, so a stray write shows up as a difference. The
 * input tests queue their events in advance, and the expected codes follow from that order and
 * from the simulated clock.
 */
#include "platform/toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toolkit/toolkit_test_support.h"

namespace {

// GoogleTest makes a new fixture object for each test, but the toolkit's own state is global and
// lasts until StartToolkit clears it.
struct ToolkitTest : ::testing::Test, toolkit_test::HeadlessPc {
  std::uint8_t Char(int column, int row) const { return machine.video.At(column, row).character; }
  std::uint8_t Attr(int column, int row) const { return machine.video.At(column, row).attribute; }
};

TEST_F(ToolkitTest, DrawBoxUsesEachStylesCharactersAndLeavesTheInside) {
  // Styles 0 to 4 take the named frames; 7 and 177 take the path where the number is the
  // character. To OpenWindow a 7 would mean a shadowed double frame, but DrawBox knows no shadows
  // and draws character 7.
  static const struct {
    int style;
    std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
  } cases[] = {
      {0, 32, 32, 32, 32, 32, 32},         {1, 218, 191, 192, 217, 196, 179},
      {2, 201, 187, 200, 188, 205, 186},   {3, 214, 183, 211, 189, 196, 186},
      {4, 213, 184, 212, 190, 205, 179},   {7, 7, 7, 7, 7, 7, 7},
      {177, 177, 177, 177, 177, 177, 177},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style);
    FillWithPattern();
    // One cell just inside the top left corner and one just right of the bottom right corner:
    // neither may change.
    const pc::Cell inside = machine.video.At(4, 3);
    const pc::Cell outside = machine.video.At(9, 5);
    // A background above 7 sets the attribute's top bit: 9 x 16 + 14 = 0x9E.
    RunProgram([&] { DrawBox(3, 2, 8, 5, 14, 9, c.style); });
    EXPECT_EQ(Char(3, 2), c.top_left);
    EXPECT_EQ(Char(8, 2), c.top_right);
    EXPECT_EQ(Char(3, 5), c.bottom_left);
    EXPECT_EQ(Char(8, 5), c.bottom_right);
    for (int column = 4; column <= 7; ++column) {
      EXPECT_EQ(Char(column, 2), c.horizontal);
      EXPECT_EQ(Char(column, 5), c.horizontal);
    }
    for (int row = 3; row <= 4; ++row) {
      EXPECT_EQ(Char(3, row), c.vertical);
      EXPECT_EQ(Char(8, row), c.vertical);
    }
    EXPECT_EQ(Attr(3, 2), 0x9E);
    EXPECT_EQ(Attr(8, 4), 0x9E);
    EXPECT_EQ(machine.video.At(4, 3), inside);
    EXPECT_EQ(machine.video.At(9, 5), outside);
  }
}

TEST_F(ToolkitTest, PutTextWrapsAtColumn80StopsAtTheBottomAndLeavesTheConsoleAlone) {
  FillWithPattern();
  // A copy, not a reference, so it keeps the cells as they were before drawing.
  const pc::VideoMemory before = machine.video;
  RunProgram([] {
    // Three characters fit in columns 78 to 80, then D and E go to columns 1 and 2 of row 2.
    PutText(78, 1, 15, 4, "ABCDE");
    // X and Y fill the last two cells of the screen. Z would need row 26, so PutText stops there.
    PutText(79, 25, 1, 2, "XYZ");
    PutText(1, 10, 7, 0, std::string(85, 'q'));
  });
  EXPECT_EQ(machine.video.RowText(1, 78, 80), "ABC");
  EXPECT_EQ(machine.video.RowText(2, 1, 2), "DE");
  // The cell right after the wrapped E.
  EXPECT_EQ(machine.video.At(3, 2), before.At(3, 2));
  // White on red: 4 x 16 + 15 = 0x4F.
  EXPECT_EQ(Attr(80, 1), 0x4F);
  EXPECT_EQ(machine.video.RowText(25, 79, 80), "XY");
  // Had the screen moved up, this cell would hold what was in row 25.
  EXPECT_EQ(machine.video.At(1, 24), before.At(1, 24)) << "nothing scrolls";
  EXPECT_EQ(machine.video.RowText(10), std::string(80, 'q'));
  EXPECT_EQ(machine.video.At(1, 11), before.At(1, 11)) << "only 80 characters count";
  EXPECT_EQ(machine.cursor, pc::Cursor{});
  EXPECT_EQ(machine.foreground, pc::ForegroundOf(before.At(1, 1).attribute));
  EXPECT_EQ(machine.background, pc::BackgroundOf(before.At(1, 1).attribute));
}

TEST_F(ToolkitTest, PutCentredPutsOddRoomOnTheRight) {
  // Widths 9 and 10 show both roundings for "ab": (9 - 2) / 2 = 3 starts it at column 4, (10 - 2)
  // / 2 = 4 at column 5. The last two cases fill or overrun their room and so start at left.
  static const struct {
    int left, right;
    const char* text;
    int first_column;
  } cases[] = {
      {18, 61, "  M A I N   M E N U  ", 29},  // 44 columns, 21 characters
      {1, 9, "ab", 4},
      {1, 10, "ab", 5},
      {5, 8, "abcd", 5},
      {5, 7, "abcdef", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Dots rather than blanks, so that the leading spaces of the menu title can be told from cells
    // left alone.
    for (int column = 1; column <= 80; ++column) machine.video.At(column, 3).character = '.';
    RunProgram([&] { PutCentred(c.left, c.right, 3, 7, 0, c.text); });
    const std::string row = machine.video.RowText(3);
    // The search counts from 0 and columns from 1, hence the + 1. The second check looks for the
    // whole text, including the part that overruns the room.
    EXPECT_EQ(row.find_first_not_of('.') + 1, static_cast<std::size_t>(c.first_column));
    EXPECT_EQ(row.substr(static_cast<std::size_t>(c.first_column - 1), std::string(c.text).size()),
              c.text);
  }
}

TEST_F(ToolkitTest, ClearAreaTakesARightEdgePastTheScreenAs80) {
  FillWithPattern();
  const pc::VideoMemory before = machine.video;
  RunProgram([] { ClearArea(75, 2, 200, 3, 0, 7); });
  for (int row = 2; row <= 3; ++row)
    for (int column = 75; column <= 80; ++column)
      EXPECT_EQ(machine.video.At(column, row), (pc::Cell{' ', 0x70}));
  // The neighbours to the left, at the start of the next row and below must keep the pattern.
  EXPECT_EQ(machine.video.At(74, 2), before.At(74, 2));
  EXPECT_EQ(machine.video.At(1, 3), before.At(1, 3)) << "nothing spills onto the next row";
  EXPECT_EQ(machine.video.At(75, 4), before.At(75, 4));
}

TEST_F(ToolkitTest, CharStringGivesUpTo80Copies) {
  // The limits on both sides: nothing for 0 and below, and 100 cut to 80.
  static const struct {
    int count;
    std::size_t length;
  } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {80, 80}, {100, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(CharString(c.count, '#'), std::string(c.length, '#'));
  }
}

TEST_F(ToolkitTest, AShadowedWindowDrawsItsShadowAndGivesEverythingBack) {
  FillWithPattern();
  // A place and shape unlike those set while the window is open, so the last check can tell
  // whether both came back.
  machine.cursor = pc::Cursor{5, 6, 6, 7};
  const pc::VideoMemory before = machine.video;
  pc::VideoMemory open;
  RunProgram([&] {
    // A failed ASSERT leaves the lambda, not the test: the checks after RunProgram would still
    // run.
    ASSERT_TRUE(OpenWindow(10, 5, 30, 12, 0, 7, 7));
    // Copied while the window is open, since CloseWindow wipes all trace of it before the checks.
    open = machine.video;
    // Changes the cursor's shape and column and the window's contents, so closing has something to
    // undo.
    HideCursor();
    machine.cursor.column = 40;
    PutText(12, 7, 1, 1, "inside");
    CloseWindow();
  });
  // Frame style 7 - 5 = 2 and the blank inside in the window's colours.
  EXPECT_EQ(open.At(10, 5), (pc::Cell{201, 0x70}));
  EXPECT_EQ(open.At(30, 12), (pc::Cell{188, 0x70}));
  EXPECT_EQ(open.At(20, 8), (pc::Cell{' ', 0x70}));
  // The shadow: column 9 on rows 6 to 13, row 13 from column 10 over 19 columns.
  EXPECT_EQ(open.At(9, 5), before.At(9, 5));
  for (int row = 6; row <= 13; ++row) EXPECT_EQ(open.At(9, row), (pc::Cell{219, 0x08}));
  for (int column = 10; column <= 28; ++column)
    EXPECT_EQ(open.At(column, 13), (pc::Cell{219, 0x08}));
  // The bottom shadow is right - left - 1 = 19 characters long, so it ends at column 28 and this
  // is the first cell beyond it.
  EXPECT_EQ(open.At(29, 13), before.At(29, 13));
  EXPECT_EQ(open.At(31, 8), before.At(31, 8));
  // Compares the whole screen, so the shadow's cells must have been saved along with the window's.
  EXPECT_TRUE(machine.video == before);
  EXPECT_EQ(machine.cursor, (pc::Cursor{5, 6, 6, 7}));
}

// Style 5 is 5 + 0, a shadowed frame of blanks. At left 1 there is no column for the shadow, so
// its bottom row is left out as well.
TEST_F(ToolkitTest, Style5AtTheLeftEdgeHasBlankSidesAndNoShadow) {
  FillWithPattern();
  const pc::VideoMemory before = machine.video;
  pc::VideoMemory open;
  RunProgram([&] {
    ASSERT_TRUE(OpenWindow(1, 3, 20, 6, 7, 1, 5));
    open = machine.video;
    CloseWindow();
  });
  for (int row = 3; row <= 6; ++row) {
    EXPECT_EQ(open.At(1, row), (pc::Cell{' ', 0x17}));
    EXPECT_EQ(open.At(20, row), (pc::Cell{' ', 0x17}));
  }
  // The bottom shadow, had there been one, would have covered this cell: row 6 + 1, from column 1
  // on.
  EXPECT_EQ(open.At(2, 7), before.At(2, 7));
  EXPECT_TRUE(machine.video == before);
}

TEST_F(ToolkitTest, WindowsNestAndAnEleventhIsNotOpened) {
  FillWithPattern();
  const pc::VideoMemory before = machine.video;
  std::vector<bool> opened;
  pc::VideoMemory with_ten;
  RunProgram([&] {
    // Each window lies three columns right of and one row below the last and overlaps it, so the
    // saved cells include parts of earlier windows. Giving back the pattern depends on closing
    // them newest first.
    for (int i = 0; i < 11; ++i)
      opened.push_back(OpenWindow(2 + 3 * i, 2 + i, 30 + 3 * i, 10 + i, i, 7 - i % 8, 6));
    with_ten = machine.video;
    // Eleven closes for ten windows: the last finds the stack empty and does nothing.
    for (int i = 0; i < 11; ++i) CloseWindow();
  });
  EXPECT_EQ(opened,
            (std::vector<bool>{true, true, true, true, true, true, true, true, true, true, false}));
  EXPECT_EQ(with_ten.At(62, 20), before.At(62, 20)) << "the refused window draws nothing";
  EXPECT_TRUE(machine.video == before);
}

TEST_F(ToolkitTest, GetInputGivesKeyCodesAndSkipsUnlistedExtendedKeys) {
  // The cases sit on the edges of the listed ranges, with the scans just outside them. Scan 0x19 =
  // 25 gives 128 + 25 = 153 while 0x1A is skipped; 0x7F gives 255, the highest code; 0x80 gives 6
  // + 128 = 134. The pair {0xE1, 0} is an ordinary character although its code is above 128.
  static const struct {
    pc::BiosKey key;
    int code;  // 'z' when the key is skipped and the next one is read
  } cases[] = {
      {{'a', 0x1E}, 'a'}, {{13, 0x1C}, 13}, {{27, 0x01}, 27}, {{0xE1, 0}, 0xE1}, {{0, 0x0F}, 143},
      {{0, 0x10}, 144},   {{0, 0x19}, 153}, {{0, 0x1F}, 159}, {{0, 0x26}, 166},  {{0, 0x2C}, 172},
      {{0, 0x32}, 178},   {{0, 0x3B}, 187}, {{0, 0x44}, 196}, {{0, 0x47}, 199},  {{0, 0x48}, 200},
      {{0, 0x49}, 201},   {{0, 0x4B}, 203}, {{0, 0x4D}, 205}, {{0, 0x4F}, 207},  {{0, 0x50}, 208},
      {{0, 0x7F}, 255},   {{0, 0x80}, 134}, {{0, 0x8C}, 146}, {{0, 0x01}, 'z'},  {{0, 0x0E}, 'z'},
      {{0, 0x1A}, 'z'},   {{0, 0x1D}, 'z'}, {{0, 0x27}, 'z'}, {{0, 0x2B}, 'z'},  {{0, 0x33}, 'z'},
      {{0, 0x3A}, 'z'},   {{0, 0x45}, 'z'}, {{0, 0x4A}, 'z'}, {{0, 0x4C}, 'z'},  {{0, 0x4E}, 'z'},
      {{0, 0x8D}, 'z'},   {{0, 0x00}, 'z'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "character " << int{c.key.character} << " scan " << int{c.key.scan});
    // A key that gives a code leaves the z unread, and it must not become the next case's first
    // key.
    Reset();
    front_end.PressKey(c.key);
    // Gives GetInput something to return when it skips the key; otherwise it would go on waiting.
    front_end.Type("z");
    int code = -1;
    RunProgram([&] { code = GetInput(); });
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(ToolkitTest, MouseMovementCountsFromWherethePointerWasWhenWaitingBegan) {
  front_end.set_mouse_present(true);
  using Kind = pc::MouseEvent::Kind;
  front_end.Mouse({Kind::Move, 40, 13});  // where the driver put the pointer: no code
  // Compared with row 13, this is down. The next call starts from row 14, so going back to 13 is
  // up.
  front_end.Mouse({Kind::Move, 40, 14});
  front_end.Mouse({Kind::Move, 40, 13});
  front_end.Mouse({Kind::Move, 41, 13});  // one column: not more than the side step
  // Still measured from column 40, where this call began: 42 - 40 = 2 is more than the side step
  // of 1.
  front_end.Mouse({Kind::Move, 42, 13});
  front_end.Mouse({Kind::Move, 40, 13});
  front_end.Mouse({Kind::Move, 42, 13});  // side step 2 from here on
  // From column 40 with a side step of 2, column 42 is not enough but 43 is.
  front_end.Mouse({Kind::Move, 43, 13});
  // Three columns left and two rows up at once: the row is compared first, so the code is up.
  front_end.Mouse({Kind::Move, 40, 11});
  std::vector<int> codes;
  int side_step_at_start = 0;
  RunProgram([&] {
    side_step_at_start = MouseSideStep;
    for (int i = 0; i < 4; ++i) codes.push_back(GetInput());
    // Set inside the program, because StartToolkit puts it back to 1.
    MouseSideStep = 2;
    codes.push_back(GetInput());
    codes.push_back(GetInput());
  });
  EXPECT_EQ(side_step_at_start, 1);
  EXPECT_EQ(codes, (std::vector<int>{129, 128, 131, 130, 131, 128}));
}

TEST_F(ToolkitTest, AButtonPressComesAfter200msAndDropsThatButtonsFurtherPresses) {
  front_end.set_mouse_present(true);
  using Kind = pc::MouseEvent::Kind;
  // The first press opens the pause. The two later left presses fall into it and are dropped,
  // while x and the right press are put back for the next calls.
  front_end.Mouse({Kind::LeftPress, 10, 10});
  front_end.Mouse({Kind::LeftPress, 10, 10});
  front_end.Type("x");
  front_end.Mouse({Kind::RightPress, 10, 10});
  front_end.Mouse({Kind::LeftPress, 10, 10});
  std::vector<int> codes;
  std::vector<std::int64_t> times;
  RunProgram([&] {
    for (int i = 0; i < 3; ++i) {
      codes.push_back(GetInput());
      times.push_back(front_end.NowMs());
    }
    front_end.Mouse({Kind::LeftPress, 10, 10});  // later than the pause: counts again
    codes.push_back(GetInput());
  });
  EXPECT_EQ(codes, (std::vector<int>{133, 'x', 132, 133}));
  // The left press returns at 200, x is already waiting and takes no time, and the right press
  // adds its own pause: 200 + 200 = 400.
  EXPECT_EQ(times, (std::vector<std::int64_t>{200, 200, 400}));
}

TEST_F(ToolkitTest, MousePositionIsTheCellOfTheEventThatGaveTheCode) {
  front_end.set_mouse_present(true);
  using Kind = pc::MouseEvent::Kind;
  front_end.Mouse({Kind::Move, 40, 13});  // the centre: no code
  front_end.Mouse({Kind::Move, 41, 13});  // within the side step: no code
  front_end.Mouse({Kind::Move, 45, 13});
  front_end.Mouse({Kind::LeftPress, 10, 10});
  // A dropped press is not recorded either, so the position stays at column 10.
  front_end.Mouse({Kind::LeftPress, 11, 10});  // dropped in the pause
  front_end.Type("x");
  front_end.Mouse({Kind::RightPress, 20, 5});
  // The same code as a left click, 133, so MousePosition is what tells the two apart.
  front_end.Type(std::string(1, static_cast<char>(input_code::kLeftButton)));  // typed, not clicked
  struct Seen {
    int code;
    bool known;
    int column, row;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  RunProgram([&] {
    for (int i = 0; i < 5; ++i) {
      // GetInput must finish before MousePosition is asked, as it sets the answer. The zeros stay
      // in place when the answer is false.
      Seen next{GetInput(), false, 0, 0};
      next.known = MousePosition(next.column, next.row);
      seen.push_back(next);
    }
  });
  const std::vector<Seen> expected = {
      // The keys that came during the pause are read before the mouse events that did.
      {131, true, 45, 13},
      {133, true, 10, 10},
      {'x', false, 0, 0},
      {133, false, 0, 0},
      {132, true, 20, 5}};
  // Ends the test on a length mismatch, as the loop indexes both lists by the same number.
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], expected[i])
        << "input " << i << ": code " << seen[i].code << " known " << seen[i].known << " at "
        << seen[i].column << "," << seen[i].row;
  }
}

TEST_F(ToolkitTest, WithoutAMouseDriverMouseEventsAreIgnored) {
  // No mouse is set up here, so GetInput takes both events off the queue and passes over them.
  front_end.Mouse({pc::MouseEvent::Kind::LeftPress, 10, 10});
  front_end.Mouse({pc::MouseEvent::Kind::Move, 10, 20});
  front_end.Type("q");
  int code = 0;
  // Starts at -1, so a 0 must have come from StartToolkit.
  int side_step = -1;
  RunProgram([&] {
    side_step = MouseSideStep;
    code = GetInput();
  });
  EXPECT_EQ(code, 'q');
  EXPECT_EQ(side_step, 0);
}

TEST_F(ToolkitTest, BreakWhileWaitingEndsTheProgram) {
  front_end.PressBreak();
  // Queued behind the break so that a GetInput that missed it would return rather than wait on.
  front_end.Type("q");
  EXPECT_EQ(RunProgram([] { GetInput(); }).exit_code, 255);
}

TEST_F(ToolkitTest, StartUpFindsTheDisplayKind) {
  // The starting value is the opposite of what is expected, and the second run starts from true,
  // so both results must come from the programs. The second depends on RunProgram starting the
  // toolkit again.
  bool colour = false;
  RunProgram([&] { colour = ColourScreen; });
  EXPECT_TRUE(colour);
  front_end.set_monochrome(true);
  RunProgram([&] { colour = ColourScreen; });
  EXPECT_FALSE(colour);
}

TEST_F(ToolkitTest, CursorShapeIsReadAndSet) {
  machine.cursor = pc::Cursor{7, 8, 6, 7};
  int column = 0, row = 0, start = 0, end = 0;
  bool hidden = false;
  RunProgram([&] {
    ReadCursor(column, row, start, end);
    HideCursor();
    // Looked at while the program runs, as the next line makes the cursor visible again.
    hidden = machine.cursor.Hidden();
    SetCursorShape(start, end);
  });
  EXPECT_EQ(column, 7);
  EXPECT_EQ(row, 8);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
  EXPECT_TRUE(hidden);
  // The position is part of the comparison: hiding and reshaping must not move the cursor.
  EXPECT_EQ(machine.cursor, (pc::Cursor{7, 8, 6, 7}));
}

}  // namespace
