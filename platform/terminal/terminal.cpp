#include "platform/terminal/terminal.h"

#include <curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437/cp437.h"
#include "platform/posix/write_all.h"
#include "platform/terminal/signals.h"

namespace pc {
namespace {

// How long after an Esc the rest of a sequence may still come.
constexpr int kEscapeWait_ms = 50;
// How often the status line is asked for while the program waits for a key.
constexpr int kStatusInterval_ms = 1000;
// How long a message put on the status line stays before the status comes back.
constexpr int kStatusHold_ms = 3000;
constexpr int kStatusRow = kScreenRows + 1;
// How many reads of the terminal one look at it makes at most (4 KiB each): a break behind
// 2 MB of pasted text is found at once, and a flood that never ends still lets the program on.
constexpr std::size_t kReadBudget = 1024;

// The xterm-256 colours nearest to the PC's sixteen (the CGA palette), by PC number.
constexpr std::array<short, 16> kPcTo256 = {16,  19, 34, 37, 124, 127, 130, 248,
                                            240, 63, 83, 87, 203, 207, 227, 231};

// PC colour numbers have blue in bit 0 and red in bit 2; ANSI's the other way round.
short AnsiOf(int pc_colour) {
  return static_cast<short>((pc_colour & 8) | ((pc_colour & 1) << 2) | (pc_colour & 2) |
                            ((pc_colour & 4) >> 2));
}

// The terminfo string of that name; null when the terminal has none.
const char* CapabilityString(const char* name) {
  char* found = tigetstr(const_cast<char*>(name));
  if (found == nullptr || found == reinterpret_cast<char*>(-1) || *found == '\0') return nullptr;
  return found;
}

bool Capability(const char* name, std::string& value) {
  const char* found = CapabilityString(name);
  if (found == nullptr) return false;
  value = found;
  return true;
}

// tputs hands the bytes of a capability, its padding done, one at a time to a function
// without context: this is where they go.
std::string* capability_out = nullptr;
int AppendCapabilityByte(int byte) {
  capability_out->push_back(static_cast<char>(byte));
  return byte;
}

// The attributes of a look.
constexpr std::uint8_t kBold = 1, kBlink = 2, kReverse = 4, kUnderline = 8;

// The UTF-8 of every code's glyph, made once.
struct GlyphTable {
  std::array<std::array<char, 3>, 256> bytes{};
  std::array<std::uint8_t, 256> length{};
  GlyphTable() {
    for (int code = 0; code < 256; ++code)
      length[code] = static_cast<std::uint8_t>(
          PutUtf8(Cp437Glyph(static_cast<std::uint8_t>(code)), bytes[code].data()));
  }
};
const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

bool BlankCode(std::uint8_t code) { return code == ' ' || code == 0; }

constexpr const char* kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr const char* kMouseOff = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
constexpr const char* kDefaultShape = "\x1b[0 q";

// How long a terminal asked for a larger window has to give it.
constexpr int kResizeWait_ms = 300;

// The request (xterm's window operation 8) that the window take this many rows and columns.
std::string WindowSizeSequence(const winsize& size) {
  return "\x1b[8;" + std::to_string(size.ws_row) + ";" + std::to_string(size.ws_col) + "t";
}

}  // namespace

namespace {

// A cursor from the top half of the cell down is a block; a thinner one an underline.
bool BlockShaped(const Cursor& cursor) { return (cursor.start_line & 0x1F) * 2 <= cursor.end_line; }

}  // namespace

std::string CursorShapeSequence(const Cursor& cursor) {
  if (cursor.Hidden()) return {};
  // DECSCUSR 1 is a blinking block, 3 a blinking underline; the PC's cursor blinks.
  return BlockShaped(cursor) ? "\x1b[1 q" : "\x1b[3 q";
}

std::size_t ScreenText(const VideoMemory& video, char* buffer, std::size_t capacity) {
  int last_row = 0;
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column)
      if (!BlankCode(video.At(column, row).character)) last_row = row;
  std::size_t length = 0;
  for (int row = 1; row <= last_row; ++row) {
    int last_column = 0;
    for (int column = 1; column <= kScreenColumns; ++column)
      if (!BlankCode(video.At(column, row).character)) last_column = column;
    for (int column = 1; column <= last_column; ++column) {
      char bytes[3];
      const std::size_t count = PutUtf8(Cp437Glyph(video.At(column, row).character), bytes);
      if (length + count + 1 > capacity) return length;
      std::memcpy(buffer + length, bytes, count);
      length += count;
    }
    if (length + 1 > capacity) return length;
    buffer[length++] = '\n';
  }
  return length;
}

