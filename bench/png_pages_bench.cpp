// printout's pictures of pages beside ghostscript's png16m device, the renderer a user would
// pick to turn the same paper into PNG files: the same pages of 80-column text (the PDF that
// printout draws of the stream, for ghostscript), the same resolution, each page a file, run
// in turn pair after pair so that a machine whose speed drifts slows both alike. Reported:
// the milliseconds per page of each (medians) and how many times as fast printout is (the
// median of the pairs' ratios; 1 or more is the mark).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "tests/oracle/oracle_tools.h"

namespace {

constexpr int kResolution = 150;

std::string Printout() { return std::string(FLOPPYKIT_BUILD_DIR_DEFAULT) + "/printout/printout"; }

// Pages full of text: 60 lines of 80 characters each, a form feed between pages.
std::string TextPages(int pages) {
  std::string stream;
  unsigned seed = 1;
  for (int page = 0; page < pages; ++page) {
    if (page > 0) stream += '\f';
    for (int line = 0; line < 60; ++line) {
      for (int column = 0; column < 80; ++column) {
        seed = seed * 1103515245 + 12345;
        stream +=
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,"[(seed >> 16) % 65];
      }
      stream += "\r\n";
    }
  }
  return stream;
}

// The wall time of one run in seconds; negative when it failed.
double Time(const std::vector<std::string>& argv) {
  return bench::SecondsOf([&] { return oracle::RunTool(argv).exit_code == 0; });
}

void BM_PrintoutPngBesideGhostscriptPng16m(benchmark::State& state) {
  constexpr int kPairs = 7;
  const int pages = static_cast<int>(state.range(0));
  oracle::ScratchFolder scratch;
  const std::string stream = scratch.File("pages.prn"), pdf = scratch.File("pages.pdf");
  oracle::WriteWholeFile(stream, TextPages(pages));
  if (oracle::RunTool({Printout(), "-o", pdf, stream}).exit_code != 0) {
    state.SkipWithError("printout cannot make the PDF");
    return;
  }
  const std::vector<std::string> printout = {Printout(),
                                             "--page",
                                             "all",
                                             "--resolution",
                                             std::to_string(kResolution),
                                             "-o",
                                             scratch.File("printout.png"),
                                             stream};
  const std::vector<std::string> ghostscript = {"gs",
                                                "-q",
                                                "-dNOPAUSE",
                                                "-dBATCH",
                                                "-dSAFER",
                                                "-sDEVICE=png16m",
                                                "-r" + std::to_string(kResolution),
                                                "-o",
                                                scratch.File("gs-%d.png"),
                                                pdf};
  std::vector<double> ours, theirs, ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      const double our_seconds = Time(printout), their_seconds = Time(ghostscript);
      if (our_seconds < 0 || their_seconds < 0) {
        state.SkipWithError(our_seconds < 0 ? "printout failed" : "gs failed");
        return;
      }
      ours.push_back(our_seconds);
      theirs.push_back(their_seconds);
      ratios.push_back(their_seconds / our_seconds);
    }
  }
  state.counters["printout_ms_per_page"] = bench::Median(ours) * 1e3 / pages;
  state.counters["gs_ms_per_page"] = bench::Median(theirs) * 1e3 / pages;
  state.counters["times_as_fast"] = bench::Median(ratios);
}
BENCHMARK(BM_PrintoutPngBesideGhostscriptPng16m)
    ->Arg(1)
    ->Arg(10)
    ->ArgName("pages")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
