/*
 * Shows a list of topics in a box on the text screen and reports which one the user picks.
 * ShowMenu works on its own copy of the caller's record: LayoutMenu settles texts, sizes and
 * position, DrawMenu paints the result, and MenuKeyLoop moves the bar until a key, a click or a
 * hook ends the menu. This order must stay, since drawing and input both read the settled layout.
 * FindTopic gives the cells of a topic to the drawing and to the mouse alike, so a click hits what
 * is on the screen.
 */
#include "kwipe/menu/menu.h"

#include <algorithm>
#include <string>

#include "platform/console/hardware.h"
#include "platform/toolkit/toolkit.h"

// A second hook, called after the menu's own. ResetMenu clears it, so set it after that call.
MenuKeyHook GlobalKeyHook = nullptr;

namespace {

using namespace pc::colour;

constexpr char kPointer = 16;
constexpr char kTopBar = static_cast<char>(223);
constexpr char kHeadingLine = static_cast<char>(196);
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool PlainFrame(int box_style) {
  return box_style >= frame_style::kSingle && box_style <= frame_style::kDoubleTopAndBottom;
}

bool ShadowedFrame(int box_style) {
  return box_style > menu_box::kBarAndLine && box_style <= menu_box::kLastShadowedFrame;
}

bool WithShadow(int box_style) {
  return box_style == menu_box::kBarAndLine || ShadowedFrame(box_style);
}

// Columns a frame kind adds to the box width.
int FrameColumns(int box_style) {
  // Two sides for a plain frame, one column of shadow for bar and line, and both together for a
  // shadowed frame.
  if (PlainFrame(box_style)) return 2;
  if (box_style == menu_box::kBarAndLine) return 1;
  if (ShadowedFrame(box_style)) return 3;
  return 0;
}

// Rows a frame kind takes.
int FrameRows(int box_style) {
  if (box_style == menu_box::kNone) return 0;
  // A plain frame has two edges and a shadowed one a shadow row as well; bar and line takes a top
  // bar and a shadow row.
  return ShadowedFrame(box_style) ? 3 : 2;
}

Text<40> Prefixed(const Text<40>& topic, int number, int topic_count, int prefixes) {
  const std::string digits = std::to_string(number);
  switch (prefixes) {
    case prefix_style::kNumbers:
      return Text<40>(digits + " " + topic.Str());
    case prefix_style::kLetters:
      // The index stays within the alphabet because LayoutMenu drops the prefixes for more than 26
      // topics.
      return Text<40>(std::string(1, kLetters[static_cast<std::size_t>(number - 1)]) + " " +
                      topic.Str());
    case prefix_style::kFunctionKeys:
      // With ten topics every function-key prefix is four characters wide.
      if (topic_count == 10 && number < 10) return Text<40>("F" + digits + "  " + topic.Str());
      return Text<40>("F" + digits + " " + topic.Str());
    default:
      return topic;
  }
}

// The cell a topic's text starts in: topics run along the lines, PerLine to a line.
void FindTopic(const MenuLayout& layout, int topic, int& column, int& row) {
  const MenuRecord& menu = layout.Menu;
  const int per_line = menu.PerLine;
  int place = topic % per_line;
  row = menu.MenuTop + topic / per_line + (place != 0 ? 1 : 0) + layout.HeadRows -
        (menu.BoxStyle == menu_box::kNone ? 1 : 0);
  if (place == 0) place = per_line;
  // One blank column separates neighbours, hence TopicWidth + 1. With a gap of 2 and a framed box
  // at column 18, the first topic starts in column 2 + 18 + 1 + 1 = 22.
  column = (layout.TopicWidth + 1) * (place - 1) + menu.Gap + menu.MenuLeft + 1 +
           (menu.BoxStyle != menu_box::kNone ? 1 : 0);
}

// The topic whose cells hold (column, row), 0 for any other cell.
int TopicAt(const MenuLayout& layout, int column, int row) {
  for (int topic = 1; topic <= layout.Menu.TopicCount; ++topic) {
    int first_column = 0, topic_row = 0;
    FindTopic(layout, topic, first_column, topic_row);
    if (row == topic_row && column >= first_column && column < first_column + layout.TopicWidth)
      return topic;
  }
  return 0;
}

void MoveBar(const MenuLayout& layout, std::int16_t& pick, int topic) {
  // The old topic is redrawn before pick changes, otherwise its bar would stay on the screen.
  // Moving to the same topic just paints it again.
  DrawTopic(layout, pick, false);
  pick = static_cast<std::int16_t>(topic);
  DrawTopic(layout, topic, true);
}

// Where a step of the pointer takes the bar: down and up a line, left and right within the
// line, never wrapping; 0 when it stays.
int PointerStep(std::uint8_t code, int pick, int count, int per_line) {
  // With 5 topics, 3 to a line, down from 2 gives 5, but down from 3 would give 6 and stays. Left
  // from 4 stays because (4 - 1) % 3 is 0, the start of a line.
  switch (code) {
    case input_code::kPointerDown:
      return pick + per_line <= count ? pick + per_line : 0;
    case input_code::kPointerUp:
      return pick - per_line >= 1 ? pick - per_line : 0;
    case input_code::kPointerLeft:
      return pick > 1 && (pick - 1) % per_line != 0 ? pick - 1 : 0;
    default:  // right
      return pick < count && pick % per_line != 0 ? pick + 1 : 0;
  }
}

// The topic a hot letter picks: the first from the bar onwards, round to the one before it.
int TopicWithHotLetter(const MenuRecord& menu, int pick, std::uint8_t key) {
  // With 4 topics and the bar on 3 the order is 3, 4, 1, 2. A topic without a capital has hot
  // letter 0 and matches no letter key.
  for (int step = 0; step < menu.TopicCount; ++step) {
    const int topic = (pick - 1 + step) % menu.TopicCount + 1;
    std::size_t position = 0;
    if (HotLetter(menu.Topics[static_cast<std::size_t>(topic - 1)], position) == key) return topic;
  }
  return 0;
}

}  // namespace

