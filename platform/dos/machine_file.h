// The machine file: the INI file that describes the emulated PC's drives, printer, clock and
// programs.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos/system.h"

namespace dos {

// Sets the system up from the machine file `named` (when not empty), else the one named by
// FLOPPYKIT_MACHINE, else $XDG_CONFIG_HOME/floppykit/machine.ini, else from the built-in
// default machine. False with "file:line: what is wrong" when the file cannot be read or
// holds an unknown section or key or a bad value. `program` names the print jobs of a queue.
bool LoadMachine(System& system, std::string& error, const std::string& named = {},
                 const std::string& program = "dos");

// The folder of the print queue of the machine LoadMachine would set up from the same file
// (the default machine's: $XDG_DATA_HOME/floppykit/printed), building nothing. False with the
// error when the file cannot be read or is wrong, or its LPT1 is no queue.
bool FindPrintQueue(std::string& folder, std::string& error, const std::string& named = {});

// Reads the text of the machine file `file` as LoadMachine does, building nothing: false with
// "file:line: what is wrong" for the first mistake in it.
bool CheckMachineText(std::string_view contents, const std::string& file, std::string& error);

// The programs every machine has unless its file says otherwise: C:\COMMAND.COM,
// C:\SYS\ATTRIB.EXE and C:\SYS\KILLDIR.EXE, all our own.
void SetDefaultPrograms(System& system);

}  // namespace dos
