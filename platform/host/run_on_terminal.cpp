#include "platform/host/run_on_terminal.h"

#include <cstdio>
#include <string>

#include "platform/dos/machine_file.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "platform/terminal/terminal.h"

namespace pc {

int RunOnTerminal(int argc, char* argv[], const ProgramText& text, const std::function<void()>& program) {
  Invocation invocation;
  if (const std::optional<int> answered = ReadCommandLine(argc, argv, text, invocation)) return *answered;
  dos::System system;
  std::string error;
  if (!dos::LoadMachine(system, error, invocation.machine_file)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  Machine machine;
  machine.dos = &system;
  machine.change_disk = [&machine, &system](char letter) {
    dos::Drive* drive = system.DriveFor(letter);
    std::string why_not = "there is no such drive";
    if (drive != nullptr && drive->InsertBlankDisk(why_not)) {
      machine.front_end->ShowStatus(system.StatusLine());
      return;
    }
    machine.front_end->ShowStatus(std::string("No new disk in ") + letter + ": - " + why_not);
  };
  return RunMachineOnTerminal(machine, program, [&system] { return system.StatusLine(); });
}

}  // namespace pc