// The hook of a menu that needs none: it leaves the key as it is, so the loop handles it normally.
void NoKeyHook(std::uint8_t&, std::int16_t, std::int16_t&) {}

void ResetMenu(MenuRecord& menu) {
  menu.Heading1 = "";
  menu.Heading2 = "";
  // LayoutMenu shows at least one topic even when the count is 0, so the first is emptied. The
  // others keep their text until the caller fills them in.
  menu.Topics[0] = "";
  menu.TopicCount = 0;
  menu.PerLine = 1;
  menu.PrefixStyle = prefix_style::kNumbers;
  // 0 in either field asks LayoutMenu to centre the box in that direction.
  menu.MenuLeft = 0;
  menu.MenuTop = 0;
  menu.BoxStyle = menu_box::kBarAndLine;
  if (ColourScreen) {
    menu.HiForeground = kWhite;
    menu.HiBackground = kRed;
    menu.LoForeground = kLightGrey;
    menu.LoBackground = kBlue;
    menu.BoxForeground = kLightRed;
  } else {
    menu.HiForeground = kWhite;
    menu.HiBackground = kBlack;
    menu.LoForeground = kBlack;
    menu.LoBackground = kWhite;
    menu.BoxForeground = kWhite;
  }
  menu.Gap = 5;
  menu.AllowEsc = true;
  menu.KeyHook = NoKeyHook;
  GlobalKeyHook = nullptr;
}

// Finds the first capital from A to Z. Positions count from 1, so " Quit" gives 'Q' and position
// 2; without a capital both results are 0.
std::uint8_t HotLetter(const Text<40>& text, std::size_t& position) {
  for (std::size_t i = 1; i <= text.Length(); ++i) {
    if (text.At(i) >= 'A' && text.At(i) <= 'Z') {
      position = i;
      return text.At(i);
    }
  }
  position = 0;
  return 0;
}

