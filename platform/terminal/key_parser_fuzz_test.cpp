// The key parser's fuzz entry (key_parser_fuzz.cpp), run over deterministic random input.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/oracle/random_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(KeyParserFuzz, RandomBytesAreAllAccountedFor) {
  // Mostly the bytes that start or continue sequences, so that the random input reaches deep
  // into them.
  static const std::uint8_t interesting[] = {0x1b, '[',  'O',  '<',  ';', '~', 'M', 'm',
                                             '0',  '1',  '2',  '3',  '5', 'A', 'P', 0xc3,
                                             0xe2, 0x95, 0x80, 0xff, 3,   13};
  oracle::FeedRandomInputs(20240601, interesting, 64, 0.7, 20000, LLVMFuzzerTestOneInput);
}

}  // namespace
