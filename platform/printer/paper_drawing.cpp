#include "platform/printer/paper_drawing_module.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cp437/cp437.h"
#include "platform/version.h"

namespace printout {
namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kPointsAcross = kPointsPerInch / kAcrossPerInch;
constexpr double kPointsDown = kPointsPerInch / kDownPerInch;
// Where the 8-inch carriage line starts on the 8.5-inch paper.
constexpr double kCarriageLeft = (kPaperWidth - kCarriageWidth) / 2.0 * kPointsAcross;
// The character matrix in a line of 1/6 inch (12 points): the height of the font's em and
// where its baseline stands below the top of the line.
constexpr double kEmHeight = 10.0;
constexpr double kBaseline = 9.3;
constexpr double kDotRadius = kPointsPerInch / 144;
constexpr const char* kFontFamily = "DejaVu Sans Mono";

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

double PageHeight(const Page& page) { return page.length * kPointsDown; }

void SelectFont(cairo_t* cairo, const Style& style) {
  cairo_select_font_face(cairo, kFontFamily,
                         style.italic ? CAIRO_FONT_SLANT_OBLIQUE : CAIRO_FONT_SLANT_NORMAL,
                         style.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
}

// The advance of the font's characters for an em of 1: the font is scaled across so that a
// character fills exactly its cell.
double AdvancePerEm(cairo_t* cairo) {
  cairo_set_font_size(cairo, 1.0);
  cairo_text_extents_t extents;
  cairo_text_extents(cairo, "0", &extents);
  return extents.x_advance > 0 ? extents.x_advance : 0.6;
}

// Characters side by side in one style and width, drawn as one piece of text so that a PDF
// reader finds the words.
struct Run {
  double left = 0;
  double width = 0;  // of one character
  Style style;
  std::string text;
  std::size_t count = 0;
};

void DrawRun(cairo_t* cairo, double line_top, const Run& run) {
  SelectFont(cairo, run.style);
  const double across = run.width / AdvancePerEm(cairo);
  double em = kEmHeight;
  double baseline = line_top + kBaseline;
  if (run.style.script != Script::kNormal) {
    em = kEmHeight * 0.6;
    baseline = line_top + (run.style.script == Script::kSuperscript ? 5.0 : kBaseline + 2.0);
  }
  if (run.style.double_height) {
    em *= 2;
    baseline += kBaseline;
  }
  cairo_matrix_t matrix;
  cairo_matrix_init_scale(&matrix, across, em);
  cairo_set_font_matrix(cairo, &matrix);
  cairo_move_to(cairo, run.left, baseline);
  cairo_show_text(cairo, run.text.c_str());
  if (run.style.underline) {
    cairo_set_line_width(cairo, 0.6);
    cairo_move_to(cairo, run.left, baseline + 1.6);
    cairo_line_to(cairo, run.left + run.width * static_cast<double>(run.count), baseline + 1.6);
    cairo_stroke(cairo);
  }
}

void DrawPage(cairo_t* cairo, const Page& page) {
  // Advances as the font gives them, not rounded to the pixels of an image: the characters
  // stand where the carriage put them at every resolution.
  std::unique_ptr<cairo_font_options_t, decltype(&cairo_font_options_destroy)> options(
      cairo_font_options_create(), cairo_font_options_destroy);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cairo, options.get());
  cairo_set_source_rgb(cairo, 0, 0, 0);
  for (const PrintedLine& line : page.lines) {
    const double top = line.y * kPointsDown;
    Run run;
    for (const PrintedCharacter& character : line.characters) {
      const double left = kCarriageLeft + character.x * kPointsAcross;
      const double width = character.width * kPointsAcross;
      const bool joins = run.count > 0 && run.style == character.style && run.width == width &&
                         left == run.left + run.width * static_cast<double>(run.count);
      if (!joins) {
        if (run.count > 0) DrawRun(cairo, top, run);
        run = Run{left, width, character.style, {}, 0};
      }
      char bytes[3];
      // A NUL would end cairo's text: code 0 prints as the blank it is.
      run.text.append(bytes, pc::PutUtf8(character.glyph == 0 ? U' ' : character.glyph, bytes));
      ++run.count;
    }
    if (run.count > 0) DrawRun(cairo, top, run);
  }
  // Each dot a point stroked with a round cap: a circle of the pin's size, held in a path
  // (and a PDF) as one move, which takes a tenth of what an arc takes. Stroked in batches,
  // so that the path of a page full of dots stays small.
  cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cairo, 2 * kDotRadius);
  constexpr std::size_t kDotsPerStroke = 4096;
  for (std::size_t dot = 0; dot < page.dots.size(); ++dot) {
    cairo_move_to(cairo, kCarriageLeft + page.dots[dot].x * kPointsAcross,
                  page.dots[dot].y * kPointsDown);
    cairo_close_path(cairo);
    if ((dot + 1) % kDotsPerStroke == 0 || dot + 1 == page.dots.size()) cairo_stroke(cairo);
  }
}

