/*
 * Runs a program on a pseudo-terminal and feeds its output to a libvterm emulator, so that a test
 * can type at it and look at the screen. The constructor forks the program onto the slave end;
 * after that its output is read while a test types or waits, and each chunk goes through Take,
 * which drives the emulator and picks out window size requests. The emulator calls back into the
 * Terminal to record cursor, mouse and bell state and to send its answers. The screen getters do
 * not read the pty, so a test waits first and looks afterwards. An exit code of 0 or more means
 * the child is reaped and its process number must not be signalled again.
 */
#include "tests/harness/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "platform/posix/write_all.h"

extern char** environ;

namespace harness {
namespace {

std::int64_t NowMs() {
  using namespace std::chrono;
  // The steady clock keeps a change of the system time from stretching or cutting short a guard.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The CGA palette: the colours the PC's numbers stand for.
constexpr std::array<std::array<int, 3>, 16> kPcPalette = {{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

// The PC colour nearest to an RGB colour.
int NearestPcColour(int red, int green, int blue) {
  int best = 0;
  // Above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry replaces it.
  int best_distance = 1 << 30;
  for (int index = 0; index < 16; ++index) {
    const auto& pc = kPcPalette[static_cast<std::size_t>(index)];
    const int distance = (pc[0] - red) * (pc[0] - red) + (pc[1] - green) * (pc[1] - green) +
                         (pc[2] - blue) * (pc[2] - blue);
    // A strict comparison: on a tie the lower colour number stays.
    if (distance < best_distance) {
      best = index;
      best_distance = distance;
    }
  }
  return best;
}

// Gives -1 for the terminal's default colour, a direct mapping for the sixteen indexed colours,
// and the nearest palette entry for the rest. The colour is passed by value because the conversion
// to RGB rewrites it in place.
int PcColourOf(const VTermScreen* screen, VTermColor colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
    return -1;
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
    // The terminal's sixteen colours are ANSI's: red and blue the other way round.
    const int ansi = colour.indexed.idx;
    // Brightness (8) and green (2) stay, bits 1 and 4 change places: ANSI 1, red, becomes 4, and
    // ANSI 12, bright blue, becomes 9.
    return (ansi & 8) | ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2);
  }
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return NearestPcColour(colour.rgb.red, colour.rgb.green, colour.rgb.blue);
}

// The lead byte tells the length and each following byte carries six bits: U+2500 goes out as E2
// 94 80.
void AppendUtf8(char32_t value, std::string& out) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

// What a shell does for a job in the foreground, in the child that leads the terminal's
// session: the program in a process group of its own that owns the terminal; tells its
// process number on report and ends as the program ends.
[[noreturn]] void RunAsJob(const std::string& path, char* const* arguments,
                           char* const* environment, int report) {
  const pid_t program = fork();
  if (program == 0) {
    // The group takes the terminal itself, so that it never starts in the background.
    signal(SIGTTOU, SIG_IGN);
    // The group must exist before it can be given the terminal. At that moment it is still a
    // background group, where tcsetpgrp would raise SIGTTOU and stop the process if the signal
    // were not ignored.
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    // An ignored signal stays ignored across execve, so the default is put back for the program.
    signal(SIGTTOU, SIG_DFL);
    execve(path.c_str(), arguments, environment);
    _exit(127);
  }
  const ssize_t reported = write(report, &program, sizeof program);
  (void)reported;
  int status = 0;
  // Without WUNTRACED a stopped program does not end this wait: the parent lives on until the job
  // really ends.
  while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  // The program's end is passed on as an exit status, so Ended gives the same code with or without
  // a job: 137 for SIGKILL.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

std::string Utf8(char32_t value) {
  std::string text;
  AppendUtf8(value, text);
  return text;
}

// libvterm calls plain functions, so these are static and find their Terminal through the user
// pointer. The struct stands outside the unnamed namespace because the friend declaration in the
// header names harness::EmulatorCallbacks.
struct EmulatorCallbacks {
  static int OnProperty(VTermProp property, VTermValue* value, void* user) {
    auto* terminal = static_cast<Terminal*>(user);
    switch (property) {
      case VTERM_PROP_CURSORVISIBLE:
        terminal->cursor_visible_ = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORBLINK:
        terminal->cursor_blink_ = value->boolean != 0;
        break;
      case VTERM_PROP_CURSORSHAPE:
        terminal->cursor_shape_ = value->number;
        break;
      case VTERM_PROP_ALTSCREEN:
        terminal->alternate_screen_ = value->boolean != 0;
        break;
      case VTERM_PROP_MOUSE:
        // Counts only the change from on to off; a program that switches off a mouse already off
        // adds nothing.
        if (terminal->mouse_mode_ != 0 && value->number == 0) ++terminal->mouse_switched_off_;
        terminal->mouse_mode_ = value->number;
        break;
      default:
        break;
    }
    // Tells libvterm that the property is accepted; on 0 it would not keep the new value.
    return 1;
  }
  static int OnBell(void* user) {
    ++static_cast<Terminal*>(user)->bells_;
    return 1;
  }
  static void OnOutput(const char* bytes, std::size_t length, void* user) {
    // The emulator's answers to the program's questions go back to the program.
    auto* terminal = static_cast<Terminal*>(user);
    posix::WriteAll(terminal->master_, {bytes, length});
  }
};

// The arrows go out in their normal form even if the program asks for application cursor keys. The
// switch has no default, so a compiler can warn of a key left out; the empty string serves a value
// outside the enumeration.
std::string KeyBytes(Key key) {
  switch (key) {
    case Key::kEnter:
      return "\r";
    case Key::kEscape:
      return "\x1b";
    case Key::kBackspace:
      return "\x7f";
    case Key::kTab:
      return "\t";
    case Key::kUp:
      return "\x1b[A";
    case Key::kDown:
      return "\x1b[B";
    case Key::kRight:
      return "\x1b[C";
    case Key::kLeft:
      return "\x1b[D";
    case Key::kHome:
      return "\x1b[H";
    case Key::kEnd:
      return "\x1b[F";
    case Key::kPageUp:
      return "\x1b[5~";
    case Key::kPageDown:
      return "\x1b[6~";
    case Key::kInsert:
      return "\x1b[2~";
    case Key::kDelete:
      return "\x1b[3~";
    case Key::kF1:
      return "\x1bOP";
    case Key::kF2:
      return "\x1bOQ";
    case Key::kF3:
      return "\x1bOR";
    case Key::kF4:
      return "\x1bOS";
    case Key::kF5:
      return "\x1b[15~";
    case Key::kF6:
      return "\x1b[17~";
    case Key::kF7:
      return "\x1b[18~";
    case Key::kF8:
      return "\x1b[19~";
    case Key::kF9:
      return "\x1b[20~";
    case Key::kF10:
      return "\x1b[21~";
    case Key::kF11:
      return "\x1b[23~";
    case Key::kF12:
      return "\x1b[24~";
    case Key::kShiftF11:
      return "\x1b[23;2~";
    case Key::kShiftF12:
      return "\x1b[24;2~";
    case Key::kCtrlC:
      return "\x03";
  }
  return {};
}

// A right press at column 10, row 5 gives ESC [ < 2 ; 10 ; 5 M. A release keeps its button number
// and differs only in the final m.
std::string MouseBytes(MouseAction action, int column, int row) {
  int button = 0;
  char final_byte = 'M';
  switch (action) {
    case MouseAction::kLeftPress:
      button = 0;
      break;
    case MouseAction::kLeftRelease:
      button = 0;
      final_byte = 'm';
      break;
    case MouseAction::kRightPress:
      button = 2;
      break;
    case MouseAction::kMove:
      // 32 marks motion and 3 means no button is held.
      button = 35;
      break;
  }
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(column) + ";" +
         std::to_string(row) + final_byte;
}

Terminal::Terminal(const std::string& program, Options options)
    : rows_(options.rows),
      columns_(options.columns),
      honours_size_requests_(options.honours_size_requests) {
  const char* build_dir = std::getenv("FLOPPYKIT_BUILD_DIR");
  if (build_dir == nullptr) throw std::runtime_error("FLOPPYKIT_BUILD_DIR is not set");
  const std::string path = std::string(build_dir) + "/" + program;
  // Checked before the fork, so that a missing program is reported by its path rather than as exit
  // code 127.
  if (access(path.c_str(), X_OK) != 0) throw std::runtime_error(path + " is not built");

  vterm_ = vterm_new(rows_, columns_);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, EmulatorCallbacks::OnOutput, this);
  screen_ = vterm_obtain_screen(vterm_);
  // libvterm keeps the pointer, not a copy, so the table must outlive every emulator. It holds
  // nothing of one Terminal and can be shared.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = EmulatorCallbacks::OnProperty;
    c.bell = EmulatorCallbacks::OnBell;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_enable_altscreen(screen_, 1);
  // Comes after the callbacks are set, so that the cursor properties announced by the reset reach
  // the fields.
  vterm_screen_reset(screen_, 1);

  // The environment is built before the fork: the child only executes.
  std::vector<std::string> environment;
  // Names that are set afresh below are left out of the inherited environment, or the program
  // could meet the old value first.
  const auto overridden = [&options](std::string_view name) {
    for (const char* removed : {"NO_COLOR", "FLOPPYKIT_MACHINE", "COLUMNS", "LINES", "TERM", "LANG",
                                "LC_ALL", "LC_CTYPE", "XDG_STATE_HOME"})
      if (name == removed) return true;
    for (const auto& [set_name, value] : options.environment)
      if (name == set_name) return true;
    return false;
  };
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view entry(*variable);
    if (!overridden(entry.substr(0, entry.find('=')))) environment.emplace_back(entry);
  }
  environment.push_back("TERM=" + options.term);
  if (std::none_of(options.environment.begin(), options.environment.end(),
                   [](const auto& variable) { return variable.first == "LANG"; }))
    environment.push_back("LANG=C.UTF-8");
  if (std::none_of(options.environment.begin(), options.environment.end(),
                   [](const auto& variable) { return variable.first == "XDG_STATE_HOME"; }))
    environment.push_back("XDG_STATE_HOME=" + state_home_.path());
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  // The pointers lead into the strings of the vector, so nothing may be added to it from here on;
  // the same holds for the arguments.
  std::vector<char*> environment_pointers;
  for (auto& entry : environment) environment_pointers.push_back(entry.data());
  environment_pointers.push_back(nullptr);
  std::vector<std::string> arguments = {path};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argument_pointers;
  for (auto& argument : arguments) argument_pointers.push_back(argument.data());
  argument_pointers.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows_);
  size.ws_col = static_cast<unsigned short>(columns_);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("no pseudo-terminal");
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  int report[2] = {-1, -1};
  if (options.as_job && pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  child_ = fork();
  if (child_ < 0) throw std::runtime_error("fork failed");
  if (child_ == 0) {
    // Closed by hand because the parent in RunAsJob never executes a program, so close-on-exec
    // would not act there.
    close(master_);
    // Starts a new session with the slave as its controlling terminal and as standard input,
    // output and error; RunAsJob relies on this when it uses STDIN_FILENO.
    login_tty(slave_);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(126);
    if (options.as_job)
      RunAsJob(path, argument_pointers.data(), environment_pointers.data(), report[1]);
    execve(path.c_str(), argument_pointers.data(), environment_pointers.data());
    _exit(127);
  }
  program_ = child_;
  if (options.as_job) {
    // With this copy open, the read below would never see the end of the pipe if the child died
    // before reporting.
    close(report[1]);
    const bool reported =
        read(report[0], &program_, sizeof program_) == static_cast<ssize_t>(sizeof program_);
    close(report[0]);
    if (!reported) throw std::runtime_error("the job did not start");
  }
  // The slave stays open here too, so that its modes can be read after the program ended.
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

Terminal::~Terminal() {
  // Once the exit code is known the numbers may belong to other processes, so nothing is killed.
  // Without a job both numbers are the same, and the second kill does no harm before waitpid.
  if (child_ > 0 && exit_code_ < 0) {
    kill(program_, SIGKILL);
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

void Terminal::Type(std::string_view bytes) {
  // Written as the program takes it, reading what it draws meanwhile: a long burst would
  // otherwise stall both ends, the program on its output and the test on its input.
  const int blocking = fcntl(master_, F_GETFL);
  while (!bytes.empty() && !Ended()) {
    pollfd watched{master_, POLLIN | POLLOUT, 0};
    if (poll(&watched, 1, kGuard_ms) <= 0) return;
    if ((watched.revents & POLLIN) != 0) Pump(0);
    if ((watched.revents & POLLOUT) == 0) continue;
    // Even after POLLOUT a long blocking write could stall. Non-blocking, it takes what fits and
    // the rest goes in the next round; the old mode returns at once because Pump and the
    // emulator's answers use the same descriptor.
    fcntl(master_, F_SETFL, blocking | O_NONBLOCK);
    const ssize_t written = write(master_, bytes.data(), bytes.size());
    fcntl(master_, F_SETFL, blocking);
    if (written > 0) bytes.remove_prefix(static_cast<std::size_t>(written));
    if (written < 0 && errno != EAGAIN && errno != EINTR) return;
  }
}

void Terminal::Resize(int columns, int rows) {
  rows_ = rows;
  columns_ = columns;
  // The emulator changes first, so that what the program redraws on SIGWINCH meets a screen of the
  // new size.
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH to the program
}

void Terminal::Signal(int number) {
  if (child_ > 0 && exit_code_ < 0) kill(program_, number);
}

bool Terminal::Stopped() const {
  std::ifstream stat("/proc/" + std::to_string(program_) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The state follows the command name, which ends at the last ")".
  const std::size_t end = line.rfind(')');
  // In "1234 (kwipe) T 1" the state stands two characters after the bracket. When the process is
  // gone the line is empty and the answer is false.
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T';
}

// Does at most one read. The slave is held open on this side, so the program's end does not show
// here as a hangup; Ended finds it.
void Terminal::Pump(int wait_ms) {
  pollfd watched{master_, POLLIN, 0};
  if (poll(&watched, 1, wait_ms) <= 0) return;
  char bytes[8192];
  const ssize_t count = read(master_, bytes, sizeof bytes);
  if (count <= 0) return;
  Take(bytes, static_cast<std::size_t>(count));
}

void Terminal::Take(const char* bytes, std::size_t count) {
  bytes_received_ += count;
  vterm_input_write(vterm_, bytes, count);
  // libvterm leaves window operations to its host: the requests are found here, also one that
  // came in two reads.
  static const std::regex kSizeRequest("\x1b\\[8;([0-9]+);([0-9]+)t");
  const std::string seen = output_tail_ + std::string(bytes, count);
  for (auto match = std::sregex_iterator(seen.begin(), seen.end(), kSizeRequest);
       match != std::sregex_iterator(); ++match) {
    // A request that ends within the old tail was handled by the call before; one that only began
    // there ends beyond it and is taken now.
    if (static_cast<std::size_t>(match->position() + match->length()) <= output_tail_.size())
      continue;  // taken with the bytes before
    const int rows = std::stoi((*match)[1]), columns = std::stoi((*match)[2]);
    size_requests_.emplace_back(columns, rows);
    // Sizes outside 1 to 999 are noted but not obeyed. The emulator has finished with these bytes
    // by now, so resizing it here does not disturb its parsing.
    if (honours_size_requests_ && rows > 0 && columns > 0 && rows < 1000 && columns < 1000)
      Resize(columns, rows);
  }
  // A request with two five-digit numbers is 16 bytes long, so an unfinished one up to that length
  // fits in the tail.
  constexpr std::size_t kLongestRequest = 16;
  output_tail_ = seen.substr(seen.size() - std::min(seen.size(), kLongestRequest));
}

// True after 30 ms without output; false if output is still coming after 1000 rounds, which keeps
// an endlessly drawing program from holding the test.
bool Terminal::Quiet() {
  constexpr int kQuiet_ms = 30;
  for (int rounds = 0; rounds < 1000; ++rounds) {
    pollfd watched{master_, POLLIN, 0};
    if (poll(&watched, 1, kQuiet_ms) <= 0) return true;
    Pump(0);
  }
  return false;
}

bool Terminal::Ended() {
  if (exit_code_ >= 0) return true;
  int status = 0;
  // WNOHANG gives 0 while the child runs, and also while it is merely stopped.
  if (waitpid(child_, &status, WNOHANG) != child_) return false;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Everything it wrote is in the pty by now.
  for (pollfd watched{master_, POLLIN, 0}; poll(&watched, 1, 0) > 0;) {
    char bytes[8192];
    const ssize_t count = read(master_, bytes, sizeof bytes);
    if (count <= 0) break;
    Take(bytes, static_cast<std::size_t>(count));
  }
  return true;
}

bool Terminal::WaitFor(const std::function<bool()>& condition, int guard_ms) {
  const std::int64_t give_up_ms = NowMs() + guard_ms;
  for (;;) {
    // A frame may come in pieces: the condition counts once the program has gone quiet.
    if (condition() && Quiet() && condition()) return true;
    // Ended has read the last output, so the condition gets its final say on the finished screen.
    if (Ended()) return condition();
    if (NowMs() > give_up_ms) return false;
    // A short wait, so that an exit without any output is noticed soon.
    Pump(10);
  }
}

// Each row is trimmed and closed with a newline, so text that wraps onto the next row is not
// found.
bool Terminal::WaitForText(std::string_view utf8, int guard_ms) {
  return WaitFor([&] { return ScreenText().find(utf8) != std::string::npos; }, guard_ms);
}

int Terminal::WaitForExit(int guard_ms) {
  // Ended serves as the condition and reaps the child as it goes. The result is not needed: if the
  // guard runs out, the exit code is still -1.
  WaitFor([this] { return Ended(); }, guard_ms);
  return exit_code_;
}

std::string Terminal::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    AppendUtf8(cell.chars[0] == 0 ? ' ' : cell.chars[0], text);
  }
  // On a blank row the search gives npos, and npos + 1 is 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string Terminal::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += RowText(row) + "\n";
  return text;
}

// Column and row count from 1, libvterm's from 0. A reversed cell keeps its two colours as they
// are and only sets the flag.
CellLook Terminal::Cell(int column, int row) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  CellLook look;
  AppendUtf8(cell.chars[0] == 0 ? ' ' : cell.chars[0], look.character);
  look.foreground = PcColourOf(screen_, cell.fg, true);
  look.background = PcColourOf(screen_, cell.bg, false);
  look.bold = cell.attrs.bold != 0;
  look.underline = cell.attrs.underline != 0;
  look.reverse = cell.attrs.reverse != 0;
  look.blink = cell.attrs.blink != 0;
  return look;
}

int Terminal::CursorColumn() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.col + 1;
}

int Terminal::CursorRow() const {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &position);
  return position.row + 1;
}

bool Terminal::LineModeRestored() const {
  termios mode{};
  // Asked of the slave, which this side keeps open, so it also works after the program has ended.
  if (tcgetattr(slave_, &mode) != 0) return false;
  return (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ISIG) != 0 &&
         (mode.c_iflag & IXON) != 0 && (mode.c_iflag & ICRNL) != 0;
}

}  // namespace harness
