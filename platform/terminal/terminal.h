// The PC on a real UTF-8 terminal: the 80 x 25 screen drawn with the code page's glyphs and
// the PC's colours in the terminal's own sequences (its terminfo entry, read through ncursesw), the
// hardware cursor with its shape, keys and mouse from the terminal's own sequences, and the host's
// status line on row 26.
//
// Mouse: the terminal is taken to report the mouse when its terminfo entry has kmous (xterm
// and its kin do); then mouse reporting is switched on and MousePresent() is true.
// Colours: NO_COLOR set, or a terminal without colours, shows the screen as a monochrome
// adapter does, and Monochrome() is true.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/console/hardware.h"
#include "platform/machine.h"
#include "platform/terminal/key_parser.h"
#include "platform/terminal/type_ahead.h"

namespace pc {

// The escape sequence (DECSCUSR) that gives the terminal's cursor the shape of the PC's:
// a blinking underline for a thin cursor, a blinking block for one that reaches up into the
// top half of the cell (0-7 and 3-7, not 4-7). Empty for a hidden cursor.
std::string CursorShapeSequence(const Cursor& cursor);

// The text the screen holds, one line per row in UTF-8, trailing blanks trimmed and
// trailing blank rows dropped: what stays readable above the shell prompt. Writes at most
// capacity bytes into buffer and gives the length; it allocates nothing, so a signal handler
// may use it.
std::size_t ScreenText(const VideoMemory& video, char* buffer, std::size_t capacity);

// Makes the status line's text for a line of that many columns.
using StatusSource = std::function<std::string(std::size_t width)>;

class TerminalFrontEnd : public FrontEnd {
 public:
  TerminalFrontEnd() = default;
  ~TerminalFrontEnd() override;
  TerminalFrontEnd(const TerminalFrontEnd&) = delete;
  TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

  // Takes over the terminal on standard input and output; false with the reason when they
  // are not a terminal. While the job is stopped (SIGTSTP) the shell has the terminal as it
  // was found; once continued, the program has it again.
  bool Start(std::string& why_not);
  // Gives the terminal back as it was found and prints the last screen under the prompt.
  // Safe to call twice.
  void Stop();

  // Where the status line comes from: asked now, at each resize and, while the program waits
  // for a key, at most once a second.
  void set_status_source(StatusSource source);

  void Present(const VideoMemory& video, const Cursor& cursor) override;
  InputEvent NextInput(int timeout_ms) override;
  void Delay(int delay_ms) override;
  std::int64_t NowMs() override;
  void Beep() override;
  bool Monochrome() const override { return monochrome_; }
  bool MousePresent() const override { return mouse_present_; }
  void ShowStatus(std::string_view line) override;
  // The terminal's width, where it has room for the screen; else the screen's.
  std::size_t StatusWidth() const override;

 private:
  enum class ColourMode { kMonochrome, kEight, kSixteen, kTwoFiftySix };
  // How a cell or the status line shows: the terminal's attributes and colours (PC colour
  // numbers, -1 for the terminal's own).
  struct Look {
    std::uint8_t attributes = 0;
    std::int8_t foreground = -1;
    std::int8_t background = -1;
    bool operator==(const Look&) const = default;
  };
  void SetUpColours();
  Look LookOf(std::uint8_t attribute) const;
  // The sequences that switch the terminal from the look it shows to this one, into out_.
  void Put(const Look& look);
  // A terminfo string with its padding, into out_.
  void PutCapability(const char* capability);
  void PutColour(bool foreground, int pc_colour);
  void MoveTo(int row, int column);  // 1-based
  // Everything gathered since the last one goes to the terminal in one write.
  void Flush();
  // Arms the signal handlers' restore with what undoes our changes, the window size included.
  void ArmRestore();
  // A window smaller than the screen and the status line is asked to grow, and given a moment
  // to; the size it had is given back when the terminal is.
  void AskForRoom();
  // Reads what the terminal sent (waiting at most wait_ms, forever when negative) and
  // notices resizes and interrupts.
  void Pump(int wait_ms);
  // One read of what the terminal sent, parsed into the type-ahead; false when the terminal
  // has gone.
  bool TakeBytes();
  void QueueParsed();
  void HandleSignals();
  // Takes the terminal's size and marks the whole screen to be sent anew.
  void TakeSize();
  // Takes the size and draws everything anew at it.
  void Resize();
  // After the job was stopped and continued: the terminal's mode, screen and mouse reporting
  // as Start set them, and the whole frame drawn anew.
  void TakeTerminalBack();
  bool LargeEnough() const;
  void ShowSizeNotice();
  // While the terminal is too small: show the notice and wait until it has grown, or until
  // the user breaks.
  void WaitUntilLargeEnough();
  // The terminal cleared, in the colours it is cleared with, when it is to be drawn anew.
  void ClearIfPending();
  // Draws the cells of the frame that differ from what the terminal shows (all of them
  // when all is set).
  void DrawCells(bool all);
  void DrawStatus();
  // Puts the cursor in place with its shape and sends the frame: one write.
  void ShowFrame();
  // Draws the last frame and the status line anew.
  void Redraw();
  void RefreshStatusWhileWaiting();

  bool started_ = false;
  termios found_mode_{};
  termios program_mode_{};
  int rows_ = 0, columns_ = 0;  // the terminal's size
  // Nothing may be written into the bottom right cell: the terminal would scroll.
  bool corner_scrolls_ = false;
  std::string out_;  // what goes to the terminal with the next write
  bool clear_pending_ = false;
  std::string leave_;  // the sequences that undo what the terminal was switched to
  winsize found_size_{};
  bool size_changed_ = false;  // the window was made larger: found_size_ is to be given back
  ColourMode colour_mode_ = ColourMode::kMonochrome;
  bool monochrome_ = true;
  // The colours' sequences by PC colour number, made at their first use.
  std::array<std::string, 16> foreground_sequences_, background_sequences_;
  Look shown_look_;
  bool look_known_ = false;
  int cursor_row_ = 0, cursor_column_ = 0;  // where the next character goes; 0: not known
  bool mouse_present_ = false;
  bool shape_supported_ = false;
  bool gave_up_waiting_ = false;
  bool input_closed_ = false;

  VideoMemory frame_;  // the last frame the machine presented
  Cursor cursor_;
  VideoMemory drawn_;  // what the terminal shows of it
  bool cells_valid_ = false;
  std::string shown_shape_;
  int shown_visibility_ = -1;

  std::string status_;
  StatusSource status_source_;
  std::int64_t status_hold_until_ms_ = 0;
  std::int64_t status_refreshed_ms_ = -1000000;

  KeyParser parser_;
  std::vector<ParsedInput> parsed_;
  TypeAhead type_ahead_;
  bool dropped_ = false;  // the type-ahead was full for some of what came
  std::int64_t last_byte_ms_ = 0;
};

// Runs a program on the machine with the terminal as its front end: takes the terminal,
// runs, gives the terminal back and leaves the last screen readable. The exit code, or 2
// with a message on standard error when there is no terminal.
int RunMachineOnTerminal(Machine& machine, const std::function<void()>& program,
                         const StatusSource& status_source = {});

}  // namespace pc