TerminalFrontEnd::~TerminalFrontEnd() { Stop(); }

bool TerminalFrontEnd::Start(std::string& why_not) {
  if (started_) return true;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    why_not = "standard input and output must be a terminal";
    return false;
  }
  // The terminal's entry is read once; a terminal that cannot place the cursor would show a
  // blank screen.
  int lookup = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &lookup) != OK) {
    why_not = "the terminal type in TERM is not known";
    return false;
  }
  if (CapabilityString("cup") == nullptr) {
    del_curterm(cur_term);
    cur_term = nullptr;
    why_not = "the terminal in TERM cannot place the cursor";
    return false;
  }
  // A terminal that wraps at once after its last column scrolls when its bottom right cell is
  // written; one with the "newline glitch" waits for the next character.
  corner_scrolls_ =
      tigetflag(const_cast<char*>("am")) > 0 && tigetflag(const_cast<char*>("xenl")) <= 0;

  // Raw: every key as it comes, no echo, no signals from the keys, no flow control (so that
  // Ctrl-S and Ctrl-Q reach the program), CR not made NL, and output sent as it is.
  tcgetattr(STDIN_FILENO, &found_mode_);
  program_mode_ = found_mode_;
  program_mode_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO);
  program_mode_.c_lflag |= NOFLSH;
  program_mode_.c_iflag &=
      ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
  program_mode_.c_oflag &= ~static_cast<tcflag_t>(ONLCR | OCRNL | ONLRET);
  program_mode_.c_cc[VMIN] = 1;
  program_mode_.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSADRAIN, &program_mode_);

  if (!InstallSignalHandlers(why_not)) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &found_mode_);
    del_curterm(cur_term);
    cur_term = nullptr;
    return false;
  }

  SetUpColours();
  std::string ignored;
  mouse_present_ = Capability("kmous", ignored);
  shape_supported_ = Capability("Ss", ignored);

  // What undoes our changes, for a signal handler that cannot ask the terminal's entry.
  leave_.clear();
  if (mouse_present_) leave_ += kMouseOff;
  if (shape_supported_) leave_ += kDefaultShape;
  leave_ += "\x1b[0m";
  std::string capability;
  if (Capability("cnorm", capability)) leave_ += capability;
  if (Capability("rmcup", capability)) leave_ += capability;
  ArmRestore();

  started_ = true;
  // Sent with the first frame, in its write.
  PutCapability("smcup");
  if (mouse_present_) out_ += kMouseOn;
  AskForRoom();
  // Nothing more is drawn here: the program's first frame draws the whole screen, cleared,
  // and a blank screen drawn first would only be painted over a moment later.
  TakeSize();
  if (!LargeEnough()) ShowSizeNotice();
  return true;
}

void TerminalFrontEnd::ArmRestore() {
  ArmTerminalRestore(found_mode_, size_changed_ ? leave_ + WindowSizeSequence(found_size_) : leave_,
                     &frame_);
}

