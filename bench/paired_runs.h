// What the paired benchmarks share: the wall time of one run and the median of many, so that
// two tools run in turn on a machine whose speed drifts are judged by the same figures.
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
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

// Writes the bytes over the file where it lies, as a user's image file keeps its place on the
// host's disk from run to run. A file written anew each time would hand the first sync of the
// next run the writing out of all of it: the host's file system puts a file's new blocks on
// its disk before the change that gives them to it.
inline bool Refill(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool written =
      fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  return written;
}

// The folder lies on a tmpfs, where syncs cost nothing: a user's home does not.
inline bool OnTmpfs(const std::string& folder) {
  struct statfs info {};
  return statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

}  // namespace bench
