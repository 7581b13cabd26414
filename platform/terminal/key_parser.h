// Turns the bytes a terminal sends into the PC's input: BIOS keys with their character and
// scan codes, mouse events and the break key. Fed one byte at a time; knows xterm's and the
// Linux console's sequences (CSI, SS3 and the CSI ~ forms, modifiers ignored but Shift on F11
// and F12), Alt with a letter (Esc and the letter), the mouse
// reports of xterm (SGR 1006 and the classic three-byte form), and UTF-8 characters that the
// code page has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console/hardware.h"

namespace pc {

// What some bytes came to. Every byte fed belongs to exactly one result: a sequence that
// means nothing to the PC gives an event of Kind::None with its bytes.
struct ParsedInput {
  InputEvent event;
  std::size_t bytes = 0;
};

class KeyParser {
 public:
  void Feed(std::uint8_t byte, std::vector<ParsedInput>& out);
  // No more bytes came for a while: what is pending stands for itself (a lone Esc is Esc).
  void Flush(std::vector<ParsedInput>& out);
  // True when bytes wait for the rest of a sequence.
  bool Pending() const { return !pending_.empty(); }

 private:
  enum class State { kGround, kEscape, kCsi, kSs3, kLinuxFunction, kClassicMouse, kUtf8 };
  // Ends the pending sequence as the given event (None: its bytes are dropped).
  void Finish(const InputEvent& event, std::vector<ParsedInput>& out);
  void FinishCsi(std::uint8_t final_byte, std::vector<ParsedInput>& out);
  void FinishUtf8(std::vector<ParsedInput>& out);
  void Ground(std::uint8_t byte, std::vector<ParsedInput>& out);

  State state_ = State::kGround;
  std::string pending_;  // the bytes of the sequence read so far
  std::size_t utf8_length_ = 0;
};

}  // namespace pc
