// The listing line's fuzz entry: any line of up to 255 bytes. The two variants agree but for
// the "<DIR>" lines, a name is what stands before the first blank, a full stop and at most
// three more characters, and the size conversion gives what std::from_chars makes of the
// same field.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dirsearch/listing_line.h"

namespace {

// The size field's value as an independent reading gives it: blanks, a sign, "$" for hex,
// digits to the end and a value that fits 32 signed bits; else 0.
std::int32_t ReferenceSize(std::string_view field) {
  field.remove_prefix(std::min(field.find_first_not_of(' '), field.size()));
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  int base = 10;
  if (!field.empty() && field.front() == '$') {
    base = 16;
    field.remove_prefix(1);
  }
  if (field.empty() || field.front() == '+' || field.front() == '-') return 0;
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(field.data(), field.data() + field.size(), magnitude, base);
  if (error != std::errc{} || end != field.data() + field.size()) return 0;
  if (magnitude > (negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1)) return 0;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Text<255> line(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ConvertSize(line) != ReferenceSize(line.View())) std::abort();

  ListingEntry copy_entry, size_entry;
  const bool copy_taken = ParseListingLine(line, SearchVariant::kCopyTool, copy_entry);
  const bool size_taken = ParseListingLine(line, SearchVariant::kSizeTool, size_entry);
  if (copy_taken != (size_taken && !line.Contains("<DIR>"))) std::abort();
  if (copy_taken &&
      (copy_entry.name.View() != size_entry.name.View() || copy_entry.size != size_entry.size))
    std::abort();
  if (size_taken) {
    const std::string_view base = line.View().substr(0, line.Find(" ") - 1);
    const std::string_view name = size_entry.name.View();
    if (name.size() > 12 || !name.starts_with(base.substr(0, 12))) std::abort();
    if (base.size() < 12 && (name.size() <= base.size() || name[base.size()] != '.')) std::abort();
    // A size in columns 14 to 21 converts as the field alone does.
    if ((line.At(13) < '0' || line.At(13) > '9') &&
        size_entry.size != ReferenceSize(line.Part(14, 8).View()))
      std::abort();
  }
  return 0;
}
