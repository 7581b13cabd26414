// A libFuzzer entry point for the key parser, run here over deterministic random input: the
// parser must never crash, and every byte fed must end in exactly one result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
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

namespace {

TEST(KeyParserFuzz, RandomBytesAreAllAccountedFor) {
  std::mt19937 random(20240601);
  // Bytes drawn mostly from the ones that start or continue sequences, so that the random
  // input reaches deep into them.
  const std::uint8_t interesting[] = {0x1b, '[', 'O', '<', ';', '~', 'M', 'm', '0', '1', '2', '3',
                                      '5', 'A', 'P', 0xc3, 0xe2, 0x95, 0x80, 0xff, 3, 13};
  std::uniform_int_distribution<int> length(0, 64);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof interesting - 1);
  std::bernoulli_distribution take_interesting(0.7);
  std::vector<std::uint8_t> input;
  for (int round = 0; round < 20000; ++round) {
    input.resize(static_cast<std::size_t>(length(random)));
    for (auto& byte : input)
      byte = take_interesting(random) ? interesting[pick(random)] : static_cast<std::uint8_t>(any_byte(random));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
