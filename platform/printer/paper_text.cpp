/*
 * Turns laid-out pages back into text by measuring positions on the paper. PaperText joins the
 * pages, PageText turns the vertical distance between lines into newlines, and LineText turns
 * horizontal positions into character cells. Positions are rounded to the nearest cell or line, so
 * small offsets leave no stray blanks.
 */
#include "platform/printer/paper_text.h"

#include <algorithm>
#include <vector>

#include "platform/cp437/cp437.h"

namespace printout {
namespace {

bool Blank(char32_t glyph) { return glyph == U' ' || glyph == U'\u00A0'; }

std::string LineText(const PrintedLine& line) {
  std::vector<PrintedCharacter> characters = line.characters;
  std::stable_sort(characters.begin(), characters.end(),
                   [](const PrintedCharacter& a, const PrintedCharacter& b) { return a.x < b.x; });
  std::u32string cells;
  int end_x = 0;
  for (const PrintedCharacter& character : characters) {
    // A character starting more than half its width before the last cell's right edge is an
    // overprint and adds no cell. With width 10 and end_x 20, x 14 merges but x 15 gets its own
    // cell.
    if (!cells.empty() && character.x < end_x - character.width / 2) {
      char32_t& under = cells.back();
      if ((Blank(under) || under == U'_') && !Blank(character.glyph)) under = character.glyph;
      continue;
    }
    const int gap = std::max(0, character.x - end_x);
    // The gap is rounded to whole blanks: 25 units at width 10 give (25 + 5) / 10 = 3. The width
    // must not be zero.
    cells.append(static_cast<std::size_t>((gap + character.width / 2) / character.width), U' ');
    cells.push_back(character.glyph);
    end_x = character.x + character.width;
  }
  while (!cells.empty() && Blank(cells.back())) cells.pop_back();
  std::string text;
  for (const char32_t glyph : cells) {
    char bytes[3];
    text.append(bytes, pc::PutUtf8(glyph, bytes));
  }
  return text;
}

}  // namespace

std::string PageText(const Page& page, bool last) {
  std::string text;
  const std::vector<PrintedLine>& lines = page.lines;
  std::size_t count = lines.size();
  // The line the stream ended on counts when something was printed on it.
  if (last && count > 0 && lines.back().characters.empty()) --count;
  int y = -kDefaultLineSpacing;  // as if a line stood just above the page
  for (std::size_t line = 0; line < count; ++line) {
    // A feed past several lines at once (VT, ESC J) leaves the lines it passed blank.
    const int passed = (lines[line].y - y + kDefaultLineSpacing / 2) / kDefaultLineSpacing;
    // A line three default spacings below the previous one gives passed 3, hence two empty lines.
    text.append(static_cast<std::size_t>(std::max(0, passed - 1)), '\n');
    text += LineText(lines[line]) + "\n";
    y = lines[line].y;
  }
  return text;
}

std::string PaperText(const Paper& paper) {
  std::string text;
  for (std::size_t page = 0; page < paper.pages.size(); ++page) {
    if (page > 0) text += "\f\n";
    text += PageText(paper.pages[page], page + 1 == paper.pages.size());
  }
  return text;
}

}  // namespace printout
