#include "platform/printer/escp_stream.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "platform/cp437/cp437.h"

namespace printout {
namespace {

constexpr int kPinPitch = kDownPerInch / 72;      // 9-pin head: pins 1/72 inch apart
constexpr int kDotColumn = kAcrossPerInch / 120;  // a character matrix column, 1/120 inch at pica
constexpr int kMaxVerticalTabs = 16;
constexpr int kMaxHorizontalTabs = 32;
constexpr int kVfuChannels = 8;
constexpr int kLongestPage = 22 * kDownPerInch;

enum class Pitch { kPica, kElite, kFifteen };

// A character defined by ESC &: which pins, column by column.
struct UserCharacter {
  bool descender = false;  // printed one pin lower: the lower eight of the nine pins
  std::array<std::uint8_t, 11> columns{};
};

// Every mode ESC @ puts back.
struct Modes {
  Pitch pitch = Pitch::kPica;
  bool condensed = false;
  bool double_width = false;  // ESC W
  bool emphasised = false;
  bool double_strike = false;
  bool italic = false;
  bool underline = false;
  bool double_height = false;
  Script script = Script::kNormal;
  int extra_space = 0;  // after each character, 1/720 inch
  int line_spacing = kDefaultLineSpacing;
  int left_margin = 0;
  int right_margin = kCarriageWidth;
  std::optional<std::vector<int>> tab_stops;  // from the left margin; none set: every 8 characters
  std::array<std::vector<int>, kVfuChannels> vertical_tabs;  // from the top of the page
  int vertical_channel = 0;
  int perforation_skip = 0;  // the bottom of the page skipped over, 1/216 inch
  enum class Msb { kAsSent, kCleared, kSet } msb = Msb::kAsSent;
  bool upper_controls_print =
      true;  // codes 80-9F: characters of the table (ESC 6) or control codes (ESC 7)
  bool controls_print = false;  // ESC I: the codes 00-1F and 80-9F that are no commands print
  bool user_set = false;        // ESC %: the user-defined characters instead of the ROM's
  bool italic_table = false;    // ESC t 0: codes 80-FF are the italics of 00-7F
  std::array<int, 4> image_densities = {0, 1, 2, 3};  // the ESC * mode of ESC K, L, Y and Z
};

// The commands without parameters that switch a mode on or off.
struct ModeSwitch {
  std::uint8_t command;
  bool Modes::*mode;
  bool on;
};
constexpr ModeSwitch kModeSwitches[] = {
    {0x0F, &Modes::condensed, true},
    {'4', &Modes::italic, true},
    {'5', &Modes::italic, false},
    {'6', &Modes::upper_controls_print, true},
    {'7', &Modes::upper_controls_print, false},
    {'E', &Modes::emphasised, true},
    {'F', &Modes::emphasised, false},
    {'G', &Modes::double_strike, true},
    {'H', &Modes::double_strike, false},
};

// Columns per inch of the ESC * density modes 0-7.
constexpr std::array<int, 8> kDensities = {60, 120, 120, 240, 80, 72, 90, 144};

class Printer {
 public:
  explicit Printer(std::string_view bytes) : bytes_(bytes) {
    paper_.pages.emplace_back().lines.emplace_back();
  }

  Paper Run() {
    while (at_ < bytes_.size()) {
      const std::uint8_t byte = Next();
      if (deselected_) {
        deselected_ = byte != 0x11;
        continue;
      }
      if (!Receive(byte)) break;
    }
    return std::move(paper_);
  }

 private:
  // --- reading the bytes ---

  std::uint8_t Next() { return static_cast<std::uint8_t>(bytes_[at_++]); }

  // The next count parameter bytes, or nothing when the stream ends first.
  std::optional<std::string_view> Take(std::size_t count) {
    if (bytes_.size() - at_ < count) return std::nullopt;
    const std::string_view taken = bytes_.substr(at_, count);
    at_ += count;
    return taken;
  }

