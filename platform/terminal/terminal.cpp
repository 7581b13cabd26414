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
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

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

bool Capability(const char* name, std::string& value) {
  char* found = tigetstr(const_cast<char*>(name));
  if (found == nullptr || found == reinterpret_cast<char*>(-1) || *found == '\0') return false;
  value = found;
  return true;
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
  // The glyphs go out as UTF-8 whatever locale the shell has. Only the character type is
  // set, and to a neutral one, so that no user's locale changes what the programs' text
  // functions do with letters.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "");

  // Look the entry up first: a terminal that cannot place the cursor would show a blank
  // screen, and a newterm that fails leaves its memory behind.
  int lookup = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &lookup) != OK) {
    why_not = "the terminal type in TERM is not known";
    return false;
  }
  std::string ignored;
  const bool places_cursor = Capability("cup", ignored);
  del_curterm(cur_term);
  if (!places_cursor) {
    why_not = "the terminal in TERM cannot place the cursor";
    return false;
  }

  tcgetattr(STDIN_FILENO, &found_mode_);
  if (newterm(nullptr, stdout, stdin) == nullptr) {
    why_not = "the terminal type in TERM is not known";
    return false;
  }
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  typeahead(-1);
  keypad(stdscr, FALSE);
  // Flow control off, so that Ctrl-S and Ctrl-Q reach the program.
  termios mode{};
  tcgetattr(STDIN_FILENO, &mode);
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  def_prog_mode();
  // Until the screen has once been left and taken back, ncurses takes the program for a
  // low-level terminfo one and sends its output at every cursor move: a frame went out in as
  // many writes as it had moves. Left and taken back here, before anything is drawn, each frame
  // goes out in one write.
  endwin();
  refresh();

  if (!InstallSignalHandlers(why_not)) {
    endwin();
    return false;
  }

  SetUpColours();
  mouse_present_ = Capability("kmous", ignored);
  shape_supported_ = Capability("Ss", ignored);

  // What undoes our changes, for a signal handler that cannot ask ncurses.
  leave_.clear();
  if (mouse_present_) leave_ += kMouseOff;
  if (shape_supported_) leave_ += kDefaultShape;
  leave_ += "\x1b[0m";
  std::string capability;
  if (Capability("cnorm", capability)) leave_ += capability;
  if (Capability("rmcup", capability)) leave_ += capability;
  ArmRestore();

  started_ = true;
  if (mouse_present_) posix::WriteAll(STDOUT_FILENO, kMouseOn);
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
  posix::WriteAll(STDOUT_FILENO, WindowSizeSequence(wanted));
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
  colour_mode_ = ColourMode::kMonochrome;
  if ((no_color == nullptr || *no_color == '\0') && has_colors()) {
    start_color();
    if (COLORS >= 256 && COLOR_PAIRS > 128)
      colour_mode_ = ColourMode::kTwoFiftySix;
    else if (COLORS >= 16 && COLOR_PAIRS > 128)
      colour_mode_ = ColourMode::kSixteen;
    else if (COLORS >= 8 && COLOR_PAIRS >= 64)
      colour_mode_ = ColourMode::kEight;
  }
  monochrome_ = colour_mode_ == ColourMode::kMonochrome;
  // 64 pairs and pair 0 fixed: light grey on black is pair 0 (ColourPair).
  if (colour_mode_ == ColourMode::kEight) assume_default_colors(AnsiOf(7), AnsiOf(0));
}

short TerminalFrontEnd::ColourPair(int foreground, int background) {
  short pair = 0;
  short ncurses_foreground = 0, ncurses_background = 0;
  switch (colour_mode_) {
    case ColourMode::kMonochrome:
      return 0;
    case ColourMode::kEight: {
      // Light grey on black is pair 0; black on black takes its number 7.
      const int number = background * 8 + (foreground & 7);
      pair = static_cast<short>(number == 7 ? 0 : number == 0 ? 7 : number);
      ncurses_foreground = AnsiOf(foreground & 7);
      ncurses_background = AnsiOf(background);
      break;
    }
    case ColourMode::kSixteen:
      pair = static_cast<short>(1 + background * 16 + foreground);
      ncurses_foreground = AnsiOf(foreground);
      ncurses_background = AnsiOf(background);
      break;
    case ColourMode::kTwoFiftySix:
      pair = static_cast<short>(1 + background * 16 + foreground);
      ncurses_foreground = kPcTo256[foreground];
      ncurses_background = kPcTo256[background];
      break;
  }
  if (pair != 0 && !pairs_defined_[pair]) {
    init_pair(pair, ncurses_foreground, ncurses_background);
    pairs_defined_[pair] = true;
  }
  return pair;
}

