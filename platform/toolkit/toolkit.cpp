/*
 * Draws text, frames and windows by writing character and attribute pairs straight into the
 * machine's video cells, and turns key and mouse events into one-byte codes. Drawing goes through
 * PutCell, which drops cells outside the screen, so a rectangle may hang over an edge. OpenWindow
 * puts the covered cells and the cursor on a stack and CloseWindow takes the top entry off, so
 * windows come off in the reverse order of opening. GetInput records the pointer's cell and
 * whether its code came from the mouse, and MousePosition reads that record. StartToolkit resets
 * this state and must run first, since mouse events are ignored until it has found a mouse.
 */
#include "platform/toolkit/toolkit.h"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

#include "platform/machine.h"

bool ColourScreen = true;
int ScreenRows = pc::kScreenRows;
int MouseSideStep = 0;

namespace {

constexpr std::size_t kMaxSavedWindows = 10;
constexpr int kButtonPause_ms = 200;
// The full block of code page 437: it fills the cell, so the shadow shows the foreground colour
// alone.
constexpr std::uint8_t kShadowCharacter = 219;
constexpr int kShadowColour = pc::colour::kDarkGrey;  // on black
// Where the mouse driver puts the pointer when it starts.
constexpr int kCentreColumn = pc::kScreenColumns / 2, kCentreRow = (pc::kScreenRows + 1) / 2;

struct SavedWindow {
  // The saved rectangle, already cut to the screen.
  int left = 1;
  int top = 1;
  // With right and bottom below left and top, a record not yet filled in is an empty rectangle.
  int right = 0;
  int bottom = 0;
  // Row by row from the top, each row left to right. CloseWindow reads them back by a running
  // index, so both loops must keep this order.
  std::vector<pc::Cell> cells;
  pc::Cursor cursor;
};

struct ToolkitState {
  // A stack: the last element is the newest window, the one CloseWindow takes.
  std::vector<SavedWindow> windows;
  bool mouse_present = false;
  // Where the pointer was last seen; the terminal cannot put it at the centre of the screen,
  // so the place it has when GetInput begins waiting is the centre movements count from.
  // Until it has been seen, the centre is where the mouse driver puts the pointer at the
  // start, the middle of the screen: the first event after start-up counts, as every other.
  bool pointer_known = false;
  int pointer_column = 0;
  int pointer_row = 0;
  // The last code GetInput gave came from the mouse event at the pointer's cell above.
  bool last_code_from_mouse = false;
};

ToolkitState toolkit;

// The sum is masked as a whole, so a foreground above 15 spills into the background: 16 on 0 gives
// 0x10, which is colour 0 on background 1.
std::uint8_t Attribute(int foreground, int background) {
  return static_cast<std::uint8_t>((background * 16 + foreground) & 0xFF);
}

bool OnScreen(int column, int row) {
  return column >= 1 && column <= pc::kScreenColumns && row >= 1 && row <= ScreenRows;
}

void PutCell(int column, int row, std::uint8_t character, std::uint8_t attribute) {
  if (OnScreen(column, row))
    pc::ThisMachine().video.At(column, row) = pc::Cell{character, attribute};
}

// Turns a style into the eight characters of a frame. Values 0 to 4 index the table, whose order
// must match the frame_style constants; another value is cut to its low 8 bits and used as the
// character itself.
pc::BoxLines LinesOf(int style) {
  static constexpr std::array<pc::BoxLines, 5> kStyles = {{
      {32, 32, 32, 32, 32, 32, 32, 32},
      pc::box_lines::kSingle,
      pc::box_lines::kDouble,
      pc::box_lines::kDoubleSides,
      pc::box_lines::kDoubleTopAndBottom,
  }};
  if (style >= frame_style::kBlanks && style <= frame_style::kDoubleTopAndBottom)
    return kStyles[static_cast<std::size_t>(style)];
  const auto n = static_cast<std::uint8_t>(style);
  return {n, n, n, n, n, n, n, n};
}

// The code GetInput gives for an extended key, 0 for the keys it skips.
int ExtendedKeyCode(int scan) {
  // Scans between these ranges give 0, which makes GetInput read on. For a listed one the code is
  // a plain sum: scan 59 gives 128 + 59 = 187, which is kF1.
  const bool listed = scan == 15 || (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) ||
                      (scan >= 44 && scan <= 50) || (scan >= 59 && scan <= 68) ||
                      (scan >= 71 && scan <= 73) || scan == 75 || scan == 77 ||
                      (scan >= 79 && scan <= 127);
  if (listed) return input_code::kExtendedKey + scan;
  // Adding 128 here would overflow the one-byte code, as 127 already gives 255. Adding 6 puts
  // scans 128 to 140 on 134 to 146, starting just above the button codes 132 and 133.
  if (scan >= 128 && scan <= 140) return 6 + scan;
  return 0;
}

// The pause after a button press: presses of the same button in that time are dropped,
// everything else that comes is kept for later in its order.
void DropFurtherPresses(pc::Machine& machine, pc::MouseEvent::Kind button) {
  // The end is fixed once and the remaining time worked out anew on each turn, so events that
  // arrive during the pause do not lengthen it.
  const std::int64_t until_ms = machine.front_end->NowMs() + kButtonPause_ms;
  // Held here until the pause is over; put back at once, they could be handed out again by the
  // next WaitInput.
  std::deque<pc::BiosKey> keys;
  std::deque<pc::MouseEvent> mouse_events;
  for (;;) {
    const std::int64_t left_ms = until_ms - machine.front_end->NowMs();
    if (left_ms <= 0) break;
    const pc::InputEvent event = pc::WaitInput(machine, static_cast<int>(left_ms));
    if (event.kind == pc::InputEvent::Kind::Break) break;  // stays pending for the next read
    if (event.kind == pc::InputEvent::Kind::Key) keys.push_back(event.key);
    if (event.kind == pc::InputEvent::Kind::Mouse && event.mouse.kind != button)
      mouse_events.push_back(event.mouse);
  }
  // Put at the front, because they were taken out before whatever is queued by now. Order is kept
  // within each queue but not between them. A break that ends the pause early also comes through
  // here, so nothing collected is lost.
  machine.keyboard.insert(machine.keyboard.begin(), keys.begin(), keys.end());
  machine.mouse_events.insert(machine.mouse_events.begin(), mouse_events.begin(),
                              mouse_events.end());
}

}  // namespace