void TerminalFrontEnd::AskForRoom() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_col >= kScreenColumns && size.ws_row >= kStatusRow) return;
  winsize wanted = size;
  wanted.ws_col = std::max<unsigned short>(size.ws_col, kScreenColumns);
  wanted.ws_row = std::max<unsigned short>(size.ws_row, kStatusRow);
  out_ += WindowSizeSequence(wanted);
  Flush();
  // Many terminals honour the request and some ignore it: the answer is a new size (and a
  // SIGWINCH), or nothing.
  winsize now = size;
  const std::int64_t give_up_ms = NowMs() + kResizeWait_ms;
  for (std::int64_t left = kResizeWait_ms; left > 0; left = give_up_ms - NowMs()) {
    pollfd watched{SignalWakeUpDescriptor(), POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left)) > 0) DrainSignalWakeUps();
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &now) != 0) return;
    if (now.ws_row == wanted.ws_row && now.ws_col == wanted.ws_col) break;
  }
  if (now.ws_row == size.ws_row && now.ws_col == size.ws_col) return;
  if (!size_changed_) found_size_ = size;
  size_changed_ = true;
  ArmRestore();
}

void TerminalFrontEnd::SetUpColours() {
  const char* no_color = std::getenv("NO_COLOR");
  const int colours = tigetnum(const_cast<char*>("colors"));
  const int pairs = tigetnum(const_cast<char*>("pairs"));
  colour_mode_ = ColourMode::kMonochrome;
  if ((no_color == nullptr || *no_color == '\0') && CapabilityString("setaf") != nullptr &&
      CapabilityString("setab") != nullptr) {
    if (colours >= 256 && pairs > 128)
      colour_mode_ = ColourMode::kTwoFiftySix;
    else if (colours >= 16 && pairs > 128)
      colour_mode_ = ColourMode::kSixteen;
    else if (colours >= 8 && pairs >= 64)
      colour_mode_ = ColourMode::kEight;
  }
  monochrome_ = colour_mode_ == ColourMode::kMonochrome;
}

TerminalFrontEnd::Look TerminalFrontEnd::LookOf(std::uint8_t attribute) const {
  const int foreground = ForegroundOf(attribute);
  const int background = BackgroundOf(attribute);
  Look look;
  if (BlinkOf(attribute)) look.attributes |= kBlink;
  switch (colour_mode_) {
    case ColourMode::kMonochrome:
      // As a monochrome adapter shows the attribute: black on light grey is reverse, blue
      // on black underlined, bit 3 bright (black on black shows nothing: see DrawCells).
      if ((foreground & 7) == 0 && background == 7) {
        look.attributes |= kReverse;
      } else if ((foreground & 7) != 0 || background != 0) {
        if ((foreground & 7) == 1 && background == 0) look.attributes |= kUnderline;
        if ((foreground & 8) != 0) look.attributes |= kBold;
      }
      return look;
    case ColourMode::kEight:
      // Eight colours: the bright ones as bold.
      if ((foreground & 8) != 0) look.attributes |= kBold;
      look.foreground = static_cast<std::int8_t>(foreground & 7);
      break;
    case ColourMode::kSixteen:
    case ColourMode::kTwoFiftySix:
      look.foreground = static_cast<std::int8_t>(foreground);
      break;
  }
  look.background = static_cast<std::int8_t>(background);
  return look;
}

void TerminalFrontEnd::PutCapability(const char* capability) {
  const char* value = CapabilityString(capability);
  if (value == nullptr) return;
  capability_out = &out_;
  tputs(value, 1, AppendCapabilityByte);
  capability_out = nullptr;
}

void TerminalFrontEnd::PutColour(bool foreground, int pc_colour) {
  std::string& sequence = (foreground ? foreground_sequences_ : background_sequences_)[pc_colour];
  if (sequence.empty()) {
    const int number =
        colour_mode_ == ColourMode::kTwoFiftySix ? kPcTo256[pc_colour] : AnsiOf(pc_colour);
    capability_out = &sequence;
    tputs(tiparm(CapabilityString(foreground ? "setaf" : "setab"), number), 1,
          AppendCapabilityByte);
    capability_out = nullptr;
  }
  out_ += sequence;
}

