// How long the child programs take for the work the programs give them most: a DIR of a
// directory that fills the listing search's table (500 files) into DIR.LST, the COPY of one
// file onto a floppy image as SPANIX runs it, and KILLDIR emptying a tree thousands of
// directories deep as KWIPE runs it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/dos/drives/image_drive.h"
#include "platform/programs/child_machine_test_support.h"
#include "tests/oracle/nested_directories.h"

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

// KILLDIR A: on a disk of directories nested `depth` deep, each name shown as it goes: the
// time grows with the number of entries, not with their depth times their number.
void BM_KilldirNestedDirectories(benchmark::State& state, int fat_bits, unsigned kilobytes) {
  const auto depth = static_cast<unsigned>(state.range(0));
  programs_test::ChildMachine pc;
  const std::string image = pc.scratch.File("A.img");
  if (!oracle::MakeNestedDirectories(image, fat_bits, kilobytes, depth)) {
    state.SkipWithError("cannot make the disk");
    return;
  }
  const std::string full = oracle::ReadWholeFile(image);
  pc.system.SetDrive('A', std::make_unique<dos::ImageDrive>(image));
  for (auto _ : state) {
    state.PauseTiming();
    oracle::WriteWholeFile(image, full);
    state.ResumeTiming();
    if (pc.Run("C:\\sys\\killdir.exe", "A:") != 0) {
      state.SkipWithError("KILLDIR failed");
      break;
    }
  }
  state.counters["directories"] = depth;
}
BENCHMARK_CAPTURE(BM_KilldirNestedDirectories, Floppy144M, 12, 1440)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KilldirNestedDirectories, Fat16, 16, 40960)
    ->Arg(1000)
    ->Arg(15000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