// Turns the caller's wishes into a layout that fits the screen, writing the settled values back
// into the record. Run it once for a copy of the record, because it puts prefixes into the topic
// texts and a second run would add them again.
void LayoutMenu(MenuLayout& layout) {
  MenuRecord& menu = layout.Menu;

  // Settle the record. A count outside the topic table would read past it.
  int count = std::clamp<int>(menu.TopicCount, 1, kMaxTopics);
  int per_line = menu.PerLine == 0 ? 1 : menu.PerLine;
  int prefixes = menu.PrefixStyle;
  // A single digit key cannot pick topic 10, so ten numbered topics get function keys and longer
  // lists get letters. Twelve numbered topics thus run from A to L, while 30 first change to
  // letters and then, past 26, to no prefixes.
  if (count == 10 && prefixes == prefix_style::kNumbers) prefixes = prefix_style::kFunctionKeys;
  if (count > 10 && (prefixes == prefix_style::kNumbers || prefixes == prefix_style::kFunctionKeys))
    prefixes = prefix_style::kLetters;
  if (prefixes > prefix_style::kHotLetters || count > 26) prefixes = prefix_style::kNone;

  int width = 0;
  for (int i = 1; i <= count; ++i) {
    Text<40>& topic = menu.Topics[static_cast<std::size_t>(i - 1)];
    topic = Prefixed(topic, i, count, prefixes);
    width = std::max(width, static_cast<int>(topic.Length()));
  }

  const int box_style =
      menu.BoxStyle > menu_box::kLastShadowedFrame ? menu_box::kNone : menu.BoxStyle;
  const int gap = menu.Gap;
  // The columns left for topics. With a gap of 5 and the bar-and-line box this is 79 - 10 - 1 =
  // 68, and a topic uses its width plus one.
  const int usable = 79 - 2 * gap - FrameColumns(box_style);
  if (per_line * (width + 1) > usable) {
    // Losing up to three characters of width is preferred to fewer topics on a line. With 68
    // columns and two topics of width 35, 2 * 36 is too much but 2 * 33 fits, so the width becomes
    // 68 / 2 - 1 = 33. At width 40 the line drops to one topic instead.
    if (per_line * (width - 2) <= usable) {
      width = usable / per_line - 1;  // narrowed
    } else {
      while (per_line > 0 && per_line * (width + 1) > usable) --per_line;
      // Not even one topic fits at full width: a single column, cut to the space there is.
      if (per_line == 0) {
        width = usable - 1;
        per_line = 1;
      }
    }
  }
  width = std::max(width, 0);  // only a gap or a PerLine far too wide for the screen gets below 0

  for (int i = 1; i <= count; ++i) {
    Text<40>& topic = menu.Topics[static_cast<std::size_t>(i - 1)];
    const auto w = static_cast<std::size_t>(width);
    std::string text = topic.Str().substr(0, w);
    // Equal lengths make the bar cover the same columns on every topic and wipe out what it
    // covered before.
    text.resize(w, ' ');
    topic = Text<40>(text);
  }

  // Across. A box as wide as the screen would start at column 0: it is kept on the screen.
  const int box_width = 2 * gap + per_line * (width + 1) + FrameColumns(box_style);
  int left = menu.MenuLeft == 0 ? (80 - box_width) / 2 : menu.MenuLeft;
  int right = 0;
  if (left + box_width < 80) {
    right = left + box_width;
  } else {
    right = 80;
    left = 81 - box_width;
  }
  left = std::max(left, 1);

  // Down. A list taller than the screen is shortened to the topics that fit.
  const int screen_rows = ScreenRows;
  const int rows = count / per_line + (count % per_line > 0 ? 1 : 0);
  const int frame_rows = FrameRows(box_style);
  // Headings bring one more row that sets them off from the topics, and another row goes below the
  // list. One heading and three topics in a plain frame thus take 2 + 3 + 2 + 1 = 8 rows.
  int head_rows = (menu.Heading1.Empty() ? 0 : 1) + (menu.Heading2.Empty() ? 0 : 1);
  if (head_rows > 0) ++head_rows;
  if (box_style == menu_box::kBarAndLine) ++head_rows;
  int height = frame_rows + rows + head_rows + (head_rows > 0 ? 1 : 0);
  if (screen_rows < height) {
    // Counts in whole lines: 25 rows, a plain frame and no heading leave room for 23 topics, one
    // to a line. Topics after that are neither drawn nor picked.
    count = head_rows > 0 ? per_line * (screen_rows - frame_rows - head_rows - 1)
                          : per_line * (screen_rows - frame_rows - head_rows);
    height = screen_rows;
  }
  int top = menu.MenuTop == 0 ? (screen_rows - height) / 2 + 1 : menu.MenuTop;
  int bottom = 0;
  if (top + height - 1 <= screen_rows) {
    // The height includes the shadow row, which lies below the box, so a shadowed box ends one row
    // earlier.
    bottom = top + height - (WithShadow(box_style) ? 2 : 1);
  } else {
    bottom = WithShadow(box_style) ? screen_rows - 1 : screen_rows;
    top = screen_rows - height;
  }
  top = std::max(top, 1);  // a full-height menu asked lower down would start at row 0

  menu.TopicCount = static_cast<std::int16_t>(count);
  menu.PerLine = static_cast<std::uint8_t>(per_line);
  menu.PrefixStyle = static_cast<std::uint8_t>(prefixes);
  menu.BoxStyle = static_cast<std::uint8_t>(box_style);
  menu.MenuLeft = static_cast<std::uint8_t>(left);
  menu.MenuTop = static_cast<std::uint8_t>(top);
  layout.TopicWidth = static_cast<std::uint8_t>(width);
  layout.MenuRight = static_cast<std::int16_t>(right);
  layout.MenuBottom = static_cast<std::int16_t>(bottom);
  layout.HeadRows = static_cast<std::int16_t>(head_rows);
}

