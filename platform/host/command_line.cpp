/*
 * Reads the options that the programs share and answers the ones that need no further work. The
 * caller gets either an exit code to end with or nothing, which means go on with the filled-in
 * invocation. Whether a program runs on the PC decides the option table, the synopsis and the help
 * text together. Wrong usage gives one line on stderr and code 2, while help and version go to
 * stdout.
 */
#include "platform/host/command_line.h"

#include <getopt.h>

#include <cstdio>

#include "platform/version.h"

namespace pc {
namespace {

// Ends inside its list of options, because HelpText appends the common ones straight after it.
constexpr const char* kPcHelp =
    "The program runs on an emulated PC in this terminal, which needs UTF-8 and at\n"
    "least 80 x 25 characters; a 26th row, when there is one, shows what is in the\n"
    "floppy drives and where LPT1 goes. A smaller window is asked to grow to 80 x 26\n"
    "and gets its size back at the end.\n"
    "\n"
    "Keys of the PC (the program never sees them):\n"
    "  F11, F12              put a new blank formatted disk into A:, B:\n"
    "                        (a drive that is a box of images)\n"
    "  Shift+F11, Shift+F12  the disk changer of A:, B: (or Alt+A, Alt+B, where\n"
    "                        the terminal sends no shifted function keys)\n"
    "  Ctrl+C                Ctrl-Break: the program ends with exit code 255\n"
    "\n"
    "The machine (drives, printer, clock) is described by the first of:\n"
    "  --machine FILE\n"
    "  the file named by FLOPPYKIT_MACHINE\n"
    "  $XDG_CONFIG_HOME/floppykit/machine.ini (~/.config/floppykit/machine.ini)\n"
    "  else the default machine:\n"
    "    C:    the folder the program was started in\n"
    "    A:    a box of 720K images in $XDG_DATA_HOME/floppykit/A\n"
    "    B:    a box of 360K images in $XDG_DATA_HOME/floppykit/B\n"
    "    LPT1  a print queue in $XDG_DATA_HOME/floppykit/printed: one job per run,\n"
    "          with its PDF beside it (printout --list shows them)\n"
    "  where XDG_DATA_HOME is ~/.local/share when it is not set.\n"
    "\n"
    "Options:\n"
    "  --machine FILE  the machine file to use\n";

constexpr const char* kCommonOptions =
    "  -h, --help      show this help and exit\n"
    "  --version       show the version and exit\n";

constexpr const char* kPcExitStatus =
    "\n"
    "Exit status: 0 after a normal end; 2 for a wrong command line or machine file;\n"
    "255 after Ctrl-Break; else the DOS run-time error that ended the program\n"
    "(2 file not found, 3 path not found, 15 invalid drive, 150-162 device errors\n"
    "such as 152 not ready and 160 write fault).\n";

// Shared by the help and the error line, so both show the same usage.
std::string Synopsis(const ProgramText& text) {
  return std::string(text.name) + (text.on_the_pc ? " [--machine FILE]" : "") +
         " [--help] [--version]";
}

std::string HelpText(const ProgramText& text) {
  std::string help = "Usage: " + Synopsis(text) + "\n\n" + std::string(text.summary) + "\n";
  if (text.on_the_pc)
    help += kPcHelp;
  else
    help += "Options:\n";
  help += kCommonOptions;
  if (text.on_the_pc) help += kPcExitStatus;
  help += "\nSee " + std::string(text.name) + "(1)" +
          (text.on_the_pc ? " and floppykit-machine(5)" : "") + ".\n";
  return help;
}

int Usage(const ProgramText& text, const std::string& what) {
  // The name is printed by its length, so it need not end in a zero byte.
  std::fprintf(stderr, "%.*s: %s (usage: %s)\n", static_cast<int>(text.name.size()),
               text.name.data(), what.c_str(), Synopsis(text).c_str());
  return 2;
}

// A word of the command line as a message shows it. (Built by appending: GCC 12 warns
// wrongly about "'" + std::string in an optimised build.)
std::string Quoted(std::string_view word) {
  std::string quoted = "'";
  quoted.append(word).append("'");
  return quoted;
}

// The option getopt_long has just refused, as typed.
std::string Refused(char* argv[]) {
  std::string typed = argv[optind - 1];
  // After an unknown long option optopt is 0, so the word is shown as typed, an abbreviation such
  // as --mach included.
  if (typed.starts_with("--") || optopt == 0) return typed;
  // For -hx, the h is accepted and the message names -x, not the whole word.
  return std::string("-") + static_cast<char>(optopt);
}

}  // namespace

std::optional<int> ReadCommonOptions(int argc, char* argv[], const ProgramText& text,
                                     Invocation& invocation) {
  // These values must stay clear of 1, ':' and '?', which getopt_long returns for operands and
  // errors. kHelp equals the short letter, so -h and --help reach the same case; -v and -m are not
  // in the option string and are refused.
  enum : int { kHelp = 'h', kVersion = 'v', kMachine = 'm' };
  static const option kPcOptions[] = {{"help", no_argument, nullptr, kHelp},
                                      {"version", no_argument, nullptr, kVersion},
                                      {"machine", required_argument, nullptr, kMachine},
                                      {nullptr, 0, nullptr, 0}};
  static const option kOwnOptions[] = {{"help", no_argument, nullptr, kHelp},
                                       {"version", no_argument, nullptr, kVersion},
                                       {nullptr, 0, nullptr, 0}};
  invocation.program_name = text.name;
  // Our own messages only, one line each; "-" before the letters takes operands in order.
  opterr = 0;
  // With glibc, 0 rather than 1 makes getopt_long start afresh, so a second call in the same
  // process does not resume an earlier scan.
  optind = 0;
  bool help = false, version = false;
  while (true) {
    const int found =
        getopt_long(argc, argv, "-:h", text.on_the_pc ? kPcOptions : kOwnOptions, nullptr);
    if (found == -1) break;
    switch (found) {
      case kHelp:
        // Only noted here, so that the rest of the line is still checked: --help followed by an
        // unknown option ends with 2 and prints no help.
        help = true;
        break;
      case kVersion:
        version = true;
        break;
      case kMachine:
        // Given twice, the last --machine counts. The file is not opened here.
        invocation.machine_file = optarg;
        break;
      case 1:
        return Usage(text, "unexpected argument " + Quoted(optarg));
      case ':':
        return Usage(text, Quoted(Refused(argv)) + " needs a FILE");
      default:
        return Usage(text, "unknown option " + Quoted(Refused(argv)));
    }
  }
  // Operands normally arrive as case 1 above; those after a "--" end the scan instead and are
  // caught here.
  if (optind < argc) return Usage(text, "unexpected argument " + Quoted(argv[optind]));
  if (help) {
    std::fputs(HelpText(text).c_str(), stdout);
    // Output to a full disk may fail only when the buffer is flushed, so the flush decides between
    // 0 and 1. Help wins when --version is given too.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (version) {
    std::printf("%.*s (floppykit) %s\n", static_cast<int>(text.name.size()), text.name.data(),
                kFloppykitVersion);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
}

}  // namespace pc
