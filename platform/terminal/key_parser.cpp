#include "platform/terminal/key_parser.h"

#include <algorithm>
#include <array>

#include "platform/cp437/cp437.h"

namespace pc {
namespace {

// A sequence longer than this is not one a terminal sends for a key or the mouse.
constexpr std::size_t kLongestSequence = 32;

// The scan codes of the letter keys A to Z on the PC keyboard.
constexpr std::array<std::uint8_t, 26> kLetterScan = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// The scan code of the key that types a printable ASCII character (US layout).
std::uint8_t ScanOfPrintable(std::uint8_t character) {
  if (character >= 'a' && character <= 'z') return kLetterScan[character - 'a'];
  if (character >= 'A' && character <= 'Z') return kLetterScan[character - 'A'];
  if (character >= '1' && character <= '9')
    return static_cast<std::uint8_t>(0x02 + (character - '1'));
  switch (character) {
    case ' ':
      return 0x39;
    case '0':
    case ')':
      return 0x0B;
    case '!':
      return 0x02;
    case '@':
      return 0x03;
    case '#':
      return 0x04;
    case '$':
      return 0x05;
    case '%':
      return 0x06;
    case '^':
      return 0x07;
    case '&':
      return 0x08;
    case '*':
      return 0x09;
    case '(':
      return 0x0A;
    case '-':
    case '_':
      return 0x0C;
    case '=':
    case '+':
      return 0x0D;
    case '[':
    case '{':
      return 0x1A;
    case ']':
    case '}':
      return 0x1B;
    case ';':
    case ':':
      return 0x27;
    case '\'':
    case '"':
      return 0x28;
    case '`':
    case '~':
      return 0x29;
    case '\\':
    case '|':
      return 0x2B;
    case ',':
    case '<':
      return 0x33;
    case '.':
    case '>':
      return 0x34;
    case '/':
    case '?':
      return 0x35;
    default:
      return 0;
  }
}

InputEvent Key(std::uint8_t character, std::uint8_t scan_code) {
  return InputEvent::Key(BiosKey{character, scan_code});
}

InputEvent Extended(std::uint8_t scan_code) { return Key(0, scan_code); }

InputEvent Nothing() { return {}; }

// A control code as the PC keyboard gives it.
InputEvent ControlKey(std::uint8_t code) {
  switch (code) {
    case 8:
    case 127:
      return Key(8, scan::kBackspace);
    case 9:
      return Key(9, scan::kTab);
    case 13:
      return Key(13, scan::kEnter);
    case 0x1C:
      return Key(0x1C, 0x2B);  // Ctrl-backslash
    case 0x1D:
      return Key(0x1D, 0x1B);  // Ctrl-]
    case 0x1E:
      return Key(0x1E, 0x07);  // Ctrl-^
    case 0x1F:
      return Key(0x1F, 0x0C);  // Ctrl-_
    default:
      if (code >= 1 && code <= 26) return Key(code, kLetterScan[code - 1]);
      return Nothing();  // Ctrl-@ has no character code on the PC
  }
}

// The parameters of a CSI sequence are numbers separated by ';'; the first tells the key,
// the others are modifiers, which the PC's keys here do not carry.
int FirstNumber(std::string_view parameters, std::size_t& at) {
  int value = 0;
  while (at < parameters.size() && parameters[at] >= '0' && parameters[at] <= '9') {
    if (value < 10000) value = value * 10 + (parameters[at] - '0');
    ++at;
  }
  return value;
}

InputEvent Mouse(MouseEvent::Kind kind, int column, int row) {
  // The pointer may stand beside or under the 80 x 25 screen: take the nearest cell.
  return InputEvent::Mouse(
      MouseEvent{kind, std::clamp(column, 1, kScreenColumns), std::clamp(row, 1, kScreenRows)});
}

// xterm's button byte: bits 0-1 the button (3: released), bit 5 motion, bit 6 the wheel.
InputEvent MouseReport(int buttons, int column, int row, bool pressed) {
  if ((buttons & 64) != 0) return Nothing();
  if ((buttons & 32) != 0) return Mouse(MouseEvent::Kind::Move, column, row);
  if (!pressed) return Nothing();
  switch (buttons & 3) {
    case 0:
      return Mouse(MouseEvent::Kind::LeftPress, column, row);
    case 2:
      return Mouse(MouseEvent::Kind::RightPress, column, row);
    default:
      return Nothing();
  }
}

// A key of the CSI ~ form with its modifier (xterm's 1 + 1 for Shift, + 2 Alt, + 4 Ctrl); only
// F11 and F12 with Shift are keys of their own here.
InputEvent TildeKey(int number, int modifier) {
  constexpr int kShift = 2;
  if (modifier == kShift && number == 23) return Extended(scan::kShiftF11);
  if (modifier == kShift && number == 24) return Extended(scan::kShiftF12);
  switch (number) {
    case 1:
    case 7:
      return Extended(scan::kHome);
    case 2:
      return Extended(scan::kInsert);
    case 3:
      return Extended(scan::kDelete);
    case 4:
    case 8:
      return Extended(scan::kEnd);
    case 5:
      return Extended(scan::kPageUp);
    case 6:
      return Extended(scan::kPageDown);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return Extended(static_cast<std::uint8_t>(scan::kF1 + (number - 11)));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return Extended(static_cast<std::uint8_t>(scan::kF1 + 5 + (number - 17)));
    case 23:
      return Extended(scan::kF11);
    case 24:
      return Extended(scan::kF12);
    default:
      return Nothing();
  }
}

// The final letters shared by the CSI and SS3 forms of the cursor and F1-F4 keys.
InputEvent LetterKey(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return Extended(scan::kUp);
    case 'B':
      return Extended(scan::kDown);
    case 'C':
      return Extended(scan::kRight);
    case 'D':
      return Extended(scan::kLeft);
    case 'H':
      return Extended(scan::kHome);
    case 'F':
      return Extended(scan::kEnd);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return Extended(static_cast<std::uint8_t>(scan::kF1 + (final_byte - 'P')));
    default:
      return Nothing();
  }
}

bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool IsParameter(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

}  // namespace

void KeyParser::Finish(const InputEvent& event, std::vector<ParsedInput>& out) {
  out.push_back(ParsedInput{event, pending_.size()});
  pending_.clear();
  state_ = State::kGround;
}

void KeyParser::Ground(std::uint8_t byte, std::vector<ParsedInput>& out) {
  pending_.assign(1, static_cast<char>(byte));
  if (byte == 0x1B) {
    state_ = State::kEscape;
  } else if (byte == 3) {
    Finish(InputEvent::Break(), out);
  } else if (byte < 32 || byte == 127) {
    Finish(ControlKey(byte), out);
  } else if (byte < 127) {
    Finish(Key(byte, ScanOfPrintable(byte)), out);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    utf8_length_ = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    state_ = State::kUtf8;
  } else {
    Finish(Nothing(), out);  // not the start of a UTF-8 character
  }
}

void KeyParser::FinishUtf8(std::vector<ParsedInput>& out) {
  const auto lead = static_cast<std::uint8_t>(pending_[0]);
  char32_t value = lead & (utf8_length_ == 2 ? 0x1F : utf8_length_ == 3 ? 0x0F : 0x07);
  for (std::size_t index = 1; index < pending_.size(); ++index)
    value = (value << 6) | (static_cast<std::uint8_t>(pending_[index]) & 0x3F);
  const std::optional<std::uint8_t> code = Cp437CodeOf(value);
  // A character typed that the code page has comes as the PC's Alt+keypad entry: no scan code.
  Finish(code && *code >= 128 ? Key(*code, 0) : Nothing(), out);
}

void KeyParser::FinishCsi(std::uint8_t final_byte, std::vector<ParsedInput>& out) {
  const std::string_view parameters = std::string_view(pending_).substr(2);
  if (!parameters.empty() && parameters[0] == '<' && (final_byte == 'M' || final_byte == 'm')) {
    std::size_t at = 1;
    const int buttons = FirstNumber(parameters, at);
    const bool well_formed_x = at < parameters.size() && parameters[at] == ';';
    ++at;
    const int column = FirstNumber(parameters, at);
    const bool well_formed_y = at < parameters.size() && parameters[at] == ';';
    ++at;
    const int row = FirstNumber(parameters, at);
    const bool well_formed = well_formed_x && well_formed_y && at == parameters.size();
    pending_.push_back(static_cast<char>(final_byte));
    Finish(well_formed ? MouseReport(buttons, column, row, final_byte == 'M') : Nothing(), out);
    return;
  }
  std::size_t at = 0;
  const int number = FirstNumber(parameters, at);
  const bool plain = at == parameters.size() || parameters[at] == ';';
  int modifier = 0;
  if (at < parameters.size() && parameters[at] == ';') {
    std::size_t modifier_at = at + 1;
    modifier = FirstNumber(parameters, modifier_at);
  }
  InputEvent event = Nothing();
  if (plain && final_byte == '~')
    event = TildeKey(number, modifier);
  else if (plain && final_byte == 'Z')
    event = Extended(scan::kTab);  // Shift-Tab
  else if (plain)
    event = LetterKey(final_byte);
  pending_.push_back(static_cast<char>(final_byte));
  Finish(event, out);
}

void KeyParser::Feed(std::uint8_t byte, std::vector<ParsedInput>& out) {
  switch (state_) {
    case State::kGround:
      Ground(byte, out);
      return;
    case State::kEscape:
      if (byte == '[' || byte == 'O') {
        pending_.push_back(static_cast<char>(byte));
        state_ = byte == '[' ? State::kCsi : State::kSs3;
        return;
      }
      // Esc and a letter is the letter with Alt, as terminals send it (O starts SS3 above).
      if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')) {
        pending_.push_back(static_cast<char>(byte));
        Finish(Extended(ScanOfPrintable(byte)), out);
        return;
      }
      // Esc followed by something that starts no sequence: Esc, then that byte afresh.
      Finish(Key(27, scan::kEscape), out);
      Ground(byte, out);
      return;
    case State::kCsi:
      if (pending_.size() == 2 && byte == '[') {
        pending_.push_back('[');
        state_ = State::kLinuxFunction;
        return;
      }
      if (pending_.size() == 2 && byte == 'M') {
        pending_.push_back('M');
        state_ = State::kClassicMouse;
        return;
      }
      if (IsParameter(byte) && pending_.size() < kLongestSequence) {
        pending_.push_back(static_cast<char>(byte));
        return;
      }
      if (IsFinal(byte)) {
        FinishCsi(byte, out);
        return;
      }
      break;
    case State::kSs3:
      if (byte >= '0' && byte <= '9' && pending_.size() < kLongestSequence) {
        pending_.push_back(static_cast<char>(byte));  // a modifier, as some terminals send
        return;
      }
      if (IsFinal(byte)) {
        pending_.push_back(static_cast<char>(byte));
        Finish(byte == 'M' ? Key(13, scan::kEnter) : LetterKey(byte), out);
        return;
      }
      break;
    case State::kLinuxFunction:
      if (IsFinal(byte)) {
        pending_.push_back(static_cast<char>(byte));
        Finish(byte >= 'A' && byte <= 'E'
                   ? Extended(static_cast<std::uint8_t>(scan::kF1 + (byte - 'A')))
                   : Nothing(),
               out);
        return;
      }
      break;
    case State::kClassicMouse:
      pending_.push_back(static_cast<char>(byte));
      if (pending_.size() == 6) {
        const int buttons = static_cast<std::uint8_t>(pending_[3]) - 32;
        const int column = static_cast<std::uint8_t>(pending_[4]) - 32;
        const int row = static_cast<std::uint8_t>(pending_[5]) - 32;
        Finish(MouseReport(buttons, column, row, (buttons & 3) != 3), out);
      }
      return;
    case State::kUtf8:
      if (byte >= 0x80 && byte <= 0xBF) {
        pending_.push_back(static_cast<char>(byte));
        if (pending_.size() == utf8_length_) FinishUtf8(out);
        return;
      }
      break;
  }
  // The byte breaks the sequence: what came before means nothing, the byte starts afresh.
  Finish(Nothing(), out);
  Ground(byte, out);
}

void KeyParser::Flush(std::vector<ParsedInput>& out) {
  if (pending_.empty()) return;
  if (state_ == State::kEscape || state_ == State::kCsi || state_ == State::kSs3 ||
      state_ == State::kLinuxFunction) {
    // An Esc and some printable characters typed after it, not a sequence.
    const std::string rest = pending_.substr(1);
    pending_.resize(1);
    Finish(Key(27, scan::kEscape), out);
    for (const char byte : rest) Ground(static_cast<std::uint8_t>(byte), out);
    return;
  }
  Finish(Nothing(), out);
}

}  // namespace pc