void StartToolkit() {
  const pc::Machine& machine = pc::ThisMachine();
  // Without a front end the display counts as colour and the mouse as absent.
  ColourScreen = machine.front_end == nullptr || !machine.front_end->Monochrome();
  // Must come before mouse_present is set, as it replaces the whole state.
  toolkit = ToolkitState{};
  toolkit.mouse_present = machine.front_end != nullptr && machine.front_end->MousePresent();
  MouseSideStep = toolkit.mouse_present ? 1 : 0;
  ScreenRows = pc::kScreenRows;
}

void PutText(int column, int row, int foreground, int background, const Text<255>& text) {
  const std::uint8_t attribute = Attribute(foreground, background);
  // Counts characters, not columns left in the row: a text starting at column 78 still gets its 80
  // and wraps.
  const std::size_t count = std::min<std::size_t>(text.Length(), pc::kScreenColumns);
  for (std::size_t i = 1; i <= count; ++i) {
    // Tested before the write, so a start column above 80 begins at column 1 of the next row.
    if (column > pc::kScreenColumns) {
      column = 1;
      ++row;
    }
    if (row > ScreenRows) return;
    PutCell(column, row, text.At(i), attribute);
    ++column;
  }
}

void PutCentred(int left, int right, int row, int foreground, int background,
                const Text<255>& text) {
  const int room = right - left + 1;
  const int length = static_cast<int>(text.Length());
  // Integer division leaves the odd column on the right: room 9 and length 2 give 7 / 2 = 3, so
  // the text starts at left + 3. A text longer than the room is not cut and runs on past right.
  PutText(length >= room ? left : left + (room - length) / 2, row, foreground, background, text);
}

