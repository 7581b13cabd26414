// Big host folders, side by side with what they are measured against, on tmpfs (/dev/shm):
// - COPY of 200 long-named files (each known to DOS by its "~N" alias) out of folders of
//   200, 2 000 and 20 000 files, one COPY C:\ALIAS A:\*.* > NULL each, as SPANIX runs them,
//   onto a blank 1.44M image: the cost per file for each folder, the three measured in turn
//   round after round, and how many times the cost out of the folder of 200 the others are
//   (the medians).
// - DIR of a folder of 10 000 host files into a file, and `ls -l` of the same folder into a
//   file, in turn pair after pair: DIR's time as a share of ls's (the median of the pairs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "platform/dos/drives/image_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/programs/child_machine_test_support.h"
#include "tests/oracle/oracle_tools.h"

namespace {

constexpr int kCopied = 200;
constexpr const char* kTmpfs = "/dev/shm";

// A PC whose C: is a folder of `files` long-named files of 2 KB and whose A: a 1.44M image,
// with the aliases of 200 of them, spread over the folder.
struct LongNames {
  explicit LongNames(int files) : image(pc.AddImageDrive('A', dos::DiskSize::k1440K)) {
    for (int i = 1; i <= files; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "long file name %05d.text", i);
      oracle::WriteWholeFile(pc.Folder('C') + "/" + name, std::string(2048, 'l'));
    }
    std::unique_ptr<dos::Volume> volume;
    std::vector<dos::DirEntry> entries;
    pc.system.OpenVolume('C', volume);
    volume->List({}, entries);
    for (int i = 0; i < kCopied; ++i)
      aliases.push_back(entries[entries.size() * i / kCopied].FullName());
    blank = oracle::ReadWholeFile(image);
  }

  // The 200 COPYs onto a blank disk; their time in seconds, negative when one failed.
  double Copy() {
    oracle::WriteWholeFile(image, blank);
    bool copied = true;
    const double took = bench::SecondsOf([&] {
      for (const std::string& alias : aliases)
        copied = copied && pc.Command(Text<255>("/C COPY C:\\" + alias + " A:\\*.* > NULL")) == 0;
    });
    return copied ? took : -1;
  }

  programs_test::ChildMachine pc{kTmpfs};
  std::string image;
  std::string blank;
  std::vector<std::string> aliases;
};

void BM_CopyLongNamedFilesOutOfFoldersOf200To20000(benchmark::State& state) {
  constexpr int kRounds = 5;
  static const int kSizes[] = {200, 2000, 20000};
  std::map<int, std::unique_ptr<LongNames>> folders;
  for (int size : kSizes) folders[size] = std::make_unique<LongNames>(size);
  std::map<int, std::vector<double>> seconds;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int size : kSizes) {
        const double took = folders[size]->Copy();
        if (took < 0) {
          state.SkipWithError("a COPY failed");
          return;
        }
        seconds[size].push_back(took);
      }
    }
  }
  for (int size : kSizes) {
    state.counters["us_per_file_" + std::to_string(size)] =
        bench::Median(seconds[size]) * 1e6 / kCopied;
    if (size != 200)
      state.counters["times_200_" + std::to_string(size)] =
          bench::Median(seconds[size]) / bench::Median(seconds[200]);
  }
}
BENCHMARK(BM_CopyLongNamedFilesOutOfFoldersOf200To20000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DirOf10000HostFilesBesideLsL(benchmark::State& state) {
  constexpr int kFiles = 10000;
  constexpr int kPairs = 11;
  programs_test::ChildMachine pc{kTmpfs};
  pc.AddFolderDrive('D');
  for (int i = 1; i <= kFiles; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    oracle::WriteWholeFile(pc.Folder('C') + "/" + name, std::string(100, 'd'));
  }
  const std::vector<std::string> ls = {"sh", "-c",           "exec ls -l \"$1\" > \"$2\"",
                                       "sh", pc.Folder('C'), pc.Folder('D') + "/ls.txt"};
  std::vector<double> dir, ls_l, shares;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      bool listed = true;
      const double dir_seconds =
          bench::SecondsOf([&] { listed = pc.Command("/C DIR C:\\*.* > D:\\DIR.LST") == 0; });
      const double ls_seconds =
          bench::SecondsOf([&] { listed = listed && oracle::RunTool(ls).exit_code == 0; });
      if (!listed) {
        state.SkipWithError("DIR or ls failed");
        return;
      }
      dir.push_back(dir_seconds);
      ls_l.push_back(ls_seconds);
      shares.push_back(dir_seconds / ls_seconds);
    }
  }
  state.counters["dir_ms"] = bench::Median(dir) * 1e3;
  state.counters["ls_l_ms"] = bench::Median(ls_l) * 1e3;
  state.counters["share_of_ls_l"] = bench::Median(shares);
}
BENCHMARK(BM_DirOf10000HostFilesBesideLsL)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
