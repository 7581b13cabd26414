// A person's-eye view of a program: it runs in a pseudo-terminal whose screen is a terminal
// emulator (libvterm); the test types what a terminal would send and reads back what the
// terminal shows: characters, colours as the PC's colour numbers, the cursor, and the exit
// code.
//
//   harness::Options options;
//   options.environment = {{"FLOPPYKIT_MACHINE", machine_file}};
//   harness::Terminal terminal("kwipe/kwipe", options);  // relative to the build tree
//   ASSERT_TRUE(terminal.WaitForText("KWIPE"));
//   terminal.Press(harness::Key::kDown);
//   EXPECT_EQ(terminal.Cell(10, 5).background, 7);
//   terminal.Press(harness::Key::kEnter);
//   EXPECT_EQ(terminal.WaitForExit(), 0);
//   EXPECT_NE(terminal.ScreenText().find("closing line"), std::string::npos);  // left above the
//   prompt
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/oracle/oracle_tools.h"

struct VTerm;
struct VTermScreen;

namespace harness {

// Used only to keep a broken test from hanging; no test measures time with it.
inline constexpr int kGuard_ms = 20000;

enum class Key {
  kEnter,
  kEscape,
  kBackspace,
  kTab,
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kInsert,
  kDelete,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kShiftF11,
  kShiftF12,
  kCtrlC,
};

// The bytes xterm sends for a key.
std::string KeyBytes(Key key);

enum class MouseAction { kLeftPress, kLeftRelease, kRightPress, kMove };
// The SGR (1006) report xterm sends for the mouse at a 1-based cell.
std::string MouseBytes(MouseAction action, int column, int row);

struct Options {
  int columns = 80;
  int rows = 26;
  std::string term = "xterm-256color";
  // Variables set for the program on top of the test's own environment, from which
  // NO_COLOR, FLOPPYKIT_MACHINE, COLUMNS, LINES and the locale are removed first (LANG is
  // C.UTF-8 unless set here). XDG_STATE_HOME, unless set here, is a folder of the terminal's
  // own: what the program keeps of the disks it wrote never lands in the user's home.
  std::vector<std::pair<std::string, std::string>> environment;
  std::string working_directory;  // empty: the test's own
  std::vector<std::string> arguments;
  // Runs the program as a shell runs a job: in a process group of its own that owns the
  // terminal, under a parent in the terminal's session, so that a stop signal stops it.
  // Otherwise the program leads the session alone, its group is orphaned, and the kernel
  // drops a stop signal's default action.
  bool as_job = false;
  // The terminal does what a program's request for a window size (CSI 8 ; rows ; columns t)
  // asks: the window and the pty take that size, as xterm does. Otherwise the request is
  // ignored, as many terminals do.
  bool honours_size_requests = false;
};

struct CellLook {
  std::string character;  // UTF-8; a blank for an empty cell
  int foreground = -1;    // the PC colour number nearest to what the terminal shows; -1: default
  int background = -1;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  bool blink = false;
};

class Terminal {
 public:
  // Starts a program built in this build tree: the path is relative to FLOPPYKIT_BUILD_DIR.
  explicit Terminal(const std::string& program, Options options = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Sends what a terminal sends for typed keys, however long, reading the screen meanwhile.
  void Type(std::string_view bytes);
  void Press(Key key) { Type(KeyBytes(key)); }
  // Changes the window size as a terminal does: the emulator and the pty, then SIGWINCH.
  void Resize(int columns, int rows);
  void Signal(int number);
  // Whether the program is stopped by a stop signal.
  bool Stopped() const;

  // Reads what the program writes until the condition holds and the program has stopped
  // writing (so that a frame that came in pieces is whole); false when the program ended
  // without it (or the guard ran out).
  bool WaitFor(const std::function<bool()>& condition, int guard_ms = kGuard_ms);
  bool WaitForText(std::string_view utf8, int guard_ms = kGuard_ms);
  // Waits for the program to end, reading all it wrote: its exit code, 128 + the signal
  // that ended it, or -1 when the guard ran out.
  int WaitForExit(int guard_ms = kGuard_ms);

  // What the terminal shows now (after the end too: the text left above the prompt).
  std::string RowText(int row) const;  // 1-based, trailing blanks trimmed
  std::string ScreenText() const;      // all rows, each ending in "\n"
  CellLook Cell(int column, int row) const;
  int CursorColumn() const;
  int CursorRow() const;
  bool CursorVisible() const { return cursor_visible_; }
  bool CursorBlinking() const { return cursor_blink_; }
  int CursorShape() const { return cursor_shape_; }  // VTERM_PROP_CURSORSHAPE_*
  bool AlternateScreen() const { return alternate_screen_; }
  int MouseMode() const { return mouse_mode_; }  // VTERM_PROP_MOUSE_*, 0 when off
  // How many times the program has switched the mouse reporting off.
  int MouseSwitchedOff() const { return mouse_switched_off_; }
  // The pty's line discipline, as the program left it: echo, canonical input, signals, flow
  // control and CR to NL on, as a shell expects.
  bool LineModeRestored() const;

  // How many bytes the program has written to the terminal so far.
  std::size_t bytes_received() const { return bytes_received_; }
  // The program's XDG_STATE_HOME when the test did not choose one.
  const std::string& state_home() const { return state_home_.path(); }
  // How many times the terminal's bell has rung.
  int bells() const { return bells_; }
  // The window sizes the program asked for so far, as (columns, rows), honoured or not.
  const std::vector<std::pair<int, int>>& size_requests() const { return size_requests_; }
  int columns() const { return columns_; }
  int rows() const { return rows_; }

 private:
  friend struct EmulatorCallbacks;
  void Pump(int wait_ms);
  // Takes what the program wrote: into the emulator, and its window size requests noted (and
  // honoured, when the terminal does).
  void Take(const char* bytes, std::size_t count);
  // Reads until the program has written nothing for a moment.
  bool Quiet();
  bool Ended();

  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int master_ = -1;
  int slave_ = -1;
  pid_t child_ = -1;  // the program, or the parent it runs under as a job
  pid_t program_ = -1;
  int exit_code_ = -1;
  int rows_ = 0;
  int columns_ = 0;
  bool cursor_visible_ = true;
  bool cursor_blink_ = false;
  int cursor_shape_ = 0;
  bool alternate_screen_ = false;
  int mouse_mode_ = 0;
  int mouse_switched_off_ = 0;
  std::size_t bytes_received_ = 0;
  oracle::ScratchFolder state_home_;
  int bells_ = 0;
  bool honours_size_requests_ = false;
  std::vector<std::pair<int, int>> size_requests_;
  std::string output_tail_;  // the last bytes taken, where a request may have begun
};

// A character in UTF-8, as the terminal shows it. The harness has its own, so that it
// checks the terminal front end rather than share its code.
std::string Utf8(char32_t value);

}  // namespace harness
