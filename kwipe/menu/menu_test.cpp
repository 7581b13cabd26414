#include "kwipe/menu/menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit_test_support.h"

namespace {

// Inputs of the key tables: characters as themselves, extended keys as kExtended + scan code.
// The codes 128 to 133 typed as characters (Alt and the number pad) are the pointer's steps
// and buttons as a mouse driver that knows no cell reports them.
constexpr int kExtended = 0x100;
constexpr int kDown = kExtended + pc::scan::kDown, kUp = kExtended + pc::scan::kUp,
              kLeft = kExtended + pc::scan::kLeft, kRight = kExtended + pc::scan::kRight,
              kHome = kExtended + pc::scan::kHome, kEnd = kExtended + pc::scan::kEnd,
              kPageUp = kExtended + pc::scan::kPageUp, kPageDown = kExtended + pc::scan::kPageDown,
              kF1 = kExtended + pc::scan::kF1, kF3 = kExtended + 0x3D, kF7 = kExtended + 0x41;
constexpr int kPointerDown = input_code::kPointerDown, kPointerUp = input_code::kPointerUp,
              kPointerRight = input_code::kPointerRight, kPointerLeft = input_code::kPointerLeft,
              kLeftButton = input_code::kLeftButton, kRightButton = input_code::kRightButton;
constexpr int kEnter = '\r', kEsc = 27;

struct MenuTest : ::testing::Test, toolkit_test::HeadlessPc {
  void Feed(const std::vector<int>& inputs) {
    for (const int input : inputs) {
      if (input < kExtended) {
        front_end.Type(std::string(1, static_cast<char>(input)));
      } else {
        front_end.PressExtended(static_cast<std::uint8_t>(input - kExtended));
      }
    }
  }
};

MenuRecord Topics(std::vector<std::string> topics) {
  MenuRecord menu;
  ResetMenu(menu);
  for (std::size_t i = 0; i < topics.size(); ++i) menu.Topics[i] = topics[i];
  menu.TopicCount = static_cast<std::int16_t>(topics.size());
  return menu;
}

// A record set up as KWIPE's main menu is: three topics, one per line, no prefixes, double
// frame, fixed top, every colour given. Built here so that the menu is tested on its own.
MenuRecord KwipeMenu() {
  MenuRecord menu;
  ResetMenu(menu);
  menu.Heading1 = "  M A I N   M E N U  ";
  menu.Heading2 = "";
  menu.Topics[0] = " Delete all Files/Directories on A: ";
  menu.Topics[1] = " Delete all Files/Directories on B: ";
  menu.Topics[2] = " Quit to MS DOS operating system    ";
  menu.TopicCount = 3;
  menu.PerLine = 1;
  menu.PrefixStyle = 0;
  menu.MenuLeft = 0;
  menu.MenuTop = 7;
  menu.BoxStyle = 2;
  menu.HiForeground = 7;
  menu.HiBackground = 0;
  menu.LoForeground = 0;
  menu.LoBackground = 7;
  menu.BoxForeground = 10;
  menu.Gap = 2;
  menu.AllowEsc = false;
  return menu;
}

MenuRecord Numbered(int count, int length) {
  std::vector<std::string> topics;
  for (int i = 1; i <= count; ++i)
    topics.push_back(
        std::string(static_cast<std::size_t>(length), static_cast<char>('a' + i % 26)));
  return Topics(topics);
}

TEST_F(MenuTest, KwipesMenuIsDrawnCellByCellAsWorkedOut) {
  FillWithPattern();
  pc::VideoMemory expected = machine.video;
  const auto put = [&](int column, int row, std::uint8_t character, std::uint8_t attribute) {
    expected.At(column, row) = pc::Cell{character, attribute};
  };
  for (int row = 7; row <= 14; ++row)
    for (int column = 18; column <= 61; ++column)
      put(column, row, ' ', 0x70);  // black on light grey
  for (int column = 19; column <= 60; ++column) {
    put(column, 7, 205, 0x7A);  // light green on light grey
    put(column, 14, 205, 0x7A);
  }
  for (int row = 8; row <= 13; ++row) {
    put(18, row, 186, 0x7A);
    put(61, row, 186, 0x7A);
  }
  put(18, 7, 201, 0x7A);
  put(61, 7, 187, 0x7A);
  put(18, 14, 200, 0x7A);
  put(61, 14, 188, 0x7A);
  const std::string heading = "  M A I N   M E N U  ";
  for (std::size_t i = 0; i < heading.size(); ++i)
    put(29 + static_cast<int>(i), 8, heading[i], 0x77);
  const std::string topics[] = {" Delete all Files/Directories on A: ",
                                " Delete all Files/Directories on B: ",
                                " Quit to MS DOS operating system    "};
  for (int t = 0; t < 3; ++t)
    for (int i = 1; i < 36; ++i)
      put(22 + i, 10 + t, topics[t][static_cast<std::size_t>(i)], t == 0 ? 0x07 : 0x70);
  put(22, 10, 16, 0x0A);  // the pointer, light green on black
  machine.cursor = pc::Cursor{3, 4, 6, 7};

  std::int16_t pick = 0, code = -1;
  const auto result = RunProgram([&] { ShowMenu(KwipeMenu(), false, pick, code); });
  EXPECT_TRUE(result.input_exhausted);
  EXPECT_TRUE(machine.video == expected) << toolkit_test::Differences(machine.video, expected);
  EXPECT_EQ(machine.cursor.column, 3);
  EXPECT_EQ(machine.cursor.row, 4);
  EXPECT_TRUE(machine.cursor.Hidden()) << "hidden while the menu waits";
}

TEST_F(MenuTest, LayoutSettlesPrefixesWidthsAndEdges) {
  static const struct {
    const char* what;
    std::function<MenuRecord()> make;
    int prefix_style, per_line, width, count, left, right, top, bottom, head_rows;
    const char* first_topic;  // as laid out; null: not checked
    const char* last_topic;
  } cases[] = {
      {"KWIPE's menu", KwipeMenu, 0, 1, 36, 3, 18, 61, 7, 14, 2, nullptr, nullptr},
      {"ten numbered topics get function keys", [] { return Numbered(10, 3); }, 3, 1, 7, 10, 0, 0,
       0, 0, 1, "F1  bbb", "F10 kkk"},
      {"eleven numbered topics get letters", [] { return Numbered(11, 3); }, 2, 1, 5, 11, 0, 0, 0,
       0, 1, "A bbb", "K lll"},
      {"eleven function-key topics get letters",
       [] {
         auto m = Numbered(11, 3);
         m.PrefixStyle = 3;
         return m;
       },
       2, 1, 5, 11, 0, 0, 0, 0, 1, "A bbb", nullptr},
      {"nine function-key topics",
       [] {
         auto m = Numbered(9, 3);
         m.PrefixStyle = 3;
         return m;
       },
       3, 1, 6, 9, 0, 0, 0, 0, 1, "F1 bbb", "F9 jjj"},
      {"27 topics get no prefix (and 21 fit under a bar and line)",
       [] {
         auto m = Numbered(27, 3);
         m.PrefixStyle = 2;
         return m;
       },
       0, 1, 3, 21, 0, 0, 0, 0, 1, "bbb", nullptr},
      {"an unknown prefix style is none",
       [] {
         auto m = Numbered(3, 3);
         m.PrefixStyle = 9;
         return m;
       },
       0, 1, 3, 3, 0, 0, 0, 0, 1, "bbb", nullptr},
      {"two of 38 fit without gap or frame",
       [] {
         auto m = Numbered(4, 38);
         m.PerLine = 2;
         m.Gap = 0;
         m.BoxStyle = 0;
         m.PrefixStyle = 0;
         return m;
       },
       0, 2, 38, 4, 1, 79, 0, 0, 0, nullptr, nullptr},
      {"two of 39 are narrowed to 38",
       [] {
         auto m = Numbered(4, 39);
         m.PerLine = 2;
         m.Gap = 0;
         m.BoxStyle = 0;
         m.PrefixStyle = 0;
         return m;
       },
       0, 2, 38, 4, 1, 79, 0, 0, 0, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", nullptr},
      {"five of 30 per line drop to two",
       [] {
         auto m = Numbered(10, 30);
         m.PerLine = 5;
         m.Gap = 0;
         m.BoxStyle = 0;
         m.PrefixStyle = 0;
         return m;
       },
       0, 2, 30, 10, 9, 71, 0, 0, 0, nullptr, nullptr},
      {"no per line is one",
       [] {
         auto m = Numbered(3, 5);
         m.PerLine = 0;
         m.PrefixStyle = 0;
         return m;
       },
       0, 1, 5, 3, 0, 0, 0, 0, 1, nullptr, nullptr},
      {"shorter topics are filled to the widest",
       [] {
         auto m = Topics({"ab", "abcdef"});
         m.PrefixStyle = 0;
         return m;
       },
       0, 1, 6, 2, 0, 0, 0, 0, 1, "ab    ", nullptr},
      {"a box too far right is moved left",
       [] {
         auto m = KwipeMenu();
         m.MenuLeft = 60;
         return m;
       },
       0, 1, 36, 3, 38, 80, 7, 14, 2, nullptr, nullptr},
      {"a centred box of 79 stays on the screen",
       [] {
         auto m = Numbered(3, 24);
         m.PerLine = 3;
         m.Gap = 1;
         m.BoxStyle = 1;
         m.PrefixStyle = 0;
         return m;
       },
       0, 3, 24, 3, 1, 79, 0, 0, 0, nullptr, nullptr},
      {"a gap wider than the screen keeps the box on it",
       [] {
         auto m = Numbered(3, 5);
         m.Gap = 200;
         return m;
       },
       1, 1, 0, 3, 1, 80, 0, 0, 1, "", nullptr},
      {"style 5 centred down with a shadow row",
       [] {
         auto m = Numbered(3, 5);
         m.MenuLeft = 10;
         m.PrefixStyle = 0;
         return m;
       },
       0, 1, 5, 3, 10, 27, 10, 15, 1, nullptr, nullptr},
      {"an unknown box style is none",
       [] {
         auto m = Numbered(3, 5);
         m.BoxStyle = 12;
         m.PrefixStyle = 0;
         return m;
       },
       0, 1, 5, 3, 0, 0, 12, 14, 0, nullptr, nullptr},
      {"only Heading2",
       [] {
         auto m = KwipeMenu();
         m.Heading1 = "";
         m.Heading2 = "HEAD";
         return m;
       },
       0, 1, 36, 3, 18, 61, 7, 14, 2, nullptr, nullptr},
      {"both headings with style 5",
       [] {
         auto m = Numbered(3, 5);
         m.Heading1 = "A";
         m.Heading2 = "B";
         m.PrefixStyle = 0;
         return m;
       },
       0, 1, 5, 3, 0, 0, 0, 0, 4, nullptr, nullptr},
      {"30 topics with two headings and a frame are shortened to 19",
       [] {
         auto m = Numbered(30, 8);
         m.Heading1 = "ONE";
         m.Heading2 = "TWO";
         m.BoxStyle = 2;
         m.MenuTop = 0;
         return m;
       },
       0, 1, 8, 19, 0, 0, 1, 25, 3, nullptr, nullptr},
      {"a full-height menu asked for lower down starts at row 1",
       [] {
         auto m = Numbered(30, 8);
         m.Heading1 = "ONE";
         m.Heading2 = "TWO";
         m.BoxStyle = 2;
         m.MenuTop = 5;
         return m;
       },
       0, 1, 8, 19, 0, 0, 1, 25, 3, nullptr, nullptr},
      {"a menu too low is moved up",
       [] {
         auto m = KwipeMenu();
         m.MenuTop = 20;
         return m;
       },
       0, 1, 36, 3, 18, 61, 17, 25, 2, nullptr, nullptr},
      {"a box ending before column 80 stays",
       [] {
         auto m = KwipeMenu();
         m.MenuLeft = 36;
         return m;
       },
       0, 1, 36, 3, 36, 79, 7, 14, 2, nullptr, nullptr},
      {"a box that would end at column 80 is moved one left",
       [] {
         auto m = KwipeMenu();
         m.MenuLeft = 37;
         return m;
       },
       0, 1, 36, 3, 38, 80, 7, 14, 2, nullptr, nullptr},
      {"two of 40 narrowed where twice 38 just fits",
       [] {
         auto m = Numbered(4, 40);
         m.PerLine = 2;
         m.Gap = 1;
         m.BoxStyle = 5;
         m.PrefixStyle = 0;
         return m;
       },
       0, 2, 37, 4, 0, 0, 0, 0, 1, nullptr, nullptr},
      {"two of 40 go one to a line where twice 38 does not fit",
       [] {
         auto m = Numbered(4, 40);
         m.PerLine = 2;
         m.Gap = 1;
         m.BoxStyle = 1;
         m.PrefixStyle = 0;
         return m;
       },
       0, 1, 40, 4, 0, 0, 0, 0, 0, nullptr, nullptr},
      {"a shadowed menu ending on the last row but one stays",
       [] {
         auto m = KwipeMenu();
         m.BoxStyle = 7;
         m.MenuTop = 17;
         return m;
       },
       0, 1, 36, 3, 18, 62, 17, 24, 2, nullptr, nullptr},
      {"a shadowed menu too low is moved up with its shadow on the last row",
       [] {
         auto m = KwipeMenu();
         m.BoxStyle = 7;
         m.MenuTop = 18;
         return m;
       },
       0, 1, 36, 3, 18, 62, 16, 24, 2, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MenuLayout layout;
    RunProgram([&] {
      layout.Menu = c.make();
      LayoutMenu(layout);
    });
    const MenuRecord& menu = layout.Menu;
    EXPECT_EQ(menu.PrefixStyle, c.prefix_style);
    EXPECT_EQ(menu.PerLine, c.per_line);
    EXPECT_EQ(layout.TopicWidth, c.width);
    EXPECT_EQ(menu.TopicCount, c.count);
    EXPECT_EQ(layout.HeadRows, c.head_rows);
    if (c.left != 0) {
      EXPECT_EQ(menu.MenuLeft, c.left);
      EXPECT_EQ(layout.MenuRight, c.right);
    }
    if (c.top != 0) {
      EXPECT_EQ(menu.MenuTop, c.top);
      EXPECT_EQ(layout.MenuBottom, c.bottom);
    }
    if (c.first_topic != nullptr) {
      EXPECT_EQ(menu.Topics[0], c.first_topic);
    }
    if (c.last_topic != nullptr) {
      EXPECT_EQ(menu.Topics[static_cast<std::size_t>(menu.TopicCount - 1)], c.last_topic);
    }
    for (int i = 0; i < menu.TopicCount; ++i)
      EXPECT_EQ(menu.Topics[static_cast<std::size_t>(i)].Length(), layout.TopicWidth);
  }
}

TEST_F(MenuTest, RecordsOutsideTheRulesStayOnTheScreenAndInTheirList) {
  static const struct {
    const char* what;
    MenuRecord (*make)();
    int count;
  } cases[] = {
      {"no topics", [] { return Topics({}); }, 1},
      {"more topics than the table holds",
       [] {
         auto m = Numbered(30, 4);
         m.TopicCount = 99;
         return m;
       },
       21},
      {"a negative count",
       [] {
         auto m = Numbered(3, 4);
         m.TopicCount = -5;
         return m;
       },
       1},
      {"far more per line than fit",
       [] {
         auto m = Numbered(3, 1);
         m.PerLine = 200;
         m.BoxStyle = 7;
         return m;
       },
       3},
      {"a gap wider than the screen",
       [] {
         auto m = Numbered(3, 4);
         m.Gap = 255;
         m.BoxStyle = 9;
         return m;
       },
       3},
      {"edges past the screen",
       [] {
         auto m = Numbered(3, 4);
         m.MenuLeft = 250;
         m.MenuTop = 250;
         return m;
       },
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    FillWithPattern();
    const pc::VideoMemory before = machine.video;
    front_end.PressExtended(pc::scan::kUp);
    front_end.Type("\r");
    std::int16_t pick = 0, code = -1;
    MenuLayout layout;
    RunProgram([&] {
      layout.Menu = c.make();
      LayoutMenu(layout);
      ShowMenu(c.make(), true, pick, code);
    });
    EXPECT_EQ(layout.Menu.TopicCount, c.count);
    EXPECT_GE(layout.Menu.MenuLeft, 1);
    EXPECT_GE(layout.Menu.MenuTop, 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pick, c.count) << "Up from the first topic goes to the last";
    EXPECT_TRUE(machine.video == before);
  }
}

TEST_F(MenuTest, HeadingsStandOnTheirRows) {
  static const struct {
    const char* heading1;
    const char* heading2;
    int box_style;
    int row1, row2;  // 0: not drawn
    int first_topic_row;
  } cases[] = {
      {"ONE", "", 2, 8, 0, 10}, {"", "TWO", 2, 0, 8, 10},    {"ONE", "TWO", 2, 8, 9, 11},
      {"", "TWO", 5, 0, 9, 11}, {"ONE", "TWO", 0, 7, 8, 10}, {"", "", 2, 0, 0, 8},
      {"", "", 0, 0, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "'" << c.heading1 << "' '" << c.heading2 << "' style " << c.box_style);
    Reset();
    RunProgram([&] {
      MenuRecord menu = Topics({" Alpha", " Beta"});
      menu.PrefixStyle = 0;
      menu.Heading1 = c.heading1;
      menu.Heading2 = c.heading2;
      menu.BoxStyle = static_cast<std::uint8_t>(c.box_style);
      menu.MenuTop = 7;
      MenuLayout layout;
      layout.Menu = menu;
      LayoutMenu(layout);
      DrawMenu(layout, false);
    });
    for (int row = 7; row <= 12; ++row) {
      const std::string text = machine.video.RowText(row);
      EXPECT_EQ(text.find("ONE") != std::string::npos, row == c.row1) << "row " << row;
      EXPECT_EQ(text.find("TWO") != std::string::npos, row == c.row2) << "row " << row;
      EXPECT_EQ(text.find("Alpha") != std::string::npos, row == c.first_topic_row) << "row " << row;
    }
  }
}

TEST_F(MenuTest, Style5DrawsTopBarHeadingLineAndABlankShadowInPlainMode) {
  FillWithPattern();
  const pc::VideoMemory before = machine.video;
  MenuLayout layout;
  RunProgram([&] {
    layout.Menu = Topics({" One", " Two"});
    layout.Menu.Heading1 = "HEAD";
    layout.Menu.MenuLeft = 10;
    LayoutMenu(layout);
    DrawMenu(layout, false);
  });
  // Colour defaults: light red frame (12) and light grey topics (7) on blue (1).
  const int left = layout.Menu.MenuLeft, right = layout.MenuRight, top = layout.Menu.MenuTop,
            bottom = layout.MenuBottom;
  ASSERT_EQ(layout.HeadRows, 3);
  for (int column = left; column <= right; ++column) {
    EXPECT_EQ(machine.video.At(column, top), (pc::Cell{223, 0x1C}));
    EXPECT_EQ(machine.video.At(column, top + 2), (pc::Cell{196, 0x1C}));
  }
  EXPECT_EQ(machine.video.At(left, top + 3), (pc::Cell{' ', 0x17})) << "no side lines";
  for (int row = top + 1; row <= bottom + 1; ++row)
    EXPECT_EQ(machine.video.At(left - 1, row), (pc::Cell{' ', 0x07}));
  for (int column = left; column <= right - 2; ++column)
    EXPECT_EQ(machine.video.At(column, bottom + 1), (pc::Cell{' ', 0x07}));
  EXPECT_EQ(machine.video.At(right - 1, bottom + 1), before.At(right - 1, bottom + 1));
  EXPECT_EQ(machine.video.At(left - 1, top), before.At(left - 1, top));
}

TEST_F(MenuTest, Styles6To9DrawTheirFrameAndABlankShadowInPlainMode) {
  // KWIPE's record with a shadowed frame: the box from (18,7) to (62,14); the shadow in
  // column 17 from row 8 to 15 and on row 15 from column 18 to 60.
  static const struct {
    int style;
    std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
  } cases[] = {
      {6, 218, 191, 192, 217, 196, 179},
      {7, 201, 187, 200, 188, 205, 186},
      {8, 214, 183, 211, 189, 196, 186},
      {9, 213, 184, 212, 190, 205, 179},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style);
    Reset();
    FillWithPattern();
    const pc::VideoMemory before = machine.video;
    RunProgram([&] {
      MenuLayout layout;
      layout.Menu = KwipeMenu();
      layout.Menu.BoxStyle = static_cast<std::uint8_t>(c.style);
      LayoutMenu(layout);
      DrawMenu(layout, false);
    });
    const std::uint8_t frame = 0x7A;  // light green on light grey
    EXPECT_EQ(machine.video.At(18, 7), (pc::Cell{c.top_left, frame}));
    EXPECT_EQ(machine.video.At(62, 7), (pc::Cell{c.top_right, frame}));
    EXPECT_EQ(machine.video.At(18, 14), (pc::Cell{c.bottom_left, frame}));
    EXPECT_EQ(machine.video.At(62, 14), (pc::Cell{c.bottom_right, frame}));
    for (int column = 19; column <= 61; ++column) {
      EXPECT_EQ(machine.video.At(column, 7), (pc::Cell{c.horizontal, frame}))
          << "column " << column;
      EXPECT_EQ(machine.video.At(column, 14), (pc::Cell{c.horizontal, frame}))
          << "column " << column;
    }
    for (int row = 8; row <= 13; ++row) {
      EXPECT_EQ(machine.video.At(18, row), (pc::Cell{c.vertical, frame})) << "row " << row;
      EXPECT_EQ(machine.video.At(62, row), (pc::Cell{c.vertical, frame})) << "row " << row;
    }
    EXPECT_EQ(machine.video.At(22, 10), (pc::Cell{16, 0x0A})) << "the bar on topic 1";
    for (int row = 8; row <= 15; ++row)
      EXPECT_EQ(machine.video.At(17, row), (pc::Cell{' ', 0x00})) << "row " << row;
    for (int column = 18; column <= 60; ++column)
      EXPECT_EQ(machine.video.At(column, 15), (pc::Cell{' ', 0x00})) << "column " << column;
    EXPECT_EQ(machine.video.At(61, 15), before.At(61, 15));
    EXPECT_EQ(machine.video.At(17, 7), before.At(17, 7));
    EXPECT_EQ(machine.video.At(63, 8), before.At(63, 8));
  }
}

TEST_F(MenuTest, TheCursorShapeIsGivenBackInBothModes) {
  for (const bool in_window : {false, true}) {
    SCOPED_TRACE(in_window ? "window" : "plain");
    Reset();
    machine.cursor = pc::Cursor{30, 5, 0, 13};
    front_end.Type("\r");
    std::int16_t pick = 0, code = -1;
    RunProgram([&] { ShowMenu(KwipeMenu(), in_window, pick, code); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(machine.cursor, (pc::Cursor{30, 5, 0, 13}));
  }
}

TEST_F(MenuTest, HotLettersAreTheFirstCapitalAndAreShownInTheHighlightColour) {
  static const struct {
    const char* text;
    std::uint8_t letter;
    std::size_t position;
  } cases[] = {
      {" Copy", 'C', 2}, {"quit Now", 'N', 6}, {"a1-b", 0, 0}, {"", 0, 0}, {"Exit", 'E', 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t position = 99;
    EXPECT_EQ(HotLetter(c.text, position), c.letter);
    EXPECT_EQ(position, c.position);
  }
  MenuLayout layout;
  RunProgram([&] {
    layout.Menu = Topics({" Copy", " cuT", "Paste"});
    layout.Menu.PrefixStyle = 4;
    LayoutMenu(layout);
    DrawMenu(layout, false);
  });
  const int row = layout.Menu.MenuTop + layout.HeadRows + 1;
  const int column = layout.Menu.MenuLeft + layout.Menu.Gap + 2;
  EXPECT_EQ(machine.video.RowText(row + 1, column, column + 4), " cuT ");
  EXPECT_EQ(machine.video.At(column + 3, row + 1).attribute, 0x1F) << "T in white on blue";
  EXPECT_EQ(machine.video.At(column + 2, row + 1).attribute, 0x17);
  EXPECT_EQ(machine.video.RowText(row + 2, column, column + 4), " aste")
      << "the pointer's column stays covered";
}

TEST_F(MenuTest, KeysMoveTheBarAndEndTheMenu) {
  static const auto kwipe = [] { return KwipeMenu(); };
  static const auto two_per_line = [] {
    auto m = Topics({" one", " two", " three", " four", " five"});
    m.PerLine = 2;
    return m;
  };
  static const auto function_keys = [] {
    auto m = Topics({" a", " b", " c", " d"});
    m.PrefixStyle = 3;
    return m;
  };
  static const auto digits = [] { return Topics({" a", " b", " c", " d"}); };
  static const auto letters = [] {
    auto m = Topics({" a", " b", " c"});
    m.PrefixStyle = 2;
    return m;
  };
  static const auto hot_letters = [] {
    auto m = Topics({" Copy", " Cut", " Paste"});
    m.PrefixStyle = 4;
    return m;
  };
  static const auto esc_allowed = [] {
    auto m = KwipeMenu();
    m.AllowEsc = true;
    return m;
  };
  static const auto wider_than_the_list = [] {
    auto m = Topics({" a", " b", " c"});
    m.PerLine = 5;
    m.PrefixStyle = 0;
    return m;
  };
  static const struct {
    const char* what;
    MenuRecord (*make)();
    std::vector<int> inputs;
    int pick;
    int code;  // -1: the menu is still waiting
  } cases[] = {
      {"Enter at once", kwipe, {kEnter}, 1, 0},
      {"Down", kwipe, {kDown}, 2, -1},
      {"Down twice", kwipe, {kDown, kDown}, 3, -1},
      {"Down wraps", kwipe, {kDown, kDown, kDown, kEnter}, 1, 0},
      {"Up wraps", kwipe, {kUp}, 3, -1},
      {"Up twice", kwipe, {kUp, kUp}, 2, -1},
      {"Up three times", kwipe, {kUp, kUp, kUp}, 1, -1},
      {"Right and Space are next", kwipe, {kRight, ' '}, 3, -1},
      {"Right wraps", kwipe, {kRight, kRight, kRight}, 1, -1},
      {"Left wraps", kwipe, {kLeft}, 3, -1},
      {"Home", kwipe, {kDown, kDown, kHome}, 1, -1},
      {"End, Enter", kwipe, {kEnd, kEnter}, 3, 0},
      {"Esc without AllowEsc goes to the last topic", kwipe, {kEsc}, 3, -1},
      {"Esc, Enter", kwipe, {kEsc, kEnter}, 3, 0},
      {"ignored keys", kwipe, {'1', 'b', kF1, kPageUp, kPageDown, 0xE1, kEnter}, 1, 0},
      {"pointer down", kwipe, {kPointerDown}, 2, -1},
      {"pointer down does not wrap", kwipe, {kPointerDown, kPointerDown, kPointerDown}, 3, -1},
      {"pointer up does not wrap", kwipe, {kPointerUp}, 1, -1},
      {"pointer down and up", kwipe, {kPointerDown, kPointerDown, kPointerUp}, 2, -1},
      {"pointer sideways does nothing", kwipe, {kPointerRight, kPointerLeft, kPointerLeft}, 1, -1},
      {"left button is Enter", kwipe, {kPointerDown, kLeftButton}, 2, 0},
      {"right button is Esc", kwipe, {kRightButton}, 3, -1},
      {"right button, left button", kwipe, {kRightButton, kLeftButton}, 3, 0},
      {"two per line: Down from 1", two_per_line, {kDown}, 3, -1},
      {"two per line: Down from 4", two_per_line, {kRight, kRight, kRight, kDown}, 1, -1},
      {"two per line: Down from 5", two_per_line, {kEnd, kDown}, 2, -1},
      {"two per line: Up from 1", two_per_line, {kUp}, 4, -1},
      {"two per line: Up from 2", two_per_line, {kRight, kUp}, 5, -1},
      {"two per line: Up from 3", two_per_line, {kDown, kUp}, 1, -1},
      {"two per line: pointer right", two_per_line, {kPointerRight}, 2, -1},
      {"two per line: not past the line's end",
       two_per_line,
       {kPointerRight, kPointerRight},
       2,
       -1},
      {"two per line: pointer left", two_per_line, {kRight, kPointerLeft}, 1, -1},
      {"two per line: not before the line's start", two_per_line, {kDown, kPointerLeft}, 3, -1},
      {"two per line: pointer down", two_per_line, {kRight, kPointerDown}, 4, -1},
      {"two per line: pointer down stops at the end",
       two_per_line,
       {kRight, kPointerDown, kPointerDown},
       4,
       -1},
      {"function keys: F3", function_keys, {kF3}, 3, 0},
      {"function keys: F7 does nothing", function_keys, {kF7, kEnter}, 1, 0},
      {"function keys: digit 2", function_keys, {'2'}, 2, 0},
      {"digits: 3", digits, {'3'}, 3, 0},
      {"digits: 0 and 5 do nothing", digits, {'0', '5', kF3, kEnter}, 1, 0},
      {"letters: b", letters, {'b'}, 2, 0},
      {"letters: B", letters, {'B'}, 2, 0},
      {"letters: d does nothing", letters, {'d', '2', kEnter}, 1, 0},
      {"hot letters: c on topic 2", hot_letters, {kDown, 'c'}, 2, 0},
      {"hot letters: c on topic 3", hot_letters, {kEnd, 'c'}, 1, 0},
      {"hot letters: P", hot_letters, {'P'}, 3, 0},
      {"hot letters: x does nothing", hot_letters, {'x', kEnter}, 1, 0},
      {"AllowEsc: Esc ends", esc_allowed, {kDown, kEsc}, 2, 1},
      {"AllowEsc: right button ends", esc_allowed, {kRightButton}, 1, 1},
      {"more per line than topics: Down", wider_than_the_list, {kEnd, kDown}, 1, -1},
      {"more per line than topics: Up", wider_than_the_list, {kUp}, 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    front_end.set_mouse_present(true);
    Feed(c.inputs);
    std::int16_t pick = 0, code = -1;
    MenuLayout layout;
    const auto result = RunProgram([&] {
      const MenuRecord menu = c.make();
      layout.Menu = menu;
      LayoutMenu(layout);
      ShowMenu(menu, false, pick, code);
    });
    EXPECT_EQ(pick, c.pick);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(result.input_exhausted, c.code == -1);
    // The bar is where the pick is, and on no other topic.
    for (int i = 1; i <= layout.Menu.TopicCount; ++i) {
      const int per_line = layout.Menu.PerLine;
      const int row = layout.Menu.MenuTop + (i - 1) / per_line + 1 + layout.HeadRows -
                      (layout.Menu.BoxStyle == 0);
      const int column = (layout.TopicWidth + 1) * ((i - 1) % per_line) + layout.Menu.Gap +
                         layout.Menu.MenuLeft + 1 + (layout.Menu.BoxStyle > 0);
      EXPECT_EQ(machine.video.At(column, row).character == 16, i == c.pick) << "topic " << i;
    }
  }
}

// What a mouse that knows the pointer's cell does, and a key or two between.
struct PointerInput {
  enum Kind { kMove, kClick, kRightClick, kKey } kind;
  int column = 0;  // the key's code for kKey
  int row = 0;
};
PointerInput MoveTo(int column, int row) { return {PointerInput::kMove, column, row}; }
PointerInput ClickAt(int column, int row) { return {PointerInput::kClick, column, row}; }
PointerInput RightClickAt(int column, int row) { return {PointerInput::kRightClick, column, row}; }
PointerInput Key(int code) { return {PointerInput::kKey, code, 0}; }

TEST_F(MenuTest, TheMouseActsOnTheTopicUnderThePointerAndOnNothingElse) {
  // KWIPE's menu: topics in columns 22 to 57 of rows 10 to 12 inside a frame from (18,7) to
  // (61,14), the heading on row 8.
  static const auto kwipe = [] { return KwipeMenu(); };
  // Topics of 6 columns at a pitch of 7 from column 34, rows 12 to 14, in a box from (27,10)
  // to (52,15) with a bar along the top.
  static const auto two_per_line = [] {
    auto m = Topics({" one", " two", " three", " four", " five"});
    m.PerLine = 2;
    m.PrefixStyle = 0;
    return m;
  };
  // No frame: the heading on row 7, topics in columns 22 to 57 of rows 9 to 11.
  static const auto unframed = [] {
    auto m = KwipeMenu();
    m.BoxStyle = 0;
    return m;
  };
  // A double frame with a shadow: the box from (18,7) to (62,14), topics as KWIPE's, the
  // shadow in column 17 and row 15.
  static const auto shadowed = [] {
    auto m = KwipeMenu();
    m.BoxStyle = 7;
    return m;
  };
  static const struct {
    const char* what;
    MenuRecord (*make)();
    bool in_window;
    std::vector<PointerInput> inputs;
    int pick;
    int code;                 // -1: the menu is still waiting
    int bar_column, bar_row;  // where the pointer character stands at the end; 0: not looked at
  } cases[] = {
      {"a click on topic 2 picks it", kwipe, false, {ClickAt(40, 11)}, 2, 0, 22, 11},
      {"a click on the quit topic's first cell", kwipe, false, {ClickAt(22, 12)}, 3, 0, 22, 12},
      {"a click on the last cell of topic 1", kwipe, false, {ClickAt(57, 10)}, 1, 0, 22, 10},
      {"a click right of the topics", kwipe, false, {ClickAt(58, 11)}, 1, -1, 22, 10},
      {"a click left of the topics", kwipe, false, {ClickAt(21, 12)}, 1, -1, 22, 10},
      {"a click on the frame", kwipe, false, {ClickAt(18, 12)}, 1, -1, 22, 10},
      {"a click on the heading", kwipe, false, {ClickAt(35, 8)}, 1, -1, 22, 10},
      {"a click on the blank row under the topics", kwipe, false, {ClickAt(40, 13)}, 1, -1, 22, 10},
      {"a click outside the menu", kwipe, false, {ClickAt(5, 20)}, 1, -1, 22, 10},
      {"a click elsewhere after the bar moved",
       kwipe,
       false,
       {Key(kDown), ClickAt(70, 3)},
       2,
       -1,
       22,
       11},
      {"the pointer onto topic 3", kwipe, false, {MoveTo(40, 13), MoveTo(40, 12)}, 3, -1, 22, 12},
      {"the pointer onto topic 2, then onto the frame and past the topics",
       kwipe,
       false,
       {MoveTo(40, 13), MoveTo(40, 11), MoveTo(40, 14), MoveTo(60, 14), MoveTo(60, 12)},
       2,
       -1,
       22,
       11},
      {"the pointer onto a topic, then Enter",
       kwipe,
       false,
       {MoveTo(40, 13), MoveTo(40, 12), Key(kEnter)},
       3,
       0,
       22,
       12},
      {"the right button is Esc wherever it is",
       kwipe,
       false,
       {RightClickAt(40, 10)},
       3,
       -1,
       22,
       12},
      {"in a window: a click on topic 3", kwipe, true, {ClickAt(50, 12)}, 3, 0, 0, 0},
      {"in a window: a click on the frame's corner", kwipe, true, {ClickAt(18, 7)}, 1, -1, 22, 10},
      {"two per line: the first cell of topic 1",
       two_per_line,
       false,
       {ClickAt(34, 12)},
       1,
       0,
       34,
       12},
      {"two per line: the last cell of topic 1",
       two_per_line,
       false,
       {ClickAt(39, 12)},
       1,
       0,
       34,
       12},
      {"two per line: the column between topics",
       two_per_line,
       false,
       {ClickAt(40, 12)},
       1,
       -1,
       34,
       12},
      {"two per line: topic 2", two_per_line, false, {ClickAt(41, 12)}, 2, 0, 41, 12},
      {"two per line: topic 4", two_per_line, false, {ClickAt(46, 13)}, 4, 0, 41, 13},
      {"two per line: topic 5", two_per_line, false, {ClickAt(34, 14)}, 5, 0, 34, 14},
      {"two per line: where a sixth topic would be",
       two_per_line,
       false,
       {ClickAt(41, 14)},
       1,
       -1,
       34,
       12},
      {"two per line: the top bar", two_per_line, false, {ClickAt(34, 10)}, 1, -1, 34, 12},
      {"two per line: the pointer across to topic 2",
       two_per_line,
       false,
       {MoveTo(34, 12), MoveTo(41, 12)},
       2,
       -1,
       41,
       12},
      {"two per line: the pointer down to topic 5",
       two_per_line,
       false,
       {MoveTo(34, 12), MoveTo(35, 14)},
       5,
       -1,
       34,
       14},
      {"two per line: two columns across is within the side step",
       two_per_line,
       false,
       {MoveTo(39, 12), MoveTo(41, 12)},
       1,
       -1,
       34,
       12},
      {"unframed: topic 1", unframed, false, {ClickAt(22, 9)}, 1, 0, 22, 9},
      {"unframed: topic 3's last cell", unframed, false, {ClickAt(57, 11)}, 3, 0, 22, 11},
      {"unframed: the row under the topics", unframed, false, {ClickAt(22, 12)}, 1, -1, 22, 9},
      {"unframed: the row between heading and topics",
       unframed,
       false,
       {ClickAt(40, 8)},
       1,
       -1,
       22,
       9},
      {"shadowed: topic 3", shadowed, true, {ClickAt(22, 12)}, 3, 0, 0, 0},
      {"shadowed: the shadow's column", shadowed, true, {ClickAt(17, 11)}, 1, -1, 22, 10},
      {"shadowed: the shadow's row", shadowed, true, {ClickAt(30, 15)}, 1, -1, 22, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    front_end.set_mouse_present(true);
    for (const PointerInput& input : c.inputs) {
      using Kind = pc::MouseEvent::Kind;
      if (input.kind == PointerInput::kKey) Feed({input.column});
      if (input.kind == PointerInput::kMove) front_end.Mouse({Kind::Move, input.column, input.row});
      if (input.kind == PointerInput::kClick)
        front_end.Mouse({Kind::LeftPress, input.column, input.row});
      if (input.kind == PointerInput::kRightClick)
        front_end.Mouse({Kind::RightPress, input.column, input.row});
    }
    std::int16_t pick = 0, code = -1;
    const auto result = RunProgram([&] { ShowMenu(c.make(), c.in_window, pick, code); });
    EXPECT_EQ(pick, c.pick);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(result.input_exhausted, c.code == -1);
    if (c.bar_column != 0) {
      EXPECT_EQ(machine.video.At(c.bar_column, c.bar_row).character, 16);
    }
  }
}

std::int16_t hook_calls = 0;

void EndWithSeven(std::uint8_t& key, std::int16_t, std::int16_t& code) {
  key = 0;
  code = 7;
}

// Turns x into Down and counts itself in the code.
void XIsDown(std::uint8_t& key, std::int16_t, std::int16_t& code) {
  ++code;
  ++hook_calls;
  if (key == 'x') key = 208;
}

// Sees the record's hook's change: ends on the second Down with the pick times ten.
void EndOnSecondDown(std::uint8_t& key, std::int16_t pick, std::int16_t& code) {
  if (key == 208 && code == 2) {
    key = 0;
    code = static_cast<std::int16_t>(pick * 10 + code);
  }
}

TEST_F(MenuTest, HooksSeeEveryKeyAndCanEndTheMenuWithTheirCode) {
  static const struct {
    const char* what;
    MenuKeyHook record_hook;
    MenuKeyHook global_hook;
    const char* keys;
    int pick, code, calls;
  } cases[] = {
      {"a hook ending with 7 on the first key", EndWithSeven, nullptr, "q", 1, 7, 0},
      {"the global hook comes after the record's and sees its change", XIsDown, EndOnSecondDown,
       "xx", 2, 22, 2},
      {"a hook's code does not survive Enter", XIsDown, nullptr, "x\r", 2, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    front_end.Type(c.keys);
    hook_calls = 0;
    std::int16_t pick = 0, code = -1;
    RunProgram([&] {
      MenuRecord menu = KwipeMenu();
      menu.KeyHook = c.record_hook;
      GlobalKeyHook = c.global_hook;
      ShowMenu(menu, false, pick, code);
      GlobalKeyHook = nullptr;
    });
    EXPECT_EQ(pick, c.pick);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(hook_calls, c.calls);
  }
}

pc::VideoMemory seen_by_hook;

void SnapshotScreen(std::uint8_t&, std::int16_t, std::int16_t&) {
  seen_by_hook = pc::ThisMachine().video;
}

TEST_F(MenuTest, WindowModeGivesTheScreenAndCursorBackExactly) {
  for (const int box_style : {2, 5, 7}) {
    SCOPED_TRACE(box_style);
    Reset();
    FillWithPattern();
    machine.cursor = pc::Cursor{12, 20, 6, 7};
    const pc::VideoMemory before = machine.video;
    front_end.Type("\r");
    std::int16_t pick = 0, code = -1;
    RunProgram([&] {
      MenuRecord menu = KwipeMenu();
      menu.BoxStyle = static_cast<std::uint8_t>(box_style);
      menu.KeyHook = SnapshotScreen;
      ShowMenu(menu, true, pick, code);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(seen_by_hook == before) << "the menu was on the screen";
    EXPECT_TRUE(machine.video == before) << toolkit_test::Differences(machine.video, before);
    EXPECT_EQ(machine.cursor, (pc::Cursor{12, 20, 6, 7}));
  }
}

TEST_F(MenuTest, AMenuThatCannotSaveItsAreaIsDrawnPlainAndLeavesOthersWindows) {
  FillWithPattern();
  std::int16_t pick = 0, code = -1;
  pc::VideoMemory after_menu, after_closing;
  front_end.Type("\r");
  RunProgram([&] {
    for (int i = 0; i < 10; ++i) OpenWindow(1, 1, 80, 25, i + 1, 0, 0);
    PutText(1, 1, 14, 2, "mine");
    ShowMenu(KwipeMenu(), true, pick, code);
    after_menu = machine.video;
    CloseWindow();
    after_closing = machine.video;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(after_menu.RowText(1, 1, 4), "mine") << "the last window's contents stay";
  EXPECT_EQ(after_menu.At(22, 10), (pc::Cell{16, 0x0A})) << "the menu was drawn";
  EXPECT_EQ(after_closing.At(1, 1).attribute, 0x09) << "the ninth window is under the tenth";
}

TEST_F(MenuTest, ShowMenuLeavesTheCallersRecordAsItWas) {
  MenuRecord menu = Numbered(30, 8);
  menu.Heading1 = "ONE";
  menu.Heading2 = "TWO";
  menu.BoxStyle = 2;
  menu.MenuTop = 0;
  menu.PerLine = 0;
  const MenuRecord before = menu;
  front_end.Type("\r");
  std::int16_t pick = 0, code = -1;
  RunProgram([&] { ShowMenu(menu, true, pick, code); });
  EXPECT_TRUE(menu == before);
}

TEST_F(MenuTest, ResetMenuPicksTheColoursByTheScreenAndKeepsLaterTopics) {
  static const struct {
    bool monochrome;
    int hi_foreground, hi_background, lo_foreground, lo_background, box_foreground;
  } cases[] = {{false, 15, 4, 7, 1, 12}, {true, 15, 0, 0, 15, 15}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monochrome ? "monochrome" : "colour");
    Reset();
    front_end.set_monochrome(c.monochrome);
    MenuRecord menu;
    menu.Heading1 = "h";
    menu.Topics[0] = "first";
    menu.Topics[1] = "second";
    menu.Topics[29] = "last";
    menu.TopicCount = 12;
    menu.AllowEsc = false;
    MenuKeyHook global = EndWithSeven;
    RunProgram([&] {
      GlobalKeyHook = EndWithSeven;
      ResetMenu(menu);
      global = GlobalKeyHook;
    });
    EXPECT_EQ(menu.Heading1, "");
    EXPECT_EQ(menu.Topics[0], "");
    EXPECT_EQ(menu.Topics[1], "second");
    EXPECT_EQ(menu.Topics[29], "last");
    EXPECT_EQ(menu.TopicCount, 0);
    EXPECT_EQ(menu.PerLine, 1);
    EXPECT_EQ(menu.PrefixStyle, 1);
    EXPECT_EQ(menu.MenuLeft, 0);
    EXPECT_EQ(menu.MenuTop, 0);
    EXPECT_EQ(menu.BoxStyle, 5);
    EXPECT_EQ(menu.Gap, 5);
    EXPECT_TRUE(menu.AllowEsc);
    EXPECT_EQ(menu.KeyHook, &NoKeyHook);
    EXPECT_EQ(global, nullptr);
    EXPECT_EQ(menu.HiForeground, c.hi_foreground);
    EXPECT_EQ(menu.HiBackground, c.hi_background);
    EXPECT_EQ(menu.LoForeground, c.lo_foreground);
    EXPECT_EQ(menu.LoBackground, c.lo_background);
    EXPECT_EQ(menu.BoxForeground, c.box_foreground);
  }
}

}  // namespace
