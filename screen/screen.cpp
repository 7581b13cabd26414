#include "screen/screen.h"

#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/console/hardware.h"

namespace {

using namespace pc::colour;

// Styles other than "D" and "S" have no characters: such a box is not drawn.
const pc::BoxLines* LinesOf(char style) {
  switch (style) {
    case 'D':
      return &pc::box_lines::kDouble;
    case 'S':
      return &pc::box_lines::kSingle;
    default:
      return nullptr;
  }
}

// A run of one character across the inner width; empty when the width is 0 or less.
Text<255> InnerRun(char character, int inner_width) {
  return Text<255>(
      std::string(static_cast<std::size_t>(std::clamp(inner_width, 0, 255)), character));
}

std::uint8_t ByteCount(int count) { return static_cast<std::uint8_t>(std::clamp(count, 0, 255)); }

void WriteBoxRow(int column, int row, std::uint8_t left, const Text<255>& run, std::uint8_t right) {
  MoveCursor(column, row);
  WriteText(static_cast<char>(left));
  WriteText(run);
  WriteText(static_cast<char>(right));
}

// The box's rows in the colours in force; a titled box puts its separator on the second
// inner row. A box below height 2 still puts its bottom on the row under its top.
void DrawBox(int x, int y, int width, int height, const pc::BoxLines& box, bool with_separator) {
  const int inner_width = width - 2;
  const Text<255> horizontal_run = InnerRun(static_cast<char>(box.horizontal), inner_width);
  const Text<255> blank_run = InnerRun(' ', inner_width);
  WriteBoxRow(x, y, box.top_left, horizontal_run, box.top_right);
  for (int row = y + 1; row <= y + height - 2; ++row) {
    if (with_separator && row == y + 2)
      WriteBoxRow(x, row, box.separator_left, horizontal_run, box.separator_right);
    else
      WriteBoxRow(x, row, box.vertical, blank_run, box.vertical);
  }
  WriteBoxRow(x, y + std::max(height - 1, 1), box.bottom_left, horizontal_run, box.bottom_right);
}

}  // namespace

void SetHighlight(bool on) {
  SetForeground(on ? kBlack : kWhite);
  // The console keeps the low three bits: 15 gives light grey.
  SetBackground(on ? kWhite : kBlack);
}

void SetUnderline(bool on) {
  SetForeground(on ? kLightBlue : kWhite);
  SetBackground(kBlack);
}

Text<255> SpaceString(std::uint8_t count) { return Text<255>(std::string(count, ' ')); }

Text<80> RepeatChar(char character, std::int8_t count) {
  return Text<80>(std::string(static_cast<std::size_t>(std::clamp<int>(count, 0, 80)), character));
}

Text<255> UpperString(const Text<255>& text) {
  std::string upper(text.View());
  for (char& character : upper) character = AsciiCapital(character);
  return Text<255>(upper);
}

Text<255> PadRight(const Text<255>& text, std::uint8_t width) {
  if (text.Length() >= width) return text;
  return text + SpaceString(static_cast<std::uint8_t>(width - text.Length()));
}

Text<255> LeftPart(const Text<255>& text, std::uint8_t count) { return text.Part(1, count); }

void DrawFrame(std::int16_t x, std::int16_t y, std::int16_t width, std::int16_t height,
               char style) {
  const pc::BoxLines* box = LinesOf(style);
  if (box == nullptr) return;
  DrawBox(x, y, width, height, *box, false);
}

void DrawTitledFrame(std::int16_t x, std::int16_t y, std::int16_t width, std::int16_t height,
                     char style, char title_mode, const Text<255>& title) {
  const int title_limit = width - 4;
  if (static_cast<int>(title.Length()) > title_limit) {
    ClearScreen();
    WriteText("Box Procedure Error - Boxmsg is longer than ");
    WriteText(static_cast<std::int32_t>(title_limit));
    return;
  }
  const pc::BoxLines* box = LinesOf(style);
  if (box == nullptr) return;
  DrawBox(x, y, width, height, *box, true);

  const int inner_width = width - 2;
  const int title_row = y + 1;
  const int offset = inner_width / 2 - static_cast<int>(title.Length()) / 2;
  if (title_mode == 'I') {
    const Text<255> bar =
        LeftPart(SpaceString(ByteCount(offset)) + title + SpaceString(ByteCount(offset)),
                 ByteCount(inner_width));
    MoveCursor(x + 1, title_row);
    SetHighlight(true);
    WriteText(bar);
  } else if (title_mode == 'U') {
    SetUnderline(true);
    MoveCursor(x + offset, title_row);
    WriteText(title);
  }
  SetUnderline(false);
  SetHighlight(false);
}

void ShowMessage(const Text<255>& text) {
  constexpr int kLineWidth = 72;
  const int length = static_cast<int>(text.Length());
  const int lead = length <= kLineWidth + 1 ? (kLineWidth + 1 - length) / 2 : 0;
  // The text centred in blanks, cut at the line's end: a message shows for every file copied.
  char line[kLineWidth];
  std::fill_n(line, kLineWidth, ' ');
  const std::string_view shown = text.View().substr(0, static_cast<std::size_t>(kLineWidth - lead));
  std::copy(shown.begin(), shown.end(), line + lead);
  MoveCursor(5, 22);
  if (!text.Empty()) SetHighlight(true);
  WriteText(std::string_view(line, kLineWidth));
  SetHighlight(false);
}
