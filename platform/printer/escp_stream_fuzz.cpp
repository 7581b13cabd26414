// The printer stream's fuzz entry: any bytes are read to the end without a crash or a hang,
// into at least one page on which every character stands within the carriage and below the
// top of its page, the same pages come of the bytes read in pieces, and the text of the paper
// is written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/printer/escp_stream.h"
#include "platform/printer/paper_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const printout::Paper paper =
      printout::PrintStream(std::string_view(reinterpret_cast<const char*>(data), size));
  if (paper.pages.empty()) std::abort();
  for (const printout::Page& page : paper.pages) {
    for (const printout::PrintedLine& line : page.lines) {
      if (line.y < 0) std::abort();
      for (const printout::PrintedCharacter& character : line.characters)
        if (character.x < 0 || character.x >= printout::kCarriageWidth || character.width <= 0)
          std::abort();
    }
    for (const printout::Dot& dot : page.dots)
      if (dot.x < 0 || dot.x >= printout::kCarriageWidth || dot.y < 0) std::abort();
  }
  // Pieces of 1 to 16 bytes, as the first byte says: every cut of a sequence is tried.
  const std::size_t piece = size == 0 ? 1 : data[0] % 16 + 1;
  printout::Paper pieces;
  printout::StreamReader reader(
      [&pieces](printout::Page&& page) { pieces.pages.push_back(std::move(page)); });
  for (std::size_t at = 0; at < size; at += piece)
    reader.Read(
        std::string_view(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at)));
  reader.End();
  if (pieces.pages != paper.pages) std::abort();
  printout::PaperText(paper);
  return 0;
}
