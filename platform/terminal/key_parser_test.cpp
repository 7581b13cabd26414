#include "platform/terminal/key_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::InputEvent;
using pc::MouseEvent;

InputEvent K(int character, int scan_code) {
  return InputEvent::Key(
      pc::BiosKey{static_cast<std::uint8_t>(character), static_cast<std::uint8_t>(scan_code)});
}
InputEvent X(int scan_code) { return K(0, scan_code); }
InputEvent M(MouseEvent::Kind kind, int column, int row) {
  return InputEvent::Mouse(MouseEvent{kind, column, row});
}

std::string Describe(const InputEvent& event) {
  char text[64];
  switch (event.kind) {
    case InputEvent::Kind::Key:
      std::snprintf(text, sizeof text, "key %02X:%02X", event.key.character, event.key.scan);
      return text;
    case InputEvent::Kind::Mouse:
      std::snprintf(text, sizeof text, "mouse %d at %d,%d", static_cast<int>(event.mouse.kind),
                    event.mouse.column, event.mouse.row);
      return text;
    case InputEvent::Kind::Break:
      return "break";
    case InputEvent::Kind::None:
      return "none";
  }
  return "?";
}

// Feeds the bytes one by one, then lets the Esc wait pass; gives the events that came, and
// checks that every byte went into exactly one result.
std::vector<std::string> Parse(const std::string& bytes) {
  pc::KeyParser parser;
  std::vector<pc::ParsedInput> parsed;
  for (const char byte : bytes) parser.Feed(static_cast<std::uint8_t>(byte), parsed);
  parser.Flush(parsed);
  std::size_t counted = 0;
  std::vector<std::string> events;
  for (const auto& result : parsed) {
    EXPECT_GE(result.bytes, 1u);
    counted += result.bytes;
    if (result.event.kind != InputEvent::Kind::None) events.push_back(Describe(result.event));
  }
  EXPECT_EQ(counted, bytes.size());
  EXPECT_FALSE(parser.Pending());
  return events;
}

