// Writing a file so that whoever reads it sees the old contents or the new ones, never a part.
#pragma once

#include <string>
#include <string_view>

namespace posix {

// Writes `bytes` into a new file in the folder of `path` and renames it over `path`, so that
// an existing file is replaced only by a whole one: on any failure (a full disk, say) it is
// left as it was and the new file is gone. A file that is replaced keeps its permissions; a
// new one gets those of any new file. A link is followed and what it points to is replaced.
// A path that is not a regular file (a device, a pipe) cannot be replaced, so it is written
// in place. False with errno's reason otherwise.
bool ReplaceFile(const std::string& path, std::string_view bytes, int& reason);

}  // namespace posix