// Paints the settled menu with the bar on topic 1. The result tells whether a window was opened,
// and the caller must then close it.
bool DrawMenu(const MenuLayout& layout, bool in_window) {
  const MenuRecord& menu = layout.Menu;
  const int left = menu.MenuLeft;
  const int top = menu.MenuTop;
  const int right = layout.MenuRight;
  const int bottom = layout.MenuBottom;
  const int style = menu.BoxStyle;
  // The shadow falls in the column to the left of the box, so a box at column 1 gets none.
  const bool shadow = WithShadow(style) && left > 1;

  // A window the toolkit cannot save is not opened: the menu is then drawn as in plain mode.
  const bool opened = in_window && OpenWindow(left, top, right, bottom, menu.LoForeground,
                                              menu.LoBackground, style);
  if (!opened) {
    ClearArea(left, top, right, bottom, menu.LoForeground, menu.LoBackground);
    if (shadow) {
      // The shadow is a column of black blanks to the left, starting one row down, and a black row
      // under the box that stops short of its right edge.
      for (int row = top + 1; row <= bottom + 1; ++row)
        PutText(left - 1, row, menu.LoForeground, kBlack, " ");
      PutText(left, bottom + 1, menu.LoForeground, kBlack, CharString(right - left - 1, ' '));
    }
  }

  if (PlainFrame(style))
    DrawBox(left, top, right, bottom, menu.BoxForeground, menu.LoBackground, style);
  if (style == menu_box::kBarAndLine) {
    PutText(left, top, menu.BoxForeground, menu.LoBackground,
            CharString(right - left + 1, kTopBar));
    PutText(left, top + layout.HeadRows - 1, menu.BoxForeground, menu.LoBackground,
            CharString(right - left + 1, kHeadingLine));
  }
  // Taking kShadowed off leaves the plain style with the same lines, which is what DrawBox is
  // given.
  if (ShadowedFrame(style))
    DrawBox(left, top, right, bottom, menu.BoxForeground, menu.LoBackground,
            style - frame_style::kShadowed);

  const int heading_row = top + (style != menu_box::kNone ? 1 : 0);
  if (!menu.Heading1.Empty())
    PutCentred(left, right, heading_row, menu.HiForeground, menu.LoBackground, menu.Heading1);
  // In a plain frame a second heading on its own makes HeadRows 2 and moves up to the first
  // heading row; with both headings it goes one row lower.
  if (!menu.Heading2.Empty())
    PutCentred(left, right, heading_row + (layout.HeadRows != 2 ? 1 : 0), menu.HiForeground,
               menu.LoBackground, menu.Heading2);

  // The bar must start on topic 1, because MenuKeyLoop starts its pick there.
  for (int i = 1; i <= menu.TopicCount; ++i) DrawTopic(layout, i, false);
  DrawTopic(layout, 1, true);
  return opened;
}

