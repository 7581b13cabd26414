// A headless PC for the tests of the listing search and of the programs built on it: the
// child programs' test machine (drive C: a scratch folder, the built-in command interpreter
// at C:\COMMAND.COM), with host files put straight into the folders behind its drives.
#pragma once

#include <filesystem>
#include <string>

#include "platform/programs/child_machine_test_support.h"

struct SearchTestMachine : programs_test::ChildMachine {
  // A host file under a folder drive, given as a path below the folder ("LETTERS/JONES.DOC").
  std::string HostFile(const std::string& path, char drive = 'C') const {
    return Folder(drive) + "/" + path;
  }
  void PutFile(const std::string& path, std::size_t size, char drive = 'C') const {
    std::filesystem::create_directories(std::filesystem::path(HostFile(path, drive)).parent_path());
    oracle::WriteWholeFile(HostFile(path, drive), std::string(size, 'x'));
  }
  std::string Row(int row, int first = 1, int last = pc::kScreenColumns) const {
    return machine.video.RowText(row, first, last);
  }
};
