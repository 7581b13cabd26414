// What the way back costs a wipe: KWIPE's removal of a nested disk of long names through our
// driver, with the keeper saving the disk's tables first and without it, against mtools'
// mdeltree removing the same tree (mtools keeps nothing). The keeper's folder is kept from run
// to run, as a user's is, and lies where the scratch folder does (TMPDIR, else /tmp): on a
// disk, not a tmpfs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "bench/paired_runs.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/undo/undo_keeper.h"
#include "tests/oracle/oracle_tools.h"

namespace {

// A 1.44M disk of 8 folders in a row, each with 20 long-named files of 3000 bytes, made by
// mtools.
std::string NestedDisk(const oracle::ScratchFolder& folder) {
  const std::string image = folder.File("base.img");
  oracle::RunTool({"mkfs.fat", "-C", image, "1440"});
  std::string path = "::";
  for (int level = 0; level < 8; ++level) {
    path += "/A folder of level " + std::to_string(level);
    oracle::RunTool({"mmd", "-i", image, path});
    for (int i = 0; i < 20; ++i) {
      const std::string file = folder.File("A long file name " + std::to_string(i) + ".text");
      oracle::WriteWholeFile(file, std::string(3000, static_cast<char>('a' + i)));
      oracle::RunTool({"mcopy", "-i", image, file, path + "/"});
    }
  }
  return oracle::ReadWholeFile(image);
}

// The disk written once and settled on the host's disk, then put back where it lies before each
// run.
bool Settled(benchmark::State& state, const oracle::ScratchFolder& folder, const std::string& image,
             const std::string& base) {
  if (bench::OnTmpfs(folder.path())) {
    state.SkipWithError("the scratch folder lies on a tmpfs: set TMPDIR to a folder on a disk");
    return false;
  }
  oracle::WriteWholeFile(image, base);
  sync();
  return true;
}

void Wipe(benchmark::State& state, bool keeping) {
  oracle::ScratchFolder folder;
  const std::string base = NestedDisk(folder);
  const std::string image = folder.File("disk.img"), undo = folder.File("undo");
  if (!Settled(state, folder, image, base)) return;
  for (auto _ : state) {
    state.PauseTiming();
    bench::Refill(image, base);
    state.ResumeTiming();
    dos::undo::Keeper keeper(undo, {}, "KWIPE");
    if (keeping) keeper.Install();
    dos::FatVolume volume(image);
    dos::TreeStop stop;
    if (volume.RemoveTree(
            {}, [](const dos::VolumePath&, std::size_t) {}, stop) != dos::Error::kNone) {
      state.SkipWithError("the wipe failed");
      break;
    }
    keeper.LetGoAll();
  }
}

void BM_Wipe144M_Driver(benchmark::State& state) { Wipe(state, false); }
BENCHMARK(BM_Wipe144M_Driver)->Unit(benchmark::kMillisecond);

void BM_Wipe144M_DriverKeepingAWayBack(benchmark::State& state) { Wipe(state, true); }
BENCHMARK(BM_Wipe144M_DriverKeepingAWayBack)->Unit(benchmark::kMillisecond);

void BM_Wipe144M_Mdeltree(benchmark::State& state) {
  oracle::ScratchFolder folder;
  const std::string base = NestedDisk(folder);
  const std::string image = folder.File("disk.img");
  if (!Settled(state, folder, image, base)) return;
  for (auto _ : state) {
    state.PauseTiming();
    bench::Refill(image, base);
    state.ResumeTiming();
    if (oracle::RunTool({"mdeltree", "-i", image, "::/A folder of level 0"}).exit_code != 0) {
      state.SkipWithError("mdeltree failed");
      break;
    }
  }
}
BENCHMARK(BM_Wipe144M_Mdeltree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
