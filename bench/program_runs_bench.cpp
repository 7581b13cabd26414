// Whole runs of what the programs do most with big folders and full disks, each beside the
// tool a user would pick instead where there is one: COMMAND.COM's DIR of 10 000 host files
// into a file against `ls -l` into a file, KWIPE wiping a 1.44M image of 350 files and a
// 2.88M image of 3 550 against one `mdeltree` of each (KWIPE with the way back kept before
// its first write, as the machine keeps it by default, and without), and Tallier's search of
// a folder of 10 000 files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/paired_runs.h"
#include "dirsearch/dirsearch.h"
#include "kwipe/kwipe.h"
#include "platform/dos/fat/fat_volume.h"
#include "platform/dos/undo/undo_keeper.h"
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

// A: of the PC, an image of that size holding `in_root` files in its root and `per_directory`
// in each of `directories` directories. Gives the image's full bytes.
struct FullDisk {
  dos::DiskSize size;
  int in_root, directories, per_directory;
  int bytes;         // of each file
  bool every_other;  // only every other file holds bytes, the rest are empty
};
// 1.44M: 100 in the root and 250 in five directories (the root takes 224 entries).
constexpr FullDisk k144MOf350Files = {dos::DiskSize::k1440K, 100, 5, 50, 2048, false};
// 2.88M: 150 in the root and 3 400 in ten directories; every other file is empty, so that
// they fit.
constexpr FullDisk k288MOf3550Files = {dos::DiskSize::k2880K, 150, 10, 340, 600, true};

std::string Fill(programs_test::ChildMachine& pc, const FullDisk& disk, std::string& image) {
  image = pc.AddImageDrive('A', disk.size);
  const auto bytes = [&](int i) {
    return std::string(disk.every_other && i % 2 == 0 ? 0 : disk.bytes, 'k');
  };
  for (int i = 1; i <= disk.in_root; ++i) pc.Write('A', {FileName(i)}, bytes(i));
  for (int d = 1; d <= disk.directories; ++d) {
    const std::string directory = "DIR" + std::to_string(d);
    pc.MakeDirectory('A', {directory});
    for (int i = 1; i <= disk.per_directory; ++i) pc.Write('A', {directory, FileName(i)}, bytes(i));
  }
  pc.system.SyncDrives();  // lets the image go, as a program does when it ends
  return oracle::ReadWholeFile(image);
}

bool Emptied(const std::string& image) {
  std::vector<dos::DirEntry> left;
  return dos::FatVolume(image).List({}, left) == dos::Error::kNone && left.empty();
}

// The write calls (write, pwrite and their kin) this process has made so far.
std::uint64_t WriteCalls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "syscw:") return value;
  }
  return 0;
}

// Wipes of that disk, each from its full bytes again; `wipe` says whether it ran to its end.
// For a wipe in this process, `write_calls` counts its writes to the image.
template <typename Wipe>
void TimeWipes(benchmark::State& state, const FullDisk& disk, Wipe wipe, bool in_process) {
  programs_test::ChildMachine pc;
  std::string image;
  const std::string full = Fill(pc, disk, image);
  sync();  // the image's blocks settled, as an image that has been lying there
  std::uint64_t writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!bench::Refill(image, full)) {
      state.SkipWithError("the image cannot be written");
      break;
    }
    const std::uint64_t before = WriteCalls();
    state.ResumeTiming();
    const bool ended = wipe(pc, image);
    state.PauseTiming();
    writes += WriteCalls() - before;
    if (!ended || !Emptied(image)) {
      state.SkipWithError("the image was not wiped");
      break;
    }
    state.ResumeTiming();
  }
  if (in_process) {
    state.counters["write_calls"] =
        benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
  }
}

// KWIPE from its start to the end of one wipe of that disk, its writes put on the disk and
// the disk let go, as the host does when the program ends. With a folder, the way back is
// kept there first as the host keeps it by default, and each run's record is told at its end;
// without (empty), none is kept.
bool WipeWithKwipe(programs_test::ChildMachine& pc, const std::string& folder) {
  std::optional<dos::undo::Keeper> keeper;
  if (!folder.empty()) {
    keeper.emplace(folder, pc.system.undo_limits(), "KWIPE");
    keeper->Install();
  }
  pc.front_end.Type("\r");
  pc::RunProgram(pc.machine, Kwipe);
  const bool synced = pc.system.SyncDrives() == dos::Error::kNone;
  return synced && (!keeper || (keeper->LetGoAll().size() == 1 && keeper->Troubles().empty()));
}

// What a user would run instead to empty the same disk: one mdeltree of everything on it.
bool WipeWithMdeltree(programs_test::ChildMachine&, const std::string& image) {
  return oracle::RunTool({"mdeltree", "-i", image, "::*"}).exit_code == 0;
}

// KWIPE's wipe of `disk`, with the way back kept (argument 1) or not (0).
void TimeKwipeWipes(benchmark::State& state, const FullDisk& disk) {
  const bool keeping = state.range(0) != 0;
  TimeWipes(
      state, disk,
      [keeping](programs_test::ChildMachine& pc, const std::string&) {
        return WipeWithKwipe(pc, keeping ? pc.scratch.File("undo") : std::string());
      },
      true);
}

