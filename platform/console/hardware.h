// The PC's display and input hardware: text-mode video memory, the hardware cursor, BIOS keys
// and mouse events. A front end (the real terminal or the headless one used by tests) shows
// the video memory and delivers the input; the console logic is written once over this model.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// How many keys not yet read the PC keeps; what comes while that many wait is dropped with a
// beep, as a full keyboard buffer drops keys (a paste or a stuck key cannot flood it).
inline constexpr std::size_t kKeyboardBufferKeys = 4096;

// The PC's 16 text colours; a background takes only 0 to 7.
namespace colour {
inline constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kCyan = 3, kRed = 4, kMagenta = 5,
                     kBrown = 6, kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9, kLightGreen = 10,
                     kLightCyan = 11, kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15;
}  // namespace colour

// An attribute byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
inline constexpr std::uint8_t MakeAttribute(int foreground, int background, bool blink = false) {
  return static_cast<std::uint8_t>((foreground & 15) | ((background & 7) << 4) |
                                   (blink ? 0x80 : 0));
}
inline constexpr int ForegroundOf(std::uint8_t attribute) { return attribute & 15; }
inline constexpr int BackgroundOf(std::uint8_t attribute) { return (attribute >> 4) & 7; }
inline constexpr bool BlinkOf(std::uint8_t attribute) { return (attribute & 0x80) != 0; }

struct Cell {
  std::uint8_t character = ' ';  // code page 437
  std::uint8_t attribute = MakeAttribute(colour::kLightGrey, colour::kBlack);
  bool operator==(const Cell&) const = default;
};

// The line-drawing characters of code page 437 that frame a box, with the two ends of a
// separator line joined to its sides.
struct BoxLines {
  std::uint8_t top_left, top_right, bottom_left, bottom_right, horizontal, vertical;
  std::uint8_t separator_left, separator_right;
};

namespace box_lines {
inline constexpr BoxLines kSingle{218, 191, 192, 217, 196, 179, 195, 180};
inline constexpr BoxLines kDouble{201, 187, 200, 188, 205, 186, 204, 185};
// Double lines at the sides only, or at the top and bottom only.
inline constexpr BoxLines kDoubleSides{214, 183, 211, 189, 196, 186, 199, 182};
inline constexpr BoxLines kDoubleTopAndBottom{213, 184, 212, 190, 205, 179, 198, 181};
}  // namespace box_lines

// The cells of a row lie side by side, from its first column to its last; the rows are a ring
// whose first row may be any of them, so that a scroll writes one row instead of moving all.
class VideoMemory {
 public:
  // 1-based column and row; the caller keeps them on the screen.
  Cell& At(int column, int row) { return cells_[Index(column, row)]; }
  const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }
  // The characters of one row, columns first to last, as code page 437 bytes.
  std::string RowText(int row, int first = 1, int last = kScreenColumns) const;
  // Every row moves up one, the first is lost and the last becomes `blank` cells.
  void ScrollUp(const Cell& blank) {
    std::fill_n(cells_.begin() + top_ * kScreenColumns, kScreenColumns, blank);
    top_ = top_ + 1 == kScreenRows ? 0 : top_ + 1;
  }
  // Screens are equal when their rows are, wherever their rings begin.
  bool operator==(const VideoMemory& other) const {
    for (int row = 1; row <= kScreenRows; ++row) {
      if (!std::equal(&At(1, row), &At(1, row) + kScreenColumns, &other.At(1, row))) return false;
    }
    return true;
  }

 private:
  int Index(int column, int row) const {
    const int ring_row = row - 1 + top_;
    return (ring_row < kScreenRows ? ring_row : ring_row - kScreenRows) * kScreenColumns +
           (column - 1);
  }
  std::array<Cell, kScreenColumns * kScreenRows> cells_{};
  int top_ = 0;  // where row 1 lies in the ring
};

// The hardware cursor: its place and its shape as the start and end scan lines of the
// character cell (0-15). A start line above the end line, or bit 5 of the start line,
// hides it.
struct Cursor {
  int column = 1;
  int row = 1;
  std::uint8_t start_line = 6;
  std::uint8_t end_line = 7;
  bool Hidden() const { return (start_line & 0x20) != 0 || (start_line & 0x1F) > end_line; }
  bool operator==(const Cursor&) const = default;
};

// A key as the BIOS keyboard buffer holds it. An extended key (function or cursor key) has
// character code 0 and tells itself by its scan code.
struct BiosKey {
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
  bool operator==(const BiosKey&) const = default;
};

// Scan codes of the keys the system names.
namespace scan {
inline constexpr std::uint8_t kEscape = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C,
                              kSpace = 0x39, kF1 = 0x3B, kF10 = 0x44, kHome = 0x47, kUp = 0x48,
                              kPageUp = 0x49, kLeft = 0x4B, kRight = 0x4D, kEnd = 0x4F,
                              kDown = 0x50, kPageDown = 0x51, kInsert = 0x52, kDelete = 0x53,
                              kF11 = 0x85, kF12 = 0x86, kShiftF11 = 0x87, kShiftF12 = 0x88;
}  // namespace scan

struct MouseEvent {
  enum class Kind { Move, LeftPress, RightPress };
  Kind kind = Kind::Move;
  int column = 1;  // where the pointer is, 1-based screen cells
  int row = 1;
};

struct InputEvent {
  enum class Kind { None, Key, Mouse, Break };
  Kind kind = Kind::None;
  BiosKey key;
  MouseEvent mouse;

  static InputEvent Key(BiosKey pressed) { return {Kind::Key, pressed, {}}; }
  static InputEvent Mouse(MouseEvent action) { return {Kind::Mouse, {}, action}; }
  static InputEvent Break() { return {Kind::Break, {}, {}}; }
};

// One way of looking at the PC: it shows the video memory and delivers the input.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Makes what the video memory and the cursor hold now visible.
  virtual void Present(const VideoMemory& video, const Cursor& cursor) = 0;
  // The next input event; waits at most timeout_ms (forever when negative) and gives
  // Kind::None when nothing came.
  virtual InputEvent NextInput(int timeout_ms) = 0;
  // Lets delay_ms pass (a headless front end only records it).
  virtual void Delay(int delay_ms) = 0;
  // Milliseconds on the PC's timer since an arbitrary start.
  virtual std::int64_t NowMs() = 0;
  virtual void Beep() = 0;
  // True when the display is a monochrome adapter.
  virtual bool Monochrome() const = 0;
  // True when a mouse driver is present.
  virtual bool MousePresent() const = 0;
  // The host's status line under the 80 x 25 screen, where the front end has the room.
  virtual void ShowStatus(std::string_view line) = 0;
  // How many columns the status line has (at least the screen's 80).
  virtual std::size_t StatusWidth() const = 0;
};

}  // namespace pc
