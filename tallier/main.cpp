/*
 * Hands Tallier's name, summary and entry point to the terminal host and returns its result as
 * exit code.
 */
#include "platform/host/run_on_terminal.h"
#include "tallier/tallier.h"

int main(int argc, char* argv[]) {
  static constexpr pc::ProgramText kText = {
      "tallier",
      "Tallier counts the files that match a file specification in a directory and\n"
      "adds up their sizes.\n"};
  return pc::RunOnTerminal(argc, argv, kText, Tallier);
}
