// One line of a DIR listing, as the search reads it: whether it describes a file, and if so
// the file's name and size.
#pragma once

#include <cstdint>

#include "dirsearch/dirsearch.h"
#include "platform/text.h"

struct ListingEntry {
  Text<12> name;
  std::int32_t size = 0;
};

// False when the line is skipped; otherwise the entry the line describes.
bool ParseListingLine(const Text<255>& line, SearchVariant variant, ListingEntry& entry);

// A size field as a number: leading blanks skipped, an optional sign, then decimal digits or
// "$" and hexadecimal digits, fitting signed 32 bits, with nothing after it; else 0.
std::int32_t ConvertSize(const Text<255>& field);
