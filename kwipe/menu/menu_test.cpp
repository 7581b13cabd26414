/*
 * Tests the pop-up menu on a headless machine. The tests build a record, queue keys and mouse
 * events at the front end, run the menu inside RunProgram and compare cells of video memory, the
 * cursor, the pick and the return code with values worked out by hand. Input is queued before the
 * program starts; when it runs out with the menu still waiting, RunProgram reports input_exhausted
 * and the code is still the -1 it was given. Tests that loop over cases on the screen call Reset
 * first, because one fixture serves the whole loop. The hooks are plain functions, so what they
 * record goes into namespace-level variables.
 */
#include "kwipe/menu/menu.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/hardware.h"
#include "platform/toolkit/toolkit.h"
#include "platform/toolkit/toolkit_test_support.h"

namespace {

// Inputs of the key tables: characters as themselves, extended keys as kExtended + scan code.
// The codes 128 to 133 typed as characters (Alt and the number pad) are the pointer's steps
// and buttons as a mouse driver that knows no cell reports them.
constexpr int kExtended = 0x100;
// Extended keys lie above 0xFF, so they cannot collide with a typed byte in the same list. The
// scan codes of the function keys run on from F1, which is why F3 is F1 plus 2 and F7 is F1 plus
// 6.
constexpr int kDown = kExtended + pc::scan::kDown, kUp = kExtended + pc::scan::kUp,
              kLeft = kExtended + pc::scan::kLeft, kRight = kExtended + pc::scan::kRight,
              kHome = kExtended + pc::scan::kHome, kEnd = kExtended + pc::scan::kEnd,
              kPageUp = kExtended + pc::scan::kPageUp, kPageDown = kExtended + pc::scan::kPageDown,
              kF1 = kExtended + pc::scan::kF1, kF3 = kExtended + pc::scan::kF1 + 2,
              kF7 = kExtended + pc::scan::kF1 + 6;
// These stay below kExtended on purpose: Feed then types them as characters, the way such a driver
// delivers them. Events that carry a cell go through front_end.Mouse instead and are tested apart.
constexpr int kPointerDown = input_code::kPointerDown, kPointerUp = input_code::kPointerUp,
              kPointerRight = input_code::kPointerRight, kPointerLeft = input_code::kPointerLeft,
              kLeftButton = input_code::kLeftButton, kRightButton = input_code::kRightButton;
constexpr int kEnter = '\r', kEsc = 27;

// The character that points at the topic under the bar.
constexpr std::uint8_t kBarPointer = 16;

using namespace pc::colour;
using pc::MakeAttribute;
constexpr pc::BoxLines kDoubleLines = pc::box_lines::kDouble;

// Combines the test framework's fixture with the headless machine, so that a test body reaches
// machine, front_end, RunProgram and Reset directly. A test gets a new fixture, but the cases of a
// loop inside it share one.
struct MenuTest : ::testing::Test, toolkit_test::HeadlessPc {
  // Queues the inputs in the order given and runs nothing. Anything under 0x100 is typed as a
  // single byte, so 0xE1 and the pointer codes arrive as characters; from 0x100 on, the offset is
  // taken off again and the rest is pressed as an extended key. Call it after Reset and before
  // RunProgram.
  void Feed(const std::vector<int>& inputs) {
    for (const int input : inputs) {
      if (input < kExtended) {
        front_end.Type(std::string(1, static_cast<char>(input)));
      } else {
        // The subtraction undoes the offset of the key constants: 0x100 + kDown comes back as the
        // bare scan code kDown, which fits a byte.
        front_end.PressExtended(static_cast<std::uint8_t>(input - kExtended));
      }
    }
  }
};

// A record with the defaults and the given topics: digit prefixes, style 5, centred, a gap of 5
// and Esc allowed. Cases change what they need afterwards. Pass at most kMaxTopics strings, since
// the array index is not checked. An empty list is allowed and gives a TopicCount of 0, which one
// of the tests relies on.
MenuRecord Topics(std::vector<std::string> topics) {
  MenuRecord menu;
  // Has to come before the topics are filled in: ResetMenu empties topic 1 and sets TopicCount to
  // 0. It also clears GlobalKeyHook, so building a record this way drops a global hook set
  // earlier.
  ResetMenu(menu);
  for (std::size_t i = 0; i < topics.size(); ++i) menu.Topics[i] = topics[i];
  menu.TopicCount = static_cast<std::int16_t>(topics.size());
  return menu;
}

// A record set up as KWIPE's main menu is: three topics, one per line, no prefixes, double
// frame, fixed top, every colour given. Built here so that the menu is tested on its own.
MenuRecord KwipeMenu() {
  // The record is the base of most screen tests, and their row and column numbers are derived from
  // it. With one heading in a double frame at row 7, the heading stands on row 8, the topics on
  // rows 10 to 12 and the lower frame line on row 14. Changing a width, the gap or the top here
  // shifts the expected cells in those tests.
  MenuRecord menu;
  ResetMenu(menu);
  menu.Heading1 = "  M A I N   M E N U  ";
  menu.Heading2 = "";
  // The three texts are all 36 characters long and begin with a blank. The equal length means no
  // filling is needed, and the blank gives up its column to the bar's pointer character without
  // hiding a letter.
  menu.Topics[0] = " Delete all Files/Directories on A: ";
  menu.Topics[1] = " Delete all Files/Directories on B: ";
  menu.Topics[2] = " Quit to MS DOS operating system    ";
  menu.TopicCount = 3;
  menu.PerLine = 1;
  menu.PrefixStyle = prefix_style::kNone;
  menu.MenuLeft = 0;
  menu.MenuTop = 7;
  menu.BoxStyle = frame_style::kDouble;
  // The same light grey is the highlight's foreground and the normal background. The heading is
  // drawn in the highlight's foreground on the normal background, so here it comes out light grey
  // on light grey; the cell test checks exactly that attribute.
  menu.HiForeground = kLightGrey;
  menu.HiBackground = kBlack;
  menu.LoForeground = kBlack;
  menu.LoBackground = kLightGrey;
  menu.BoxForeground = kLightGreen;
  menu.Gap = 2;
  menu.AllowEsc = false;
  return menu;
}

// Topics that can be told apart after layout: topic i is one letter repeated, 'a' + i % 26. Topic
// 1 is therefore "bbb" for a length of 3, topic 10 is "kkk" and topic 11 is "lll", which is what
// the expected first and last topics are made of. The letters are all small, so none of these
// topics has a hot letter.
MenuRecord Numbered(int count, int length) {
  std::vector<std::string> topics;
  for (int i = 1; i <= count; ++i)
    topics.push_back(
        std::string(static_cast<std::size_t>(length), static_cast<char>('a' + i % 26)));
  return Topics(topics);
}

// Builds the whole expected screen by hand and compares all of it, so a stray cell outside the box
// fails the test as well. The pattern beforehand makes untouched cells differ from cells the menu
// has blanked. No input is queued, so the menu is caught while it waits with the bar on topic 1.
TEST_F(MenuTest, KwipesMenuIsDrawnCellByCellAsWorkedOut) {
  FillWithPattern();
  pc::VideoMemory expected = machine.video;
  const auto put = [&](int column, int row, std::uint8_t character, std::uint8_t attribute) {
    expected.At(column, row) = pc::Cell{character, attribute};
  };
  // The order of the puts matters: the whole box is blanked first, then frame, heading and topics
  // go over it. Columns 18 to 61 follow from the topic's 36 columns plus 1, two gaps of 2 and 2
  // for the frame: 43, centred as (80 - 43) / 2 = 18, and 18 + 43 = 61.
  for (int row = 7; row <= 14; ++row)
    for (int column = 18; column <= 61; ++column)
      put(column, row, ' ', MakeAttribute(kBlack, kLightGrey));
  const std::uint8_t frame = MakeAttribute(kLightGreen, kLightGrey);
  for (int column = 19; column <= 60; ++column) {
    put(column, 7, kDoubleLines.horizontal, frame);
    put(column, 14, kDoubleLines.horizontal, frame);
  }
  for (int row = 8; row <= 13; ++row) {
    put(18, row, kDoubleLines.vertical, frame);
    put(61, row, kDoubleLines.vertical, frame);
  }
  put(18, 7, kDoubleLines.top_left, frame);
  put(61, 7, kDoubleLines.top_right, frame);
  put(18, 14, kDoubleLines.bottom_left, frame);
  put(61, 14, kDoubleLines.bottom_right, frame);
  const std::string heading = "  M A I N   M E N U  ";
  // The heading has 21 characters and begins at column 29, so it fills columns 29 to 49 of the
  // box. Its blanks count too: centring works on the text as given.
  for (std::size_t i = 0; i < heading.size(); ++i)
    put(29 + static_cast<int>(i), 8, heading[i], MakeAttribute(kLightGrey, kLightGrey));
  const std::string topics[] = {" Delete all Files/Directories on A: ",
                                " Delete all Files/Directories on B: ",
                                " Quit to MS DOS operating system    "};
  // Starts at character 1 because character 0 lies in the pointer's column, 22. For topics 2 and 3
  // that cell is the blank already put there by the fill; for topic 1 it is put separately below.
  for (int t = 0; t < 3; ++t)
    for (int i = 1; i < 36; ++i)
      put(22 + i, 10 + t, topics[t][static_cast<std::size_t>(i)],
          t == 0 ? MakeAttribute(kLightGrey, kBlack) : MakeAttribute(kBlack, kLightGrey));
  // The pointer character has its own colours: the frame's foreground on the highlight's
  // background, not the foreground of the highlighted text beside it.
  put(22, 10, kBarPointer, MakeAttribute(kLightGreen, kBlack));
  machine.cursor = pc::Cursor{3, 4, 6, 7};

  // The code starts at -1, a value the menu does not return by itself, so a code that was written
  // can be told from one that was not.
  std::int16_t pick = 0, code = -1;
  const auto result = RunProgram([&] { ShowMenu(KwipeMenu(), false, pick, code); });
  EXPECT_TRUE(result.input_exhausted);
  EXPECT_TRUE(machine.video == expected) << toolkit_test::Differences(machine.video, expected);
  EXPECT_EQ(machine.cursor.column, 3);
  EXPECT_EQ(machine.cursor.row, 4);
  EXPECT_TRUE(machine.cursor.Hidden()) << "hidden while the menu waits";
}

// Runs LayoutMenu alone and checks the settled record and geometry, without drawing. The expected
// numbers can be followed by hand: a topic takes its width plus one column, the gap counts twice,
// and the frame adds 0 columns without a box, 1 for style 5, 2 for styles 1 to 4 and 3 for a
// shadowed frame. In the centred cases the right edge is the left edge before clamping plus that
// sum.
TEST_F(MenuTest, LayoutSettlesPrefixesWidthsAndEdges) {
  // What a layout settles; an empty field is not checked.
  struct Settled {
    // The plain int fields are compared for every case, so one left out of a case means 0 is
    // expected, not "don't care". The optional fields are skipped when empty. Designated
    // initialisers must follow the order of declaration, so moving a field here breaks the cases
    // that name it.
    int prefix_style = 0;
    int per_line = 0;
    int width = 0;
    int count = 0;
    std::optional<int> left = {}, right = {}, top = {}, bottom = {};
    int head_rows = 0;
    std::optional<std::string> first_topic = {}, last_topic = {};  // as laid out
  };
  static const struct {
    const char* what;
    std::function<MenuRecord()> make;
    Settled settled;
  } cases[] = {
      {"KWIPE's menu",
       KwipeMenu,
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 36,
        .count = 3,
        .left = 18,
        .right = 61,
        .top = 7,
        .bottom = 14,
        .head_rows = 2}},
      {"ten numbered topics get function keys",
       [] { return Numbered(10, 3); },
       {.prefix_style = prefix_style::kFunctionKeys,
        .per_line = 1,
        .width = 7,
        .count = 10,
        .head_rows = 1,
        .first_topic = "F1  bbb",
        .last_topic = "F10 kkk"}},
      {"eleven numbered topics get letters",
       [] { return Numbered(11, 3); },
       {.prefix_style = prefix_style::kLetters,
        .per_line = 1,
        .width = 5,
        .count = 11,
        .head_rows = 1,
        .first_topic = "A bbb",
        .last_topic = "K lll"}},
      {"eleven function-key topics get letters",
       [] {
         // There are ten function keys, F1 to F10, so the eleventh topic has none and the whole
         // list changes to letters. The width shows it: two characters for "A " plus three of text
         // is 5.
         auto m = Numbered(11, 3);
         m.PrefixStyle = prefix_style::kFunctionKeys;
         return m;
       },
       {.prefix_style = prefix_style::kLetters,
        .per_line = 1,
        .width = 5,
        .count = 11,
        .head_rows = 1,
        .first_topic = "A bbb"}},
      {"nine function-key topics",
       [] {
         // Up to nine topics the prefix is three characters, "F1 ", giving a width of 6. With ten
         // it grows to four so that "F10 " lines up with "F1  ", as the width of 7 in the
         // ten-topic case shows.
         auto m = Numbered(9, 3);
         m.PrefixStyle = prefix_style::kFunctionKeys;
         return m;
       },
       {.prefix_style = prefix_style::kFunctionKeys,
        .per_line = 1,
        .width = 6,
        .count = 9,
        .head_rows = 1,
        .first_topic = "F1 bbb",
        .last_topic = "F9 jjj"}},
      {"27 topics get no prefix (and 21 fit under a bar and line)",
       [] {
         // Letters run out at 26, so a 27th topic costs the whole list its prefixes. The count is
         // cut as well: from row 1, one head row, 21 topics and one blank row end the box on row
         // 24, and the shadow of style 5 takes row 25.
         auto m = Numbered(27, 3);
         m.PrefixStyle = prefix_style::kLetters;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 3,
        .count = 21,
        .head_rows = 1,
        .first_topic = "bbb"}},
      {"an unknown prefix style is none",
       [] {
         auto m = Numbered(3, 3);
         m.PrefixStyle = 9;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 3,
        .count = 3,
        .head_rows = 1,
        .first_topic = "bbb"}},
      {"two of 38 fit without gap or frame",
       [] {
         // Just fits: two topics of 38 with their extra columns are 2 x 39 = 78, centred from
         // column 1 to 79.
         auto m = Numbered(4, 38);
         m.PerLine = 2;
         m.Gap = 0;
         m.BoxStyle = menu_box::kNone;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 2,
        .width = 38,
        .count = 4,
        .left = 1,
        .right = 79,
        .head_rows = 0}},
      {"two of 39 are narrowed to 38",
       [] {
         // One column more than the case above: 2 x 40 = 80 is too wide. Each topic loses its last
         // character and both stay on the line, rather than going to one per line.
         auto m = Numbered(4, 39);
         m.PerLine = 2;
         m.Gap = 0;
         m.BoxStyle = menu_box::kNone;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 2,
        .width = 38,
        .count = 4,
        .left = 1,
        .right = 79,
        .head_rows = 0,
        .first_topic = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}},
      {"five of 30 per line drop to two",
       [] {
         // Five, four and three topics of 31 columns each are all wider than the screen (three are
         // 93), while two take 62. The topics keep their 30 characters; the number per line gives
         // way first.
         auto m = Numbered(10, 30);
         m.PerLine = 5;
         m.Gap = 0;
         m.BoxStyle = menu_box::kNone;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 2,
        .width = 30,
        .count = 10,
        .left = 9,
        .right = 71,
        .head_rows = 0}},
      {"no per line is one",
       [] {
         // The number per line divides the topic's index when its row is worked out, so a 0 must
         // not survive the layout.
         auto m = Numbered(3, 5);
         m.PerLine = 0;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 5,
        .count = 3,
        .head_rows = 1}},
      {"shorter topics are filled to the widest",
       [] {
         auto m = Topics({"ab", "abcdef"});
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 6,
        .count = 2,
        .head_rows = 1,
        .first_topic = "ab    "}},
      {"a box too far right is moved left",
       [] {
         // 60 + 43 is far past the edge of the screen. The box is settled at columns 38 to 80, and
         // the vertical edges stay as they were.
         auto m = KwipeMenu();
         m.MenuLeft = 60;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 36,
        .count = 3,
        .left = 38,
        .right = 80,
        .top = 7,
        .bottom = 14,
        .head_rows = 2}},
      {"a centred box of 79 stays on the screen",
       [] {
         // 3 x 25 for the topics, 2 for the gap and 2 for the frame make 79. Half of the one
         // column left over rounds down to 0, and since columns start at 1 the left edge is raised
         // to 1 while the right edge stays at 79.
         auto m = Numbered(3, 24);
         m.PerLine = 3;
         m.Gap = 1;
         m.BoxStyle = frame_style::kSingle;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 3,
        .width = 24,
        .count = 3,
        .left = 1,
        .right = 79,
        .head_rows = 0}},
      {"a gap wider than the screen keeps the box on it",
       [] {
         // Two gaps of 200 leave no room for text, so the width goes down to 0 and the topics
         // become empty, prefix included. The prefix style is still kNumbers: the style is settled
         // by the number of topics, not by what fits.
         auto m = Numbered(3, 5);
         m.Gap = 200;
         return m;
       },
       {.prefix_style = prefix_style::kNumbers,
        .per_line = 1,
        .width = 0,
        .count = 3,
        .left = 1,
        .right = 80,
        .head_rows = 1,
        .first_topic = ""}},
      {"style 5 centred down with a shadow row",
       [] {
         // The right edge is 10 + 6 + 2 x 5 + 1 = 27. Down the screen the box has six rows and its
         // shadow a seventh; starting at row 10 leaves nine rows free above and nine below.
         auto m = Numbered(3, 5);
         m.MenuLeft = 10;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 5,
        .count = 3,
        .left = 10,
        .right = 27,
        .top = 10,
        .bottom = 15,
        .head_rows = 1}},
      {"an unknown box style is none",
       [] {
         // Style 12 is past kLastShadowedFrame. Without a frame or shadow the three topics are the
         // whole height, so rows 12 to 14 leave eleven rows free on both sides.
         auto m = Numbered(3, 5);
         m.BoxStyle = 12;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 5,
        .count = 3,
        .top = 12,
        .bottom = 14,
        .head_rows = 0}},
      {"only Heading2",
       [] {
         // A lone second heading takes as much room as a lone first one, so the expected geometry
         // is that of the unchanged record.
         auto m = KwipeMenu();
         m.Heading1 = "";
         m.Heading2 = "HEAD";
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 36,
        .count = 3,
        .left = 18,
        .right = 61,
        .top = 7,
        .bottom = 14,
        .head_rows = 2}},
      {"both headings with style 5",
       [] {
         // Style 5 has one head row without headings and three with a single heading; the second
         // heading adds one more.
         auto m = Numbered(3, 5);
         m.Heading1 = "A";
         m.Heading2 = "B";
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 5,
        .count = 3,
        .head_rows = 4}},
      {"30 topics with two headings and a frame are shortened to 19",
       [] {
         // The rows add up to the full screen: from row 1, three head rows, 19 topics and two more
         // rows for the frame end on row 25. Cutting the list to 19 drops the topics at the end,
         // and letters or digits no longer come into it because 30 topics get no prefix.
         auto m = Numbered(30, 8);
         m.Heading1 = "ONE";
         m.Heading2 = "TWO";
         m.BoxStyle = frame_style::kDouble;
         m.MenuTop = 0;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 8,
        .count = 19,
        .top = 1,
        .bottom = 25,
        .head_rows = 3}},
      {"a full-height menu asked for lower down starts at row 1",
       [] {
         // The list is cut to what a whole screen holds, not to what fits below row 5; the box
         // then has to start at row 1.
         auto m = Numbered(30, 8);
         m.Heading1 = "ONE";
         m.Heading2 = "TWO";
         m.BoxStyle = frame_style::kDouble;
         m.MenuTop = 5;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 8,
        .count = 19,
        .top = 1,
        .bottom = 25,
        .head_rows = 3}},
      {"a menu too low is moved up",
       [] {
         // From row 20 the box would end on row 20 + 7 = 27. It is settled at rows 17 to 25.
         auto m = KwipeMenu();
         m.MenuTop = 20;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 36,
        .count = 3,
        .left = 18,
        .right = 61,
        .top = 17,
        .bottom = 25,
        .head_rows = 2}},
      {"a box ending before column 80 stays",
       [] {
         // 36 + 43 = 79, the largest right edge that leaves the requested column alone.
         auto m = KwipeMenu();
         m.MenuLeft = 36;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 36,
        .count = 3,
        .left = 36,
        .right = 79,
        .top = 7,
        .bottom = 14,
        .head_rows = 2}},
      {"a box that would end at column 80 is moved one left",
       [] {
         // 37 + 43 = 80 reaches the limit, and the layout gives the same edges as for the request
         // of 60 above: 38 and 80.
         auto m = KwipeMenu();
         m.MenuLeft = 37;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 36,
        .count = 3,
        .left = 38,
        .right = 80,
        .top = 7,
        .bottom = 14,
        .head_rows = 2}},
      {"two of 40 narrowed where twice 38 just fits",
       [] {
         // Narrowed to 37, the two topics take 2 x 38 = 76 columns; the gap adds 2 and style 5
         // adds 1, which makes 79 and is still under 80.
         auto m = Numbered(4, 40);
         m.PerLine = 2;
         m.Gap = 1;
         m.BoxStyle = menu_box::kBarAndLine;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 2,
        .width = 37,
        .count = 4,
        .head_rows = 1}},
      {"two of 40 go one to a line where twice 38 does not fit",
       [] {
         // The same sum with a frame on both sides is 76 + 2 + 2 = 80, one too many. Here the
         // topics keep their full 40 characters and the number per line drops to one.
         auto m = Numbered(4, 40);
         m.PerLine = 2;
         m.Gap = 1;
         m.BoxStyle = frame_style::kSingle;
         m.PrefixStyle = prefix_style::kNone;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 40,
        .count = 4,
        .head_rows = 0}},
      {"a shadowed menu ending on the last row but one stays",
       [] {
         // The box ends on row 17 + 7 = 24, which leaves row 25 for the shadow. The right edge is
         // 62 and not 61 because a shadowed frame is one column wider.
         auto m = KwipeMenu();
         m.BoxStyle = frame_style::kShadowed + frame_style::kDouble;
         m.MenuTop = 17;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 36,
        .count = 3,
        .left = 18,
        .right = 62,
        .top = 17,
        .bottom = 24,
        .head_rows = 2}},
      {"a shadowed menu too low is moved up with its shadow on the last row",
       [] {
         // One row lower the box itself would still end on row 25, but its shadow would not fit.
         // The result ends on row 24 again.
         auto m = KwipeMenu();
         m.BoxStyle = frame_style::kShadowed + frame_style::kDouble;
         m.MenuTop = 18;
         return m;
       },
       {.prefix_style = prefix_style::kNone,
        .per_line = 1,
        .width = 36,
        .count = 3,
        .left = 18,
        .right = 62,
        .top = 16,
        .bottom = 24,
        .head_rows = 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MenuLayout layout;
    // The record is built and laid out as a program on the machine, since ResetMenu looks at the
    // screen's kind for its colours. The layout lives outside, so it can be checked after the
    // program has ended.
    RunProgram([&] {
      layout.Menu = c.make();
      LayoutMenu(layout);
    });
    const MenuRecord& menu = layout.Menu;
    const Settled& settled = c.settled;
    EXPECT_EQ(menu.PrefixStyle, settled.prefix_style);
    EXPECT_EQ(menu.PerLine, settled.per_line);
    EXPECT_EQ(layout.TopicWidth, settled.width);
    EXPECT_EQ(menu.TopicCount, settled.count);
    EXPECT_EQ(layout.HeadRows, settled.head_rows);
    if (settled.left) {
      EXPECT_EQ(menu.MenuLeft, *settled.left);
    }
    if (settled.right) {
      EXPECT_EQ(layout.MenuRight, *settled.right);
    }
    if (settled.top) {
      EXPECT_EQ(menu.MenuTop, *settled.top);
    }
    if (settled.bottom) {
      EXPECT_EQ(layout.MenuBottom, *settled.bottom);
    }
    if (settled.first_topic) {
      EXPECT_EQ(menu.Topics[0], *settled.first_topic);
    }
    if (settled.last_topic) {
      EXPECT_EQ(menu.Topics[static_cast<std::size_t>(menu.TopicCount - 1)], *settled.last_topic);
    }
    // All topics that remain must have exactly the common width, 0 included. Drawing and mouse
    // hits both count on topics that fill their columns; entries past TopicCount are not looked
    // at.
    for (int i = 0; i < menu.TopicCount; ++i)
      EXPECT_EQ(menu.Topics[static_cast<std::size_t>(i)].Length(), layout.TopicWidth);
  }
}

// Feeds records with counts, gaps and edges out of range through the layout and the complete menu.
// Up and Enter check that the settled count is the one the key loop wraps with: the bar goes from
// topic 1 to the last, so the pick equals the count. The final comparison catches a write outside
// the saved area, because only that area is given back.
TEST_F(MenuTest, RecordsOutsideTheRulesStayOnTheScreenAndInTheirList) {
  static const struct {
    const char* what;
    MenuRecord (*make)();
    int count;
  } cases[] = {
      {"no topics", [] { return Topics({}); }, 1},
      {"more topics than the table holds",
       [] {
         // Two limits apply one after the other: 99 is more than the 30 entries of the table, and
         // of 30 topics 21 fit on the screen in style 5.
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
         // With one character per topic the columns would allow many to a line, but there are only
         // three topics. This case has to end on topic 3 after Up, just like a one-column list.
         auto m = Numbered(3, 1);
         m.PerLine = 200;
         m.BoxStyle = frame_style::kShadowed + frame_style::kDouble;
         return m;
       },
       3},
      {"a gap wider than the screen",
       [] {
         auto m = Numbered(3, 4);
         m.Gap = 255;
         m.BoxStyle = menu_box::kLastShadowedFrame;
         return m;
       },
       3},
      {"edges past the screen",
       [] {
         // Both values fit their byte fields yet lie far beyond 80 columns and 25 rows, so they
         // reach the layout unchanged.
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
    // With a count of 1 the first topic is also the last, so Up leaves the bar on topic 1.
    EXPECT_EQ(pick, c.count) << "Up from the first topic goes to the last";
    EXPECT_TRUE(machine.video == before);
  }
}

// Finds the headings by their text, which fixes their rows but not their columns or colours. A
// frame puts everything one row lower than no frame does: with both headings the first is on row 8
// instead of 7. In style 5 a lone second heading stands two rows under the top, in a double frame
// one row.
TEST_F(MenuTest, HeadingsStandOnTheirRows) {
  static const struct {
    const char* heading1;
    const char* heading2;
    int box_style;
    int row1, row2;  // 0: not drawn
    int first_topic_row;
  } cases[] = {
      {"ONE", "", frame_style::kDouble, 8, 0, 10},
      {"", "TWO", frame_style::kDouble, 0, 8, 10},
      {"ONE", "TWO", frame_style::kDouble, 8, 9, 11},
      {"", "TWO", menu_box::kBarAndLine, 0, 9, 11},
      {"ONE", "TWO", menu_box::kNone, 7, 8, 10},
      {"", "", frame_style::kDouble, 0, 0, 8},
      {"", "", menu_box::kNone, 0, 0, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "'" << c.heading1 << "' '" << c.heading2 << "' style " << c.box_style);
    Reset();
    RunProgram([&] {
      MenuRecord menu = Topics({" Alpha", " Beta"});
      menu.PrefixStyle = prefix_style::kNone;
      menu.Heading1 = c.heading1;
      menu.Heading2 = c.heading2;
      menu.BoxStyle = static_cast<std::uint8_t>(c.box_style);
      menu.MenuTop = 7;
      MenuLayout layout;
      layout.Menu = menu;
      LayoutMenu(layout);
      DrawMenu(layout, false);
    });
    // Rows 7 to 12 cover every row the table names. A row of 0 matches none of them, so the
    // comparison then demands that the heading is absent from all six.
    for (int row = 7; row <= 12; ++row) {
      const std::string text = machine.video.RowText(row);
      EXPECT_EQ(text.find("ONE") != std::string::npos, row == c.row1) << "row " << row;
      EXPECT_EQ(text.find("TWO") != std::string::npos, row == c.row2) << "row " << row;
      EXPECT_EQ(text.find("Alpha") != std::string::npos, row == c.first_topic_row) << "row " << row;
    }
  }
}

// Takes the box's edges from the layout instead of fixed numbers, so it holds for whatever place
// centring down the screen gives. The pattern lets it check where the shadow stops as well as
// where it falls.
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
  constexpr std::uint8_t kUpperHalfBlock = 223;
  const std::uint8_t frame = MakeAttribute(kLightRed, kBlue);
  // An ASSERT, because the rows below rest on it: bar on the top row, heading, line two rows under
  // the top, one blank row, then the topics.
  ASSERT_EQ(layout.HeadRows, 3);
  for (int column = left; column <= right; ++column) {
    EXPECT_EQ(machine.video.At(column, top), (pc::Cell{kUpperHalfBlock, frame}));
    EXPECT_EQ(machine.video.At(column, top + 2),
              (pc::Cell{pc::box_lines::kSingle.horizontal, frame}));
  }
  EXPECT_EQ(machine.video.At(left, top + 3), (pc::Cell{' ', MakeAttribute(kLightGrey, kBlue)}))
      << "no side lines";
  // The shadow lies to the left of and below the box, starting one row under the top. In plain
  // mode it blanks what it covers, in the record's normal foreground on black: light grey here,
  // black in the test of styles 6 to 9.
  for (int row = top + 1; row <= bottom + 1; ++row)
    EXPECT_EQ(machine.video.At(left - 1, row), (pc::Cell{' ', MakeAttribute(kLightGrey, kBlack)}));
  for (int column = left; column <= right - 2; ++column)
    EXPECT_EQ(machine.video.At(column, bottom + 1),
              (pc::Cell{' ', MakeAttribute(kLightGrey, kBlack)}));
  // The shadow's row ends two columns before the right edge and its column starts below the top
  // row, so these two cells must still hold the pattern.
  EXPECT_EQ(machine.video.At(right - 1, bottom + 1), before.At(right - 1, bottom + 1));
  EXPECT_EQ(machine.video.At(left - 1, top), before.At(left - 1, top));
}

// The four styles share one geometry, so the same coordinates serve them all and only the line
// characters change. Corners, sides and shadow are checked cell by cell; the cells next to the
// shadow's ends and to the right of the box must keep the pattern.
TEST_F(MenuTest, Styles6To9DrawTheirFrameAndABlankShadowInPlainMode) {
  // KWIPE's record with a shadowed frame: the box from (18,7) to (62,14); the shadow in
  // column 17 from row 8 to 15 and on row 15 from column 18 to 60.
  static const struct {
    int style;
    pc::BoxLines lines;
  } cases[] = {
      {frame_style::kShadowed + frame_style::kSingle, pc::box_lines::kSingle},
      {frame_style::kShadowed + frame_style::kDouble, pc::box_lines::kDouble},
      {frame_style::kShadowed + frame_style::kDoubleSides, pc::box_lines::kDoubleSides},
      {frame_style::kShadowed + frame_style::kDoubleTopAndBottom,
       pc::box_lines::kDoubleTopAndBottom},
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
    const std::uint8_t frame = MakeAttribute(kLightGreen, kLightGrey);
    EXPECT_EQ(machine.video.At(18, 7), (pc::Cell{c.lines.top_left, frame}));
    EXPECT_EQ(machine.video.At(62, 7), (pc::Cell{c.lines.top_right, frame}));
    EXPECT_EQ(machine.video.At(18, 14), (pc::Cell{c.lines.bottom_left, frame}));
    EXPECT_EQ(machine.video.At(62, 14), (pc::Cell{c.lines.bottom_right, frame}));
    for (int column = 19; column <= 61; ++column) {
      EXPECT_EQ(machine.video.At(column, 7), (pc::Cell{c.lines.horizontal, frame}))
          << "column " << column;
      EXPECT_EQ(machine.video.At(column, 14), (pc::Cell{c.lines.horizontal, frame}))
          << "column " << column;
    }
    for (int row = 8; row <= 13; ++row) {
      EXPECT_EQ(machine.video.At(18, row), (pc::Cell{c.lines.vertical, frame})) << "row " << row;
      EXPECT_EQ(machine.video.At(62, row), (pc::Cell{c.lines.vertical, frame})) << "row " << row;
    }
    EXPECT_EQ(machine.video.At(22, 10), (pc::Cell{kBarPointer, MakeAttribute(kLightGreen, kBlack)}))
        << "the bar on topic 1";
    for (int row = 8; row <= 15; ++row)
      EXPECT_EQ(machine.video.At(17, row), (pc::Cell{' ', MakeAttribute(kBlack, kBlack)}))
          << "row " << row;
    for (int column = 18; column <= 60; ++column)
      EXPECT_EQ(machine.video.At(column, 15), (pc::Cell{' ', MakeAttribute(kBlack, kBlack)}))
          << "column " << column;
    EXPECT_EQ(machine.video.At(61, 15), before.At(61, 15));
    EXPECT_EQ(machine.video.At(17, 7), before.At(17, 7));
    EXPECT_EQ(machine.video.At(63, 8), before.At(63, 8));
  }
}

// A cursor shape of 0 to 13 is used so that a menu that restored some fixed shape would be
// noticed. Plain mode leaves the menu on the screen but must still bring the cursor back once
// Enter has ended it.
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

// First checks the search on bare strings, then the drawing. The position counts from 1: in "quit
// Now" the N is character 6. A text without a capital must give 0 for both.
TEST_F(MenuTest, HotLettersAreTheFirstCapitalAndAreShownInTheHighlightColour) {
  static const struct {
    const char* text;
    std::uint8_t letter;
    std::size_t position;
  } cases[] = {
      {" Copy", 'C', 2}, {"quit Now", 'N', 6}, {"a1-b", 0, 0}, {"", 0, 0}, {"Exit", 'E', 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // 99 shows that HotLetter writes the position even when it finds nothing; a start value of 0
    // would hide a missing write.
    std::size_t position = 99;
    EXPECT_EQ(HotLetter(c.text, position), c.letter);
    EXPECT_EQ(position, c.position);
  }
  MenuLayout layout;
  RunProgram([&] {
    layout.Menu = Topics({" Copy", " cuT", "Paste"});
    layout.Menu.PrefixStyle = prefix_style::kHotLetters;
    LayoutMenu(layout);
    DrawMenu(layout, false);
  });
  // The place of topic 1 in a box with a top row: one row under the head rows, and past the left
  // edge, the gap and two more columns. " cuT" is one line further down and its T is the fourth
  // character, hence column + 3.
  const int row = layout.Menu.MenuTop + layout.HeadRows + 1;
  const int column = layout.Menu.MenuLeft + layout.Menu.Gap + 2;
  EXPECT_EQ(machine.video.RowText(row + 1, column, column + 4), " cuT ");
  EXPECT_EQ(machine.video.At(column + 3, row + 1).attribute, MakeAttribute(kWhite, kBlue))
      << "T in white on blue";
  EXPECT_EQ(machine.video.At(column + 2, row + 1).attribute, MakeAttribute(kLightGrey, kBlue));
  // "Paste" has its hot letter in the very first column, which belongs to the bar's pointer. It is
  // blanked even while the bar is elsewhere, so the P still works as a key but cannot be seen.
  EXPECT_EQ(machine.video.RowText(row + 2, column, column + 4), " aste")
      << "the pointer's column stays covered";
}

// Drives the bar with keys and with the pointer codes of a driver that reports steps. The cursor
// keys wrap round the list, while pointer steps stop at its ends and at the ends of a line. A case
// with code -1 ends while the menu waits, and its pick shows that ShowMenu keeps the caller's pick
// up to date as the bar moves.
TEST_F(MenuTest, KeysMoveTheBarAndEndTheMenu) {
  static const auto kwipe = [] { return KwipeMenu(); };
  // The lines are 1 2, 3 4 and 5. Down adds two and wraps by the count of five, not within its
  // column: from 4 it reaches 6 and so 1, from 5 it reaches 7 and so 2. Up from 1 gives -1, which
  // wraps to 4. A pointer step down from 4 would leave the list and is dropped.
  static const auto two_per_line = [] {
    auto m = Topics({" one", " two", " three", " four", " five"});
    m.PerLine = 2;
    return m;
  };
  // Function-key prefixes accept digits as well, so '2' picks topic 2. The reverse does not hold:
  // in the digits cases F3 is ignored. Keys beyond the fourth topic do nothing.
  static const auto function_keys = [] {
    auto m = Topics({" a", " b", " c", " d"});
    m.PrefixStyle = prefix_style::kFunctionKeys;
    return m;
  };
  static const auto digits = [] { return Topics({" a", " b", " c", " d"}); };
  static const auto letters = [] {
    auto m = Topics({" a", " b", " c"});
    m.PrefixStyle = prefix_style::kLetters;
    return m;
  };
  // "Copy" and "Cut" share C. With the bar on Cut, 'c' picks Cut itself; with the bar on Paste it
  // picks Copy, topic 1. The topic under the bar thus comes before an earlier one with the same
  // letter.
  static const auto hot_letters = [] {
    auto m = Topics({" Copy", " Cut", " Paste"});
    m.PrefixStyle = prefix_style::kHotLetters;
    return m;
  };
  static const auto esc_allowed = [] {
    auto m = KwipeMenu();
    m.AllowEsc = true;
    return m;
  };
  // Adding five to topic 3 and taking off the three topics would give 5, still off the list. Down
  // from the last topic must end on the first and Up from the first on the last.
  static const auto wider_than_the_list = [] {
    auto m = Topics({" a", " b", " c"});
    m.PerLine = 5;
    m.PrefixStyle = prefix_style::kNone;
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
      // Laid out a second time just for the test: ShowMenu works on its own copy and does not hand
      // back the geometry that the search for the pointer character below needs.
      layout.Menu = menu;
      LayoutMenu(layout);
      ShowMenu(menu, false, pick, code);
    });
    EXPECT_EQ(pick, c.pick);
    EXPECT_EQ(code, c.code);
    // A menu that ends leaves the queue sufficient; one that waits runs it dry. This catches a
    // menu that ended without setting its code, and one that kept waiting after setting it.
    EXPECT_EQ(result.input_exhausted, c.code == -1);
    // The bar is where the pick is, and on no other topic.
    for (int i = 1; i <= layout.Menu.TopicCount; ++i) {
      // Gives each topic's first cell. For KWIPE's topic 2 the row is 7 + 1 + 1 + 2 = 11 and the
      // column 2 + 18 + 1 + 1 = 22. A menu without a box starts one row higher and one column
      // further left, which the two comparisons with BoxStyle account for.
      const int per_line = layout.Menu.PerLine;
      const int row = layout.Menu.MenuTop + (i - 1) / per_line + 1 + layout.HeadRows -
                      (layout.Menu.BoxStyle == 0);
      const int column = (layout.TopicWidth + 1) * ((i - 1) % per_line) + layout.Menu.Gap +
                         layout.Menu.MenuLeft + 1 + (layout.Menu.BoxStyle > 0);
      EXPECT_EQ(machine.video.At(column, row).character == kBarPointer, i == c.pick)
          << "topic " << i;
    }
  }
}

// What a mouse that knows the pointer's cell does, and a key or two between.
struct PointerInput {
  // The kind decides how the other two fields are read: a screen cell counted from 1, or for kKey
  // an input code of the key tables.
  enum Kind { kMove, kClick, kRightClick, kKey } kind;
  int column = 0;  // the key's code for kKey
  int row = 0;
};
PointerInput MoveTo(int column, int row) { return {PointerInput::kMove, column, row}; }
PointerInput ClickAt(int column, int row) { return {PointerInput::kClick, column, row}; }
PointerInput RightClickAt(int column, int row) { return {PointerInput::kRightClick, column, row}; }
PointerInput Key(int code) { return {PointerInput::kKey, code, 0}; }

// Clicks and moves that carry a screen cell. The cases sit on both sides of each boundary: the
// first and last cell of a topic, the column between two topics, the frame, headings, shadow and
// the empty place after the last topic. Clicks there must neither pick nor move the bar, and a bar
// moved earlier stays put when the pointer leaves the topics.
TEST_F(MenuTest, TheMouseActsOnTheTopicUnderThePointerAndOnNothingElse) {
  // KWIPE's menu: topics in columns 22 to 57 of rows 10 to 12 inside a frame from (18,7) to
  // (61,14), the heading on row 8.
  static const auto kwipe = [] { return KwipeMenu(); };
  // Topics of 6 columns at a pitch of 7 from column 34, rows 12 to 14, in a box from (27,10)
  // to (52,15) with a bar along the top.
  static const auto two_per_line = [] {
    auto m = Topics({" one", " two", " three", " four", " five"});
    m.PerLine = 2;
    m.PrefixStyle = prefix_style::kNone;
    return m;
  };
  // No frame: the heading on row 7, topics in columns 22 to 57 of rows 9 to 11.
  static const auto unframed = [] {
    auto m = KwipeMenu();
    m.BoxStyle = menu_box::kNone;
    return m;
  };
  // A double frame with a shadow: the box from (18,7) to (62,14), topics as KWIPE's, the
  // shadow in column 17 and row 15.
  static const auto shadowed = [] {
    auto m = KwipeMenu();
    m.BoxStyle = frame_style::kShadowed + frame_style::kDouble;
    return m;
  };
  // Moving the pointer across has a threshold: from column 39 to 41 crosses from topic 1 to topic
  // 2 but is two columns, so the bar stays, while 34 to 41 takes it over. One row up or down is
  // enough. A picked menu in a window has given the screen back, so those cases have 0 for the
  // bar's place.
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
      {"the first pointer event after the menu appears",
       kwipe,
       false,
       {MoveTo(30, 11)},
       2,
       -1,
       22,
       11},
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
    // Keys and mouse events are queued in the order of the table before the program starts. That
    // order matters for a case such as "onto a topic, then Enter", where the key must find the bar
    // already moved.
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
      EXPECT_EQ(machine.video.At(c.bar_column, c.bar_row).character, kBarPointer);
    }
  }
}

