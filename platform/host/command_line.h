// The command line of a floppykit program: --help, --version and, for the programs that run
// on the emulated PC, --machine FILE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

struct ProgramText {
  std::string_view name;     // as typed: "spanix"
  std::string_view summary;  // what the program does, the first paragraph of --help
  // The program runs on the emulated PC: it takes --machine FILE, and --help tells the PC's
  // keys and how the machine is chosen.
  bool on_the_pc = true;
  // After the end, the program says which host file LPT1's bytes went to.
  bool tells_printer_file = false;
};

// What the command line asked for when the program is to run.
struct Invocation {
  std::string program_name;
  std::string machine_file;  // empty: FLOPPYKIT_MACHINE, the XDG file or the default machine
};

// Reads the options every program takes with getopt_long. --help and --version write their answer
// to standard output and give 0; anything the program does not take writes one usage line to
// standard error and gives 2. Neither touches the terminal. nullopt: run the program as
// `invocation` says.
std::optional<int> ReadCommonOptions(int argc, char* argv[], const ProgramText& text,
                                     Invocation& invocation);

}  // namespace pc
