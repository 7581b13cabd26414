// The host entry point of the programs: the PC described by the machine file, on the
// terminal the program was started in.
#pragma once

#include <functional>

#include "platform/host/command_line.h"

namespace pc {

// Reads the command line (--help and --version answer without touching the terminal), loads
// the machine file (errors go to standard error as "file:line: what is wrong" before
// anything is drawn, exit code 2), runs the program on the terminal with the disk changer on
// F11 and F12 and its panel on Shift+F11 and Shift+F12 (or Alt+A and Alt+B), and the status
// line under the screen, gives the terminal back as it was and returns the program's exit code.
int RunOnTerminal(int argc, char* argv[], const ProgramText& text,
                  const std::function<void()>& program);

}  // namespace pc
