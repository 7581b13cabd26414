// Whole runs of what the programs do most with big folders and full disks, each beside the
// tool a user would pick instead where there is one: COMMAND.COM's DIR of 10 000 host files
// into a file against `ls -l` into a file, KWIPE wiping a 1.44M image of 350 files against
// one `mdeltree` of it, and Tallier's search of a folder of 10 000 files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dirsearch/dirsearch.h"
#include "kwipe/kwipe.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/programs/child_machine_test_support.h"

namespace {

constexpr int kHostFiles = 10000;

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%05d.DAT", i);
  return name;
}

// A PC whose C:\MANY holds 10 000 host files of 2 KB, made once per run.
programs_test::ChildMachine& ManyFiles() {
  static programs_test::ChildMachine* pc = [] {
    auto* made = new programs_test::ChildMachine;
    const std::string folder = made->Folder('C') + "/MANY";
    std::filesystem::create_directory(folder);
    for (int i = 1; i <= kHostFiles; ++i)
      oracle::WriteWholeFile(folder + "/" + FileName(i), std::string(2048, 'd'));
    return made;
  }();
  return *pc;
}

void BM_DirOf10000HostFilesIntoAFile(benchmark::State& state) {
  programs_test::ChildMachine& pc = ManyFiles();
  for (auto _ : state) {
    if (pc.Command("/C DIR C:\\MANY > DIR.LST") != 0) {
      state.SkipWithError("DIR failed");
      break;
    }
  }
}
BENCHMARK(BM_DirOf10000HostFilesIntoAFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LsLOf10000HostFilesIntoAFile(benchmark::State& state) {
  programs_test::ChildMachine& pc = ManyFiles();
  const std::string folder = pc.Folder('C') + "/MANY";
  const std::string listing = pc.scratch.File("ls.txt");
  for (auto _ : state) {
    if (oracle::RunTool({"sh", "-c", "ls -l \"$1\" > \"$2\"", "sh", folder, listing}).exit_code !=
        0) {
      state.SkipWithError("ls failed");
      break;
    }
  }
}
BENCHMARK(BM_LsLOf10000HostFilesIntoAFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TallierSearchOf10000Files(benchmark::State& state) {
  programs_test::ChildMachine& pc = ManyFiles();
  FileTable table;
  for (auto _ : state) {
    pc::RunProgram(pc.machine, [&table] {
      SearchFiles(table, SearchVariant::kSizeTool, 'C', "\\MANY", "\\*.*");
    });
    if (table.FileCount != kFileTableSize) {
      state.SkipWithError("the search did not fill the table");
      break;
    }
  }
}
BENCHMARK(BM_TallierSearchOf10000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// A: of the PC, a 1.44M image holding 100 files in its root and 250 in five directories
// (the root takes 224 entries); gives the image's full bytes.
std::string FillWith350Files(programs_test::ChildMachine& pc, std::string& image) {
  image = pc.AddImageDrive('A', dos::DiskSize::k1440K);
  for (int i = 1; i <= 100; ++i) pc.Write('A', {FileName(i)}, std::string(2048, 'k'));
  for (int d = 1; d <= 5; ++d) {
    const std::string directory = "DIR" + std::to_string(d);
    pc.MakeDirectory('A', {directory});
    for (int i = 1; i <= 50; ++i) pc.Write('A', {directory, FileName(i)}, std::string(2048, 'k'));
  }
  return oracle::ReadWholeFile(image);
}

bool Emptied(const std::string& image) {
  std::vector<dos::DirEntry> left;
  return dos::FatVolume(image).List({}, left) == dos::Error::kNone && left.empty();
}

// Wipes of that disk, each from its full bytes again; `wipe` says whether it ran to its end.
template <typename Wipe>
void TimeWipes(benchmark::State& state, Wipe wipe) {
  programs_test::ChildMachine pc;
  std::string image;
  const std::string full = FillWith350Files(pc, image);
  for (auto _ : state) {
    state.PauseTiming();
    oracle::WriteWholeFile(image, full);
    state.ResumeTiming();
    const bool ended = wipe(pc, image);
    state.PauseTiming();
    if (!ended || !Emptied(image)) {
      state.SkipWithError("the image was not wiped");
      break;
    }
    state.ResumeTiming();
  }
}

// KWIPE from its start to the end of one wipe of that disk.
void BM_KwipeOn144MImageOf350Files(benchmark::State& state) {
  TimeWipes(state, [](programs_test::ChildMachine& pc, const std::string&) {
    pc.front_end.Type("\r");
    pc::RunProgram(pc.machine, Kwipe);
    return true;
  });
}
BENCHMARK(BM_KwipeOn144MImageOf350Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a user would run instead to empty the same disk: one mdeltree of everything on it.
void BM_MdeltreeOn144MImageOf350Files(benchmark::State& state) {
  TimeWipes(state, [](programs_test::ChildMachine&, const std::string& image) {
    return oracle::RunTool({"mdeltree", "-i", image, "::*"}).exit_code == 0;
  });
}
BENCHMARK(BM_MdeltreeOn144MImageOf350Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
