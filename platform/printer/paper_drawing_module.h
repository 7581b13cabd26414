// The drawing module: the drawing of paper with cairo, built as a shared module of its own so
// that a program loads cairo, fontconfig and their X11 libraries only when a printer draws.
// Its one exported symbol, named kPaperDrawingEntry, is a PaperDrawingModule.
#pragma once

#include <cstddef>
#include <string>

#include "platform/printer/escp_stream.h"

namespace printout {

struct PaperDrawingModule {
  // The floppykit version the module was built with: a program takes only its own, as the
  // paper it hands over is laid out as that version lays it out.
  const char* version;
  bool (*draw_pdf)(const Paper& paper, std::string& pdf, std::string& error);
  bool (*draw_png)(const Paper& paper, std::size_t page, int dots_per_inch, std::string& png,
                   std::string& error);
};

inline constexpr const char* kPaperDrawingEntry = "floppykit_paper_drawing";

}  // namespace printout