// Does nothing when right is below left or bottom below top, which OpenWindow relies on for a
// window too small to have an inside.
void ClearArea(int left, int top, int right, int bottom, int foreground, int background) {
  const std::uint8_t attribute = Attribute(foreground, background);
  right = std::min(right, pc::kScreenColumns);
  for (int row = top; row <= bottom; ++row)
    for (int column = left; column <= right; ++column) PutCell(column, row, ' ', attribute);
}

void DrawBox(int left, int top, int right, int bottom, int foreground, int background, int style) {
  const pc::BoxLines box = LinesOf(style);
  const std::uint8_t attribute = Attribute(foreground, background);
  PutCell(left, top, box.top_left, attribute);
  PutCell(right, top, box.top_right, attribute);
  PutCell(left, bottom, box.bottom_left, attribute);
  PutCell(right, bottom, box.bottom_right, attribute);
  for (int column = left + 1; column < right; ++column) {
    PutCell(column, top, box.horizontal, attribute);
    PutCell(column, bottom, box.horizontal, attribute);
  }
  for (int row = top + 1; row < bottom; ++row) {
    PutCell(left, row, box.vertical, attribute);
    PutCell(right, row, box.vertical, attribute);
  }
}

Text<80> CharString(int count, char character) {
  // Must precede the cast below, which would turn a negative count into a huge length.
  if (count <= 0) return {};
  return Text<80>(std::string(static_cast<std::size_t>(std::min(count, 80)), character));
}

bool OpenWindow(int left, int top, int right, int bottom, int foreground, int background,
                int style) {
  // Refused before anything is saved. The caller must not call CloseWindow for a refused window,
  // as that would close the one opened before it.
  if (toolkit.windows.size() >= kMaxSavedWindows) return false;
  const bool shadowed = style >= frame_style::kShadowed &&
                        style <= frame_style::kShadowed + frame_style::kDoubleTopAndBottom;
  const bool shadow_room = shadowed && left > 1;
  pc::Machine& machine = pc::ThisMachine();

  SavedWindow saved;
  // Cut to the screen because the loops below read the video cells directly, without PutCell's
  // check. For a shadow the area grows one column left and one row down: left 10, bottom 12 is
  // saved from column 9 and to row 13.
  saved.left = std::max(shadow_room ? left - 1 : left, 1);
  saved.top = std::max(top, 1);
  saved.right = std::min(right, pc::kScreenColumns);
  saved.bottom = std::min(shadow_room ? bottom + 1 : bottom, ScreenRows);
  for (int row = saved.top; row <= saved.bottom; ++row)
    for (int column = saved.left; column <= saved.right; ++column)
      saved.cells.push_back(machine.video.At(column, row));
  saved.cursor = machine.cursor;
  toolkit.windows.push_back(std::move(saved));

  // Drawing starts after the cells are saved; the other way round, CloseWindow would give back the
  // window itself.
  DrawBox(left, top, right, bottom, foreground, background,
          shadowed ? style - frame_style::kShadowed : style);
  ClearArea(left + 1, top + 1, right - 1, bottom - 1, foreground, background);
  if (shadow_room) {
    const std::uint8_t shadow = Attribute(kShadowColour, pc::colour::kBlack);
    for (int row = top + 1; row <= bottom + 1; ++row)
      PutCell(left - 1, row, kShadowCharacter, shadow);
    PutText(left, bottom + 1, kShadowColour, pc::colour::kBlack,
            CharString(right - left - 1, static_cast<char>(kShadowCharacter)));
  }
  return true;
}

