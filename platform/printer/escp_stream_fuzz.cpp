// The printer stream's fuzz entry: any bytes are read to the end without a crash or a hang,
// into at least one page on which every character stands within the carriage and below the
// top of its page, and the text of the paper is written.
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  printout::PaperText(paper);
  return 0;
}
