// The internal DIR command: the MS-DOS 3.3 directory listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/system.h"
#include "platform/programs/program_io.h"

namespace programs {

// "JONES    DOC     5120   5-02-91   9:20a"; a directory shows " <DIR>   " for its size.
std::string ListingLine(const dos::DirEntry& entry);
// "        5 File(s)    296960 bytes free"
std::string ClosingLine(std::uint64_t count, std::uint64_t free_bytes);

// DIR [d:][path][name]: the listing on standard output, failures on the screen.
int RunDir(dos::System& system, const std::vector<std::string>& parameters, Output& output);

}  // namespace programs