// Counts calls independently of the return code, which the menu sets to 0 on Enter. Set it back to
// 0 before each case.
std::int16_t hook_calls = 0;

// Ignores which key came: setting it to 0 ends the menu at once, and the 7 goes to the caller
// unchanged. The pick is then whatever topic the bar is on, here topic 1.
void EndWithSeven(std::uint8_t& key, std::int16_t, std::int16_t& code) {
  key = 0;
  code = 7;
}

// Turns x into Down and counts itself in the code.
void XIsDown(std::uint8_t& key, std::int16_t, std::int16_t& code) {
  ++code;
  ++hook_calls;
  if (key == 'x') key = input_code::kDown;
}

// Sees the record's hook's change: ends on the second Down with the pick times ten.
void EndOnSecondDown(std::uint8_t& key, std::int16_t pick, std::int16_t& code) {
  if (key == input_code::kDown && code == 2) {
    key = 0;
    code = static_cast<std::int16_t>(pick * 10 + code);
  }
}

// Checks order, effect and lifetime of what hooks change. The count of 2 after two keys shows that
// hooks start from 0 and not from the caller's -1. In the last case the hook has counted to 2 by
// the time of Enter, but the pick returns 0.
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
      // Must follow KwipeMenu(), whose ResetMenu clears the global hook. It is taken away again
      // after the menu because it is shared by all menus and would act in later tests too.
      GlobalKeyHook = c.global_hook;
      ShowMenu(menu, false, pick, code);
      GlobalKeyHook = nullptr;
    });
    EXPECT_EQ(pick, c.pick);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(hook_calls, c.calls);
  }
}

