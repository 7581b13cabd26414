// The machine file's fuzz entry: any text is read without building anything; a mistake is
// reported as "file:line: what" on one line, with nothing in it a terminal would act on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/dos/machine_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (dos::CheckMachineText(contents, "/etc/m.ini", error)) return 0;
  if (!error.starts_with("/etc/m.ini:")) std::abort();
  for (const char character : error) {
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  return 0;
}