void DrawTopic(const MenuLayout& layout, int topic, bool highlighted) {
  const MenuRecord& menu = layout.Menu;
  int column = 0, row = 0;
  FindTopic(layout, topic, column, row);
  const Text<40>& text = menu.Topics[static_cast<std::size_t>(topic - 1)];

  // The first cell of a topic belongs to the pointer: here the arrow covers it, further down a
  // blank does, so a character of the text in that cell is not seen.
  if (highlighted) {
    PutText(column, row, menu.HiForeground, menu.HiBackground, text);
    PutText(column, row, menu.BoxForeground, menu.HiBackground, Text<1>(kPointer));
    return;
  }
  PutText(column, row, menu.LoForeground, menu.LoBackground, text);
  PutText(column, row, menu.LoForeground, menu.LoBackground, " ");
  if (menu.PrefixStyle == prefix_style::kHotLetters) {
    // The hot letter is redrawn where it stands; one in the first column stays covered.
    std::size_t position = 0;
    const std::uint8_t letter = HotLetter(text, position);
    if (position > 1)
      PutText(column + static_cast<int>(position) - 1, row, menu.HiForeground, menu.LoBackground,
              Text<1>(static_cast<char>(letter)));
  }
}

// Reads input until the menu ends, with pick following the bar. The result code is 0 for a chosen
// topic, 1 for Esc or the right button, or the hook's own code; pick holds the topic under the bar
// in each case. The layout must be settled and have at least one topic, since the wrap rules
// divide by per_line.
void MenuKeyLoop(const MenuLayout& layout, std::int16_t& pick, std::int16_t& code) {
  const MenuRecord& menu = layout.Menu;
  const int count = menu.TopicCount;
  // A line never holds more topics than there are, so the wrap rules stay within the list.
  const int per_line = std::min<int>(menu.PerLine, count);
  pick = 1;
  int cursor_column = 0, cursor_row = 0, start_line = 0, end_line = 0;
  ReadCursor(cursor_column, cursor_row, start_line, end_line);
  HideCursor();
  std::int16_t hook_code = 0;

  bool ended = false;
  while (!ended) {
    std::uint8_t key = GetInput();
    // The hooks see the key before it is made a capital, and the global hook sees what the menu's
    // own hook made of it. A hook that sets the key to 0 ends the menu with its hook_code.
    if (menu.KeyHook != nullptr) menu.KeyHook(key, pick, hook_code);
    if (GlobalKeyHook != nullptr) GlobalKeyHook(key, pick, hook_code);
    key = AsciiCapital(key);

    switch (key) {
      case input_code::kDown: {
        // Past the bottom the bar goes to the top of the next column. With 7 topics, 3 to a line,
        // 5 + 3 = 8 is too far, and 8 % 3 + 1 gives 3; from the last column, 9 % 3 + 1 gives 1.
        int next = pick + per_line;
        if (next > count) next = next % per_line + 1;
        MoveBar(layout, pick, next);
        break;
      }
      case input_code::kUp: {
        int next = pick - per_line;
        if (next < 1) {
          // Past the top the bar goes to the bottom of the column before. With 7 topics, 3 to a
          // line, 2 gives 6 - 3 + 2 - 1 = 4, and since 4 + 3 still fits the bar lands on 7. From 3
          // the sum is 5, and 8 does not fit, so it stays 5.
          next = per_line * (count / per_line) - per_line + pick - 1;
          if (next + per_line <= count) next += per_line;
        }
        MoveBar(layout, pick, next);
        break;
      }
      case input_code::kRight:
      case input_code::kSpace:
        MoveBar(layout, pick, pick == count ? 1 : pick + 1);
        break;
      case input_code::kLeft:
        MoveBar(layout, pick, pick == 1 ? count : pick - 1);
        break;
      case input_code::kHome:
        MoveBar(layout, pick, 1);
        break;
      case input_code::kEnd:
        MoveBar(layout, pick, count);
        break;
      case input_code::kEnter:
        ended = true;
        code = 0;
        break;
      case input_code::kLeftButton: {
        // Where the pointer's cell is known, a click chooses what it is on and nothing else.
        int column = 0, row = 0;
        const bool on_cell = MousePosition(column, row);
        const int topic = on_cell ? TopicAt(layout, column, row) : 0;
        if (topic != 0) MoveBar(layout, pick, topic);
        // Without a known cell a click acts like Enter and picks the topic under the bar. A click
        // on the frame or a blank leaves the menu open.
        if (topic != 0 || !on_cell) {
          ended = true;
          code = 0;
        }
        break;
      }
      case input_code::kEscape:
      case input_code::kRightButton:
        // Without AllowEsc the bar goes to the last topic and the menu stays open, so Esc and then
        // Enter pick that topic.
        if (menu.AllowEsc) {
          ended = true;
          code = 1;
        } else {
          MoveBar(layout, pick, count);
        }
        break;
      case 0:  // a hook ended the menu
        ended = true;
        code = hook_code;
        break;
      case input_code::kPointerDown:
      case input_code::kPointerUp:
      case input_code::kPointerLeft:
      case input_code::kPointerRight: {
        // On a known cell the bar follows the pointer onto a topic; a typed code steps it.
        int column = 0, row = 0;
        if (MousePosition(column, row)) {
          const int topic = TopicAt(layout, column, row);
          if (topic != 0) MoveBar(layout, pick, topic);
        } else {
          const int next = PointerStep(key, pick, count, per_line);
          if (next != 0) MoveBar(layout, pick, next);
        }
        break;
      }
      default: {
        // 0 means no topic: other keys, the digit 0 and numbers beyond the list are ignored and
        // the loop goes on. With function-key prefixes the digits 1 to 9 work as well.
        int chosen = 0;
        const int style = menu.PrefixStyle;
        if (key >= input_code::kF1 && key <= input_code::kF10 &&
            style == prefix_style::kFunctionKeys)
          chosen = key - input_code::kF1 + 1;
        if (key >= '0' && key <= '9' &&
            (style == prefix_style::kNumbers || style == prefix_style::kFunctionKeys))
          chosen = key - '0';
        if (key >= 'A' && key <= 'Z' && style == prefix_style::kLetters) chosen = key - 'A' + 1;
        if (key >= 'A' && key <= 'Z' && style == prefix_style::kHotLetters)
          chosen = TopicWithHotLetter(menu, pick, key);
        if (chosen >= 1 && chosen <= count) {
          // The bar is shown on the chosen topic before the menu ends, and pick is set with it.
          MoveBar(layout, pick, chosen);
          ended = true;
          code = 0;
        }
      }
    }
  }
  // Brings back the cursor shape read before it was hidden.
  SetCursorShape(start_line, end_line);
}

// Runs a menu from start to end. The record is copied because LayoutMenu rewrites its texts and
// sizes, so the caller can show the same record again.
void ShowMenu(const MenuRecord& menu, bool in_window, std::int16_t& pick, std::int16_t& code) {
  MenuLayout layout;
  layout.Menu = menu;
  LayoutMenu(layout);
  const bool opened = DrawMenu(layout, in_window);
  MouseSideStep = 2;
  MenuKeyLoop(layout, pick, code);
  // Without a window the menu stays on the screen, and clearing it is up to the caller.
  if (opened) CloseWindow();
}
