#include "platform/printer/escp_stream.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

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
  // From the top of the page; none while no stop was ever set on the channel.
  std::array<std::optional<std::vector<int>>, kVfuChannels> vertical_tabs;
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

}  // namespace

// The printer with its modes, the page the paper stands on and where the head is.
class Printer {
 public:
  explicit Printer(std::function<void(Page&&)> take_page) : take_page_(std::move(take_page)) {
    page_.lines.emplace_back();
  }

  // Runs the bytes through, after what is left of the last piece: an ESC sequence that
  // piece cut off, which waits for the rest here.
  void Read(std::string_view bytes) {
    if (pending_.empty()) {
      pending_ = bytes.substr(Run(bytes));
    } else {
      pending_.append(bytes);
      pending_.erase(0, Run(pending_));
    }
  }

  // The end of the stream: a sequence cut off by it is dropped, and the page the paper stands
  // on is handed over.
  void End() {
    pending_.clear();
    list_.reset();
    take_page_(std::move(page_));
  }

 private:
  // Runs the bytes up to the end or to a sequence they hold only the start of; how many
  // were used.
  std::size_t Run(std::string_view bytes) {
    bytes_ = bytes;
    at_ = 0;
    while (at_ < bytes_.size()) {
      if (list_) {
        TakeListBytes();
        continue;
      }
      const std::size_t start = at_;
      const std::uint8_t byte = Next();
      if (deselected_) {
        deselected_ = byte != 0x11;
        continue;
      }
      if (!Receive(byte)) return start;
    }
    return at_;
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

  // The bytes of a list up to its NUL, folded in as they come, however many pieces of the
  // stream it spans; at the NUL the command is run with the list.
  void TakeListBytes() {
    while (at_ < bytes_.size()) {
      const std::uint8_t byte = Next();
      if (byte == 0) {
        const ListInProgress list = std::move(*list_);
        list_.reset();
        list.command->run(*this, Sequence{list.command->letter, list.parameters, list.stops});
        return;
      }
      // Only the stops that rise count, up to the most a list holds (Stops), so only those
      // are kept: the list takes no more memory however long it runs.
      if (list_->stops.size() < kMaxHorizontalTabs &&
          (list_->stops.empty() || byte > static_cast<std::uint8_t>(list_->stops.back())))
        list_->stops.push_back(static_cast<char>(byte));
    }
  }

  static int Byte(std::string_view bytes, std::size_t index) {
    return static_cast<std::uint8_t>(bytes[index]);
  }
  static int Word(std::string_view bytes, std::size_t index) {
    return Byte(bytes, index) + 256 * Byte(bytes, index + 1);
  }

  // --- the paper ---

  Page& ThisPage() { return page_; }
  // Once the page holds the most lines it keeps, the head goes on over a line of its own that
  // keeps nothing.
  PrintedLine& ThisLine() { return lines_full_ ? line_past_limit_ : page_.lines.back(); }

  void AddLine(int y) {
    if (page_.lines.size() < kMostLinesPerPage) {
      page_.lines.push_back({y, {}});
    } else {
      lines_full_ = true;
      line_past_limit_.y = y;
      ++page_.dropped;
    }
  }

  void AddCharacter(const PrintedCharacter& character) {
    if (lines_full_ || characters_kept_ >= kMostCharactersPerPage) {
      ++page_.dropped;
      return;
    }
    ThisLine().characters.push_back(character);
    ++characters_kept_;
  }

  void AddDot(const Dot& dot) {
    if (page_.dots.size() < kMostDotsPerPage)
      page_.dots.push_back(dot);
    else
      ++page_.dropped;
  }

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
      AddLine(y);
    }
    StartBuffer();
  }

  void ReverseFeed(int amount) {
    AddLine(std::max(0, ThisLine().y - amount));
    StartBuffer();
  }

  // Hands the page over, never to be changed again, and starts the next.
  void NewPage(int length) {
    take_page_(std::move(page_));
    page_ = Page{};
    page_.length = length;
    page_.lines.push_back({0, {}});
    lines_full_ = false;
    characters_kept_ = 0;
  }

  void FormFeed() {
    one_line_double_ = false;
    // The line the head stands on was never fed past: with nothing on it, it is no line.
    if (!lines_full_ && ThisLine().characters.empty()) ThisPage().lines.pop_back();
    NewPage(ThisPage().length);
    x_ = modes_.left_margin;
    StartBuffer();
  }

  // LF: a line down and back to the left margin, so that lines ended by LF alone print as
  // lines.
  void LineFeed() {
    Feed(modes_.line_spacing);
    CarriageReturn();
  }

  void VerticalTab() {
    const std::optional<std::vector<int>>& stops = modes_.vertical_tabs[modes_.vertical_channel];
    if (!stops) return LineFeed();
    const auto next = std::upper_bound(stops->begin(), stops->end(), ThisLine().y);
    if (stops->empty()) {
      CarriageReturn();  // every stop cancelled (ESC B NUL)
    } else if (next == stops->end()) {
      FormFeed();
    } else {
      Feed(*next - ThisLine().y);
      CarriageReturn();
    }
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
    characters_kept_ -= characters.size() - buffer_first_;
    characters.erase(characters.begin() + static_cast<std::ptrdiff_t>(buffer_first_),
                     characters.end());
    x_ = buffer_x_;
  }

  void DeleteLast() {
    auto& characters = ThisLine().characters;
    if (characters.size() <= buffer_first_) return;
    x_ = characters.back().x;
    characters.pop_back();
    --characters_kept_;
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
      AddCharacter({x_, width, pc::Cp437Glyph(code), style});
    }
    x_ += width + (DoubleWidth() ? 2 : 1) * modes_.extra_space;
  }

  // The character's columns, scaled to its width; as in a bit image, the columns past the
  // right margin are not printed.
  void DrawUserCharacter(const UserCharacter& character, int width) {
    const int top = ThisLine().y + (character.descender ? kPinPitch : 0);
    for (std::size_t column = 0; column < character.columns.size(); ++column) {
      const int left = x_ + static_cast<int>(column) * kDotColumn * width / 72;
      if (left + kDotColumn * width / 72 > modes_.right_margin) return;
      for (int pin = 0; pin < 8; ++pin)
        if ((character.columns[column] & (0x80 >> pin)) != 0) AddDot({left, top + pin * kPinPitch});
    }
  }

  // Bit image columns at a density; the columns past the right margin are not printed.
  void DrawImage(std::string_view data, int columns_per_inch, int bytes_per_column) {
    const int step = kAcrossPerInch / columns_per_inch;
    for (std::size_t column = 0; column + bytes_per_column <= data.size();
         column += bytes_per_column) {
      if (x_ + step > modes_.right_margin) return;
      for (int pin = 0; pin < 8 * bytes_per_column && pin < 9; ++pin) {
        const int byte = Byte(data, column + static_cast<std::size_t>(pin / 8));
        if ((byte & (0x80 >> (pin % 8))) != 0) AddDot({x_, ThisLine().y + pin * kPinPitch});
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
        LineFeed();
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

  // An ESC sequence as it came: the command letter, its parameters and the data that
  // followed them.
  struct Sequence {
    std::uint8_t letter;
    std::string_view parameters;
    std::string_view data;
    int Parameter(std::size_t index) const { return Byte(parameters, index); }
  };

  // A command: its letter, how many parameter bytes follow it, how much data follows them
  // (none, a length the parameters give, or everything up to a NUL) and what it does.
  struct Command {
    std::uint8_t letter;
    std::size_t parameters;
    std::size_t (*data_length)(std::string_view parameters);
    bool up_to_nul;
    void (*run)(Printer& printer, const Sequence& sequence);
  };

  static constexpr std::size_t NoData(std::string_view) { return 0; }

  // Every ESC sequence the printer knows, but the mode switches (kModeSwitches).
  static const Command* FindCommand(std::uint8_t letter) {
    using P = Printer;
    using S = Sequence;
    static constexpr auto kImageLength = [](std::string_view p) -> std::size_t {
      return static_cast<std::size_t>(Word(p, 0));
    };
    static constexpr Command kCommands[] = {
        {0x0E, 0, NoData, false, [](P& printer, const S&) { printer.one_line_double_ = true; }},
        {' ', 1, NoData, false,
         [](P& printer, const S& s) { printer.modes_.extra_space = s.Parameter(0) * kDotColumn; }},
        {'!', 1, NoData, false,
         [](P& printer, const S& s) { printer.MasterSelect(s.Parameter(0)); }},
        {'#', 0, NoData, false,
         [](P& printer, const S&) { printer.modes_.msb = Modes::Msb::kAsSent; }},
        {'=', 0, NoData, false,
         [](P& printer, const S&) { printer.modes_.msb = Modes::Msb::kCleared; }},
        {'>', 0, NoData, false,
         [](P& printer, const S&) { printer.modes_.msb = Modes::Msb::kSet; }},
        {'$', 2, NoData, false,
         [](P& printer, const S& s) {
           const int x = printer.modes_.left_margin + Word(s.parameters, 0) * (kAcrossPerInch / 60);
           if (x < printer.modes_.right_margin) printer.x_ = x;
         }},
        {'%', 1, NoData, false,
         [](P& printer, const S& s) { printer.modes_.user_set = (s.Parameter(0) & 1) != 0; }},
        // ESC & NUL n m, then for each character n to m an attribute byte and 11 columns.
        {'&', 3, [](std::string_view p) { return 12 * static_cast<std::size_t>(DefinedCount(p)); },
         false, [](P& printer, const S& s) { printer.DefineCharacters(s.Parameter(1), s.data); }},
        {'*', 3, [](std::string_view p) { return static_cast<std::size_t>(Word(p, 1)); }, false,
         [](P& printer, const S& s) {
           const int mode = s.Parameter(0);
           if (mode < static_cast<int>(kDensities.size()))
             printer.DrawImage(s.data, kDensities[mode], 1);
         }},
        {'K', 2, kImageLength, false, &P::DensityImage},
        {'L', 2, kImageLength, false, &P::DensityImage},
        {'Y', 2, kImageLength, false, &P::DensityImage},
        {'Z', 2, kImageLength, false, &P::DensityImage},
        {'^', 3, [](std::string_view p) { return 2 * static_cast<std::size_t>(Word(p, 1)); }, false,
         [](P& printer, const S& s) {
           const int mode = s.Parameter(0);
           if (mode <= 1) printer.DrawImage(s.data, kDensities[mode], 2);
         }},
        {'-', 1, NoData, false,
         [](P& printer, const S& s) { SetSwitch(s.Parameter(0), printer.modes_.underline); }},
        {'/', 1, NoData, false,
         [](P& printer, const S& s) {
           if (s.Parameter(0) < kVfuChannels) printer.modes_.vertical_channel = s.Parameter(0);
         }},
        {'0', 0, NoData, false,
         [](P& printer, const S&) { printer.modes_.line_spacing = kDownPerInch / 8; }},
        {'1', 0, NoData, false,
         [](P& printer, const S&) { printer.modes_.line_spacing = 7 * kDownPerInch / 72; }},
        {'2', 0, NoData, false,
         [](P& printer, const S&) { printer.modes_.line_spacing = kDefaultLineSpacing; }},
        {'3', 1, NoData, false,
         [](P& printer, const S& s) { printer.modes_.line_spacing = s.Parameter(0); }},
        {'A', 1, NoData, false,
         [](P& printer, const S& s) {
           printer.modes_.line_spacing = s.Parameter(0) * (kDownPerInch / 72);
         }},
        // Paper-out detector, one line unidirectional.
        {'8', 0, NoData, false, [](P&, const S&) {}},
        {'9', 0, NoData, false, [](P&, const S&) {}},
        {'<', 0, NoData, false, [](P&, const S&) {}},
        // The RAM holds the ROM's characters again.
        {':', 3, NoData, false, [](P& printer, const S&) { printer.user_characters_.clear(); }},
        {'?', 2, NoData, false,
         [](P& printer, const S& s) {
           if (const int slot = ImageSlot(static_cast<std::uint8_t>(s.Parameter(0)));
               slot >= 0 && s.Parameter(1) < static_cast<int>(kDensities.size()))
             printer.modes_.image_densities[slot] = s.Parameter(1);
         }},
        // The characters defined stay; the paper does not move.
        {'@', 0, NoData, false,
         [](P& printer, const S&) {
           printer.modes_ = Modes{};
           printer.one_line_double_ = false;
         }},
        {'B', 0, NoData, true,
         [](P& printer, const S& s) {
           printer.modes_.vertical_tabs[0] =
               Stops(s.data, printer.modes_.line_spacing, kMaxVerticalTabs);
         }},
        {'b', 1, NoData, true,
         [](P& printer, const S& s) {
           if (s.Parameter(0) < kVfuChannels)
             printer.modes_.vertical_tabs[s.Parameter(0)] =
                 Stops(s.data, printer.modes_.line_spacing, kMaxVerticalTabs);
         }},
        // ESC C n in lines, ESC C NUL n in inches.
        {'C', 1, [](std::string_view p) -> std::size_t { return Byte(p, 0) == 0 ? 1 : 0; }, false,
         [](P& printer, const S& s) {
           printer.SetPageLength(s.Parameter(0) != 0 ? s.Parameter(0) * printer.modes_.line_spacing
                                                     : Byte(s.data, 0) * kDownPerInch);
         }},
        {'D', 0, NoData, true,
         [](P& printer, const S& s) {
           printer.modes_.tab_stops = Stops(s.data, printer.CharacterWidth(), kMaxHorizontalTabs);
         }},
        {'I', 1, NoData, false,
         [](P& printer, const S& s) { printer.modes_.controls_print = (s.Parameter(0) & 1) != 0; }},
        {'J', 1, NoData, false, [](P& printer, const S& s) { printer.Feed(s.Parameter(0)); }},
        {'j', 1, NoData, false,
         [](P& printer, const S& s) { printer.ReverseFeed(s.Parameter(0)); }},
        {'M', 0, NoData, false, [](P& printer, const S&) { printer.modes_.pitch = Pitch::kElite; }},
        {'P', 0, NoData, false, [](P& printer, const S&) { printer.modes_.pitch = Pitch::kPica; }},
        {'g', 0, NoData, false,
         [](P& printer, const S&) { printer.modes_.pitch = Pitch::kFifteen; }},
        {'N', 1, NoData, false,
         [](P& printer, const S& s) {
           const int skip = s.Parameter(0) * printer.modes_.line_spacing;
           if (skip < printer.ThisPage().length) printer.modes_.perforation_skip = skip;
         }},
        {'O', 0, NoData, false, [](P& printer, const S&) { printer.modes_.perforation_skip = 0; }},
        {'Q', 1, NoData, false,
         [](P& printer, const S& s) {
           const int right = s.Parameter(0) * printer.CharacterWidth();
           if (right > printer.modes_.left_margin && right <= kCarriageWidth)
             printer.modes_.right_margin = right;
         }},
        {'l', 1, NoData, false,
         [](P& printer, const S& s) {
           const int left = s.Parameter(0) * printer.CharacterWidth();
           if (left < printer.modes_.right_margin) {
             printer.modes_.left_margin = left;
             printer.x_ = std::max(printer.x_, left);
           }
         }},
        {'S', 1, NoData, false,
         [](P& printer, const S& s) {
           printer.modes_.script =
               (s.Parameter(0) & 1) != 0 ? Script::kSubscript : Script::kSuperscript;
         }},
        {'T', 0, NoData, false,
         [](P& printer, const S&) { printer.modes_.script = Script::kNormal; }},
        {'W', 1, NoData, false,
         [](P& printer, const S& s) { SetSwitch(s.Parameter(0), printer.modes_.double_width); }},
        {'w', 1, NoData, false,
         [](P& printer, const S& s) { SetSwitch(s.Parameter(0), printer.modes_.double_height); }},
        {'t', 1, NoData, false,
         [](P& printer, const S& s) { printer.modes_.italic_table = s.Parameter(0) == 0; }},
        {'e', 2, NoData, false,
         [](P& printer, const S& s) { printer.TabIncrement(s.Parameter(0), s.Parameter(1)); }},
        {'f', 2, NoData, false,
         [](P& printer, const S& s) { printer.Skip(s.Parameter(0), s.Parameter(1)); }},
        // Typeface, proportional spacing, style, colour, half speed, international set,
        // unidirectional printing, justification, letter quality, cut-sheet feeder: a one-byte
        // parameter and no change to what the paper shows.
        {'k', 1, NoData, false, [](P&, const S&) {}},
        {'p', 1, NoData, false, [](P&, const S&) {}},
        {'q', 1, NoData, false, [](P&, const S&) {}},
        {'r', 1, NoData, false, [](P&, const S&) {}},
        {'s', 1, NoData, false, [](P&, const S&) {}},
        {'x', 1, NoData, false, [](P&, const S&) {}},
        {'R', 1, NoData, false, [](P&, const S&) {}},
        {'U', 1, NoData, false, [](P&, const S&) {}},
        {'a', 1, NoData, false, [](P&, const S&) {}},
        {0x19, 1, NoData, false, [](P&, const S&) {}},
    };
    for (const Command& command : kCommands)
      if (command.letter == letter) return &command;
    return nullptr;
  }

  // The parameters and data of a command, or nothing when the stream ends first.
  std::optional<Sequence> TakeSequence(const Command& command) {
    const std::optional<std::string_view> parameters = Take(command.parameters);
    if (!parameters) return std::nullopt;
    const std::optional<std::string_view> data = Take(command.data_length(*parameters));
    if (!data) return std::nullopt;
    return Sequence{command.letter, *parameters, *data};
  }

  // After ESC: the command letter and its parameters. False when the stream ended inside.
  bool Escape() {
    if (at_ >= bytes_.size()) return false;
    const std::uint8_t letter = Next();
    for (const ModeSwitch& mode_switch : kModeSwitches) {
      if (mode_switch.command != letter) continue;
      modes_.*mode_switch.mode = mode_switch.on;
      return true;
    }
    const Command* const command = FindCommand(letter);
    if (command == nullptr) return true;  // unknown: the ESC and this byte are ignored
    const std::optional<Sequence> sequence = TakeSequence(*command);
    if (!sequence) return false;
    if (command->up_to_nul)
      list_ = ListInProgress{command, std::string(sequence->parameters), {}};
    else
      command->run(*this, *sequence);
    return true;
  }

  // ESC K, L, Y and Z: an image in the density assigned to the letter (ESC ?).
  static void DensityImage(Printer& printer, const Sequence& sequence) {
    printer.DrawImage(sequence.data,
                      kDensities[printer.modes_.image_densities[ImageSlot(sequence.letter)]], 1);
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
      std::vector<int>& stops = modes_.vertical_tabs[modes_.vertical_channel].emplace();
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

  // How many characters ESC & NUL n m defines.
  static int DefinedCount(std::string_view parameters) {
    const int first = Byte(parameters, 1), last = Byte(parameters, 2);
    return last >= first ? last - first + 1 : 0;
  }

  void DefineCharacters(int first, std::string_view data) {
    for (std::size_t index = 0; 12 * index < data.size(); ++index) {
      const std::string_view definition = data.substr(12 * index, 12);
      UserCharacter character;
      character.descender = (Byte(definition, 0) & 0x80) == 0;
      for (std::size_t column = 0; column < character.columns.size(); ++column)
        character.columns[column] = static_cast<std::uint8_t>(definition[column + 1]);
      user_characters_[static_cast<std::uint8_t>(first + static_cast<int>(index))] = character;
    }
  }

  // A list command (ESC B, ESC b, ESC D) whose NUL has not come yet.
  struct ListInProgress {
    const Command* command;
    std::string parameters;
    std::string stops;
  };

  std::function<void(Page&&)> take_page_;
  std::string pending_;  // the start of a sequence the last piece cut off
  std::optional<ListInProgress> list_;
  std::string_view bytes_;
  std::size_t at_ = 0;
  Page page_;
  bool lines_full_ = false;
  PrintedLine line_past_limit_;
  std::size_t characters_kept_ = 0;
  Modes modes_;
  bool one_line_double_ = false;  // SO: double width until the line ends
  bool deselected_ = false;       // DC3: everything is ignored until DC1
  int x_ = 0;
  std::size_t buffer_first_ = 0;
  int buffer_x_ = 0;
  std::map<std::uint8_t, UserCharacter> user_characters_;
};

StreamReader::StreamReader(std::function<void(Page&&)> take_page)
    : printer_(std::make_unique<Printer>(std::move(take_page))) {}

StreamReader::~StreamReader() = default;

void StreamReader::Read(std::string_view bytes) { printer_->Read(bytes); }

void StreamReader::End() { printer_->End(); }

Paper PrintStream(std::string_view bytes) {
  Paper paper;
  StreamReader reader([&paper](Page&& page) { paper.pages.push_back(std::move(page)); });
  reader.Read(bytes);
  reader.End();
  return paper;
}

}  // namespace printout
