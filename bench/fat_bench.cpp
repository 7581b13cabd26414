// How fast our FAT driver answers the calls the programs make most: the free space of a
// disk (asked again and again while SPANIX waits for an empty disk), and many small copies
// onto a floppy, against mtools doing the same copies.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/fat/fat_volume.h"
#include "tests/oracle/oracle_tools.h"

namespace {

constexpr int kFiles = 100;
const dos::DosStamp kStamp{static_cast<std::uint16_t>((14 << 9) | (5 << 5) | 6), 0};

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "FILE%03d.DAT", i);
  return name;
}

// FreeBytes as a program calls it: open the drive, ask for the space. The disk is half full
// so that the FAT scan sees both free and used clusters.
void BM_FreeBytes144M(benchmark::State& state) {
  oracle::ScratchFolder folder;
  std::string image = folder.File("disk001.img");
  oracle::WriteWholeFile(image, dos::BlankImage(dos::DiskSize::k1440K));
  dos::FatVolume(image).WriteFile({"HALF.DAT"}, std::string(720 * 1024, 'h'), kStamp);
  dos::ImageDrive drive(image);
  for (auto _ : state) {
    std::unique_ptr<dos::Volume> volume;
    dos::DiskSpace space;
    if (drive.Open(volume) != dos::Error::kNone || volume->Space(space) != dos::Error::kNone) {
      state.SkipWithError("cannot read the disk");
      break;
    }
    benchmark::DoNotOptimize(space.free_clusters);
  }
}
BENCHMARK(BM_FreeBytes144M)->Unit(benchmark::kMicrosecond);

void BM_Create100Files720K_Driver(benchmark::State& state) {
  oracle::ScratchFolder folder;
  std::string image = folder.File("disk001.img");
  std::string blank = dos::BlankImage(dos::DiskSize::k720K);
  std::string content(1024, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    oracle::WriteWholeFile(image, blank);
    state.ResumeTiming();
    dos::FatVolume volume(image);
    for (int i = 0; i < kFiles; ++i) {
      if (volume.WriteFile({FileName(i)}, content, kStamp) != dos::Error::kNone) {
        state.SkipWithError("write failed");
        break;
      }
    }
  }
}
BENCHMARK(BM_Create100Files720K_Driver)->Unit(benchmark::kMillisecond);

void BM_Create100Files720K_Mcopy(benchmark::State& state) {
  oracle::ScratchFolder folder;
  std::string image = folder.File("disk001.img");
  std::string blank = dos::BlankImage(dos::DiskSize::k720K);
  for (int i = 0; i < kFiles; ++i)
    oracle::WriteWholeFile(folder.File(FileName(i)), std::string(1024, 'x'));
  for (auto _ : state) {
    state.PauseTiming();
    oracle::WriteWholeFile(image, blank);
    state.ResumeTiming();
    for (int i = 0; i < kFiles; ++i) {
      if (oracle::RunTool({"mcopy", "-i", image, folder.File(FileName(i)), "::/"}).exit_code != 0) {
        state.SkipWithError("mcopy failed");
        break;
      }
    }
  }
}
BENCHMARK(BM_Create100Files720K_Mcopy)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
