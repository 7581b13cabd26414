#include "platform/console.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/machine.h"

namespace {

using pc::Machine;
using pc::ThisMachine;

constexpr std::size_t kLineInputLimit = 126;

std::uint8_t CurrentAttribute(const Machine& machine) {
  return pc::MakeAttribute(machine.foreground, machine.background, machine.blink);
}

void LineFeed(Machine& machine) {
  if (machine.cursor.row == pc::kScreenRows)
    machine.video.ScrollUp(pc::Cell{' ', CurrentAttribute(machine)});
  else
    ++machine.cursor.row;
}

void PutCharacter(Machine& machine, std::uint8_t character) {
  switch (character) {
    case 7:
      if (machine.front_end != nullptr) machine.front_end->Beep();
      return;
    case 8:
      if (machine.cursor.column > 1) --machine.cursor.column;
      return;
    case 10:
      LineFeed(machine);
      return;
    case 13:
      machine.cursor.column = 1;
      return;
    default:
      machine.video.At(machine.cursor.column, machine.cursor.row) =
          pc::Cell{character, CurrentAttribute(machine)};
      if (machine.cursor.column == pc::kScreenColumns) {
        machine.cursor.column = 1;
        LineFeed(machine);
      } else {
        ++machine.cursor.column;
      }
  }
}

bool IsControl(char character) {
  return character == 7 || character == 8 || character == 10 || character == 13;
}

// How many characters from the start of the text go into cells as they are. Controls are
// rare in a text and all lie below 14: eight bytes at a time are first asked whether any of
// them does, and only such a word is looked at byte by byte.
std::size_t PlainRun(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  std::size_t run = 0;
  while (run < text.size()) {
    if (run + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + run, 8);
      if (((word - 14 * kOnes) & ~word & kHighs) == 0) {
        run += 8;
        continue;
      }
    }
    if (IsControl(text[run])) break;
    ++run;
  }
  return run;
}

// Characters that are all put into cells. A run that fills more rows than the screen has
// leaves its last rows on the screen and nothing of what was there: the screen is filled with
// them at once, so that a text of any length costs no more than a screenful.
void PutRun(Machine& machine, std::string_view run) {
  constexpr std::size_t kColumns = pc::kScreenColumns, kRows = pc::kScreenRows;
  const std::size_t head = kColumns + 1 - static_cast<std::size_t>(machine.cursor.column);
  if (run.size() <= head + (kRows + 1) * kColumns) {
    // The characters before the last column of each row go straight into their cells; the
    // last one moves the cursor on as a character put there does.
    const std::uint8_t attribute = CurrentAttribute(machine);
    while (!run.empty()) {
      const std::size_t before_last =
          std::min<std::size_t>(run.size(),
                                kColumns - static_cast<std::size_t>(machine.cursor.column));
      pc::Cell* cells = &machine.video.At(machine.cursor.column, machine.cursor.row);
      for (std::size_t at = 0; at < before_last; ++at)
        cells[at] = pc::Cell{static_cast<std::uint8_t>(run[at]), attribute};
      machine.cursor.column += static_cast<int>(before_last);
      run.remove_prefix(before_last);
      if (run.empty()) return;
      PutCharacter(machine, static_cast<std::uint8_t>(run.front()));
      run.remove_prefix(1);
    }
    return;
  }
  // The last row as far as it got, below the full rows before it; the rest of it blank.
  const std::size_t tail = (run.size() - head) % kColumns;
  const std::string_view shown = run.substr(run.size() - tail - (kRows - 1) * kColumns);
  const std::uint8_t attribute = CurrentAttribute(machine);
  for (std::size_t at = 0; at < kRows * kColumns; ++at) {
    const auto character =
        at < shown.size() ? static_cast<std::uint8_t>(shown[at]) : std::uint8_t{' '};
    machine.video.At(static_cast<int>(at % kColumns) + 1, static_cast<int>(at / kColumns) + 1) =
        pc::Cell{character, attribute};
  }
  machine.cursor.column = static_cast<int>(tail) + 1;
  machine.cursor.row = pc::kScreenRows;
}