// Cairo and fontconfig keep the fonts they found for the next drawing; a drawing is a whole
// job here, so both let go of them when it ends and nothing stays allocated.
struct FontCachesReleased {
  ~FontCachesReleased() {
    cairo_debug_reset_static_data();
    FcFini();
  }
};

bool Failed(cairo_status_t status, std::string& error) {
  if (status == CAIRO_STATUS_SUCCESS) return false;
  error = cairo_status_to_string(status);
  return true;
}

// A PDF in the making: its pages are drawn as they come and their bytes written out at once,
// so that it holds only the page being drawn (and the fonts until the end).
struct PdfInProgress {
  PdfInProgress(PdfWrite to, void* to_closure) : write(to), closure(to_closure) {}

  static cairo_status_t Write(void* closure, const unsigned char* data, unsigned int length) {
    auto* const pdf = static_cast<PdfInProgress*>(closure);
    return pdf->write(pdf->closure, std::string_view(reinterpret_cast<const char*>(data), length))
               ? CAIRO_STATUS_SUCCESS
               : CAIRO_STATUS_WRITE_ERROR;
  }

  PdfWrite write;
  void* closure;
  // Released after the surface and the context, which use the caches.
  FontCachesReleased released;
  Surface surface{nullptr, cairo_surface_destroy};
  Context cairo{nullptr, cairo_destroy};
};

void* StartPdf(PdfWrite write, void* closure) {
  auto pdf = std::make_unique<PdfInProgress>(write, closure);
  // Each page is given its own size before it is drawn.
  pdf->surface.reset(cairo_pdf_surface_create_for_stream(PdfInProgress::Write, pdf.get(),
                                                         kPaperWidth * kPointsAcross,
                                                         kDefaultPageLength * kPointsDown));
  cairo_pdf_surface_set_metadata(pdf->surface.get(), CAIRO_PDF_METADATA_CREATOR,
                                 "printout (floppykit)");
  pdf->cairo.reset(cairo_create(pdf->surface.get()));
  return pdf.release();
}

bool AddPdfPage(void* drawing, const Page& page, std::string& error) {
  auto* const pdf = static_cast<PdfInProgress*>(drawing);
  cairo_pdf_surface_set_size(pdf->surface.get(), kPaperWidth * kPointsAcross, PageHeight(page));
  DrawPage(pdf->cairo.get(), page);
  cairo_show_page(pdf->cairo.get());
  return !Failed(cairo_status(pdf->cairo.get()), error);
}

void AbandonPdf(void* drawing) { delete static_cast<PdfInProgress*>(drawing); }

bool FinishPdf(void* drawing, std::string& error) {
  const std::unique_ptr<PdfInProgress> pdf(static_cast<PdfInProgress*>(drawing));
  if (Failed(cairo_status(pdf->cairo.get()), error)) return false;
  pdf->cairo.reset();
  cairo_surface_finish(pdf->surface.get());
  return !Failed(cairo_surface_status(pdf->surface.get()), error);
}

