// KILLDIR d:: removes every file and directory of a drive, whatever their attributes, and
// keeps the volume label. Each name it removes is written on the screen.
#pragma once

#include <string_view>

namespace programs {

int RunKilldir(std::string_view tail);

}  // namespace programs
