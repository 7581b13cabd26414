/*
 * Checks the cursor sequence by its effect and the screen text by its exact bytes. Each sequence
 * is fed to a fresh libvterm terminal, whose callback notes the reported shape and blinking in a
 * CursorSeen, so the table of cases names what a user would see, not the bytes sent. The screen
 * text is compared as UTF-8, with ample room and with too little.
 */
#include "platform/terminal/terminal.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>

namespace {

// -1 stays where the terminal reported nothing, so a sequence without effect fails the comparison.
struct CursorSeen {
  int shape = -1;
  int blink = -1;
};

// The value is a union: which member may be read depends on the property.
int OnTerminalProperty(VTermProp property, VTermValue* value, void* user) {
  auto* seen = static_cast<CursorSeen*>(user);
  if (property == VTERM_PROP_CURSORSHAPE) seen->shape = value->number;
  if (property == VTERM_PROP_CURSORBLINK) seen->blink = value->boolean;
  return 1;
}

// What a terminal emulator makes of the shape sequence.
CursorSeen ShapeAsATerminalSees(const std::string& sequence) {
  VTerm* terminal = vterm_new(25, 80);
  VTermScreen* screen = vterm_obtain_screen(terminal);
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = OnTerminalProperty;
    return c;
  }();
  CursorSeen seen;
  vterm_screen_set_callbacks(screen, &callbacks, &seen);
  vterm_screen_reset(screen, 1);
  // The reset reports the terminal's default cursor through the same callback; clearing that
  // leaves only what the sequence itself brings about.
  seen = CursorSeen{};
  vterm_input_write(terminal, sequence.data(), sequence.size());
  vterm_free(terminal);
  return seen;
}

TEST(CursorShape, TerminalShowsThePcCursorShape) {
  static const struct {
    std::uint8_t start_line, end_line;
    int shape;  // -1: no sequence at all
  } cases[] = {
      {6, 7, VTERM_PROP_CURSORSHAPE_UNDERLINE},    // the colour adapter's usual cursor
      {11, 12, VTERM_PROP_CURSORSHAPE_UNDERLINE},  // the monochrome one
      {0, 7, VTERM_PROP_CURSORSHAPE_BLOCK},
      {0, 13, VTERM_PROP_CURSORSHAPE_BLOCK},
      {3, 7, VTERM_PROP_CURSORSHAPE_BLOCK},  // half the cell and more
      {4, 7, VTERM_PROP_CURSORSHAPE_UNDERLINE},
      {0x20, 7, -1},  // hidden by bit 5
      {8, 7, -1},     // hidden by start below end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.start_line} << "-" << int{c.end_line});
    pc::Cursor cursor;
    cursor.start_line = c.start_line;
    cursor.end_line = c.end_line;
    const std::string sequence = pc::CursorShapeSequence(cursor);
    if (c.shape < 0) {
      EXPECT_TRUE(sequence.empty());
      continue;
    }
    const CursorSeen seen = ShapeAsATerminalSees(sequence);
    EXPECT_EQ(seen.shape, c.shape);
    EXPECT_EQ(seen.blink, 1);
  }
}

// The default capacity holds even 25 rows of 80 three-byte glyphs with their line ends: 6025
// bytes.
std::string TextOf(const pc::VideoMemory& video, std::size_t capacity = 8000) {
  std::string text(capacity, '\0');
  text.resize(pc::ScreenText(video, text.data(), capacity));
  return text;
}

TEST(ScreenText, KeepsWhatStandsOnTheScreenTrimmed) {
  pc::VideoMemory video;
  EXPECT_EQ(TextOf(video), "");
  video.At(1, 1).character = 201;  // ╔
  video.At(2, 1).character = 16;   // ►
  video.At(80, 3).character = 'x';
  video.At(5, 3).character = 0;  // code 0 shows as a blank
  // Row 2 is blank but stands above text, so its line end stays, as do the 79 blanks before the x.
  // With room for 5 bytes, the first glyph takes 3 and the second, needing 3 more, is left out
  // whole.
  EXPECT_EQ(TextOf(video), "\xe2\x95\x94\xe2\x96\xba\n\n" + std::string(79, ' ') + "x\n");
  // Cut at a whole character when the room runs out.
  EXPECT_EQ(TextOf(video, 5), "\xe2\x95\x94");
}

}  // namespace
