// Benchmark, run by hand: how long a program takes from its start to its first whole frame on
// a pseudo-terminal of 80 x 26, against a trivial ncurses program (trivial_curses), in pairs
// run in turn so that a drift of the machine's speed touches both. Prints each one's median
// and the median of the pairs' ratios. With arguments: the programs to time (kwipe, spanix,
// tallier); without, all three. Then, where strace is installed, how many writes and bytes
// one move of KWIPE's bar (a Down key) sends to the terminal.
//
//   build/bench/first_frame_bench [kwipe] [spanix] [tallier]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/paired_runs.h"

namespace {

constexpr int kPairs = 31;
constexpr int kGiveUp_ms = 10000;

struct Program {
  std::string name;
  std::string path;    // relative to the build folder
  std::string marker;  // text of the last row the first frame draws
};

// Starts a command on a new pseudo-terminal of 80 x 26, in the scratch home with the default
// machine; the child's id (negative when it could not start) and the pty's master.
pid_t StartOnPty(const std::vector<std::string>& command, const std::string& home, int& master) {
  winsize size{};
  size.ws_row = 26;
  size.ws_col = 80;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child != 0) return child;
  setenv("TERM", "xterm-256color", 1);
  setenv("LANG", "C.UTF-8", 1);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  unsetenv("FLOPPYKIT_MACHINE");
  if (chdir(home.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void Stop(pid_t child, int master) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(master);
}

// Starts the program and waits until its output holds the marker: the seconds that took, or a
// negative number when it did not come.
double SecondsToFirstFrame(const std::string& path, const std::string& marker,
                           const std::string& home) {
  int master = -1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = StartOnPty({path}, home, master);
  if (child < 0) return -1;
  std::string seen;
  double seconds = -1;
  for (;;) {
    pollfd watched{master, POLLIN, 0};
    if (poll(&watched, 1, kGiveUp_ms) <= 0) break;
    char bytes[65536];
    const ssize_t count = read(master, bytes, sizeof bytes);
    if (count <= 0) break;
    seen.append(bytes, static_cast<std::size_t>(count));
    if (seen.find(marker) != std::string::npos) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  Stop(child, master);
  return seconds;
}

// Reads what the program writes until it has written nothing for a while.
void ReadUntilQuiet(int master) {
  constexpr int kQuiet_ms = 300;
  for (pollfd watched{master, POLLIN, 0}; poll(&watched, 1, kQuiet_ms) > 0;) {
    char bytes[65536];
    if (read(master, bytes, sizeof bytes) <= 0) return;
  }
}

// KWIPE under strace: the writes to the terminal of one bar move, as "N bytes in M writes".
std::string OneBarMove(const std::string& kwipe, const std::string& home) {
  const std::string log = home + "/strace.log";
  int master = -1;
  const pid_t child =
      StartOnPty({"strace", "-e", "trace=write", "-e", "signal=none", "-s", "0", "-o", log, kwipe},
                 home, master);
  if (child < 0) return "no pty";
  ReadUntilQuiet(master);
  const auto before = std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0;
  const ssize_t sent = write(master, "\x1b[B", 3);
  ReadUntilQuiet(master);
  Stop(child, master);
  if (sent != 3 || before == 0) return "strace did not run";
  FILE* file = std::fopen(log.c_str(), "r");
  if (file == nullptr) return "no strace log";
  std::fseek(file, static_cast<long>(before), SEEK_SET);
  int writes = 0;
  long bytes = 0;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const std::string text(line);
    if (!text.starts_with("write(1,")) continue;
    ++writes;
    bytes += std::atol(text.substr(text.rfind('=') + 1).c_str());
  }
  std::fclose(file);
  return std::to_string(bytes) + " bytes in " + std::to_string(writes) + " write" +
         (writes == 1 ? "" : "s");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string build = FLOPPYKIT_BUILD_DIR_DEFAULT;
  const std::vector<Program> all = {
      {"kwipe", "kwipe/kwipe", "ANY MS DOS BACKUP FILES"},
      {"spanix", "spanix/spanix", "Filespec to copy"},
      {"tallier", "tallier/tallier", "Enter the filename or file parameters for search"},
  };
  std::vector<Program> chosen;
  for (const Program& program : all)
    if (argc == 1 || std::find(argv + 1, argv + argc, program.name) != argv + argc)
      chosen.push_back(program);
  char pattern[] = "/tmp/first-frame-bench-XXXXXX";
  const std::string home = mkdtemp(pattern);
  const std::string yardstick = build + "/bench/trivial_curses";
  int status = 0;
  for (const Program& program : chosen) {
    std::vector<double> own, trivial, ratios;
    for (int pair = 0; pair < kPairs; ++pair) {
      const double a = SecondsToFirstFrame(build + "/" + program.path, program.marker, home);
      const double b = SecondsToFirstFrame(yardstick, "first frame", home);
      if (a < 0 || b < 0) {
        std::fprintf(stderr, "%s: no first frame\n", program.name.c_str());
        status = 1;
        break;
      }
      own.push_back(a);
      trivial.push_back(b);
      ratios.push_back(a / b);
    }
    if (ratios.empty()) continue;
    std::printf(
        "%-8s first frame %6.2f ms, trivial ncurses program %6.2f ms: %.2f times (median of %d pairs)\n",
        program.name.c_str(), bench::Median(own) * 1000, bench::Median(trivial) * 1000,
        bench::Median(ratios), static_cast<int>(ratios.size()));
  }
  if (std::system("strace -V >/dev/null 2>&1") == 0)
    std::printf("kwipe    a bar move: %s\n", OneBarMove(build + "/kwipe/kwipe", home).c_str());
  std::filesystem::remove_all(home);
  return status;
}
