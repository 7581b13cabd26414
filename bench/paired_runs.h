// What the paired benchmarks share: the wall time of one run and the median of many, so that
// two tools run in turn on a machine whose speed drifts are judged by the same figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <vector>

namespace bench {

// The middle figure (of an even count, the upper of the two middle ones).
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The wall time of `work` in seconds. Work that tells whether it succeeded (returns bool)
// gives a negative time when it failed, so that a failed run cannot pass for a fast one.
template <typename Work>
double SecondsOf(Work work) {
  const auto start = std::chrono::steady_clock::now();
  bool succeeded = true;
  if constexpr (std::is_same_v<decltype(work()), bool>) {
    succeeded = work();
  } else {
    work();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return succeeded ? took.count() : -1;
}

}  // namespace bench
