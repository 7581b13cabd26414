// Writing a whole buffer to a file descriptor.
#pragma once

#include <string_view>

namespace posix {

// Writes every byte, again after a short write or a signal (EINTR); false when write() fails
// otherwise or writes nothing. Only write() is called, so a signal handler may use it.
bool WriteAll(int descriptor, std::string_view bytes);

}  // namespace posix
