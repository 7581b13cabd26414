// SPANIX's copy phase, side by side with what a user would do instead, a shell loop of one
// `mcopy -i IMAGE FILE ::` per file, and with the floor, a plain program that writes only what
// the copy strictly needs. 200 files of 2 KB go onto a 1.44M image, out of a source
// folder that holds those 200 files or 5 000, on tmpfs (/dev/shm) and on the disk (/var/tmp).
// SPANIX runs in process with the real COPY child; the time is wall-clock, since mcopy's work
// is done in child processes. The two run in turn, pair after pair, and the figures are
// medians. The system calls per copied file are counted by strace over the copy loop: one
// run of this program copying 200 files less one copying none. SPANIX runs with the way back
// kept before its first write to a disk, as the machine keeps it by default, and without.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/paired_runs.h"
#include "platform/console/headless.h"
#include "platform/dos.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_box_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/machine_file.h"
#include "platform/dos/printer.h"
#include "platform/dos/system.h"
#include "platform/dos/undo/undo_keeper.h"
#include "platform/machine.h"
#include "spanix/copy_job.h"
#include "spanix/copy_loop.h"
#include "spanix/target_disk.h"
#include "tests/oracle/oracle_tools.h"

namespace {

constexpr int kCopied = 200;
constexpr int kFileBytes = 2048;
constexpr const char* kPlaces[] = {"/dev/shm", "/var/tmp"};  // tmpfs, and the disk

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04d.DAT", i);
  return name;
}

// A source folder of `files` files in a scratch folder on one place, made once per run.
const oracle::ScratchFolder& SourceFolder(int files, int place) {
  static std::map<std::pair<int, int>, std::unique_ptr<oracle::ScratchFolder>> made;
  std::unique_ptr<oracle::ScratchFolder>& scratch = made[{files, place}];
  if (!scratch) {
    scratch = std::make_unique<oracle::ScratchFolder>(kPlaces[place]);
    std::filesystem::create_directory(scratch->File("C"));
    for (int i = 1; i <= files; ++i)
      oracle::WriteWholeFile(scratch->File("C/" + FileName(i)), std::string(kFileBytes, 'c'));
  }
  return *scratch;
}

// A PC whose C: is the source folder and whose A: is a box of 1.44M images, with SPANIX's
// table holding the first `count` files and a blank disk accepted in A:.
class SpanixCopy {
 public:
  SpanixCopy(const std::string& source, const std::string& box, const std::string& printer,
             int count, bool keeping)
      : count_(count) {
    // The way back, kept before the first write to each disk, as the machine keeps it by
    // default.
    if (keeping) {
      keeper_.emplace(box + ".undo", system_.undo_limits(), "SPANIX");
      keeper_->Install();
    }
    machine_.front_end = &front_end_;
    // As the host does: the keeper readies its next record's file while the program waits
    // for the user (here for the Enter that accepts the disk, before the copy).
    machine_.waiting = [this] {
      if (keeper_) keeper_->ReadyAhead();
    };
    machine_.dos = &system_;
    system_.SetDrive('C', dos::MakeFolderDrive(source));
    system_.SetDrive('A', std::make_unique<dos::ImageBoxDrive>(box, dos::DiskSize::k1440K));
    system_.SetPrinter(dos::MakeFilePrinter(printer));
    dos::SetDefaultPrograms(system_);
    front_end_.Type("\r\r");
    spanix = SpanixRecord{};
    spanix.Job.FileSpec = "\\*.DAT";
    for (int i = 1; i <= count; ++i) {
      spanix.Files.FileNames[i] = FileName(i);
      spanix.Files.FileSizes[i] = kFileBytes;
    }
    spanix.Files.FileCount = static_cast<std::int16_t>(count);
    ready_ = pc::RunProgram(machine_, [] {
               OpenPrinter();
               CheckTargetDisk('A');
             }).exit_code == 0;
  }

  // The copy loop to its closing line; true when every file went onto the one disk.
  bool Run() {
    const pc::RunResult copied = pc::RunProgram(machine_, [] { RunCopy(); });
    return ready_ && copied.exit_code == 0 && spanix.Job.FilesCopied == count_ &&
           spanix.Job.DiskNumber == 1;
  }

 private:
  pc::Machine machine_;
  pc::HeadlessFrontEnd front_end_;
  dos::System system_;
  std::optional<dos::undo::Keeper> keeper_;
  int count_;
  bool ready_ = false;
};

