// The printer stream's fuzz entry (escp_stream_fuzz.cpp), run over deterministic random input.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/oracle/random_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(EscpStreamFuzz, RandomStreamsAreReadToTheEnd) {
  // Mostly the bytes that start sequences, carry their counts or move the paper, so that the
  // random streams reach into every command.
  static const std::uint8_t interesting[] = {0x1b, 0x00, 0x01, 0x02, 0xff, 0x08, 0x09, 0x0a,
                                             0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x13, 0x11, 0x18,
                                             0x7f, 0x8a, 'K',  '*',  '^',  '&',  'B',  'C',
                                             'D',  'N',  'Q',  'l',  '$',  '!',  '%',  'J',
                                             'j',  'e',  'f',  '3',  'W',  't',  'b'};
  oracle::FeedRandomInputs(19920105, interesting, 200, 0.6, 20000, LLVMFuzzerTestOneInput);
}

}  // namespace