  // The parameter bytes up to the NUL that ends them (the NUL consumed, not given).
  std::optional<std::string_view> TakeUpToNul() {
    const std::size_t nul = bytes_.find('\0', at_);
    if (nul == std::string_view::npos) return std::nullopt;
    const std::string_view taken = bytes_.substr(at_, nul - at_);
    at_ = nul + 1;
    return taken;
  }

  static int Byte(std::string_view bytes, std::size_t index) {
    return static_cast<std::uint8_t>(bytes[index]);
  }
  static int Word(std::string_view bytes, std::size_t index) {
    return Byte(bytes, index) + 256 * Byte(bytes, index + 1);
  }

  // --- the paper ---

  Page& ThisPage() { return paper_.pages.back(); }
  PrintedLine& ThisLine() { return ThisPage().lines.back(); }

  int CharacterWidth() const {
    static constexpr int kPitchWidth[] = {72, 60, 48};
    static constexpr int kCondensedWidth[] = {
        42, 36, 48};  // condensed pica 17.14, elite 20; 15 cpi has none
    const auto pitch = static_cast<std::size_t>(modes_.pitch);
    const int width = modes_.condensed ? kCondensedWidth[pitch] : kPitchWidth[pitch];
    return DoubleWidth() ? 2 * width : width;
  }
  bool DoubleWidth() const { return modes_.double_width || one_line_double_; }

  Style CurrentStyle() const {
    return {modes_.emphasised || modes_.double_strike, modes_.italic, modes_.underline,
            modes_.double_height, modes_.script};
  }

  // The line buffer: what was printed since the carriage last returned or the paper moved.
  void StartBuffer() {
    buffer_first_ = ThisLine().characters.size();
    buffer_x_ = x_;
  }

  void CarriageReturn() {
    x_ = modes_.left_margin;
    one_line_double_ = false;
    StartBuffer();
  }

  // Moves the paper down to a new line; past the page's end (or into the skipped perforation)
  // onto the next page, at the same distance below its top.
  void Feed(int amount) {
    one_line_double_ = false;
    int y = ThisLine().y + amount;
    const int bottom = ThisPage().length - modes_.perforation_skip;
    if (y >= bottom) {
      const int length = ThisPage().length;
      NewPage(length);
      ThisLine().y = modes_.perforation_skip > 0 ? 0 : (y - length) % length;
    } else {
      ThisPage().lines.push_back({y, {}});
    }
    StartBuffer();
  }

  void ReverseFeed(int amount) {
    ThisPage().lines.push_back({std::max(0, ThisLine().y - amount), {}});
    StartBuffer();
  }

  void NewPage(int length) {
    paper_.pages.emplace_back().length = length;
    paper_.pages.back().lines.push_back({0, {}});
  }

  void FormFeed() {
    one_line_double_ = false;
    // The line the head stands on was never fed past: with nothing on it, it is no line.
    if (ThisLine().characters.empty()) ThisPage().lines.pop_back();
    NewPage(ThisPage().length);
    x_ = modes_.left_margin;
    StartBuffer();
  }

  void VerticalTab() {
    const std::vector<int>& stops = modes_.vertical_tabs[modes_.vertical_channel];
    if (stops.empty()) return Feed(modes_.line_spacing);
    const auto next = std::upper_bound(stops.begin(), stops.end(), ThisLine().y);
    if (next == stops.end()) return FormFeed();
    Feed(*next - ThisLine().y);
  }

  void HorizontalTab() {
    const int offset = x_ - modes_.left_margin;
    int target;
    if (!modes_.tab_stops) {
      const int every = 8 * CharacterWidth();
      target = modes_.left_margin + (offset / every + 1) * every;
    } else {
      const auto next =
          std::upper_bound(modes_.tab_stops->begin(), modes_.tab_stops->end(), offset);
      if (next == modes_.tab_stops->end()) return;
      target = modes_.left_margin + *next;
    }
    if (target <= modes_.right_margin) x_ = target;
  }

  void Backspace() { x_ = std::max(modes_.left_margin, x_ - CharacterWidth()); }

  void CancelLine() {
    auto& characters = ThisLine().characters;
    characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(buffer_first_),
                     characters.end());
    x_ = buffer_x_;
  }

