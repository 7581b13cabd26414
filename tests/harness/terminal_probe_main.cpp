// Shows what the terminal front end makes of the PC: run with one word naming what to show.
//   colours  every foreground on every background, a blinking cell, all 256 codes; a key ends
//   keys     each key, mouse event and break as it comes; "q" ends
//   cursor   each key changes the cursor's shape: underline, block, hidden, block; "q" ends
//   count    how many keys it has read, at each key; a break ends
//   wait     a line of text, then waits for a key
//   error    a line of text, then run-time error 152
//   abort    a line of text, then the process aborts
//   status   a status line under the screen, then waits for a key
//   bench    times polls for input and one-character writes, shows the figures, waits for a key
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/terminal/terminal.h"

namespace {

std::string mode;

void ShowColours() {
  for (int background = 0; background < 8; ++background) {
    for (int foreground = 0; foreground < 16; ++foreground) {
      MoveCursor(1 + foreground * 2, 1 + background);
      SetBackground(background);
      SetForeground(foreground);
      WriteText('X');
    }
  }
  SetBackground(0);
  SetForeground(15 + 16);  // white, blinking
  MoveCursor(40, 1);
  WriteText('B');
  SetForeground(7);
  for (int code = 0; code < 256; ++code) {
    MoveCursor(1 + code % 32, 10 + code / 32);
    pc::ThisMachine().video.At(CursorColumn(), CursorRow()).character =
        static_cast<std::uint8_t>(code);
  }
  MoveCursor(1, 20);
  WriteText("colours shown");
  GetKey();
}

void ShowKeys() {
  pc::Machine& machine = pc::ThisMachine();
  MoveCursor(1, 1);
  WriteText(std::string("mouse ") + (machine.front_end->MousePresent() ? "yes" : "no") +
            " monochrome " + (machine.front_end->Monochrome() ? "yes" : "no") + "\r\n");
  for (;;) {
    pc::CheckBreak(machine);
    const pc::InputEvent event = pc::WaitInput(machine, -1);
    char line[64] = "";
    if (event.kind == pc::InputEvent::Kind::Key) {
      if (event.key.character == 'q') return;
      std::snprintf(line, sizeof line, "key %02X:%02X\r\n", event.key.character, event.key.scan);
    } else if (event.kind == pc::InputEvent::Kind::Mouse) {
      static const char* const kKinds[] = {"move", "left", "right"};
      std::snprintf(line, sizeof line, "mouse %s %d %d\r\n",
                    kKinds[static_cast<int>(event.mouse.kind)], event.mouse.column,
                    event.mouse.row);
    }
    WriteText(line);
  }
}

void ShowCursorShapes() {
  pc::Machine& machine = pc::ThisMachine();
  static const struct {
    std::uint8_t start_line, end_line;
    const char* name;
  } shapes[] = {{6, 7, "underline"}, {0, 7, "block"}, {0x20, 7, "hidden"}, {0, 7, "block again"}};
  for (int index = 0;; index = (index + 1) % 4) {
    machine.cursor.start_line = shapes[index].start_line;
    machine.cursor.end_line = shapes[index].end_line;
    MoveCursor(1, 1);
    WriteText(std::string("cursor ") + shapes[index].name + "    ");
    MoveCursor(10, 5);
    if (GetKey() == 'q') return;
  }
}

void CountKeys() {
  for (long keys = 0;; ++keys) {
    MoveCursor(1, 1);
    WriteText("keys read " + std::to_string(keys));
    MoveCursor(1, 2);
    GetKey();
  }
}

// Nanoseconds per call of what the loop does.
template <typename Step>
long long TimePerCall(int calls, const Step& step) {
  const auto start = std::chrono::steady_clock::now();
  for (int call = 0; call < calls; ++call) step();
  const auto spent = std::chrono::steady_clock::now() - start;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count() / calls;
}

void ShowTimings() {
  pc::FrontEnd& front_end = *pc::ThisMachine().front_end;
  const long long poll_ns = TimePerCall(100000, [&] { front_end.NextInput(0); });
  const long long write_ns = TimePerCall(50000, [] { WriteText('x'); });
  ClearScreen();
  char figures[80];
  std::snprintf(figures, sizeof figures, "poll %lld ns, write %lld ns", poll_ns, write_ns);
  WriteText(figures);
  GetKey();
}

void ShowProbe() {
  if (mode == "bench") return ShowTimings();
  if (mode == "colours") return ShowColours();
  if (mode == "keys") return ShowKeys();
  if (mode == "cursor") return ShowCursorShapes();
  if (mode == "count") return CountKeys();
  MoveCursor(3, 2);
  WriteText("probe running");
  MoveCursor(1, 4);
  if (mode == "error") RunTimeError(152);
  if (mode == "abort") {
    pc::PresentNow(pc::ThisMachine());
    std::abort();
  }
  GetKey();
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "";
  pc::Machine machine;
  if (mode == "status")
    return pc::RunMachineOnTerminal(machine, ShowProbe,
                                    [](std::size_t) { return std::string("status of the probe"); });
  return pc::RunMachineOnTerminal(machine, ShowProbe);
}
