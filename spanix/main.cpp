/*
 * Hands SPANIX's name, its summary and its entry point to the terminal host, and returns the
 * host's result as the exit code of the process.
 */
#include "platform/host/run_on_terminal.h"
#include "spanix/spanix.h"

int main(int argc, char* argv[]) {
  static constexpr pc::ProgramText kText = {
      .name = "spanix",
      .summary =
          "SPANIX copies the files that match a file specification in one directory of a\n"
          "source drive onto as many empty, formatted floppy disks as they need, and\n"
          "prints a label for every disk on LPT1.\n",
      .tells_printer_file = true};
  return pc::RunOnTerminal(argc, argv, kText, Spanix);
}
