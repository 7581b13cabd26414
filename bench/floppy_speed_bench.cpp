// Benchmark, run by hand as root (about ten minutes): SPANIX filling one 1.44M disk in the
// floppy rig's drive, which takes a real drive's time, against the floor of the drive: the
// same data bytes written once, in order, by dd with direct I/O (and, with verify on, written
// and then read back). Two loads: one file of 1 400 000 bytes, and 100 files of 14 000 bytes.
// For each it prints the drive's busy time as the rig tells it and the time on the clock, and
// their ratios to the floor.
//
//   bench/floppy_speed_bench [one|many] [off|on]    (default: both loads, verify off and on)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/floppy_rig/floppy_rig.h"
#include "tests/harness/harness.h"
#include "tests/oracle/oracle_tools.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Cost {
  double busy_s = 0;  // the drive's time, as the rig counts it
  double clock_s = 0;
};

// On a 1.44M disk of mkfs.fat the data area begins at sector 33.
constexpr int kFirstDataSector = 33;
constexpr std::size_t kTotalBytes = 1'400'000;

class Bench {
 public:
  Bench() : rig_("1.44M") {}

  bool Ready(std::string& why) {
    if (why = floppy_rig::FloppyRig::Unavailable(); !why.empty()) return false;
    if (!rig_.running()) {
      why = rig_.error();
      return false;
    }
    return true;
  }

  // A blank disk in the drive, the counts from zero.
  bool FreshDisk(const std::string& name) {
    rig_.Eject();
    std::filesystem::remove(rig_.Disk(name));  // mkfs.fat -C makes only a new file
    if (oracle::RunTool({"mkfs.fat", "-C", rig_.Disk(name), "1440"}).exit_code != 0) return false;
    return rig_.Insert(name) && rig_.Tell("reset");
  }

  static void Run(const std::vector<std::string>& argv) {
    const oracle::ToolResult result = oracle::RunTool(argv);
    if (result.exit_code != 0)
      std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), result.err.c_str());
  }

  // dd's write of the bytes, in whole sectors, from the data area on in one request, and
  // with `read_back` its read of them after.
  Cost Floor(bool read_back) {
    FreshDisk("floor.img");
    const std::string bytes = std::to_string((kTotalBytes + 511) / 512 * 512);
    const std::string at = std::to_string(kFirstDataSector * 512);
    oracle::WriteWholeFile(folder_.File("data"), std::string((kTotalBytes + 511) / 512 * 512, 'd'));
    const Clock::time_point start = Clock::now();
    Run({"dd", "if=" + folder_.File("data"), "of=" + rig_.device(), "bs=" + bytes, "count=1",
         "seek=" + at, "oflag=direct,seek_bytes", "iflag=fullblock", "status=none"});
    if (read_back)
      Run({"dd", "if=" + rig_.device(), "of=/dev/null", "bs=" + bytes, "count=1", "skip=" + at,
           "iflag=direct,skip_bytes", "status=none"});
    return Since(start);
  }

  // SPANIX copies the files of a work folder onto the blank disk; the time runs from the
  // Enter that accepts the disk to the closing message.
  Cost Spanix(int files, bool verify) {
    FreshDisk("spanix.img");
    const std::string work = folder_.File("work");
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    for (int number = 1; number <= files; ++number)
      oracle::WriteWholeFile(work + "/F" + std::to_string(number) + ".DAT",
                             std::string(kTotalBytes / files,
                                         static_cast<char>('a' + number % 26)));
    oracle::WriteWholeFile(folder_.File("machine.ini"),
                           "[drives]\nC = folder work\nA = image " + rig_.device() +
                               "\n[printer]\nLPT1 = file labels.prn\n[dos]\nverify = " +
                               (verify ? "on" : "off") + "\n");
    harness::Options options;
    options.environment = {{"FLOPPYKIT_MACHINE", folder_.File("machine.ini")}};
    options.working_directory = work;
    harness::Terminal terminal("spanix/spanix", options);
    terminal.WaitForText("Filespec to copy    :");
    terminal.Type("*.dat\r\rc\r");
    terminal.WaitForText("Please insert an empty, Formatted Disk into Drive A:");
    rig_.Tell("reset");
    const Clock::time_point start = Clock::now();
    terminal.Press(harness::Key::kEnter);
    const bool done = terminal.WaitFor(
        [&] { return terminal.RowText(22).find("copied to Drive A:") != std::string::npos; },
        30 * 60 * 1000);
    const Cost cost = Since(start);
    if (!done || terminal.RowText(22).find("All specified files") == std::string::npos)
      std::fprintf(stderr, "SPANIX did not copy all:\n%s", terminal.ScreenText().c_str());
    terminal.Press(harness::Key::kEnter);
    terminal.WaitForExit();
    return cost;
  }

 private:
  Cost Since(Clock::time_point start) const {
    Cost cost;
    cost.clock_s = std::chrono::duration<double>(Clock::now() - start).count();
    cost.busy_s = static_cast<double>(rig_.Counts().busy_us) / 1e6;
    return cost;
  }

  oracle::ScratchFolder folder_;
  floppy_rig::FloppyRig rig_;
};

void Report(const char* what, const Cost& cost, const Cost& floor) {
  std::printf("%-40s drive %7.1f s (%.2fx)   clock %7.1f s (%.2fx)\n", what, cost.busy_s,
              cost.busy_s / floor.busy_s, cost.clock_s, cost.clock_s / floor.clock_s);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("FLOPPYKIT_BUILD_DIR", FLOPPYKIT_BUILD_DIR_DEFAULT, 0);
  const std::string load = argc > 1 ? argv[1] : "both";
  const std::string verify = argc > 2 ? argv[2] : "both";
  Bench bench;
  std::string why;
  if (!bench.Ready(why)) {
    std::fprintf(stderr, "no floppy rig: %s\n", why.c_str());
    return 1;
  }
  std::printf("1.44M drive of the floppy rig, 1 400 000 bytes of data\n");
  for (const bool on : {false, true}) {
    if (verify != "both" && verify != (on ? "on" : "off")) continue;
    const Cost floor = bench.Floor(on);
    Report(on ? "floor: dd writes, then reads back" : "floor: dd writes", floor, floor);
    if (load != "many")
      Report(on ? "SPANIX, 1 file, verify on" : "SPANIX, 1 file, verify off", bench.Spanix(1, on),
             floor);
    if (load != "one")
      Report(on ? "SPANIX, 100 files, verify on" : "SPANIX, 100 files, verify off",
             bench.Spanix(100, on), floor);
  }
  return 0;
}
