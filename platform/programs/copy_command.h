// The internal COPY command.
#pragma once

#include <string>
#include <vector>

#include "platform/dos/system.h"
#include "platform/programs/program_io.h"

namespace programs {

// The name a wildcard destination gives a copied file: "?" and "*" take the source's
// characters, anything else stays ("*.*" keeps the name, "*.BAK" changes the extension).
std::string NameFromPattern(const std::string& pattern, const std::string& source_name);

// COPY source [destination]: names echoed and the count on standard output, failures on the
// screen. A failed copy leaves no partial file; the copy keeps the source's date and time.
int RunCopyCommand(dos::System& system, const std::vector<std::string>& parameters, Output& output);

}  // namespace programs
