#include "platform/host/run_on_terminal.h"

#include <cstdio>
#include <string>

#include "platform/dos/host_failure.h"
#include "platform/dos/machine_file.h"
#include "platform/dos/system.h"
#include "platform/host/disk_changer.h"
#include "platform/machine.h"
#include "platform/terminal/terminal.h"

namespace pc {

int RunOnTerminal(int argc, char* argv[], const ProgramText& text,
                  const std::function<void()>& program) {
  Invocation invocation;
  if (const std::optional<int> answered = ReadCommonOptions(argc, argv, text, invocation))
    return *answered;
  dos::System system;
  std::string error;
  const std::string name(text.name);
  if (!dos::LoadMachine(system, error, invocation.machine_file, name)) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
    return 2;
  }
  Machine machine;
  machine.dos = &system;
  machine.sync_disks = [&system] { system.SyncDrives(); };
  ConnectDiskChanger(machine, system);
  const int exit_code = RunMachineOnTerminal(machine, program, [&system](std::size_t width) {
    return system.StatusLine(width);
  });
  // The program has let go of the port: a printer that draws the paper draws it now, and
  // one that cannot is the printer's write fault.
  std::string printed_to, print_failure;
  const bool printed =
      system.printer() == nullptr || system.printer()->Release(printed_to, print_failure);
  // The terminal is the shell's again: what the DOS screen cannot say goes under it.
  if (exit_code != 0 && exit_code != kBreakExitCode) {
    const std::string failure = dos::DescribeHostFailure();
    if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), failure.c_str());
  }
  // A drive the host kept from DOS to the end is said whatever the program's ending: DOS
  // could only say "not ready".
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const dos::Drive* drive = system.DriveFor(letter);
    const std::string refusal = drive == nullptr ? std::string() : drive->HostRefusal();
    if (!refusal.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), refusal.c_str());
  }
  if (!printed) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), print_failure.c_str());
    if (exit_code == 0) return dos::Number(dos::Error::kWriteFault);
  } else if (text.tells_printer_file && !printed_to.empty()) {
    std::fprintf(stderr, "%s: the labels went to %s\n", name.c_str(), printed_to.c_str());
  }
  return exit_code;
}

}  // namespace pc
