// The drawing module: the drawing of paper with cairo, built as a shared module of its own so
// that a program loads cairo, fontconfig and their X11 libraries only when a printer draws.
// Its one exported symbol, named kPaperDrawingEntry, is a PaperDrawingModule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/printer/escp_stream.h"

namespace printout {

// Where a PDF's bytes go as cairo makes them; false stops the drawing.
using PdfWrite = bool (*)(void* closure, std::string_view bytes);

struct PaperDrawingModule {
  // The floppykit version the module was built with: a program takes only its own, as the
  // paper it hands over is laid out as that version lays it out.
  const char* version;
  // A PDF drawn page after page (PdfDrawing): started, given each page, then finished, which
  // also frees it, or abandoned.
  void* (*pdf_start)(PdfWrite write, void* closure);
  bool (*pdf_add_page)(void* drawing, const Page& page, std::string& error);
  bool (*pdf_finish)(void* drawing, std::string& error);
  void (*pdf_abandon)(void* drawing);
  bool (*draw_png)(const Paper& paper, std::size_t page, int dots_per_inch, std::string& png,
                   std::string& error);
};

inline constexpr const char* kPaperDrawingEntry = "floppykit_paper_drawing";

}  // namespace printout
