// What an ESC/P dot-matrix printer puts on continuous paper from the bytes it receives: the
// characters with their place, width and style, and the dots of bit images and user-defined
// characters, page by page. Reading a stream is pure (bytes in, paper out), so any bytes at
// all may be fed to it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace printout {

// Places across the paper are in 1/720 inch (a pica character is 72 wide), places down in
// 1/216 inch (a line of 1/6 inch is 36 high): every pitch, dot density and feed of the
// printer is a whole number of these.
inline constexpr int kAcrossPerInch = 720;
inline constexpr int kDownPerInch = 216;
// The carriage prints 8 inches; the paper is 8.5 inches wide with the carriage centred.
inline constexpr int kCarriageWidth = 8 * kAcrossPerInch;
inline constexpr int kPaperWidth = 17 * kAcrossPerInch / 2;
inline constexpr int kDefaultPageLength = 11 * kDownPerInch;
inline constexpr int kDefaultLineSpacing = kDownPerInch / 6;

enum class Script : std::uint8_t { kNormal, kSuperscript, kSubscript };

struct Style {
  bool bold = false;  // emphasised or double strike
  bool italic = false;
  bool underline = false;
  bool double_height = false;
  Script script = Script::kNormal;
  bool operator==(const Style&) const = default;
};

struct PrintedCharacter {
  int x = 0;       // left edge, from the carriage's left end
  int width = 72;  // the character cell: condensed and double width are in it
  char32_t glyph = U' ';
  Style style;
};

// What one line feed led to: the characters printed at one height.
struct PrintedLine {
  int y = 0;  // the top of the line, from the top of the page
  std::vector<PrintedCharacter> characters;
};

// One pin's dot; x from the carriage's left end, y from the top of the page (its centre).
struct Dot {
  int x = 0;
  int y = 0;
};

struct Page {
  int length = kDefaultPageLength;
  // In the order the paper was fed to them. A line fed past may be empty; the line the head
  // stood on at a form feed is there only when something was printed on it.
  std::vector<PrintedLine> lines;
  std::vector<Dot> dots;
};

struct Paper {
  // Never empty: the paper the stream started on is the first page.
  std::vector<Page> pages;
};

// Runs the bytes through the printer. A sequence cut off by the end of the bytes is dropped.
Paper PrintStream(std::string_view bytes);

}  // namespace printout
