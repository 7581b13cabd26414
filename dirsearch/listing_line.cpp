#include "dirsearch/listing_line.h"

#include <cstdint>

namespace {

int DigitValue(std::uint8_t character, int base) {
  int value = -1;
  if (character >= '0' && character <= '9')
    value = character - '0';
  else if (character >= 'A' && character <= 'F')
    value = character - 'A' + 10;
  else if (character >= 'a' && character <= 'f')
    value = character - 'a' + 10;
  return value < base ? value : -1;
}

// The size stands in columns 14 to 21. A size of nine or ten digits, which only a host folder
// holds, starts in column 13 and may run past column 21: then the whole number is the field,
// so that its first and last digits are not lost.
Text<255> SizeField(const Text<255>& line) {
  const std::uint8_t column_13 = line.At(13);
  if (column_13 < '0' || column_13 > '9') return line.Part(14, 8);
  std::size_t end = 13;
  while (end < line.Length() && line.At(end + 1) != ' ') ++end;
  return line.Part(13, end - 12);
}

}  // namespace

std::int32_t ConvertSize(const Text<255>& field) {
  std::size_t position = 1;
  while (field.At(position) == ' ') ++position;
  bool negative = false;
  if (field.At(position) == '+' || field.At(position) == '-') {
    negative = field.At(position) == '-';
    ++position;
  }
  int base = 10;
  if (field.At(position) == '$') {
    base = 16;
    ++position;
  }
  // The magnitude may reach 2^31 only for a negative number.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  const std::size_t first_digit = position;
  for (; position <= field.Length(); ++position) {
    const int digit = DigitValue(field.At(position), base);
    if (digit < 0) return 0;
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return 0;
  }
  if (position == first_digit) return 0;
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

bool ParseListingLine(const Text<255>& line, SearchVariant variant, ListingEntry& entry) {
  if (line.Empty()) return false;
  if (variant == SearchVariant::kCopyTool && line.Contains("<DIR>")) return false;
  if (!line.Contains(" ")) return false;
  if (line.Contains("File(s)")) return false;
  if (line.Contains(".")) return false;
  if (line.Contains("Directory")) return false;
  if (line.Contains("Volume")) return false;
  const std::size_t first_blank = line.Find(" ");
  entry.name = line.Part(1, first_blank - 1) + "." + line.Part(10, 3);
  entry.size = ConvertSize(SizeField(line));
  return true;
}
