// The terminal front end's signals. A resize, Ctrl-C (SIGINT) and a continued job are only
// noted (and wake a waiting poll through a pipe) for the main loop to handle. A stop
// (SIGTSTP) and the signals that end the program give the terminal back first, from the
// handler itself, with what ArmTerminalRestore left for it.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/console/hardware.h"

namespace pc {

// Room for the text of a whole screen in UTF-8 (ScreenText).
constexpr std::size_t kScreenTextCapacity = kScreenRows * (kScreenColumns * 3 + 1) + 1;

// Makes the wake-up pipe and installs the handlers; false with the reason.
bool InstallSignalHandlers(std::string& why_not);
// Puts back the handlers found and closes the pipe.
void RestoreSignalHandlers();

// From now on a stop or an ending signal first sends `leave` (the sequences that undo what
// the terminal was switched to, cut to 256 bytes) and sets the terminal mode `found` again;
// an ending signal then prints the text of `screen`, which must live until disarmed.
void ArmTerminalRestore(const termios& found, std::string_view leave, const VideoMemory* screen);
void DisarmTerminalRestore();

// Readable after a signal was noted; DrainSignalWakeUps empties it.
int SignalWakeUpDescriptor();
void DrainSignalWakeUps();

// What was noted since the last call, each reported once.
struct NotedSignals {
  bool resized = false;
  bool interrupted = false;
  bool continued = false;
};
NotedSignals TakeNotedSignals();

}  // namespace pc
