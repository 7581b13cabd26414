// Single calls on a folder drive whose folder holds 1000 files: a listing, a lookup of an
// 8.3 name, a lookup of a "~N" alias among 1000 long names, and a lookup one directory down.
// Each call opens a volume afresh, as every DOS call does; the drive keeps only a folder's
// table of names from one call to the next (so the alias is looked up in a kept table).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/drives/folder_drive.h"
#include "tests/oracle/oracle_tools.h"

namespace {

constexpr int kFiles = 1000;

// C: 1000 files "F0001.DAT".. and a directory SUB holding 1000 more; L: 1000 long names.
struct Folders {
  Folders() {
    ::mkdir(scratch.File("C").c_str(), 0777);
    ::mkdir(scratch.File("C/SUB").c_str(), 0777);
    ::mkdir(scratch.File("L").c_str(), 0777);
    for (int i = 1; i <= kFiles; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "F%04d.DAT", i);
      oracle::WriteWholeFile(scratch.File(std::string("C/") + name), "data");
      oracle::WriteWholeFile(scratch.File(std::string("C/SUB/") + name), "data");
      std::snprintf(name, sizeof name, "long file name %04d.text", i);
      oracle::WriteWholeFile(scratch.File(std::string("L/") + name), "data");
    }
  }
  oracle::ScratchFolder scratch;
};

std::unique_ptr<dos::Volume> Open(const char* folder) {
  static Folders folders;
  std::unique_ptr<dos::Volume> volume;
  dos::MakeFolderDrive(folders.scratch.File(folder))->Open(volume);
  return volume;
}

void BM_ListFolderOf1000(benchmark::State& state) {
  const auto volume = Open("C");
  std::vector<dos::DirEntry> entries;
  for (auto _ : state) {
    if (volume->List({}, entries) != dos::Error::kNone || entries.size() != kFiles + 1)
      state.SkipWithError("list");
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_ListFolderOf1000)->Unit(benchmark::kMicrosecond);

void Lookup(benchmark::State& state, const char* folder, const dos::VolumePath& path) {
  const auto volume = Open(folder);
  dos::DirEntry entry;
  for (auto _ : state) {
    if (volume->Stat(path, entry) != dos::Error::kNone) state.SkipWithError("stat");
    benchmark::DoNotOptimize(entry.size);
  }
}

void BM_StatNameInFolderOf1000(benchmark::State& state) { Lookup(state, "C", {"F0500.DAT"}); }
BENCHMARK(BM_StatNameInFolderOf1000)->Unit(benchmark::kMicrosecond);

void BM_StatAliasAmong1000LongNames(benchmark::State& state) {
  Lookup(state, "L", {"LONG~500.TEX"});
}
BENCHMARK(BM_StatAliasAmong1000LongNames)->Unit(benchmark::kMicrosecond);

void BM_StatNameInSubdirectoryOf1000(benchmark::State& state) {
  Lookup(state, "C", {"SUB", "F0500.DAT"});
}
BENCHMARK(BM_StatNameInSubdirectoryOf1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
