// The key parser's fuzz entry: the parser must never crash, and every byte fed must end in
// exactly one result. libFuzzer drives it (scripts/fuzz); key_parser_fuzz_test.cpp runs it
// over deterministic random input in the test suite.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/terminal/key_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::KeyParser parser;
  std::vector<pc::ParsedInput> parsed;
  std::size_t fed = 0;
  std::size_t counted = 0;
  for (std::size_t index = 0; index < size; ++index) {
    parser.Feed(data[index], parsed);
    ++fed;
    for (const auto& result : parsed) {
      if (result.bytes == 0) std::abort();
      counted += result.bytes;
    }
    parsed.clear();
    // What has been given plus what waits is what was fed; a sequence never grows long.
    if (counted > fed || (fed - counted > 33)) std::abort();
    if (!parser.Pending() && counted != fed) std::abort();
  }
  parser.Flush(parsed);
  for (const auto& result : parsed) {
    if (result.bytes == 0) std::abort();
    counted += result.bytes;
    const auto& mouse = result.event.mouse;
    if (result.event.kind == pc::InputEvent::Kind::Mouse &&
        (mouse.column < 1 || mouse.column > 80 || mouse.row < 1 || mouse.row > 25))
      std::abort();
  }
  if (counted != fed || parser.Pending()) std::abort();
  return 0;
}
