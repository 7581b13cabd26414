// A Linux program standing in for a DOS program: run directly, without a shell, with the
// command tail as its one argument; what it writes is shown at the cursor.
#pragma once

#include <string>
#include <string_view>

namespace programs {

// Gives the program's exit code (255 when a signal ended it), or -1 when it could not be
// started. A Ctrl-Break while it runs stops it and ends the child with exit code 255.
int RunHostProgram(const std::string& program, std::string_view tail);

}  // namespace programs