  void DeleteLast() {
    auto& characters = ThisLine().characters;
    if (characters.size() <= buffer_first_) return;
    x_ = characters.back().x;
    characters.pop_back();
  }

  // Prints at the carriage; a character that would pass the right margin goes to the start
  // of the next line first.
  void PrintCharacter(std::uint8_t code) {
    const int width = CharacterWidth();
    if (x_ + width > modes_.right_margin && x_ > modes_.left_margin) {
      CarriageReturn();
      Feed(modes_.line_spacing);
    }
    Style style = CurrentStyle();
    if (modes_.italic_table && code >= 0x80) {
      code = static_cast<std::uint8_t>(code - 0x80);
      style.italic = true;
    }
    const auto defined = modes_.user_set ? user_characters_.find(code) : user_characters_.end();
    if (defined != user_characters_.end()) {
      DrawUserCharacter(defined->second, width);
    } else {
      ThisLine().characters.push_back({x_, width, pc::Cp437Glyph(code), style});
    }
    x_ += width + (DoubleWidth() ? 2 : 1) * modes_.extra_space;
  }

  void DrawUserCharacter(const UserCharacter& character, int width) {
    const int top = ThisLine().y + (character.descender ? kPinPitch : 0);
    for (std::size_t column = 0; column < character.columns.size(); ++column)
      for (int pin = 0; pin < 8; ++pin)
        if ((character.columns[column] & (0x80 >> pin)) != 0)
          ThisPage().dots.push_back(
              {x_ + static_cast<int>(column) * kDotColumn * width / 72, top + pin * kPinPitch});
  }

  // Bit image columns at a density; the columns past the right margin are not printed.
  void DrawImage(std::string_view data, int columns_per_inch, int bytes_per_column) {
    const int step = kAcrossPerInch / columns_per_inch;
    for (std::size_t column = 0; column + bytes_per_column <= data.size();
         column += bytes_per_column) {
      if (x_ + step > modes_.right_margin) return;
      for (int pin = 0; pin < 8 * bytes_per_column && pin < 9; ++pin) {
        const int byte = Byte(data, column + static_cast<std::size_t>(pin / 8));
        if ((byte & (0x80 >> (pin % 8))) != 0)
          ThisPage().dots.push_back({x_, ThisLine().y + pin * kPinPitch});
      }
      x_ += step;
    }
  }

  // --- what the bytes do ---