void TerminalFrontEnd::Put(const Look& look) {
  if (look_known_ && look == shown_look_) return;
  // An attribute or colour the new look drops is only undone by resetting them all.
  if (!look_known_ || (shown_look_.attributes & ~look.attributes) != 0 ||
      (look.foreground < 0 && shown_look_.foreground >= 0) ||
      (look.background < 0 && shown_look_.background >= 0)) {
    PutCapability("sgr0");
    shown_look_ = Look{};
  }
  const std::uint8_t added = look.attributes & ~shown_look_.attributes;
  if ((added & kBold) != 0) PutCapability("bold");
  if ((added & kBlink) != 0) PutCapability("blink");
  if ((added & kReverse) != 0) PutCapability("rev");
  if ((added & kUnderline) != 0) PutCapability("smul");
  if (look.foreground >= 0 && look.foreground != shown_look_.foreground)
    PutColour(true, look.foreground);
  if (look.background >= 0 && look.background != shown_look_.background)
    PutColour(false, look.background);
  shown_look_ = look;
  look_known_ = true;
}

void TerminalFrontEnd::MoveTo(int row, int column) {
  if (row == cursor_row_ && column == cursor_column_) return;
  capability_out = &out_;
  tputs(tiparm(CapabilityString("cup"), row - 1, column - 1), 1, AppendCapabilityByte);
  capability_out = nullptr;
  cursor_row_ = row;
  cursor_column_ = column;
}

void TerminalFrontEnd::Flush() {
  if (out_.empty()) return;
  posix::WriteAll(STDOUT_FILENO, out_);
  out_.clear();
}

