// The paper as it looks, drawn with cairo: every page of it as a PDF, or one page as a PNG
// image. Characters are in DejaVu Sans Mono (through fontconfig), which holds every glyph of
// code page 437; condensed and double width are the font scaled across, emphasised and
// double strike its bold face. The drawing is done by the drawing module
// (paper_drawing_module.h), loaded at the first call: a program that never draws never loads
// cairo. When the module cannot be loaded, both calls give false with the reason.
#pragma once

#include <cstddef>
#include <string>

#include "platform/printer/escp_stream.h"

namespace printout {

// Each page as wide as the paper (8.5 inches) and as long as its form (11 inches unless the
// stream set another length). False with cairo's reason when it cannot be drawn.
bool DrawPdf(const Paper& paper, std::string& pdf, std::string& error);

// The page (counted from 0) at the given resolution in dots per inch, black on white.
bool DrawPng(const Paper& paper, std::size_t page, int dots_per_inch, std::string& png,
             std::string& error);

}  // namespace printout
