#include "tools/screenshots/screen_picture.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/cp437/cp437.h"

namespace pc {
namespace {

constexpr const char* kFontFamily = "DejaVu Sans Mono";

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

void SetColour(cairo_t* cairo, int colour) {
  const Rgb rgb = PcColour(colour);
  cairo_set_source_rgb(cairo, rgb.red / 255.0, rgb.green / 255.0, rgb.blue / 255.0);
}

void FillCell(cairo_t* cairo, int column, int row, int colour) {
  SetColour(cairo, colour);
  cairo_rectangle(cairo, (column - 1) * kPictureCellWidth, (row - 1) * kPictureCellHeight,
                  kPictureCellWidth, kPictureCellHeight);
  cairo_fill(cairo);
}

// Scales the font so that its advance is a cell's width and its height (ascent and descent)
// a cell's height; gives where the baseline stands below the top of a cell.
double FitFontToCells(cairo_t* cairo) {
  cairo_select_font_face(cairo, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  std::unique_ptr<cairo_font_options_t, decltype(&cairo_font_options_destroy)> options(
      cairo_font_options_create(), cairo_font_options_destroy);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_set_font_options(cairo, options.get());
  cairo_set_font_size(cairo, 1.0);
  cairo_font_extents_t font;
  cairo_font_extents(cairo, &font);
  cairo_text_extents_t zero;
  cairo_text_extents(cairo, "0", &zero);
  const double height = font.ascent + font.descent > 0 ? font.ascent + font.descent : 1.2;
  const double advance = zero.x_advance > 0 ? zero.x_advance : 0.6;
  cairo_matrix_t matrix;
  cairo_matrix_init_scale(&matrix, kPictureCellWidth / advance, kPictureCellHeight / height);
  cairo_set_font_matrix(cairo, &matrix);
  return font.ascent * kPictureCellHeight / height;
}

void DrawGlyph(cairo_t* cairo, int column, int row, double baseline, char32_t glyph, int colour) {
  if (glyph == U' ') return;
  char text[4] = {};
  PutUtf8(glyph, text);
  SetColour(cairo, colour);
  cairo_move_to(cairo, (column - 1) * kPictureCellWidth, (row - 1) * kPictureCellHeight + baseline);
  cairo_show_text(cairo, text);
}

// The terminal shows a cursor from the top half of the cell down as a block, a thinner one
// as an underline, in the colour of the character under it.
void DrawCursor(cairo_t* cairo, const Cursor& cursor, const Cell& cell, double baseline) {
  if (cursor.Hidden()) return;
  const int foreground = ForegroundOf(cell.attribute);
  if ((cursor.start_line & 0x1F) * 2 <= cursor.end_line) {
    FillCell(cairo, cursor.column, cursor.row, foreground);
    DrawGlyph(cairo, cursor.column, cursor.row, baseline, Cp437Glyph(cell.character),
              BackgroundOf(cell.attribute));
    return;
  }
  SetColour(cairo, foreground);
  const int thickness = kPictureCellHeight / 8;
  cairo_rectangle(cairo, (cursor.column - 1) * kPictureCellWidth,
                  cursor.row * kPictureCellHeight - thickness, kPictureCellWidth, thickness);
  cairo_fill(cairo);
}

// The status line in the terminal's reverse video: light grey behind, black characters.
void DrawStatusLine(cairo_t* cairo, std::string_view line, double baseline) {
  const int row = kScreenRows + 1;
  for (int column = 1; column <= kScreenColumns; ++column)
    FillCell(cairo, column, row, colour::kLightGrey);
  std::size_t at = 0;
  for (int column = 1; column <= kScreenColumns && at < line.size(); ++column) {
    const std::optional<char32_t> character = NextUtf8(line, at);
    DrawGlyph(cairo, column, row, baseline, character.value_or(U'\uFFFD'), colour::kBlack);
  }
}

// Cairo and fontconfig keep the fonts they found for the next drawing; a picture is a whole
// job here, so both let go of them when it is done and nothing stays allocated.
struct FontCachesReleased {
  ~FontCachesReleased() {
    cairo_debug_reset_static_data();
    FcFini();
  }
};

}  // namespace

Rgb PcColour(int colour) {
  static constexpr std::array<Rgb, 16> kCga = {{
      {0x00, 0x00, 0x00},
      {0x00, 0x00, 0xAA},
      {0x00, 0xAA, 0x00},
      {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00},
      {0xAA, 0x00, 0xAA},
      {0xAA, 0x55, 0x00},
      {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55},
      {0x55, 0x55, 0xFF},
      {0x55, 0xFF, 0x55},
      {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55},
      {0xFF, 0x55, 0xFF},
      {0xFF, 0xFF, 0x55},
      {0xFF, 0xFF, 0xFF},
  }};
  return kCga[static_cast<std::size_t>(colour & 15)];
}

bool WriteScreenPng(const ScreenShot& shot, const std::string& path, std::string& error) {
  const FontCachesReleased released;
  const int rows = kScreenRows + (shot.status_line.empty() ? 0 : 1);
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kScreenColumns * kPictureCellWidth,
                                             rows * kPictureCellHeight),
                  cairo_surface_destroy);
  {
    Context cairo(cairo_create(surface.get()), cairo_destroy);
    const double baseline = FitFontToCells(cairo.get());
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        const Cell& cell = shot.video.At(column, row);
        FillCell(cairo.get(), column, row, BackgroundOf(cell.attribute));
        DrawGlyph(cairo.get(), column, row, baseline, Cp437Glyph(cell.character),
                  ForegroundOf(cell.attribute));
      }
    }
    const Cursor& cursor = shot.cursor;
    if (cursor.column >= 1 && cursor.column <= kScreenColumns && cursor.row >= 1 &&
        cursor.row <= kScreenRows)
      DrawCursor(cairo.get(), cursor, shot.video.At(cursor.column, cursor.row), baseline);
    if (!shot.status_line.empty()) DrawStatusLine(cairo.get(), shot.status_line, baseline);
    if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) {
      error = cairo_status_to_string(cairo_status(cairo.get()));
      return false;
    }
  }
  // Written beside the file and renamed over it, so that a failure leaves the old picture.
  const std::string written = path + ".part";
  const cairo_status_t status = cairo_surface_write_to_png(surface.get(), written.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    error = path + ": " + cairo_status_to_string(status);
    std::remove(written.c_str());
    return false;
  }
  if (std::rename(written.c_str(), path.c_str()) != 0) {
    error = path + ": cannot be replaced";
    std::remove(written.c_str());
    return false;
  }
  return true;
}

}  // namespace pc