  // False when the stream ended inside a sequence.
  bool Receive(std::uint8_t byte) {
    if (byte == 0x1B) return Escape();
    if (byte >= 0x80 && byte < 0xA0 && !modes_.upper_controls_print && !modes_.controls_print)
      byte &= 0x7F;
    if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte < 0xA0 && modes_.italic_table)) {
      if (Control(byte)) return true;
      if (modes_.controls_print && byte != 0x7F) PrintCharacter(byte);
      return true;
    }
    if (modes_.msb == Modes::Msb::kCleared) byte &= 0x7F;
    if (modes_.msb == Modes::Msb::kSet) byte |= 0x80;
    PrintCharacter(byte);
    return true;
  }

  // The one-byte commands; false for a code that is no command.
  bool Control(std::uint8_t byte) {
    switch (byte & 0x7F) {
      case 0x07:
      case 0x11:
        return true;  // BEL and DC1: nothing on paper
      case 0x08:
        Backspace();
        return true;
      case 0x09:
        HorizontalTab();
        return true;
      case 0x0A:
        Feed(modes_.line_spacing);
        return true;
      case 0x0B:
        VerticalTab();
        return true;
      case 0x0C:
        FormFeed();
        return true;
      case 0x0D:
        CarriageReturn();
        return true;
      case 0x0E:
        one_line_double_ = true;
        return true;
      case 0x0F:
        modes_.condensed = true;
        return true;
      case 0x12:
        modes_.condensed = false;
        return true;
      case 0x13:
        deselected_ = true;
        return true;
      case 0x14:
        one_line_double_ = false;
        return true;
      case 0x18:
        CancelLine();
        return true;
      case 0x7F:
        DeleteLast();
        return true;
      default:
        return false;
    }
  }

  // After ESC: the command letter and its parameters.
  bool Escape() {
    if (at_ >= bytes_.size()) return false;
    const std::uint8_t command = Next();
    for (const ModeSwitch& mode_switch : kModeSwitches) {
      if (mode_switch.command != command) continue;
      modes_.*mode_switch.mode = mode_switch.on;
      return true;
    }
    std::optional<std::string_view> p;
    switch (command) {
      case 0x0E:
        one_line_double_ = true;
        return true;
      case ' ':
        if (!(p = Take(1))) return false;
        modes_.extra_space = Byte(*p, 0) * kDotColumn;
        return true;
      case '!':
        if (!(p = Take(1))) return false;
        MasterSelect(Byte(*p, 0));
        return true;
      case '#':
        modes_.msb = Modes::Msb::kAsSent;
        return true;
      case '=':
        modes_.msb = Modes::Msb::kCleared;
        return true;
      case '>':
        modes_.msb = Modes::Msb::kSet;
        return true;
      case '$': {
        if (!(p = Take(2))) return false;
        const int x = modes_.left_margin + Word(*p, 0) * (kAcrossPerInch / 60);
        if (x < modes_.right_margin) x_ = x;
        return true;
      }
      case '%':
        if (!(p = Take(1))) return false;
        modes_.user_set = (Byte(*p, 0) & 1) != 0;
        return true;
      case '&':
        return DefineCharacters();
      case '*': {
        if (!(p = Take(3))) return false;
        const int mode = Byte(*p, 0);
        const std::optional<std::string_view> data = Take(static_cast<std::size_t>(Word(*p, 1)));
        if (!data) return false;
        if (mode < static_cast<int>(kDensities.size())) DrawImage(*data, kDensities[mode], 1);
        return true;
      }
      case 'K':
      case 'L':
      case 'Y':
      case 'Z': {
        if (!(p = Take(2))) return false;
        const std::optional<std::string_view> data = Take(static_cast<std::size_t>(Word(*p, 0)));
        if (!data) return false;
        DrawImage(*data, kDensities[modes_.image_densities[ImageSlot(command)]], 1);
        return true;
      }
      case '^': {
        if (!(p = Take(3))) return false;
        const int mode = Byte(*p, 0);
        const std::optional<std::string_view> data =
            Take(2 * static_cast<std::size_t>(Word(*p, 1)));
        if (!data) return false;
        if (mode <= 1) DrawImage(*data, kDensities[mode], 2);
        return true;
      }
      case '-':
        if (!(p = Take(1))) return false;
        SetSwitch(Byte(*p, 0), modes_.underline);
        return true;
      case '/':
        if (!(p = Take(1))) return false;
        if (Byte(*p, 0) < kVfuChannels) modes_.vertical_channel = Byte(*p, 0);
        return true;
      case '0':
        modes_.line_spacing = kDownPerInch / 8;
        return true;
      case '1':
        modes_.line_spacing = 7 * kDownPerInch / 72;
        return true;
      case '2':
        modes_.line_spacing = kDefaultLineSpacing;
        return true;
      case '3':
        if (!(p = Take(1))) return false;
        modes_.line_spacing = Byte(*p, 0);
        return true;
      case 'A':
        if (!(p = Take(1))) return false;
        modes_.line_spacing = Byte(*p, 0) * (kDownPerInch / 72);
        return true;
      case '8':
      case '9':
      case '<':
        return true;  // paper-out detector, one line unidirectional
      case ':':
        if (!Take(3)) return false;
        user_characters_.clear();  // the RAM holds the ROM's characters again
        return true;
      case '?':
        if (!(p = Take(2))) return false;
        if (const int slot = ImageSlot(static_cast<std::uint8_t>(Byte(*p, 0)));
            slot >= 0 && Byte(*p, 1) < static_cast<int>(kDensities.size()))
          modes_.image_densities[slot] = Byte(*p, 1);
        return true;
      case '@':  // the characters defined stay; the paper does not move
        modes_ = Modes{};
        one_line_double_ = false;
        return true;
      case 'B':
        if (!(p = TakeUpToNul())) return false;
        modes_.vertical_tabs[0] = Stops(*p, modes_.line_spacing, kMaxVerticalTabs);
        return true;
      case 'b': {
        if (!(p = Take(1))) return false;
        const int channel = Byte(*p, 0);
        if (!(p = TakeUpToNul())) return false;
        if (channel < kVfuChannels)
          modes_.vertical_tabs[channel] = Stops(*p, modes_.line_spacing, kMaxVerticalTabs);
        return true;
      }
      case 'C':
        if (!(p = Take(1))) return false;
        if (Byte(*p, 0) != 0) {
          SetPageLength(Byte(*p, 0) * modes_.line_spacing);
          return true;
        }
        if (!(p = Take(1))) return false;
        SetPageLength(Byte(*p, 0) * kDownPerInch);
        return true;
      case 'D':
        if (!(p = TakeUpToNul())) return false;
        modes_.tab_stops = Stops(*p, CharacterWidth(), kMaxHorizontalTabs);
        return true;
      case 'I':
        if (!(p = Take(1))) return false;
        modes_.controls_print = (Byte(*p, 0) & 1) != 0;
        return true;
      case 'J':
        if (!(p = Take(1))) return false;
        Feed(Byte(*p, 0));
        return true;
      case 'j':
        if (!(p = Take(1))) return false;
        ReverseFeed(Byte(*p, 0));
        return true;
      case 'M':
        modes_.pitch = Pitch::kElite;
        return true;
      case 'P':
        modes_.pitch = Pitch::kPica;
        return true;
      case 'g':
        modes_.pitch = Pitch::kFifteen;
        return true;
      case 'N':
        if (!(p = Take(1))) return false;
        if (Byte(*p, 0) * modes_.line_spacing < ThisPage().length)
          modes_.perforation_skip = Byte(*p, 0) * modes_.line_spacing;
        return true;
      case 'O':
        modes_.perforation_skip = 0;
        return true;
      case 'Q': {
        if (!(p = Take(1))) return false;
        const int right = Byte(*p, 0) * CharacterWidth();
        if (right > modes_.left_margin && right <= kCarriageWidth) modes_.right_margin = right;
        return true;
      }
      case 'l': {
        if (!(p = Take(1))) return false;
        const int left = Byte(*p, 0) * CharacterWidth();
        if (left < modes_.right_margin) {
          modes_.left_margin = left;
          x_ = std::max(x_, left);
        }
        return true;
      }
      case 'S':
        if (!(p = Take(1))) return false;
        modes_.script = (Byte(*p, 0) & 1) != 0 ? Script::kSubscript : Script::kSuperscript;
        return true;
      case 'T':
        modes_.script = Script::kNormal;
        return true;
      case 'W':
        if (!(p = Take(1))) return false;
        SetSwitch(Byte(*p, 0), modes_.double_width);
        return true;
      case 'w':
        if (!(p = Take(1))) return false;
        SetSwitch(Byte(*p, 0), modes_.double_height);
        return true;
      case 't':
        if (!(p = Take(1))) return false;
        modes_.italic_table = Byte(*p, 0) == 0;
        return true;
      case 'e':
      case 'f':
        if (!(p = Take(2))) return false;
        if (command == 'e') {
          TabIncrement(Byte(*p, 0), Byte(*p, 1));
        } else {
          Skip(Byte(*p, 0), Byte(*p, 1));
        }
        return true;
      // Typeface, proportional spacing, style, colour, half speed, international set,
      // unidirectional printing, justification, letter quality, cut-sheet feeder: a one-byte
      // parameter and no change to what the paper shows.
      case 'k':
      case 'p':
      case 'q':
      case 'r':
      case 's':
      case 'x':
      case 'R':
      case 'U':
      case 'a':
      case 0x19:
        return Take(1).has_value();
      default:
        return true;  // unknown: the ESC and this byte are ignored
    }
  }

  // A form of 22 inches at most, as the printer takes.
  void SetPageLength(int length) {
    if (length > 0 && length <= kLongestPage) ThisPage().length = length;
  }

  void MasterSelect(int n) {
    modes_.pitch = (n & 0x01) != 0 ? Pitch::kElite : Pitch::kPica;
    modes_.condensed = (n & 0x04) != 0;
    modes_.emphasised = (n & 0x08) != 0;
    modes_.double_strike = (n & 0x10) != 0;
    modes_.double_width = (n & 0x20) != 0;
    modes_.italic = (n & 0x40) != 0;
    modes_.underline = (n & 0x80) != 0;
  }

  // ESC -, ESC W and ESC w take 1 or '1' for on, 0 or '0' for off, and nothing else.
  static void SetSwitch(int n, bool& mode) {
    if (n == 0 || n == '0') mode = false;
    if (n == 1 || n == '1') mode = true;
  }

  static int ImageSlot(std::uint8_t command) {
    switch (command) {
      case 'K':
        return 0;
      case 'L':
        return 1;
      case 'Y':
        return 2;
      case 'Z':
        return 3;
      default:
        return -1;
    }
  }

  // Tab stops given in lines or columns of the given size, rising; one not above the one
  // before it is not taken.
  static std::vector<int> Stops(std::string_view given, int unit, int most) {
    std::vector<int> stops;
    for (std::size_t i = 0; i < given.size() && static_cast<int>(stops.size()) < most; ++i) {
      const int stop = Byte(given, i) * unit;
      if (stops.empty() || stop > stops.back()) stops.push_back(stop);
    }
    return stops;
  }

  // ESC e: tab stops every so many columns (which 0) or lines (which 1).
  void TabIncrement(int which, int every) {
    if (which == 0 && every > 0) {
      std::vector<int>& stops = modes_.tab_stops.emplace();
      const int step = every * CharacterWidth();
      for (int stop = step; stop <= kCarriageWidth && stops.size() < kMaxHorizontalTabs;
           stop += step)
        stops.push_back(stop);
    } else if (which == 1 && every > 0 && modes_.line_spacing > 0) {
      std::vector<int>& stops = modes_.vertical_tabs[modes_.vertical_channel];
      stops.clear();
      const int step = every * modes_.line_spacing;
      for (int stop = step; stop < ThisPage().length && stops.size() < kMaxVerticalTabs;
           stop += step)
        stops.push_back(stop);
    }
  }

  // ESC f: skips so many columns (which 0) or lines (which 1).
  void Skip(int which, int count) {
    if (which == 0) x_ = std::min(modes_.right_margin, x_ + count * CharacterWidth());
    if (which == 1)
      for (int line = 0; line < count; ++line) Feed(modes_.line_spacing);
  }

  // ESC & NUL n m, then for each character n to m an attribute byte and 11 columns.
  bool DefineCharacters() {
    const std::optional<std::string_view> p = Take(3);
    if (!p) return false;
    const int first = Byte(*p, 1), last = Byte(*p, 2);
    const int count = last >= first ? last - first + 1 : 0;
    const std::optional<std::string_view> data = Take(12 * static_cast<std::size_t>(count));
    if (!data) return false;
    for (int index = 0; index < count; ++index) {
      const std::string_view definition = data->substr(12 * static_cast<std::size_t>(index), 12);
      UserCharacter character;
      character.descender = (Byte(definition, 0) & 0x80) == 0;
      for (std::size_t column = 0; column < character.columns.size(); ++column)
        character.columns[column] = static_cast<std::uint8_t>(definition[column + 1]);
      user_characters_[static_cast<std::uint8_t>(first + index)] = character;
    }
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  Paper paper_;
  Modes modes_;
  bool one_line_double_ = false;  // SO: double width until the line ends
  bool deselected_ = false;       // DC3: everything is ignored until DC1
  int x_ = 0;
  std::size_t buffer_first_ = 0;
  int buffer_x_ = 0;
  std::map<std::uint8_t, UserCharacter> user_characters_;
};

}  // namespace

Paper PrintStream(std::string_view bytes) { return Printer(bytes).Run(); }

}  // namespace printout
