// The command interpreter COMMAND.COM: "/C command" with its redirections, and the internal
// commands DIR, COPY and VERIFY.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace programs {

// Where one command's standard output and input go, as typed after ">", ">>" and "<".
struct Redirection {
  std::string output;  // empty: the screen
  bool append = false;
  std::string input;  // empty: the keyboard
};

// One command of a line with its redirections taken out: "DIR A:\ > DIR.LST" gives the
// command "DIR A:\ " and the output "DIR.LST". The first of each kind counts; later ones are
// taken out too. False when an operator has no file name after it.
bool TakeRedirections(std::string_view command_line, std::string& command,
                      Redirection& redirection);

// The commands of a line joined by "|", in the order they run.
std::vector<std::string> SplitPipe(std::string_view line);

// Runs the interpreter with its command tail; gives the exit code of the last command (0
// after success, 1 after a failure). A tail without "/C" has nothing to run.
int RunCommandInterpreter(std::string_view tail);

}  // namespace programs
