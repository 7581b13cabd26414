// Deterministic random inputs for a fuzz entry run as an ordinary test, so that every test
// run feeds a parser thousands of inputs without the fuzzer.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace oracle {

// Feeds `rounds` inputs of 0 to `longest` bytes to `feed`. A byte is drawn from `interesting`
// (the bytes that start sequences, carry their counts or continue them) with the chance
// `share`, else from all 256, so that the inputs reach deep into the parser.
template <typename Feed>
void FeedRandomInputs(std::uint32_t seed, std::span<const std::uint8_t> interesting, int longest,
                      double share, int rounds, Feed feed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> length(0, longest);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<std::size_t> pick(0, interesting.size() - 1);
  std::bernoulli_distribution take_interesting(share);
  std::vector<std::uint8_t> input;
  for (int round = 0; round < rounds; ++round) {
    input.resize(static_cast<std::size_t>(length(random)));
    for (auto& byte : input)
      byte = take_interesting(random) ? interesting[pick(random)]
                                      : static_cast<std::uint8_t>(any_byte(random));
    feed(input.data(), input.size());
  }
}

}  // namespace oracle