TEST(KeyParser, TerminalSequencesBecomeBiosKeys) {
  using Kind = MouseEvent::Kind;
  const InputEvent kEsc = K(27, 0x01);
  static const struct {
    std::string bytes;
    std::vector<InputEvent> expected;
  } cases[] = {
      // Characters and control keys, with the scan codes of the PC keyboard.
      {"a", {K('a', 0x1E)}},
      {"Z", {K('Z', 0x2C)}},
      {"1", {K('1', 0x02)}},
      {" ", {K(' ', 0x39)}},
      {"\\", {K('\\', 0x2B)}},
      {"\r", {K(13, 0x1C)}},
      {"\x7f", {K(8, 0x0E)}},
      {"\b", {K(8, 0x0E)}},
      {"\t", {K(9, 0x0F)}},
      {"\x01", {K(1, 0x1E)}},
      {"\x04", {K(4, 0x20)}},
      {"\x06", {K(6, 0x21)}},
      {"\x11", {K(0x11, 0x10)}},  // Ctrl-Q
      {"\x13", {K(0x13, 0x1F)}},  // Ctrl-S
      {"\x1a", {K(0x1A, 0x2C)}},
      {std::string(1, '\0'), {}},
      {"\x03", {InputEvent::Break()}},
      // Esc alone, doubled, and followed by a key that starts no sequence.
      {"\x1b", {kEsc}},
      {"\x1b\x1b", {kEsc, kEsc}},
      {"\x1b\r", {kEsc, K(13, 0x1C)}},
      {"\0331", {kEsc, K('1', 0x02)}},
      // Alt and a letter, as terminals send it: the PC's Alt key, with no character code.
      {"\x1bx", {X(0x2D)}},
      {"\033A", {X(0x1E)}},
      {"\033b", {X(0x30)}},
      // Cursor keys: CSI, SS3 (application mode), with modifiers, and the ~ forms.
      {"\x1b[A", {X(0x48)}},
      {"\x1b[B", {X(0x50)}},
      {"\x1b[C", {X(0x4D)}},
      {"\x1b[D", {X(0x4B)}},
      {"\x1bOA", {X(0x48)}},
      {"\x1bOD", {X(0x4B)}},
      {"\x1b[1;5A", {X(0x48)}},
      {"\x1b[H", {X(0x47)}},
      {"\x1b[F", {X(0x4F)}},
      {"\x1bOH", {X(0x47)}},
      {"\x1bOF", {X(0x4F)}},
      {"\x1b[1~", {X(0x47)}},
      {"\x1b[7~", {X(0x47)}},
      {"\x1b[4~", {X(0x4F)}},
      {"\x1b[8~", {X(0x4F)}},
      {"\x1b[2~", {X(0x52)}},
      {"\x1b[3~", {X(0x53)}},
      {"\x1b[3;5~", {X(0x53)}},
      {"\x1b[5~", {X(0x49)}},
      {"\x1b[6~", {X(0x51)}},
      {"\x1b[Z", {X(0x0F)}},
      {"\x1bOM", {K(13, 0x1C)}},
      // Function keys: xterm's SS3 and ~ forms, rxvt's, the Linux console's.
      {"\x1bOP", {X(0x3B)}},
      {"\x1bOS", {X(0x3E)}},
      {"\x1b[1;2P", {X(0x3B)}},
      {"\x1b[11~", {X(0x3B)}},
      {"\x1b[15~", {X(0x3F)}},
      {"\x1b[17~", {X(0x40)}},
      {"\x1b[21~", {X(0x44)}},
      {"\x1b[23~", {X(0x85)}},
      {"\x1b[24~", {X(0x86)}},
      {"\x1b[23;2~", {X(0x87)}},
      {"\x1b[24;2~", {X(0x88)}},
      {"\x1b[24;5~", {X(0x86)}},
      {"\x1b[[A", {X(0x3B)}},
      {"\x1b[[E", {X(0x3F)}},
      // UTF-8 characters the code page has come as their codes; others are dropped.
      {"\xc3\xa9", {K(0x82, 0)}},
      {"\xe2\x95\x94", {K(201, 0)}},
      {"\xc2\xa0", {K(255, 0)}},
      {"\xe2\x82\xac", {}},
      {"\xf0\x9f\x98\x80", {}},
      {"\xff", {}},
      {"\xc3"
       "a",
       {K('a', 0x1E)}},
      // The mouse: SGR reports and the classic three-byte form.
      {"\x1b[<0;10;5M", {M(Kind::LeftPress, 10, 5)}},
      {"\x1b[<2;3;4M", {M(Kind::RightPress, 3, 4)}},
      {"\x1b[<0;10;5m", {}},
      {"\x1b[<1;10;5M", {}},
      {"\x1b[<35;12;7M", {M(Kind::Move, 12, 7)}},
      {"\x1b[<32;12;7M", {M(Kind::Move, 12, 7)}},
      {"\x1b[<64;1;1M", {}},
      {"\x1b[<0;200;30M", {M(Kind::LeftPress, 80, 25)}},
      {"\x1b[<0;10M", {}},
      {"\x1b[M *%", {M(Kind::LeftPress, 10, 5)}},
      {"\x1b[M\"#$", {M(Kind::RightPress, 3, 4)}},
      {"\x1b[M#*%", {}},
      {"\x1b[MC*%", {M(Kind::Move, 10, 5)}},
      // What is not a key: unknown numbers, the terminal's replies, broken sequences.
      {"\x1b[99~", {}},
      {"\x1b[?1;2c", {}},
      {"\x1b[1\x03", {InputEvent::Break()}},
      {"\x1b[1\x1b[B", {X(0x50)}},
      {"\x1bO\r", {K(13, 0x1C)}},
      // An Esc the user typed before some characters, cut off by the wait.
      {"\x1b[", {kEsc, K('[', 0x1A)}},
      {"\x1b[1;", {kEsc, K('[', 0x1A), K('1', 0x02), K(';', 0x27)}},
      {"\x1bO", {kEsc, K('O', 0x18)}},
      {"ab\x1b[Bc", {K('a', 0x1E), K('b', 0x30), X(0x50), K('c', 0x2E)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    std::vector<std::string> expected;
    for (const auto& event : c.expected) expected.push_back(Describe(event));
    EXPECT_EQ(Parse(c.bytes), expected);
  }
}

TEST(KeyParser, SequenceWaitsForItsEndBeforeGivingAnything) {
  pc::KeyParser parser;
  std::vector<pc::ParsedInput> parsed;
  for (const char byte : std::string("\x1b[24"))
    parser.Feed(static_cast<std::uint8_t>(byte), parsed);
  EXPECT_TRUE(parsed.empty());
  EXPECT_TRUE(parser.Pending());
  parser.Feed('~', parsed);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(Describe(parsed[0].event), Describe(X(0x86)));
  EXPECT_EQ(parsed[0].bytes, 5u);
  EXPECT_FALSE(parser.Pending());
}

}  // namespace
