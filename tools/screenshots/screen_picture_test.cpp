#include "tools/screenshots/screen_picture.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/oracle/oracle_tools.h"

namespace pc {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The picture read back by cairo's own PNG reader.
struct Picture {
  Surface surface;
  explicit Picture(const std::string& path)
      : surface(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy) {}
  int Width() const { return cairo_image_surface_get_width(surface.get()); }
  int Height() const { return cairo_image_surface_get_height(surface.get()); }
  Rgb At(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface.get()) +
                               y * cairo_image_surface_get_stride(surface.get());
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, row + 4 * x, 4);
    return Rgb{static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
               static_cast<std::uint8_t>(pixel)};
  }
  // A pixel of a cell, `x` and `y` pixels into it.
  Rgb InCell(int column, int row, int x, int y) const {
    return At((column - 1) * kPictureCellWidth + x, (row - 1) * kPictureCellHeight + y);
  }
};

TEST(ScreenPicture, CellsShowTheirGlyphsInTheirColoursWithTheCursorAndTheStatusLine) {
  using namespace colour;
  ScreenShot shot;
  shot.video.At(10, 5) = Cell{219, MakeAttribute(kLightRed, kBlue)};  // a full block
  shot.video.At(11, 5) = Cell{' ', MakeAttribute(kWhite, kGreen)};
  shot.video.At(40, 12) = Cell{205, MakeAttribute(kYellow, kBlue)};  // double lines
  shot.video.At(41, 12) = Cell{205, MakeAttribute(kYellow, kBlue)};
  shot.cursor = Cursor{30, 10, 6, 7};  // an underline
  shot.video.At(30, 10) = Cell{' ', MakeAttribute(kLightCyan, kMagenta)};
  shot.status_line = "A: disk001.img 720K";
  oracle::ScratchFolder folder;
  std::string error;
  ASSERT_TRUE(WriteScreenPng(shot, folder.File("screen.png"), error)) << error;
  const Picture picture(folder.File("screen.png"));
  ASSERT_EQ(cairo_surface_status(picture.surface.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(picture.Width(), 80 * kPictureCellWidth);
  EXPECT_EQ(picture.Height(), 26 * kPictureCellHeight);

  EXPECT_EQ(picture.InCell(10, 5, 5, 10), (Rgb{0xFF, 0x55, 0x55}));  // the block's ink
  EXPECT_EQ(picture.InCell(11, 5, 5, 10), (Rgb{0x00, 0xAA, 0x00}));
  EXPECT_EQ(picture.InCell(1, 1, 5, 10), (Rgb{0x00, 0x00, 0x00}));
  // The lines run through both cells and join at their border.
  int joined = 0;
  for (int y = 0; y < kPictureCellHeight; ++y) {
    if (picture.InCell(40, 12, kPictureCellWidth - 1, y) == PcColour(kYellow) &&
        picture.InCell(41, 12, 0, y) == PcColour(kYellow))
      ++joined;
  }
  EXPECT_GE(joined, 2);  // a line each
  // The cursor underlines its cell in the colour of the character there.
  EXPECT_EQ(picture.InCell(30, 10, 5, kPictureCellHeight - 1), PcColour(kLightCyan));
  EXPECT_EQ(picture.InCell(30, 10, 5, 2), PcColour(kMagenta));
  // The status line under the screen is in reverse video, its characters inked.
  EXPECT_EQ(picture.InCell(70, 26, 5, 10), PcColour(kLightGrey));
  int ink = 0;
  for (int x = 0; x < kPictureCellWidth; ++x)
    for (int y = 0; y < kPictureCellHeight; ++y)
      ink += picture.InCell(1, 26, x, y) != PcColour(kLightGrey);
  EXPECT_GT(ink, 10);  // the "A"

  // Without a status line the picture is the screen alone.
  shot.status_line.clear();
  ASSERT_TRUE(WriteScreenPng(shot, folder.File("screen.png"), error)) << error;
  EXPECT_EQ(Picture(folder.File("screen.png")).Height(), 25 * kPictureCellHeight);
}

}  // namespace
}  // namespace pc