// One SPANIX copy loop of the 200 files onto a fresh box; its wall time in seconds, or a
// negative time when not every file went onto the one disk. The way back's folder is kept
// from run to run, as a user's is.
double TimeSpanix(const oracle::ScratchFolder& source, bool keeping) {
  std::filesystem::remove_all(source.File("A"));
  SpanixCopy copy(source.File("C"), source.File("A"), source.File("LPT1.PRN"), kCopied, keeping);
  return bench::SecondsOf([&] { return copy.Run(); });
}

// One shell loop of `mcopy -i IMAGE FILE ::` over the 200 files onto a blank image; its wall
// time in seconds, or a negative time when a mcopy failed.
double TimeMcopyLoop(const oracle::ScratchFolder& source) {
  const std::string image = source.File("mcopy.img");
  std::vector<std::string> loop = {
      "sh", "-c", "image=$1; shift; for f; do mcopy -i \"$image\" \"$f\" :: || exit 1; done", "sh",
      image};
  for (int i = 1; i <= kCopied; ++i) loop.push_back(source.File("C/" + FileName(i)));
  oracle::WriteWholeFile(image, dos::BlankImage(dos::DiskSize::k1440K));
  return bench::SecondsOf([&] { return oracle::RunTool(loop).exit_code == 0; });
}

// The floor: what the copy strictly needs, written as a plain C program would write it onto a
// blank 1.44M image (FAT12, 512-byte clusters; FATs at sector 1, root at 19, data at 33). For
// each file: open, read and close it, then write its clusters, the FAT sectors it touched in
// each copy and the root sector of its entry: 7 system calls. Its wall time in seconds, or a
// negative time when mtools and fsck.fat do not find the files on the image.
double TimeFloor(const oracle::ScratchFolder& source, bool check) {
  constexpr std::size_t kSector = 512, kFatSectors = 9;
  constexpr off_t kFat = 1 * kSector, kSecondFat = kFat + kFatSectors * kSector,
                  kRoot = 19 * kSector, kData = 33 * kSector;
  const std::string image = source.File("floor.img");
  oracle::WriteWholeFile(image, dos::BlankImage(dos::DiskSize::k1440K));
  std::vector<std::string> paths;
  for (int i = 1; i <= kCopied; ++i) paths.push_back(source.File("C/" + FileName(i)));
  const auto start = std::chrono::steady_clock::now();
  const int disk = open(image.c_str(), O_RDWR | O_CLOEXEC);
  std::uint8_t fat[kFatSectors * kSector], root[14 * kSector];
  if (disk < 0 || pread(disk, fat, sizeof fat, kFat) != sizeof fat ||
      pread(disk, root, sizeof root, kRoot) != sizeof root)
    return -1;
  const auto set_entry = [&](std::uint32_t cluster, std::uint32_t value) {
    std::uint8_t* pair = &fat[cluster + cluster / 2];
    if ((cluster & 1) != 0) {
      pair[0] = static_cast<std::uint8_t>((pair[0] & 0x0F) | ((value << 4) & 0xF0));
      pair[1] = static_cast<std::uint8_t>(value >> 4);
    } else {
      pair[0] = static_cast<std::uint8_t>(value);
      pair[1] = static_cast<std::uint8_t>((pair[1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  };
  char bytes[kFileBytes];
  std::uint32_t next = 2;
  bool written = true;
  for (int i = 0; i < kCopied; ++i) {
    const int file = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
    written = written && file >= 0 && read(file, bytes, sizeof bytes) == kFileBytes;
    close(file);
    constexpr std::uint32_t kClusters = kFileBytes / kSector;
    const std::uint32_t first = next;
    next += kClusters;
    written = written && pwrite(disk, bytes, sizeof bytes, kData + (first - 2) * kSector) ==
                             static_cast<ssize_t>(sizeof bytes);
    for (std::uint32_t cluster = first; cluster < next; ++cluster)
      set_entry(cluster, cluster + 1 < next ? cluster + 1 : 0xFFF);
    const std::size_t from = (first + first / 2) / kSector * kSector;
    const std::size_t to = ((next - 1) + (next - 1) / 2 + 1) / kSector * kSector + kSector;
    for (const off_t copy : {kFat, kSecondFat})
      written = written && pwrite(disk, fat + from, to - from, copy + static_cast<off_t>(from)) ==
                               static_cast<ssize_t>(to - from);
    std::uint8_t* entry = root + i * 32;
    const std::string name = FileName(i + 1);  // "F0001.DAT"
    std::memset(entry, ' ', 11);
    std::memcpy(entry, name.data(), 5);
    std::memcpy(entry + 8, name.data() + 6, 3);
    entry[11] = 0x20;
    entry[26] = static_cast<std::uint8_t>(first);
    entry[27] = static_cast<std::uint8_t>(first >> 8);
    entry[28] = static_cast<std::uint8_t>(kFileBytes & 0xFF);
    entry[29] = static_cast<std::uint8_t>(kFileBytes >> 8);
    const std::size_t sector = static_cast<std::size_t>(i) * 32 / kSector * kSector;
    written = written && pwrite(disk, root + sector, kSector, kRoot + static_cast<off_t>(sector)) ==
                             static_cast<ssize_t>(kSector);
  }
  close(disk);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (check && (oracle::RunTool({"fsck.fat", "-n", image}).exit_code != 0 ||
                oracle::RunTool({"mtype", "-i", image, "::/" + FileName(kCopied)}).out !=
                    oracle::ReadWholeFile(paths.back())))
    return -1;
  return written ? took.count() : -1;
}

// SPANIX and the mcopy loop in turn, pair after pair, so that a machine whose speed drifts
// during the run slows both alike: the cost of one file for each (the medians), and how many
// times faster SPANIX is (the median of the pairs' ratios).
void BM_SpanixBesideMcopyLoop(benchmark::State& state) {
  constexpr int kPairs = 15;
  const oracle::ScratchFolder& source =
      SourceFolder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<double> spanix, mcopy, floor, ratios, floor_ratios;
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      const double spanix_seconds = TimeSpanix(source, state.range(2) != 0);
      const double mcopy_seconds = TimeMcopyLoop(source);
      const double floor_seconds = TimeFloor(source, pair == 0);
      if (spanix_seconds < 0 || mcopy_seconds < 0 || floor_seconds < 0) {
        state.SkipWithError(spanix_seconds < 0  ? "the copy did not put every file on one disk"
                            : mcopy_seconds < 0 ? "mcopy failed"
                                                : "the floor program's image is wrong");
        return;
      }
      spanix.push_back(spanix_seconds);
      mcopy.push_back(mcopy_seconds);
      floor.push_back(floor_seconds);
      ratios.push_back(mcopy_seconds / spanix_seconds);
      floor_ratios.push_back(spanix_seconds / floor_seconds);
    }
  }
  state.counters["spanix_us_per_file"] = bench::Median(spanix) * 1e6 / kCopied;
  state.counters["mcopy_us_per_file"] = bench::Median(mcopy) * 1e6 / kCopied;
  state.counters["floor_us_per_file"] = bench::Median(floor) * 1e6 / kCopied;
  state.counters["times_faster"] = bench::Median(ratios);
  state.counters["times_the_floor"] = bench::Median(floor_ratios);
}

// The system calls of one run of this program in its copy mode, as strace -c totals them.
long SystemCalls(const oracle::ScratchFolder& source, int count, bool keeping) {
  std::filesystem::remove_all(source.File("A"));
  std::filesystem::remove_all(source.File("A.undo"));
  const std::string summary = source.File("strace.txt");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const oracle::ToolResult run =
      oracle::RunTool({"strace", "-f", "-c", "-o", summary, self, "--copy-loop", source.File("C"),
                       source.File("A"), std::to_string(count), keeping ? "1" : "0"});
  if (run.exit_code != 0) return -1;
  std::istringstream lines(oracle::ReadWholeFile(summary));
  std::string line;
  long calls = -1;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() >= 5 && words.back() == "total") calls = std::stol(words[3]);
  }
  return calls;
}

