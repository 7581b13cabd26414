// The directory listing search: the command interpreter's DIR into "DIR.LST", read back into
// a table of names and sizes.
#pragma once

#include <array>
#include <cstdint>

#include "platform/text.h"

inline constexpr int kFileTableSize = 500;

// Entries 1 to FileCount are valid, in the order of the listing (index 0 is unused).
struct FileTable {
  std::int16_t FileCount = 0;
  std::array<Text<12>, kFileTableSize + 1> FileNames{};
  std::array<std::int32_t, kFileTableSize + 1> FileSizes{};
};

// The copy tool skips "<DIR>" lines; the size tool moves the cursor around the child.
enum class SearchVariant { kCopyTool, kSizeTool };

void SearchFiles(FileTable& table, SearchVariant variant, char drive, const Text<255>& path,
                 const Text<255>& filespec);