void TerminalFrontEnd::Stop() {
  if (!started_) return;
  started_ = false;
  DisarmTerminalRestore();
  out_.clear();
  // The window as the user had it, when we made it larger.
  out_ = leave_;
  if (size_changed_) out_ += WindowSizeSequence(found_size_);
  size_changed_ = false;
  Flush();
  tcsetattr(STDIN_FILENO, TCSADRAIN, &found_mode_);
  RestoreSignalHandlers();
  del_curterm(cur_term);
  cur_term = nullptr;
  // Like DOS, the last screen stays readable: printed on the terminal's own screen.
  std::string text(kScreenTextCapacity, '\0');
  text.resize(ScreenText(frame_, text.data(), text.size()));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::int64_t TerminalFrontEnd::NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool TerminalFrontEnd::LargeEnough() const {
  return columns_ >= kScreenColumns && rows_ >= kScreenRows;
}

void TerminalFrontEnd::ClearIfPending() {
  if (!clear_pending_) return;
  clear_pending_ = false;
  // Cleared as the screen of a PC is, light grey on black where there are colours; the
  // terminal clears in the colours it has.
  look_known_ = false;
  Look cleared;
  if (!monochrome_) {
    cleared.foreground = 7;
    cleared.background = 0;
  }
  Put(cleared);
  PutCapability("clear");
  cursor_row_ = 1;
  cursor_column_ = 1;
  cells_valid_ = false;
}

void TerminalFrontEnd::DrawCells(bool all) {
  ClearIfPending();
  all = all || !cells_valid_;
  const int last_shown_row = std::min<int>(rows_, kScreenRows);
  const int last_shown_column = std::min<int>(columns_, kScreenColumns);
  const GlyphTable& glyphs = Glyphs();
  int put_attribute = -1;  // the attribute of the look last put here
  for (int row = 1; row <= last_shown_row; ++row)
    for (int column = 1; column <= last_shown_column; ++column) {
      const Cell& cell = frame_.At(column, row);
      if (!all && cell == drawn_.At(column, row)) continue;
      if (corner_scrolls_ && row == rows_ && column == columns_) continue;
      MoveTo(row, column);
      // A frame's cells mostly share their neighbour's attribute.
      if (cell.attribute != put_attribute) {
        Put(LookOf(cell.attribute));
        put_attribute = cell.attribute;
      }
      // Black on black shows nothing on a monochrome adapter.
      const bool invisible = monochrome_ && (cell.attribute & 0x77) == 0;
      if (invisible)
        out_ += ' ';
      else
        out_.append(glyphs.bytes[cell.character].data(), glyphs.length[cell.character]);
      // After the last column the terminal's cursor waits to wrap: its place is not known.
      cursor_column_ = column == columns_ ? 0 : cursor_column_ + 1;
    }
  drawn_ = frame_;
  cells_valid_ = true;
}

void TerminalFrontEnd::DrawStatus() {
  if (rows_ < kStatusRow) return;
  ClearIfPending();
  MoveTo(kStatusRow, 1);
  // The line's characters as many as fit, blanks after, in reverse; text that is no UTF-8
  // shows as an empty line.
  const int room = corner_scrolls_ && rows_ == kStatusRow ? columns_ - 1 : columns_;
  std::size_t end = 0;
  int width = 0;
  for (std::size_t at = 0; at < status_.size() && width < room; ++width, end = at)
    if (!NextUtf8(status_, at)) {
      width = 0;
      end = 0;
      break;
    }
  if (width == 0) {
    Put(Look{});
    PutCapability("el");
    return;
  }
  Look reverse;
  reverse.attributes = kReverse;
  Put(reverse);
  out_.append(status_, 0, end);
  out_.append(static_cast<std::size_t>(room - width), ' ');
  cursor_column_ = 0;
}

void TerminalFrontEnd::ShowFrame() {
  const bool hidden = cursor_.Hidden() || cursor_.row > rows_ || cursor_.column > columns_;
  // A terminal without the shape sequence shows a block as its "very visible" cursor (the
  // Linux console's is a block), where it has one.
  const int visibility =
      hidden                                                                              ? 0
      : !shape_supported_ && BlockShaped(cursor_) && CapabilityString("cvvis") != nullptr ? 2
                                                                                          : 1;
  if (visibility != shown_visibility_) {
    PutCapability(visibility == 0 ? "civis" : visibility == 1 ? "cnorm" : "cvvis");
    shown_shape_.clear();  // showing the cursor may reset its blinking: send the shape again
  }
  shown_visibility_ = visibility;
  if (!hidden) MoveTo(cursor_.row, cursor_.column);
  if (shape_supported_ && !hidden) {
    const std::string shape = CursorShapeSequence(cursor_);
    if (shape != shown_shape_) out_ += shape;
    shown_shape_ = shape;
  }
  Flush();
}

void TerminalFrontEnd::Redraw() {
  clear_pending_ = true;
  DrawCells(true);
  DrawStatus();
  ShowFrame();
}

void TerminalFrontEnd::ShowSizeNotice() {
  clear_pending_ = true;
  ClearIfPending();
  Put(Look{});
  char size_line[80];
  std::snprintf(size_line, sizeof size_line, "This one is %d x %d: please make it larger.",
                columns_, rows_);
  // Word-wrapped, so that the notice reads well however narrow the terminal is.
  int row = 1;
  for (const std::string_view line :
       {std::string_view("floppykit needs a terminal of at least 80 x 25 characters."),
        std::string_view(size_line)}) {
    int column = 0;
    for (std::size_t at = 0; at < line.size();) {
      std::size_t end = line.find(' ', at);
      if (end == std::string_view::npos) end = line.size();
      const int length = static_cast<int>(end - at);
      if (column > 0 && column + 1 + length > columns_) {
        ++row;
        column = 0;
      }
      if (column > 0) ++column;
      if (row <= rows_) {
        const int shown = std::max(0, std::min(length, columns_ - column));
        MoveTo(row, column + 1);
        out_.append(line.data() + at, static_cast<std::size_t>(shown));
        cursor_row_ = cursor_column_ = 0;
      }
      column += length;
      at = end + 1;
    }
    ++row;
  }
  if (shown_visibility_ != 0) PutCapability("civis");
  shown_visibility_ = 0;
  Flush();
  cells_valid_ = false;
  clear_pending_ = true;
}

void TerminalFrontEnd::TakeSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  } else if (rows_ == 0) {
    rows_ = std::max(tigetnum(const_cast<char*>("lines")), 24);
    columns_ = std::max(tigetnum(const_cast<char*>("cols")), 80);
  }
  // The status line is made anew for the new width, unless a message holds it.
  if (status_source_ && NowMs() >= status_hold_until_ms_) {
    status_ = status_source_(StatusWidth());
    status_refreshed_ms_ = NowMs();
  }
  // The terminal may have lost anything: draw it all anew.
  clear_pending_ = true;
  shown_visibility_ = -1;
  shown_shape_.clear();
  cells_valid_ = false;
}