void Write(std::string_view text, int width) {
  Machine& machine = ThisMachine();
  // A terminal's clock costs more than a short line's cells: it is read once a write, and
  // again only after the rare write that looked for input.
  std::int64_t now_ms = machine.front_end != nullptr ? machine.front_end->NowMs() : 0;
  if (pc::PollInput(machine, now_ms)) now_ms = machine.front_end->NowMs();
  pc::CheckBreak(machine);
  static constexpr std::string_view kBlanks =
      "                                                                                ";
  for (int blanks = width - static_cast<int>(text.size()); blanks > 0;) {
    const std::size_t run = std::min<std::size_t>(static_cast<std::size_t>(blanks), kBlanks.size());
    PutRun(machine, kBlanks.substr(0, run));
    blanks -= static_cast<int>(run);
  }
  while (!text.empty()) {
    std::size_t run = PlainRun(text);
    if (run > 0) PutRun(machine, text.substr(0, run));
    if (run < text.size()) PutCharacter(machine, static_cast<std::uint8_t>(text[run++]));
    text.remove_prefix(run);
  }
  pc::PresentSoon(machine, now_ms);
}

// The next BIOS key; ends the program on a pending break.
pc::BiosKey ReadBiosKey(Machine& machine) {
  for (;;) {
    pc::CheckBreak(machine);
    const pc::InputEvent event = pc::WaitInput(machine, -1);
    if (event.kind == pc::InputEvent::Kind::Key) return event.key;
  }
}

void EraseLastCharacter(std::string& line) {
  line.pop_back();
  Write("\b \b", 0);
}

void Echo(std::string& line, std::string_view added) {
  for (const char character : added) {
    if (line.size() >= kLineInputLimit) return;
    line.push_back(character);
    Write(std::string_view(&character, 1), 0);
  }
}

}  // namespace

void ClearScreen() {
  Machine& machine = ThisMachine();
  const pc::Cell blank{' ', CurrentAttribute(machine)};
  for (int row = 1; row <= pc::kScreenRows; ++row)
    for (int column = 1; column <= pc::kScreenColumns; ++column)
      machine.video.At(column, row) = blank;
  machine.cursor.column = 1;
  machine.cursor.row = 1;
}

void MoveCursor(int column, int row) {
  if (column < 1 || column > pc::kScreenColumns || row < 1 || row > pc::kScreenRows) return;
  Machine& machine = ThisMachine();
  machine.cursor.column = column;
  machine.cursor.row = row;
}

int CursorColumn() { return ThisMachine().cursor.column; }
int CursorRow() { return ThisMachine().cursor.row; }

void SetForeground(int colour) {
  Machine& machine = ThisMachine();
  machine.foreground = colour & 15;
  machine.blink = colour > 15;
}

void SetBackground(int colour) { ThisMachine().background = colour & 7; }

void WriteText(std::string_view text, int width) { Write(text, width); }
void WriteText(const char* text, int width) { Write(text, width); }
void WriteText(char character, int width) { Write(std::string_view(&character, 1), width); }
void WriteText(std::int32_t number, int width) { Write(std::to_string(number), width); }
void WriteText(std::int64_t number, int width) { Write(std::to_string(number), width); }

Text<255> ReadLine(int max) {
  Machine& machine = ThisMachine();
  std::string line;
  for (;;) {
    const pc::BiosKey key = ReadBiosKey(machine);
    const std::uint8_t character = key.character;
    if (character == 0) continue;  // extended keys are ignored
    if (character == 13) break;
    switch (character) {
      case 8:   // Backspace
      case 19:  // Ctrl-S
        if (!line.empty()) EraseLastCharacter(line);
        break;
      case 27:  // Esc
      case 1:   // Ctrl-A
        while (!line.empty()) EraseLastCharacter(line);
        break;
      case 4:  // Ctrl-D: one character of the line entered before
        if (line.size() < machine.previous_line.size())
          Echo(line, machine.previous_line.substr(line.size(), 1));
        break;
      case 6:  // Ctrl-F: the rest of the line entered before
        if (line.size() < machine.previous_line.size())
          Echo(line, machine.previous_line.substr(line.size()));
        break;
      default:
        if (character >= 32)
          Echo(line, std::string_view(reinterpret_cast<const char*>(&character), 1));
    }
  }
  Write("\r\n", 0);
  machine.previous_line = line;
  return Text<255>(std::string_view(line).substr(0, max < 0 ? 0 : static_cast<std::size_t>(max)));
}

std::uint8_t GetKey() {
  Machine& machine = ThisMachine();
  if (machine.pending_scan_code) {
    const std::uint8_t scan_code = *machine.pending_scan_code;
    machine.pending_scan_code.reset();
    pc::CheckBreak(machine);
    return scan_code;
  }
  const pc::BiosKey key = ReadBiosKey(machine);
  if (key.character == 0) machine.pending_scan_code = key.scan;
  return key.character;
}

void Pause(int delay_ms) {
  Machine& machine = ThisMachine();
  pc::PresentNow(machine);
  if (machine.front_end != nullptr && delay_ms > 0) machine.front_end->Delay(delay_ms);
}
