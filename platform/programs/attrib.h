// ATTRIB [+R|-R] [+A|-A] [d:][path]name [/S]: sets, clears or lists the read-only and archive
// bits of files. Hidden and system files and directories are left alone.
#pragma once

#include <string_view>

namespace programs {

int RunAttrib(std::string_view tail);

}  // namespace programs
