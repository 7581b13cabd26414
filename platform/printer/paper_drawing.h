// The paper as it looks, drawn with cairo: every page of it as a PDF, or one page as a PNG
// image. Characters are in DejaVu Sans Mono (through fontconfig), which holds every glyph of
// code page 437; condensed and double width are the font scaled across, emphasised and
// double strike its bold face. The drawing is done by the drawing module
// (paper_drawing_module.h), loaded at the first call: a program that never draws never loads
// cairo. When the module cannot be loaded, both calls give false with the reason.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/printer/escp_stream.h"

namespace printout {

struct PaperDrawingModule;

// A PDF drawn page after page as the pages come, each written out as soon as it is drawn, so
// that it holds only the page being drawn however many there are. Each page as wide as the
// paper (8.5 inches) and as long as its form (11 inches unless the stream set another
// length). The calls give false with the reason (cairo's, or the module's) when the PDF
// cannot be drawn; a drawing not finished is abandoned.
class PdfDrawing {
 public:
  // The bytes go to write as they are made; false from it is a failure of the drawing.
  explicit PdfDrawing(std::function<bool(std::string_view bytes)> write);
  ~PdfDrawing();
  PdfDrawing(const PdfDrawing&) = delete;
  PdfDrawing& operator=(const PdfDrawing&) = delete;

  bool AddPage(const Page& page, std::string& error);
  // The end of the PDF written; nothing may be added after.
  bool Finish(std::string& error);

 private:
  static bool Write(void* closure, std::string_view bytes);

  std::function<bool(std::string_view bytes)> write_;
  std::string failure_;  // why the drawing cannot go on; before module_, which sets it
  const PaperDrawingModule* module_ = nullptr;
  void* drawing_ = nullptr;
};

// Every page of the paper as one PDF.
bool DrawPdf(const Paper& paper, std::string& pdf, std::string& error);

// The page (counted from 0) at the given resolution in dots per inch, black on white.
bool DrawPng(const Paper& paper, std::size_t page, int dots_per_inch, std::string& png,
             std::string& error);

}  // namespace printout
