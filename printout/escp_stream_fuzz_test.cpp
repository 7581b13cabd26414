// The printer stream's fuzz entry (escp_stream_fuzz.cpp), run over deterministic random input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(EscpStreamFuzz, RandomStreamsAreReadToTheEnd) {
  std::mt19937 random(19920105);
  // Mostly the bytes that start sequences, carry their counts or move the paper, so that the
  // random streams reach into every command.
  const std::uint8_t interesting[] = {0x1b, 0x00, 0x01, 0x02, 0xff, 0x08, 0x09, 0x0a, 0x0b, 0x0c,
                                      0x0d, 0x0e, 0x0f, 0x13, 0x11, 0x18, 0x7f, 0x8a, 'K',  '*',
                                      '^',  '&',  'B',  'C',  'D',  'N',  'Q',  'l',  '$',  '!',
                                      '%',  'J',  'j',  'e',  'f',  '3',  'W',  't',  'b'};
  std::uniform_int_distribution<int> length(0, 200);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof interesting - 1);
  std::bernoulli_distribution take_interesting(0.6);
  std::vector<std::uint8_t> input;
  for (int round = 0; round < 20000; ++round) {
    input.resize(static_cast<std::size_t>(length(random)));
    for (auto& byte : input)
      byte = take_interesting(random) ? interesting[pick(random)]
                                      : static_cast<std::uint8_t>(any_byte(random));
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace
