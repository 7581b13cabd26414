// SPANIX's copy phase: 300 files of 2 KB from a folder drive onto a box of 720K images (the
// root directory takes 112 entries, so the run spans three disks), against mcopy copying the
// same files one by one onto three images. Wall-clock time: mcopy's work is done in child
// processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/console/headless.h"
#include "platform/dos.h"
#include "platform/dos/drives/folder_drive.h"
#include "platform/dos/drives/image_box_drive.h"
#include "platform/dos/fat/blank_disk.h"
#include "platform/dos/printer.h"
#include "platform/dos/system.h"
#include "platform/machine.h"
#include "spanix/copy_job.h"
#include "tests/oracle/oracle_tools.h"

namespace {

constexpr int kFiles = 300;
constexpr int kEntriesPerDisk = 112;
constexpr int kDisks = (kFiles + kEntriesPerDisk - 1) / kEntriesPerDisk;

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%04d.DAT", i);
  return name;
}

void MakeSourceFiles(const std::string& folder) {
  std::filesystem::create_directory(folder);
  for (int i = 1; i <= kFiles; ++i) oracle::WriteWholeFile(folder + "/" + FileName(i), std::string(2048, 'c'));
}

void BM_SpanixCopy300Files720K(benchmark::State& state) {
  oracle::ScratchFolder scratch;
  MakeSourceFiles(scratch.File("C"));
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(scratch.File("A"));
    pc::Machine machine;
    pc::HeadlessFrontEnd front_end;
    dos::System system;
    machine.front_end = &front_end;
    machine.dos = &system;
    system.SetDrive('C', dos::MakeFolderDrive(scratch.File("C")));
    system.SetDrive('A', std::make_unique<dos::ImageBoxDrive>(scratch.File("A"), dos::DiskSize::k720K));
    system.SetPrinter(dos::MakeFilePrinter(scratch.File("LPT1.PRN")));
    system.SetProgram("C:\\COMMAND.COM", {dos::ProgramSpec::Kind::kBuiltin, "command"});
    machine.change_disk = [&system](char letter) {
      std::string why_not;
      system.DriveFor(letter)->InsertBlankDisk(why_not);
    };
    front_end.Type("\r");
    for (int disk = 2; disk <= kDisks; ++disk) {
      front_end.PressExtended(pc::scan::kF11);
      front_end.Type("\r");
    }
    front_end.Type("\r");
    Job = CopyJob{};
    Files = FileTable{};
    Job.FileSpec = "\\*.DAT";
    for (int i = 1; i <= kFiles; ++i) {
      Files.FileNames[i] = FileName(i);
      Files.FileSizes[i] = 2048;
    }
    Files.FileCount = kFiles;
    const pc::RunResult opened = pc::RunProgram(machine, [] {
      OpenPrinter();
      CheckTargetDisk('A');
    });
    state.ResumeTiming();
    const pc::RunResult copied = pc::RunProgram(machine, [] { RunCopy(); });
    if (opened.exit_code != 0 || copied.exit_code != 0 || Job.FilesCopied != kFiles || Job.DiskNumber != kDisks) {
      state.SkipWithError("the copy did not put every file on three disks");
      break;
    }
  }
  state.counters["per_file"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_SpanixCopy300Files720K)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Mcopy300Files720K(benchmark::State& state) {
  oracle::ScratchFolder scratch;
  MakeSourceFiles(scratch.File("C"));
  const std::string blank = dos::BlankImage(dos::DiskSize::k720K);
  for (auto _ : state) {
    state.PauseTiming();
    for (int disk = 1; disk <= kDisks; ++disk) oracle::WriteWholeFile(scratch.File(std::to_string(disk) + ".img"), blank);
    state.ResumeTiming();
    for (int i = 1; i <= kFiles; ++i) {
      const std::string image = scratch.File(std::to_string((i - 1) / kEntriesPerDisk + 1) + ".img");
      if (oracle::RunTool({"mcopy", "-i", image, scratch.File("C/" + FileName(i)), "::/"}).exit_code != 0) {
        state.SkipWithError("mcopy failed");
        break;
      }
    }
  }
  state.counters["per_file"] = benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_Mcopy300Files720K)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
