// The emulated PC a program runs on: its display and keyboard hardware, the console's current
// colours, and the DOS that owns drives, printer and clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "platform/console/hardware.h"

namespace dos {
class System;
}

namespace pc {

struct Machine {
  VideoMemory video;
  Cursor cursor;
  // The console's current colours.
  int foreground = colour::kLightGrey;
  int background = colour::kBlack;
  bool blink = false;
  // The BIOS keyboard buffer, and the second half of an extended key for GetKey.
  std::deque<BiosKey> keyboard;
  std::optional<std::uint8_t> pending_scan_code;
  // Mouse events waiting for the window toolkit's key reader.
  std::deque<MouseEvent> mouse_events;
  bool break_pending = false;
  // ReadLine's memory of the line entered before, for Ctrl-D and Ctrl-F.
  std::string previous_line;

  FrontEnd* front_end = nullptr;
  dos::System* dos = nullptr;
  // Puts a new blank disk into a floppy drive (F11 for A:, F12 for B:); the programs never
  // see these keys. Set by the host; empty when the machine has no disk changer.
  std::function<void(char drive_letter)> change_disk;
  // Opens the disk changer's panel of a floppy drive (Shift+F11 or Alt+A for A:, Shift+F12 or
  // Alt+B for B:), which returns when the panel is closed; the programs never see these keys.
  std::function<void(char drive_letter)> open_disk_changer;
  // Puts what the programs wrote onto the disks' media. Called before the PC waits for the
  // user and when the program ends, so that a disk taken out then has all its data; set by
  // the host, empty when there is nothing to sync.
  std::function<void()> sync_disks;
  // The PC is about to wait for the user, its screen shown: a moment for work that must not
  // hold up the screen (the printer's drawing process is started then). Set by the host.
  std::function<void()> waiting;

  std::int64_t last_present_ms = -1000;
  std::int64_t last_poll_ms = -1000;
};

// The machine of the program that is running.
Machine& ThisMachine();

// Makes a machine the one programs run on while the scope lives.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

// The exit code of a program that Ctrl-Break ended.
inline constexpr int kBreakExitCode = 255;

// Thrown to end a program; caught by RunProgram (or by RunChild for a child program).
struct ProgramEnd {
  int exit_code;
};

// Thrown by a headless front end whose scripted input has run out while a program waits.
struct InputExhausted {};

struct RunResult {
  int exit_code = 0;
  bool input_exhausted = false;  // the program was still waiting for input
};

// Runs a program on the machine to its end: a return is exit code 0, Halt ends it early.
RunResult RunProgram(Machine& machine, const std::function<void()>& program);

// Shows the screen now if it has not been shown for a while.
void PresentSoon(Machine& machine);
// The same by the front end's clock as the caller has just read it: a program writing
// thousands of lines reads the clock once for each, not once for each look.
void PresentSoon(Machine& machine, std::int64_t now_ms);
// Shows the screen now.
void PresentNow(Machine& machine);

// Waits for the next input event, taking the keyboard buffer first (after a look for a break
// typed behind the keys, which acts ahead of them). F11 and F12, Shift+F11
// and Shift+F12, Alt+A and Alt+B go to the disk changer and never reach the caller; a Ctrl-Break
// sets break_pending and is given as a Break event. A negative timeout waits forever; None when
// nothing came in time.
InputEvent WaitInput(Machine& machine, int timeout_ms);

// Takes keys the user typed ahead without waiting, so that a Ctrl-Break is noticed. The
// buffers keep kKeyboardBufferKeys keys and as many mouse events; what a full buffer drops
// costs one beep.
void PollInput(Machine& machine);
// The same by the front end's clock as the caller has just read it (see PresentSoon); true
// when the front end was asked for input, which may have taken a while.
bool PollInput(Machine& machine, std::int64_t now_ms);

// Ends the program with Ctrl-Break's rule when a break is pending.
void CheckBreak(Machine& machine);

}  // namespace pc

// Ends the program at once with an exit code.
[[noreturn]] void Halt(int exit_code);

// Ends the program with the run-time error message: "Runtime error NNN at SSSS:OOOO." and
// a line end, exit code = number. The place is derived from where the failed call stands.
[[noreturn]] void RunTimeError(int number,
                               std::source_location place = std::source_location::current());
