// Benchmark, run by hand: what the terminal front end costs inside a real pseudo-terminal
// with an emulator reading it. Prints the time of one poll for input (done at every console
// write) and of one console write of a character, scrolling included.
#include <cstdio>
#include <cstdlib>

#include "tests/harness/harness.h"

int main() {
  setenv("FLOPPYKIT_BUILD_DIR", FLOPPYKIT_BUILD_DIR_DEFAULT, 0);
  harness::Options options;
  options.arguments = {"bench"};
  harness::Terminal terminal("tests/harness/terminal-probe", options);
  if (!terminal.WaitForText("write ")) {
    std::fputs("the probe showed no figures\n", stderr);
    return 1;
  }
  std::printf("%s (xterm-256color, 80 x 26, read by libvterm)\n", terminal.RowText(1).c_str());
  terminal.Type(" ");
  return terminal.WaitForExit();
}
