/*
 * Counts, fails or cuts off the disk writes of a process by standing in for pwrite, and judges the
 * disk left behind with fsck.fat. The write limit is set only in a forked child, whose exit status
 * tells the parent whether it was reached.
 */
#include "tests/oracle/stopped_writes.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <sstream>

#include "tests/oracle/oracle_tools.h"

namespace {

// Writes still allowed before the process ends itself; negative: no limit.
long writes_left = -1;
constexpr int kStopped = 77;

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  using Real = ssize_t (*)(int, const void*, size_t, off_t);
  // RTLD_NEXT finds the definition after this one; calling pwrite by name would recurse.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pwrite"));
  // With stop = 2, two calls take writes_left to 0 and the third ends here, before it is counted
  // or writes anything.
  if (writes_left == 0) _exit(kStopped);
  if (writes_left > 0) --writes_left;
  if (++oracle::writes_done == oracle::failing_write) {
    errno = EIO;
    return -1;
  }
  return real(fd, data, size, offset);
}

namespace oracle {

long writes_done = 0;
long failing_write = 0;

bool StoppedBeforeWrite(const std::string& image, const std::string& base_bytes, long stop,
                        const std::function<void()>& call) {
  WriteWholeFile(image, base_bytes);
  const pid_t child = fork();
  if (child == 0) {
    writes_left = stop;
    call();
    // Keeps the child from returning into the test runner as a second copy of it.
    _exit(0);
  }
  int status = 0;
  EXPECT_GE(child, 0);
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the run died of signal " << WTERMSIG(status);
  return WIFEXITED(status) && WEXITSTATUS(status) == kStopped;
}

::testing::AssertionResult AtWorstLostClusters(const std::string& image) {
  ToolResult result = RunTool({"fsck.fat", "-n", image});
  // Each line must match as a whole; the empty last alternative lets blank lines pass.
  static const std::regex harmless(
      R"((fsck\.fat .*|Reclaimed \d+ unused clusters? \(\d+ bytes\)\.|FATs differ but appear to be intact\.|  Using (first|second) FAT\.|Leaving filesystem unchanged\.|.*: \d+ files, .*|))");
  std::istringstream lines(result.out + result.err);
  std::string line;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, harmless)) {
      return ::testing::AssertionFailure() << "fsck.fat: " << line << "\n"
                                           << result.out << result.err;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace oracle