void TerminalFrontEnd::Resize() {
  TakeSize();
  if (LargeEnough())
    Redraw();
  else
    ShowSizeNotice();
}

void TerminalFrontEnd::TakeTerminalBack() {
  tcsetattr(STDIN_FILENO, TCSADRAIN, &program_mode_);
  PutCapability("smcup");
  if (mouse_present_) out_ += kMouseOn;
  Flush();
  // The stop gave the window its old size back: ask again, from the size it has now.
  size_changed_ = false;
  ArmRestore();
  AskForRoom();
  Resize();
}

void TerminalFrontEnd::WaitUntilLargeEnough() {
  while (!LargeEnough() && !gave_up_waiting_) {
    ShowSizeNotice();
    Pump(-1);
    if (type_ahead_.BreakWaiting()) gave_up_waiting_ = true;
  }
}

void TerminalFrontEnd::Present(const VideoMemory& video, const Cursor& cursor) {
  if (!started_) return;
  frame_ = video;
  cursor_ = cursor;
  HandleSignals();
  WaitUntilLargeEnough();
  DrawCells(!cells_valid_);
  ShowFrame();
}

void TerminalFrontEnd::HandleSignals() {
  const NotedSignals noted = TakeNotedSignals();
  if (noted.interrupted) type_ahead_.Add(InputEvent::Break());
  // Taking the terminal back draws it all at its present size.
  if (noted.continued)
    TakeTerminalBack();
  else if (noted.resized)
    Resize();
}

bool TerminalFrontEnd::TakeBytes() {
  std::uint8_t bytes[4096];
  const ssize_t count = read(STDIN_FILENO, bytes, sizeof bytes);
  if (count <= 0) {
    // The terminal has gone: the program is broken off as by Ctrl-Break.
    input_closed_ = true;
    return false;
  }
  last_byte_ms_ = NowMs();
  for (ssize_t index = 0; index < count; ++index) parser_.Feed(bytes[index], parsed_);
  QueueParsed();
  return true;
}

void TerminalFrontEnd::QueueParsed() {
  for (const ParsedInput& parsed : parsed_)
    if (parsed.event.kind != InputEvent::Kind::None && !type_ahead_.Add(parsed.event))
      dropped_ = true;
  parsed_.clear();
}

void TerminalFrontEnd::Pump(int wait_ms) {
  if (parser_.Pending()) {
    const int left = std::max<int>(0, kEscapeWait_ms - static_cast<int>(NowMs() - last_byte_ms_));
    wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
  }
  pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {SignalWakeUpDescriptor(), POLLIN, 0}};
  const nfds_t count = input_closed_ ? 1 : 2;
  pollfd* first = input_closed_ ? &watched[1] : &watched[0];
  if (poll(first, count, wait_ms) > 0) {
    if (watched[1].revents != 0) DrainSignalWakeUps();
    // Everything the terminal has sent so far, so that a break behind a paste or a stuck key
    // is seen now; keys beyond the buffer are dropped on the way. A flood that never ends
    // gives the program its turn after a while.
    std::size_t budget = kReadBudget;
    if (!input_closed_ && watched[0].revents != 0) {
      while (TakeBytes() && --budget > 0) {
        pollfd more{STDIN_FILENO, POLLIN, 0};
        if (poll(&more, 1, 0) <= 0) break;
      }
    }
  }
  HandleSignals();
  if (parser_.Pending() && NowMs() - last_byte_ms_ >= kEscapeWait_ms) {
    parser_.Flush(parsed_);
    QueueParsed();
  }
  if (dropped_) {
    // As the PC beeps at a key its full buffer drops; once for all dropped in this read.
    dropped_ = false;
    Beep();
  }
  if (input_closed_ && type_ahead_.Empty()) type_ahead_.Add(InputEvent::Break());
}

