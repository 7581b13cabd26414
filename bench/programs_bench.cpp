// How long the child programs take for the work the programs give them most: a DIR of a
// directory that fills the listing search's table (500 files) into DIR.LST, and the COPY of
// one file onto a floppy image as SPANIX runs it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/programs/child_machine_test_support.h"

namespace {

void BM_Dir500FilesOn144M(benchmark::State& state) {
  programs_test::ChildMachine pc;
  pc.AddImageDrive('A', dos::DiskSize::k1440K);
  pc.MakeDirectory('A', {"MANY"});
  for (int i = 0; i < 500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    pc.Write('A', {"MANY", name}, "x");
  }
  for (auto _ : state) {
    if (pc.Command("/C DIR A:\\MANY\\*.* > DIR.LST") != 0) {
      state.SkipWithError("DIR failed");
      break;
    }
  }
}
BENCHMARK(BM_Dir500FilesOn144M)->Unit(benchmark::kMillisecond);

void BM_Copy100KToA720KImage(benchmark::State& state) {
  programs_test::ChildMachine pc;
  const std::string image = pc.AddImageDrive('A', dos::DiskSize::k720K);
  const std::string blank = oracle::ReadWholeFile(image);
  pc.Write('C', {"BIG.DAT"}, std::string(100 * 1024, 'b'));
  for (auto _ : state) {
    state.PauseTiming();
    oracle::WriteWholeFile(image, blank);
    state.ResumeTiming();
    if (pc.Command("/C COPY C:\\BIG.DAT A:\\*.* > NULL") != 0) {
      state.SkipWithError("COPY failed");
      break;
    }
  }
}
BENCHMARK(BM_Copy100KToA720KImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
