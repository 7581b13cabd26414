// printout's peak memory (the largest resident set of the process) for streams of any size,
// piped in as a program would send them: a 20 MB line, 2 GB of 80-column lines, and pages that
// hold all a page keeps (lines, characters and dots past the limits) one after the other.
// The counters: peak_rss_mb of the printout process, and input_mb, the stream's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/write_all.h"

namespace {

std::string Printout() {
  const char* build = std::getenv("FLOPPYKIT_BUILD_DIR");
  return std::string(build != nullptr ? build : FLOPPYKIT_BUILD_DIR_DEFAULT) + "/printout/printout";
}

// Runs printout with the arguments, its standard input fed with `pieces` repeats of `piece`
// (after `head`), its output and notes thrown away; the peak resident set in MB, or -1 on failure.
double PeakMegabytes(const std::vector<std::string>& arguments, const std::string& head,
                     const std::string& piece, long pieces) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_ends[0], STDIN_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    const int nothing = ::open("/dev/null", O_WRONLY);
    ::dup2(nothing, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);  // the notes of what the full pages dropped
    std::vector<char*> argv;
    std::string program = Printout();
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_ends[0]);
  ::signal(SIGPIPE, SIG_IGN);
  bool fed = posix::WriteAll(pipe_ends[1], head);
  for (long i = 0; fed && i < pieces; ++i) fed = posix::WriteAll(pipe_ends[1], piece);
  ::close(pipe_ends[1]);
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0 || !fed)
    return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Measure(benchmark::State& state, const std::vector<std::string>& arguments,
             const std::string& head, const std::string& piece, long pieces) {
  double peak = 0;
  for (auto _ : state) {
    peak = PeakMegabytes(arguments, head, piece, pieces);
    if (peak < 0) {
      state.SkipWithError("printout failed");
      return;
    }
  }
  state.counters["peak_rss_mb"] = peak;
  state.counters["input_mb"] =
      static_cast<double>(head.size() + piece.size() * static_cast<std::size_t>(pieces)) / 1e6;
}

// A page at every limit: 70 000 lines fed without spacing, each overprinted, 300 000
// characters over each other and 1200 rows of 1920 full columns at 240 dots per inch.
std::string FullPage() {
  std::string page =
      "\x1b"
      "3";
  page += '\0';
  for (int line = 0; line < 70000; ++line) page += "AB\b\bAB\b\b\n";
  for (int i = 0; i < 300000; ++i) page += "A\b";
  const std::string row = "\x1b*\x03\x80\x07" + std::string(1920, '\xff') + "\r";
  for (int i = 0; i < 1200; ++i) page += row;
  return page + "\f";
}

const std::string kLine80 = std::string(80, 'X') + "\r\n";

void BM_TextOfA20MbLine(benchmark::State& state) {
  Measure(state, {"--format", "text"}, "", std::string(1000000, 'A'), 20);
}
BENCHMARK(BM_TextOfA20MbLine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfOfA20MbLine(benchmark::State& state) {
  Measure(state, {"--format", "pdf"}, "", std::string(1000000, 'A'), 20);
}
BENCHMARK(BM_PdfOfA20MbLine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextOf2GbOfLines(benchmark::State& state) {
  std::string block;
  for (int i = 0; i < 12500; ++i) block += kLine80;  // 1 MB
  Measure(state, {"--format", "text"}, "", block, 2000);
}
BENCHMARK(BM_TextOf2GbOfLines)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullPages(benchmark::State& state) {
  const char* format = state.range(0) == 0 ? "text" : state.range(0) == 1 ? "pdf" : "png";
  state.SetLabel(format);
  Measure(state, {"--format", format, "--page", "5"}, "", FullPage(), 5);
}
BENCHMARK(BM_FullPages)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