// libpng's error handler: keeps the message for the caller and returns to its setjmp.
[[noreturn]] void OnPngError(png_structp writer, png_const_charp message) {
  auto* kept = static_cast<std::string*>(png_get_error_ptr(writer));
  kept->assign(message);
  png_longjmp(writer, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void AppendPngBytes(png_structp writer, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(writer))
      ->append(reinterpret_cast<const char*>(data), length);
}

void FlushNothing(png_structp) {}

// Writes the ink of an A8 surface (0 none, 255 full) as an 8-bit grey PNG, black on white,
// with the resolution recorded. Most of a page is blank paper, so the fastest compression
// with the "up" filter (a row like the one above costs next to nothing) keeps the file small
// at a fraction of the time of zlib's default level and libpng's adaptive filters.
bool WriteGreyPng(cairo_surface_t* ink, int dots_per_inch, std::string& png, std::string& error) {
  cairo_surface_flush(ink);
  const int width = cairo_image_surface_get_width(ink);
  const int height = cairo_image_surface_get_height(ink);
  const int stride = cairo_image_surface_get_stride(ink);
  const unsigned char* pixels = cairo_image_surface_get_data(ink);
  // Made before the setjmp, so that a longjmp from libpng skips no destructor.
  std::vector<png_byte> row(static_cast<std::size_t>(width));
  png_structp writer =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
  png_infop info = writer == nullptr ? nullptr : png_create_info_struct(writer);
  if (info == nullptr) {
    png_destroy_write_struct(&writer, nullptr);
    error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(writer)) != 0) {
    png_destroy_write_struct(&writer, &info);
    return false;
  }
  png_set_write_fn(writer, &png, AppendPngBytes, FlushNothing);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  const auto per_metre = static_cast<png_uint_32>(std::lround(dots_per_inch / 0.0254));
  png_set_pHYs(writer, info, per_metre, per_metre, PNG_RESOLUTION_METER);
  png_set_compression_level(writer, Z_BEST_SPEED);
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(writer, info);
  for (int y = 0; y < height; ++y) {
    const unsigned char* line = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x)
      row[static_cast<std::size_t>(x)] = static_cast<png_byte>(255 - line[x]);
    png_write_row(writer, row.data());
  }
  png_write_end(writer, info);
  png_destroy_write_struct(&writer, &info);
  return true;
}

bool DrawPng(const Paper& paper, std::size_t page, int dots_per_inch, std::string& png,
             std::string& error) {
  const FontCachesReleased released;
  png.clear();
  const double scale = dots_per_inch / kPointsPerInch;
  const Page& drawn = paper.pages.at(page);
  // Black on white paper is all a page holds: the ink alone is drawn, a byte a pixel.
  Surface surface(
      cairo_image_surface_create(CAIRO_FORMAT_A8,
                                 static_cast<int>(std::lround(kPaperWidth * kPointsAcross * scale)),
                                 static_cast<int>(std::lround(PageHeight(drawn) * scale))),
      cairo_surface_destroy);
  if (Failed(cairo_surface_status(surface.get()), error)) return false;
  Context cairo(cairo_create(surface.get()), cairo_destroy);
  cairo_scale(cairo.get(), scale, scale);
  DrawPage(cairo.get(), drawn);
  if (Failed(cairo_status(cairo.get()), error)) return false;
  cairo.reset();
  return WriteGreyPng(surface.get(), dots_per_inch, png, error);
}

}  // namespace
}  // namespace printout

// What the programs' PdfDrawing and DrawPng (paper_drawing.h) call once they have loaded this.
extern "C" __attribute__((visibility("default")))
const printout::PaperDrawingModule floppykit_paper_drawing = {
    .version = pc::kFloppykitVersion,
    .pdf_start = &printout::StartPdf,
    .pdf_add_page = &printout::AddPdfPage,
    .pdf_finish = &printout::FinishPdf,
    .pdf_abandon = &printout::AbandonPdf,
    .draw_png = &printout::DrawPng,
};
