/*
 * Runs KWIPE on the host's terminal, handing the runner its name, description and entry point.
 */
#include "kwipe/kwipe.h"
#include "platform/host/run_on_terminal.h"

int main(int argc, char* argv[]) {
  static constexpr pc::ProgramText kText = {
      "kwipe",
      "KWIPE erases every file and directory from the floppy disk in drive A: or B:,\n"
      "chosen from its menu.\n"};
  return pc::RunOnTerminal(argc, argv, kText, Kwipe);
}