void TerminalFrontEnd::Stop() {
  if (!started_) return;
  started_ = false;
  DisarmTerminalRestore();
  if (mouse_present_) posix::WriteAll(STDOUT_FILENO, kMouseOff);
  if (shape_supported_) posix::WriteAll(STDOUT_FILENO, kDefaultShape);
  endwin();
  // The window as the user had it, when we made it larger.
  if (size_changed_) posix::WriteAll(STDOUT_FILENO, WindowSizeSequence(found_size_));
  size_changed_ = false;
  RestoreSignalHandlers();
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
  return COLS >= kScreenColumns && LINES >= kScreenRows;
}

cchar_t TerminalFrontEnd::ShownCell(const Cell& cell) {
  const auto key = static_cast<std::uint16_t>(cell.character << 8 | cell.attribute);
  if (const auto found = shown_cells_.find(key); found != shown_cells_.end()) return found->second;
  const int foreground = ForegroundOf(cell.attribute);
  const int background = BackgroundOf(cell.attribute);
  attr_t attributes = BlinkOf(cell.attribute) ? A_BLINK : A_NORMAL;
  short pair = 0;
  bool invisible = false;
  switch (colour_mode_) {
    case ColourMode::kMonochrome:
      // As a monochrome adapter shows the attribute: black on light grey is reverse, blue
      // on black underlined, black on black nothing, bit 3 bright.
      if ((foreground & 7) == 0 && background == 7) {
        attributes |= A_REVERSE;
      } else if ((foreground & 7) == 0 && background == 0) {
        invisible = true;
      } else {
        if ((foreground & 7) == 1 && background == 0) attributes |= A_UNDERLINE;
        if ((foreground & 8) != 0) attributes |= A_BOLD;
      }
      break;
    case ColourMode::kEight:
      pair = ColourPair(foreground, background);
      if ((foreground & 8) != 0) attributes |= A_BOLD;
      break;
    case ColourMode::kSixteen:
    case ColourMode::kTwoFiftySix:
      pair = ColourPair(foreground, background);
      break;
  }
  const wchar_t glyph[2] = {invisible ? L' ' : static_cast<wchar_t>(Cp437Glyph(cell.character)),
                            L'\0'};
  cchar_t shown{};
  setcchar(&shown, glyph, attributes, pair, nullptr);
  shown_cells_.emplace(key, shown);
  return shown;
}

void TerminalFrontEnd::DrawCells(bool all) {
  const int last_shown_row = LINES < kScreenRows ? LINES : kScreenRows;
  const int last_shown_column = COLS < kScreenColumns ? COLS : kScreenColumns;
  const auto changed = [&](int column, int row) {
    return all || !(frame_.At(column, row) == drawn_.At(column, row));
  };
  // Each run of changed cells in a row goes to ncurses in one call, much cheaper than a cell
  // at a time.
  std::array<cchar_t, kScreenColumns> run;
  int last_row = 0, last_column = 0;
  for (int row = 1; row <= last_shown_row; ++row)
    for (int column = 1; column <= last_shown_column; ++column) {
      if (!changed(column, row)) continue;
      const int first = column;
      std::size_t length = 0;
      for (; column <= last_shown_column && changed(column, row); ++column)
        run[length++] = ShownCell(frame_.At(column, row));
      mvadd_wchnstr(row - 1, first - 1, run.data(), static_cast<int>(length));
      last_row = row;
      last_column = column - 1;
    }
  // The last cell once more as a character added, so that ncurses' cursor ends up after it,
  // where a hidden cursor is left.
  if (last_row != 0) {
    const cchar_t last = ShownCell(frame_.At(last_column, last_row));
    mvadd_wch(last_row - 1, last_column - 1, &last);
  }
  drawn_ = frame_;
  cells_valid_ = true;
}

