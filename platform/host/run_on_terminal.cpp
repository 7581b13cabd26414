#include "platform/host/run_on_terminal.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "platform/dos/drives/image_drive.h"
#include "platform/dos/host_failure.h"
#include "platform/dos/machine_file.h"
#include "platform/dos/system.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/host/disk_changer.h"
#include "platform/machine.h"
#include "platform/terminal/terminal.h"

namespace pc {
namespace {

// The letter of the floppy drive that holds the disk at `path` now; 0 when none does.
char DriveHolding(dos::System& system, const std::string& path) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    dos::Drive* drive = system.DriveFor(letter);
    if (drive == nullptr || !drive->Removable()) continue;
    for (const dos::DiskSlot& disk : drive->Disks())
      if (disk.path == path) return letter;
  }
  return 0;
}

// What a run did to a disk, and how to undo it: "A: disk003.img emptied: 12 files, 3 folders;
// Shift+F11, U puts them back".
std::string TellRun(dos::System& system, const dos::undo::Record& run) {
  const char letter = DriveHolding(system, run.disk);
  const std::string verb = run.change.Verb();
  std::string line = (letter != 0 ? std::string{letter, ':', ' '} : std::string()) +
                     dos::FileNameOf(run.disk) + " " + verb + ": " + run.change.Files() + ", " +
                     run.change.Folders();
  if (letter == 'A' || letter == 'B') {
    line += std::string("; Shift+") + (letter == 'A' ? "F11" : "F12") + ", U " +
            (verb == "emptied"   ? "puts them back"
             : verb == "written" ? "takes them off"
                                 : "puts the disk back");
  }
  return line;
}

}  // namespace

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
  // Every disk the run writes is kept first, so that it can be put back.
  std::string program_name(text.name);
  for (char& character : program_name) character = static_cast<char>(std::toupper(character));
  dos::undo::Keeper keeper(dos::undo::DefaultFolder(), system.undo_limits(), program_name);
  keeper.Install();
  Machine machine;
  machine.dos = &system;
  machine.sync_disks = [&system] { system.SyncDrives(); };
  machine.waiting = [&system, &keeper] {
    if (system.printer() != nullptr) system.printer()->Waiting();
    keeper.ReadyAhead();
  };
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
  system.SyncDrives();
  for (const dos::undo::Record& run : keeper.LetGoAll())
    std::fprintf(stderr, "%s: %s\n", name.c_str(), TellRun(system, run).c_str());
  for (const std::string& trouble : keeper.Troubles())
    std::fprintf(stderr, "%s: %s\n", name.c_str(), trouble.c_str());
  const std::string failure =
      exit_code != 0 && exit_code != kBreakExitCode ? dos::DescribeHostFailure() : std::string();
  if (!failure.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), failure.c_str());
  // A drive the host kept from DOS to the end, or whose last write it refused, is said
  // whatever the program's ending: DOS could only say "not ready" or "write protect error".
  // So is the last failure of a drive's medium in the run (a read refused too), which a
  // program that goes on past it does not say.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const dos::Drive* drive = system.DriveFor(letter);
    const std::string refusal = drive == nullptr ? std::string() : drive->HostRefusal();
    if (!refusal.empty() && refusal != failure)
      std::fprintf(stderr, "%s: %s\n", name.c_str(), refusal.c_str());
    const std::string medium = drive == nullptr ? std::string() : drive->LastMediumFailure();
    if (!medium.empty() && medium != failure && medium != refusal)
      std::fprintf(stderr, "%s: %s\n", name.c_str(), medium.c_str());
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
