#include "platform/machine.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/console.h"

namespace pc {
namespace {

Machine* current_machine = nullptr;

constexpr int kPresentInterval_ms = 40;
constexpr int kPollInterval_ms = 20;

}  // namespace

Machine& ThisMachine() {
  if (current_machine == nullptr) {
    std::fputs("floppykit: a program ran without a machine\n", stderr);
    std::terminate();
  }
  return *current_machine;
}

MachineScope::MachineScope(Machine& machine) : previous_(current_machine) {
  current_machine = &machine;
}

MachineScope::~MachineScope() { current_machine = previous_; }

RunResult RunProgram(Machine& machine, const std::function<void()>& program) {
  MachineScope scope(machine);
  // At start the current colours are those of the cell under the cursor, without blinking.
  const Cell& under_cursor = machine.video.At(machine.cursor.column, machine.cursor.row);
  machine.foreground = ForegroundOf(under_cursor.attribute);
  machine.background = BackgroundOf(under_cursor.attribute);
  machine.blink = false;
  RunResult result;
  try {
    program();
  } catch (const ProgramEnd& end) {
    result.exit_code = end.exit_code;
  } catch (const InputExhausted&) {
    result.input_exhausted = true;
    result.exit_code = -1;
  }
  if (machine.sync_disks) machine.sync_disks();
  PresentNow(machine);
  return result;
}

void PresentNow(Machine& machine) {
  if (machine.front_end == nullptr) return;
  machine.front_end->Present(machine.video, machine.cursor);
  machine.last_present_ms = machine.front_end->NowMs();
}

void PresentSoon(Machine& machine) {
  if (machine.front_end != nullptr) PresentSoon(machine, machine.front_end->NowMs());
}

void PresentSoon(Machine& machine, std::int64_t now_ms) {
  if (machine.front_end == nullptr) return;
  if (now_ms - machine.last_present_ms >= kPresentInterval_ms) PresentNow(machine);
}

namespace {

// The drive whose disk changer panel a key opens; 0 for other keys. Alt+A and Alt+B are there
// for terminals that send no Shift+F11.
char DiskChangerDrive(const BiosKey& key) {
  constexpr std::uint8_t kAltA = 0x1E, kAltB = 0x30;
  if (key.character != 0) return 0;
  if (key.scan == scan::kShiftF11 || key.scan == kAltA) return 'A';
  if (key.scan == scan::kShiftF12 || key.scan == kAltB) return 'B';
  return 0;
}

// Takes one event from the front end into the machine: keys into the BIOS buffer (F11 and
// F12 and the panel keys to the disk changer), mouse events into their queue, a break into
// the flag. False when the buffer was full and the key or mouse event is dropped.
bool Accept(Machine& machine, const InputEvent& event) {
  switch (event.kind) {
    case InputEvent::Kind::Key:
      if (event.key.character == 0 &&
          (event.key.scan == scan::kF11 || event.key.scan == scan::kF12)) {
        if (machine.change_disk) machine.change_disk(event.key.scan == scan::kF11 ? 'A' : 'B');
        return true;
      }
      if (const char drive = DiskChangerDrive(event.key); drive != 0) {
        if (machine.open_disk_changer) machine.open_disk_changer(drive);
        return true;
      }
      if (machine.keyboard.size() >= kKeyboardBufferKeys) return false;
      machine.keyboard.push_back(event.key);
      return true;
    case InputEvent::Kind::Mouse:
      if (machine.mouse_events.size() >= kKeyboardBufferKeys) return false;
      machine.mouse_events.push_back(event.mouse);
      return true;
    case InputEvent::Kind::Break:
      machine.break_pending = true;
      return true;
    case InputEvent::Kind::None:
      return true;
  }
  return true;
}

}  // namespace

InputEvent WaitInput(Machine& machine, int timeout_ms) {
  const std::int64_t start_ms = machine.front_end->NowMs();
  // A break typed behind the keys already in the buffer acts ahead of them.
  if (!machine.keyboard.empty() || !machine.mouse_events.empty()) PollInput(machine);
  for (;;) {
    if (machine.break_pending) return InputEvent::Break();
    if (!machine.keyboard.empty()) {
      const InputEvent event = InputEvent::Key(machine.keyboard.front());
      machine.keyboard.pop_front();
      return event;
    }
    if (!machine.mouse_events.empty()) {
      const InputEvent event = InputEvent::Mouse(machine.mouse_events.front());
      machine.mouse_events.pop_front();
      return event;
    }
    int wait_ms = timeout_ms;
    if (timeout_ms >= 0) {
      const std::int64_t elapsed_ms = machine.front_end->NowMs() - start_ms;
      if (elapsed_ms >= timeout_ms && timeout_ms > 0) return {};
      wait_ms = static_cast<int>(std::max<std::int64_t>(0, timeout_ms - elapsed_ms));
    }
    if (wait_ms != 0 && machine.sync_disks) machine.sync_disks();
    PresentNow(machine);
    if (wait_ms != 0 && machine.waiting) machine.waiting();
    const InputEvent event = machine.front_end->NextInput(wait_ms);
    if (event.kind == InputEvent::Kind::None) return {};
    if (!Accept(machine, event)) machine.front_end->Beep();
  }
}

void PollInput(Machine& machine) {
  if (machine.front_end != nullptr) PollInput(machine, machine.front_end->NowMs());
}

bool PollInput(Machine& machine, std::int64_t now_ms) {
  if (machine.front_end == nullptr) return false;
  if (now_ms - machine.last_poll_ms < kPollInterval_ms) return false;
  machine.last_poll_ms = now_ms;
  bool dropped = false;
  for (;;) {
    const InputEvent event = machine.front_end->NextInput(0);
    if (event.kind == InputEvent::Kind::None) break;
    if (!Accept(machine, event)) dropped = true;
  }
  // One beep for all that a full buffer dropped, not a flood of them.
  if (dropped) machine.front_end->Beep();
  return true;
}

void CheckBreak(Machine& machine) {
  if (!machine.break_pending) return;
  machine.break_pending = false;
  machine.keyboard.clear();
  machine.pending_scan_code.reset();
  machine.mouse_events.clear();
  WriteText("^C\r\n");
  throw ProgramEnd{kBreakExitCode};
}

}  // namespace pc

void Halt(int exit_code) { throw pc::ProgramEnd{exit_code}; }

void RunTimeError(int number, std::source_location place) {
  // A stable pseudo address: the segment from the source file, the offset from the line.
  std::uint32_t segment = 0;
  for (const char* c = place.file_name(); *c != '\0'; ++c)
    segment = segment * 31 + static_cast<unsigned char>(*c);
  char message[64];
  std::snprintf(message, sizeof message, "Runtime error %03d at %04X:%04X.\r\n", number % 1000,
                segment & 0xFFFFu, place.line() & 0xFFFFu);
  WriteText(message);
  Halt(number);
}