void BM_SpanixCopyLoopSystemCalls(benchmark::State& state) {
  const oracle::ScratchFolder& source =
      SourceFolder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  long per_file = -1;
  for (auto _ : state) {
    const long with_files = SystemCalls(source, kCopied, state.range(2) != 0);
    const long without = SystemCalls(source, 0, state.range(2) != 0);
    if (with_files < 0 || without < 0) {
      state.SkipWithError("strace failed");
      break;
    }
    per_file = (with_files - without) / kCopied;
  }
  state.counters["calls_per_file"] = static_cast<double>(per_file);
}

// Source folder size, then place: 0 tmpfs, 1 disk; then whether the way back is kept.
void Cases(benchmark::internal::Benchmark* benchmark) {
  for (int keeping : {1, 0})
    for (int place : {0, 1})
      for (int files : {kCopied, 5000}) benchmark->Args({files, place, keeping});
  benchmark->ArgNames({"folder", "disk", "keeping"});
}

BENCHMARK(BM_SpanixBesideMcopyLoop)
    ->Apply(Cases)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_SpanixCopyLoopSystemCalls)
    ->Apply(Cases)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

// "--copy-loop SOURCE BOX COUNT KEEPING" runs one copy loop and nothing else, for strace to
// count.
int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--copy-loop") == 0) {
    const std::string box = argv[3];
    SpanixCopy copy(argv[2], box, box + ".prn", std::stoi(argv[4]), std::strcmp(argv[5], "1") == 0);
    return copy.Run() ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
