// What an ESC/P dot-matrix printer puts on continuous paper from the bytes it receives: the
// characters with their place, width and style, and the dots of bit images and user-defined
// characters, page by page. Reading a stream is pure (bytes in, paper out), so any bytes at
// all may be fed to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
  bool operator==(const PrintedCharacter&) const = default;
};

// What one line feed led to: the characters printed at one height.
struct PrintedLine {
  int y = 0;  // the top of the line, from the top of the page
  std::vector<PrintedCharacter> characters;
  bool operator==(const PrintedLine&) const = default;
};

// One pin's dot; x from the carriage's left end, y from the top of the page (its centre).
struct Dot {
  int x = 0;
  int y = 0;
  bool operator==(const Dot&) const = default;
};

// The most one page keeps, so that a page of any stream takes a bounded amount of memory
// (about 40 MB): what a stream puts on a page past these is dropped and counted. A page of
// text overprinted ten times over, or a page of 240-dpi bit images, is far below them.
inline constexpr std::size_t kMostLinesPerPage = 1 << 16;
inline constexpr std::size_t kMostCharactersPerPage = 1 << 16;
inline constexpr std::size_t kMostDotsPerPage = 1 << 21;

struct Page {
  int length = kDefaultPageLength;
  // In the order the paper was fed to them. A line fed past may be empty; the line the head
  // stood on at a form feed is there only when something was printed on it.
  std::vector<PrintedLine> lines;
  std::vector<Dot> dots;
  // The lines, characters and dots past the limits above, which the page does not hold.
  std::size_t dropped = 0;
  bool operator==(const Page&) const = default;
};

struct Paper {
  // Never empty: the paper the stream started on is the first page.
  std::vector<Page> pages;
};

// The printer fed a stream piece by piece, as it comes, which hands over each page as soon
// as the paper has left it: what it keeps is the page the paper stands on and the start of
// an ESC sequence a piece cut off, so it reads a stream of any length in bounded memory.
// Pieces of any size give the same pages as the stream read whole.
class StreamReader {
 public:
  explicit StreamReader(std::function<void(Page&&)> take_page);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  void Read(std::string_view bytes);
  // The stream has ended: a sequence cut off by its end is dropped, and the last page (the
  // one the paper stands on, which always comes) handed over. Nothing is read after.
  void End();

 private:
  std::unique_ptr<class Printer> printer_;
};

// Runs the bytes through the printer, every page at once. A sequence cut off by the end of
// the bytes is dropped.
Paper PrintStream(std::string_view bytes);

}  // namespace printout
