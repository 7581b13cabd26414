/*
 * Reads screen text through At, so a scrolled ring still yields the right row.
 */
#include "platform/console/hardware.h"

namespace pc {

std::string VideoMemory::RowText(int row, int first, int last) const {
  std::string text;
  for (int column = first; column <= last; ++column)
    text.push_back(static_cast<char>(At(column, row).character));
  return text;
}

}  // namespace pc
