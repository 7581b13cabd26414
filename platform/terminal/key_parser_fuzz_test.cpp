// The key parser's fuzz entry (key_parser_fuzz.cpp), run over deterministic random input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(KeyParserFuzz, RandomBytesAreAllAccountedFor) {
  std::mt19937 random(20240601);
  // Bytes drawn mostly from the ones that start or continue sequences, so that the random
  // input reaches deep into them.
  const std::uint8_t interesting[] = {0x1b, '[', 'O', '<', ';',  '~',  'M',  'm',  '0',  '1', '2',
                                      '3',  '5', 'A', 'P', 0xc3, 0xe2, 0x95, 0x80, 0xff, 3,   13};
  std::uniform_int_distribution<int> length(0, 64);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof interesting - 1);
  std::bernoulli_distribution take_interesting(0.7);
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