void TerminalFrontEnd::DrawStatus() {
  if (LINES < kStatusRow) return;
  if (status_.empty()) {
    move(kStatusRow - 1, 0);
    clrtoeol();
    return;
  }
  std::wstring wide(status_.size() + 1, L'\0');
  const std::size_t converted = std::mbstowcs(wide.data(), status_.c_str(), wide.size());
  wide.resize(converted == static_cast<std::size_t>(-1) ? 0 : converted);
  const int width = COLS;
  if (static_cast<int>(wide.size()) < width) wide.resize(static_cast<std::size_t>(width), L' ');
  attrset(A_REVERSE);
  mvaddnwstr(kStatusRow - 1, 0, wide.c_str(), width);
  attrset(A_NORMAL);
}

void TerminalFrontEnd::ShowFrame() {
  const bool hidden = cursor_.Hidden() || cursor_.row > LINES || cursor_.column > COLS;
  // A terminal without the shape sequence shows a block as its "very visible" cursor (the
  // Linux console's is a block), where it has one.
  const int visibility = hidden ? 0 : !shape_supported_ && BlockShaped(cursor_) ? 2 : 1;
  if (visibility != shown_visibility_) {
    if (curs_set(visibility) == ERR && visibility == 2) curs_set(1);
    shown_shape_.clear();  // showing the cursor may reset its blinking: send the shape again
  }
  shown_visibility_ = visibility;
  if (!hidden) move(cursor_.row - 1, cursor_.column - 1);
  refresh();
  if (shape_supported_ && !hidden) {
    const std::string shape = CursorShapeSequence(cursor_);
    if (shape != shown_shape_) posix::WriteAll(STDOUT_FILENO, shape);
    shown_shape_ = shape;
  }
}

void TerminalFrontEnd::Redraw() {
  erase();
  DrawCells(true);
  DrawStatus();
  ShowFrame();
}

void TerminalFrontEnd::ShowSizeNotice() {
  erase();
  attrset(A_NORMAL);
  char size_line[80];
  std::snprintf(size_line, sizeof size_line, "This one is %d x %d: please make it larger.", COLS,
                LINES);
  // Word-wrapped, so that the notice reads well however narrow the terminal is.
  int row = 0;
  for (const std::string_view line :
       {std::string_view("floppykit needs a terminal of at least 80 x 25 characters."),
        std::string_view(size_line)}) {
    int column = 0;
    for (std::size_t at = 0; at < line.size();) {
      std::size_t end = line.find(' ', at);
      if (end == std::string_view::npos) end = line.size();
      const int length = static_cast<int>(end - at);
      if (column > 0 && column + 1 + length > COLS) {
        ++row;
        column = 0;
      }
      if (column > 0) ++column;
      mvaddnstr(row, column, line.data() + at, length);
      column += length;
      at = end + 1;
    }
    ++row;
  }
  if (shown_visibility_ != 0) curs_set(0);
  shown_visibility_ = 0;
  refresh();
  cells_valid_ = false;
}

void TerminalFrontEnd::TakeSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resize_term(size.ws_row, size.ws_col);
  // The status line is made anew for the new width, unless a message holds it.
  if (status_source_ && NowMs() >= status_hold_until_ms_) {
    status_ = status_source_(StatusWidth());
    status_refreshed_ms_ = NowMs();
  }
  // The terminal may have lost anything: draw it all anew.
  clearok(curscr, TRUE);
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
  reset_prog_mode();
  std::string enter;
  if (Capability("smcup", enter)) posix::WriteAll(STDOUT_FILENO, enter);
  if (mouse_present_) posix::WriteAll(STDOUT_FILENO, kMouseOn);
  // The stop left the cursor shown as normal; ncurses must know, or it would not hide it again.
  curs_set(1);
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
    beep();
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
  return started_ && COLS > kScreenColumns ? static_cast<std::size_t>(COLS) : kScreenColumns;
}

void TerminalFrontEnd::Beep() {
  if (started_) beep();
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