// Holds a copy of the screen taken while the menu was up. Once ShowMenu has returned from a
// window, that picture is gone from the machine itself.
pc::VideoMemory seen_by_hook;

// Changes neither key nor code, so the menu behaves as without a hook. It reaches the screen
// through ThisMachine because a plain function has no access to the fixture.
void SnapshotScreen(std::uint8_t&, std::int16_t, std::int16_t&) {
  seen_by_hook = pc::ThisMachine().video;
}

// Checks that the screen matches cell for cell after a menu with and without a shadow, since a
// shadow lies outside the frame and must be saved along with it. The snapshot guards against an
// empty success: a menu that drew nothing would also leave the screen unchanged.
TEST_F(MenuTest, WindowModeGivesTheScreenAndCursorBackExactly) {
  for (const int box_style : {frame_style::kDouble, menu_box::kBarAndLine,
                              frame_style::kShadowed + frame_style::kDouble}) {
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

// Opens windows until the menu cannot save what is under it, then checks that it falls back to
// plain drawing. The menu must not close a window afterwards, as the one on top belongs to the
// caller.
TEST_F(MenuTest, AMenuThatCannotSaveItsAreaIsDrawnPlainAndLeavesOthersWindows) {
  FillWithPattern();
  std::int16_t pick = 0, code = -1;
  pc::VideoMemory after_menu, after_closing;
  front_end.Type("\r");
  RunProgram([&] {
    // Ten full-screen windows, with foregrounds 1 to 10 so that the one on top can be told by its
    // colour.
    for (int i = 0; i < 10; ++i) OpenWindow(1, 1, 80, 25, i + 1, 0, 0);
    PutText(1, 1, 14, 2, "mine");
    ShowMenu(KwipeMenu(), true, pick, code);
    // Copied before CloseWindow, which replaces the whole screen. "mine" on row 1 lies above the
    // menu's box, so it disappears only if the tenth window has been closed.
    after_menu = machine.video;
    CloseWindow();
    after_closing = machine.video;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(after_menu.RowText(1, 1, 4), "mine") << "the last window's contents stay";
  EXPECT_EQ(after_menu.At(22, 10), (pc::Cell{kBarPointer, MakeAttribute(kLightGreen, kBlack)}))
      << "the menu was drawn";
  // Foreground 9 means that exactly one window was closed, the caller's own tenth. Had the menu
  // closed one as well, the eighth with foreground 8 would show here.
  EXPECT_EQ(after_closing.At(1, 1).attribute, MakeAttribute(9, kBlack))
      << "the ninth window (foreground 9) is under the tenth";
}

// The record is chosen so that layout has much to change: 30 topics are cut to 19, digit prefixes
// become none, the top goes from 0 to 1 and topics per line from 0 to 1. The comparison covers all
// fields, so a menu that settled the caller's record instead of its copy fails.
TEST_F(MenuTest, ShowMenuLeavesTheCallersRecordAsItWas) {
  MenuRecord menu = Numbered(30, 8);
  menu.Heading1 = "ONE";
  menu.Heading2 = "TWO";
  menu.BoxStyle = frame_style::kDouble;
  menu.MenuTop = 0;
  menu.PerLine = 0;
  const MenuRecord before = menu;
  front_end.Type("\r");
  std::int16_t pick = 0, code = -1;
  RunProgram([&] { ShowMenu(menu, true, pick, code); });
  EXPECT_TRUE(menu == before);
}

// Fills the record with values that differ from the defaults first, so that a field ResetMenu
// forgets stands out. Topics 2 and 30 must survive; a caller therefore has to set TopicCount and
// topic 1 itself but may keep later topics.
TEST_F(MenuTest, ResetMenuPicksTheColoursByTheScreenAndKeepsLaterTopics) {
  static const struct {
    bool monochrome;
    int hi_foreground, hi_background, lo_foreground, lo_background, box_foreground;
  } cases[] = {{false, kWhite, kRed, kLightGrey, kBlue, kLightRed},
               {true, kWhite, kBlack, kBlack, kWhite, kWhite}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monochrome ? "monochrome" : "colour");
    Reset();
    // Set before ResetMenu runs, because the colours are chosen at that moment and stored in the
    // record; a later change of screen would not alter them.
    front_end.set_monochrome(c.monochrome);
    MenuRecord menu;
    menu.Heading1 = "h";
    menu.Topics[0] = "first";
    menu.Topics[1] = "second";
    menu.Topics[29] = "last";
    menu.TopicCount = 12;
    menu.AllowEsc = false;
    // Starts as a hook and not as null, so that the null expected below can only come from reading
    // GlobalKeyHook after the reset.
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
    EXPECT_EQ(menu.PrefixStyle, prefix_style::kNumbers);
    EXPECT_EQ(menu.MenuLeft, 0);
    EXPECT_EQ(menu.MenuTop, 0);
    EXPECT_EQ(menu.BoxStyle, menu_box::kBarAndLine);
    EXPECT_EQ(menu.Gap, 5);
    EXPECT_TRUE(menu.AllowEsc);
    // The record's hook is set to a function that does nothing rather than to null, while the
    // global hook below becomes null.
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