void CloseWindow() {
  if (toolkit.windows.empty()) return;
  // A reference into the stack, so the entry is removed last.
  const SavedWindow& saved = toolkit.windows.back();
  pc::Machine& machine = pc::ThisMachine();
  std::size_t next = 0;
  for (int row = saved.top; row <= saved.bottom; ++row)
    for (int column = saved.left; column <= saved.right; ++column)
      machine.video.At(column, row) = saved.cells[next++];
  machine.cursor = saved.cursor;
  toolkit.windows.pop_back();
}

std::uint8_t GetInput() {
  pc::Machine& machine = pc::ThisMachine();
  // Fixed for the whole call, while the recorded pointer follows each event. Small steps therefore
  // add up: with a side step of 1, going from 40 to 41 gives no code, but going on to 42 does.
  const int centre_column = toolkit.pointer_known ? toolkit.pointer_column : kCentreColumn;
  const int centre_row = toolkit.pointer_known ? toolkit.pointer_row : kCentreRow;
  // Cleared on entry, so the returns for keys below leave it false.
  toolkit.last_code_from_mouse = false;
  for (;;) {
    // Checked on each turn, so a break left pending by DropFurtherPresses is acted on before the
    // next wait.
    pc::CheckBreak(machine);
    const pc::InputEvent event = pc::WaitInput(machine, -1);
    if (event.kind == pc::InputEvent::Kind::Key) {
      if (event.key.character != 0) return event.key.character;
      const int code = ExtendedKeyCode(event.key.scan);
      if (code != 0) return static_cast<std::uint8_t>(code);
      continue;
    }
    if (event.kind != pc::InputEvent::Kind::Mouse || !toolkit.mouse_present) continue;

    const pc::MouseEvent& mouse = event.mouse;
    // Recorded even when the movement gives no code, so the next call counts from the pointer's
    // latest place.
    toolkit.pointer_known = true;
    toolkit.pointer_column = mouse.column;
    toolkit.pointer_row = mouse.row;
    std::uint8_t code = 0;
    switch (mouse.kind) {
      case pc::MouseEvent::Kind::LeftPress:
        // The pause runs before the code is returned. Events kept during it are not recorded yet,
        // so MousePosition still gives the cell of this press.
        DropFurtherPresses(machine, mouse.kind);
        code = input_code::kLeftButton;
        break;
      case pc::MouseEvent::Kind::RightPress:
        DropFurtherPresses(machine, mouse.kind);
        code = input_code::kRightButton;
        break;
      case pc::MouseEvent::Kind::Move:
        // Rows are compared first, and one row is enough: from (40, 13) to (45, 14) is reported as
        // down, not right.
        if (mouse.row > centre_row)
          code = input_code::kPointerDown;
        else if (mouse.row < centre_row)
          code = input_code::kPointerUp;
        else if (mouse.column - centre_column > MouseSideStep)
          code = input_code::kPointerRight;
        else if (centre_column - mouse.column > MouseSideStep)
          code = input_code::kPointerLeft;
        break;
    }
    if (code != 0) {
      toolkit.last_code_from_mouse = true;
      return code;
    }
  }
}

// Leaves column and row untouched when it returns false.
bool MousePosition(int& column, int& row) {
  if (!toolkit.last_code_from_mouse) return false;
  column = toolkit.pointer_column;
  row = toolkit.pointer_row;
  return true;
}

void ReadCursor(int& column, int& row, int& start_line, int& end_line) {
  const pc::Cursor& cursor = pc::ThisMachine().cursor;
  column = cursor.column;
  row = cursor.row;
  start_line = cursor.start_line;
  end_line = cursor.end_line;
}

// A start line below the end line leaves no line to show, which hides the cursor without moving
// it.
void HideCursor() { SetCursorShape(14, 0); }

void SetCursorShape(int start_line, int end_line) {
  pc::Cursor& cursor = pc::ThisMachine().cursor;
  cursor.start_line = static_cast<std::uint8_t>(start_line & 0xFF);
  cursor.end_line = static_cast<std::uint8_t>(end_line & 0xFF);
}
