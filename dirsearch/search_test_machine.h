// A headless PC for the tests of the listing search and of the programs built on it: drive
// C: is a scratch folder with the built-in command interpreter at C:\COMMAND.COM.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/console/headless.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "tests/oracle/oracle_tools.h"

struct SearchTestMachine {
  oracle::ScratchFolder scratch;
  pc::Machine machine;
  pc::HeadlessFrontEnd front_end;
  dos::System system;

  SearchTestMachine() {
    machine.front_end = &front_end;
    machine.dos = &system;
    std::filesystem::create_directory(FolderC());
    system.SetDrive('C', dos::MakeFolderDrive(FolderC()));
    system.SetProgram("C:\\COMMAND.COM", {dos::ProgramSpec::Kind::kBuiltin, "command"});
  }

  std::string FolderC() const { return scratch.File("C"); }
  // A host file under C:, given as a path below the folder ("LETTERS/JONES.DOC").
  std::string HostFile(const std::string& path) const { return FolderC() + "/" + path; }
  void PutFile(const std::string& path, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::path(HostFile(path)).parent_path());
    oracle::WriteWholeFile(HostFile(path), std::string(size, 'x'));
  }

  pc::RunResult Run(const std::function<void()>& program) { return pc::RunProgram(machine, program); }
  std::string Row(int row, int first = 1, int last = pc::kScreenColumns) const {
    return machine.video.RowText(row, first, last);
  }
};