void BM_KwipeOn144MImageOf350Files(benchmark::State& state) {
  TimeKwipeWipes(state, k144MOf350Files);
}
BENCHMARK(BM_KwipeOn144MImageOf350Files)
    ->ArgName("keeping")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MdeltreeOn144MImageOf350Files(benchmark::State& state) {
  TimeWipes(state, k144MOf350Files, WipeWithMdeltree, false);
}
BENCHMARK(BM_MdeltreeOn144MImageOf350Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KwipeOn288MImageOf3550Files(benchmark::State& state) {
  TimeKwipeWipes(state, k288MOf3550Files);
}
BENCHMARK(BM_KwipeOn288MImageOf3550Files)
    ->ArgName("keeping")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MdeltreeOn288MImageOf3550Files(benchmark::State& state) {
  TimeWipes(state, k288MOf3550Files, WipeWithMdeltree, false);
}
BENCHMARK(BM_MdeltreeOn288MImageOf3550Files)->Unit(benchmark::kMillisecond)->UseRealTime();

// KWIPE with the way back, KWIPE without and mdeltree in turn on the same disk, each from its
// full bytes again, so that a machine whose speed drifts slows all of them alike: the medians,
// and what each KWIPE costs as a share of mdeltree (the median of the rounds' shares).
//
// The way back is timed in the two states a user's folder is in, in the same rounds:
// - at its limits (share_of_mdeltree), as a user's folder is once the machine's limit of 50
//   runs is kept: filled untimed first with as many runs and two more, so that records go and
//   every timed run writes over the spare of one that went;
// - under its limits (first_runs_share), as in a user's first 50 runs: every timed run writes
//   its record as a new file. The folder is emptied untimed before it would reach the limit.
void BM_KwipeBesideMdeltree(benchmark::State& state) {
  constexpr int kRounds = 15;
  const FullDisk& disk = state.range(0) == 0 ? k144MOf350Files : k288MOf3550Files;
  programs_test::ChildMachine pc;
  std::string image;
  const std::string full = Fill(pc, disk, image);
  if (bench::OnTmpfs(pc.scratch.path())) {
    state.SkipWithError("the way back's folder lies on a tmpfs: set TMPDIR to a folder on a disk");
    return;
  }
  const auto wiped = [&](const std::string& folder) {
    return bench::Refill(image, full) && WipeWithKwipe(pc, folder) && Emptied(image);
  };
  const std::uint32_t limit = pc.system.undo_limits().runs;
  const std::string at_limits = pc.scratch.File("undo-at-limits");
  const std::string under_limits = pc.scratch.File("undo-under-limits");
  for (std::uint32_t run = 0; run < limit + 2; ++run) {
    if (!wiped(at_limits)) {
      state.SkipWithError("the way back's folder could not be filled");
      return;
    }
  }
  sync();  // the image's blocks settled, as an image that has been lying there
  const auto time = [&](auto wipe) {
    if (!bench::Refill(image, full)) return -1.0;
    const double seconds = bench::SecondsOf([&] { return wipe(); });
    return Emptied(image) ? seconds : -1;
  };
  std::vector<double> full_folder, first_runs, off, mdeltree, full_shares, first_shares, off_shares;
  std::uint32_t under_limits_runs = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (under_limits_runs++ % (limit - 1) == 0) {
        std::filesystem::remove_all(under_limits);
        std::filesystem::create_directories(under_limits);
        sync();
      }
      const double kept_full = time([&] { return WipeWithKwipe(pc, at_limits); });
      const double kept_first = time([&] { return WipeWithKwipe(pc, under_limits); });
      const double without = time([&] { return WipeWithKwipe(pc, std::string()); });
      const double peer = time([&] { return WipeWithMdeltree(pc, image); });
      if (kept_full < 0 || kept_first < 0 || without < 0 || peer < 0) {
        state.SkipWithError("the image was not wiped");
        return;
      }
      full_folder.push_back(kept_full);
      first_runs.push_back(kept_first);
      off.push_back(without);
      mdeltree.push_back(peer);
      full_shares.push_back(kept_full / peer);
      first_shares.push_back(kept_first / peer);
      off_shares.push_back(without / peer);
    }
  }
  state.counters["kwipe_ms"] = bench::Median(full_folder) * 1e3;
  state.counters["kwipe_first_runs_ms"] = bench::Median(first_runs) * 1e3;
  state.counters["kwipe_no_way_back_ms"] = bench::Median(off) * 1e3;
  state.counters["mdeltree_ms"] = bench::Median(mdeltree) * 1e3;
  state.counters["share_of_mdeltree"] = bench::Median(full_shares);
  state.counters["first_runs_share"] = bench::Median(first_shares);
  state.counters["no_way_back_share"] = bench::Median(off_shares);
}
// 0: the 1.44M disk of 350 files, 1: the 2.88M disk of 3 550.
BENCHMARK(BM_KwipeBesideMdeltree)->ArgName("disk")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
