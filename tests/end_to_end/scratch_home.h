// A scratch home for a program run in a pseudo-terminal: its own HOME and XDG folders, and
// "work" to start in, all thrown away after the test.
#pragma once

#include <filesystem>
#include <string>

#include "tests/harness/harness.h"
#include "tests/oracle/oracle_tools.h"

struct ScratchHome {
  oracle::ScratchFolder scratch;
  ScratchHome() {
    for (const char* folder : {"home", "config", "data", "work"})
      std::filesystem::create_directory(File(folder));
  }
  std::string File(const std::string& name) const { return scratch.File(name); }
  // The default machine, or the machine file "machine.ini" of this home.
  harness::Options Machine(bool machine_file = false) const {
    harness::Options options;
    options.environment = {{"HOME", File("home")},
                           {"XDG_CONFIG_HOME", File("config")},
                           {"XDG_DATA_HOME", File("data")}};
    if (machine_file) options.environment.emplace_back("FLOPPYKIT_MACHINE", File("machine.ini"));
    options.working_directory = File("work");
    return options;
  }
};