void TerminalFrontEnd::RefreshStatusWhileWaiting() {
  if (!status_source_) return;
  const std::int64_t now_ms = NowMs();
  if (now_ms < status_hold_until_ms_ || now_ms - status_refreshed_ms_ < kStatusInterval_ms) return;
  status_refreshed_ms_ = now_ms;
  std::string line = status_source_(StatusWidth());
  if (line == status_) return;
  status_ = std::move(line);
  if (!LargeEnough()) return;
  DrawStatus();
  ShowFrame();
}

InputEvent TerminalFrontEnd::NextInput(int timeout_ms) {
  if (!started_) return {};
  WaitUntilLargeEnough();
  // What came meanwhile is read first, so that a break is seen ahead of keys already waiting.
  Pump(0);
  if (timeout_ms == 0) return type_ahead_.TakeForPoll();
  const std::int64_t start_ms = NowMs();
  for (;;) {
    if (!type_ahead_.Empty()) return type_ahead_.TakeForWait();
    RefreshStatusWhileWaiting();
    // Wake up now and then to keep the status line current.
    int wait_ms = status_source_ ? kStatusInterval_ms : -1;
    if (timeout_ms > 0) {
      const auto left = static_cast<int>(timeout_ms - (NowMs() - start_ms));
      if (left <= 0) return {};
      wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
    }
    Pump(wait_ms);
    WaitUntilLargeEnough();
  }
}

void TerminalFrontEnd::Delay(int delay_ms) {
  const std::int64_t end_ms = NowMs() + delay_ms;
  for (std::int64_t left = delay_ms; left > 0; left = end_ms - NowMs()) {
    if (!started_) {
      usleep(static_cast<useconds_t>(left * 1000));
      return;
    }
    // Sleep on the signal pipe, so that a resize is drawn while the program pauses.
    pollfd watched{SignalWakeUpDescriptor(), POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(left)) > 0) DrainSignalWakeUps();
    HandleSignals();
  }
}

std::size_t TerminalFrontEnd::StatusWidth() const {
  return started_ && columns_ > kScreenColumns ? static_cast<std::size_t>(columns_)
                                               : kScreenColumns;
}

void TerminalFrontEnd::Beep() {
  if (!started_) return;
  PutCapability("bel");
  Flush();
}

void TerminalFrontEnd::set_status_source(StatusSource source) {
  status_source_ = std::move(source);
  status_ = status_source_(StatusWidth());
  status_refreshed_ms_ = NowMs();
  // Shown with the program's first frame, in its write.
  if (started_ && LargeEnough()) DrawStatus();
}

void TerminalFrontEnd::ShowStatus(std::string_view line) {
  status_ = line;
  status_hold_until_ms_ = NowMs() + kStatusHold_ms;
  if (!started_ || !LargeEnough()) return;
  DrawStatus();
  ShowFrame();
}

int RunMachineOnTerminal(Machine& machine, const std::function<void()>& program,
                         const StatusSource& status_source) {
  TerminalFrontEnd terminal;
  std::string why_not;
  if (!terminal.Start(why_not)) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why_not.c_str());
    return 2;
  }
  if (status_source) terminal.set_status_source(status_source);
  machine.front_end = &terminal;
  // The terminal has just been cleared, which counts as the last frame shown: the program's
  // first screen goes out whole when it waits (or after the usual interval), not half drawn
  // at its first character.
  machine.last_present_ms = terminal.NowMs();
  const RunResult result = RunProgram(machine, program);
  terminal.Stop();
  machine.front_end = nullptr;
  return result.exit_code;
}

}  // namespace pc
