// A picture of the PC's screen as the terminal shows it: the 80 x 25 cells in their code
// page 437 glyphs (DejaVu Sans Mono) and the PC's 16 colours, the cursor, and the host's
// status line under them in reverse video.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console/hardware.h"

namespace pc {

struct ScreenShot {
  VideoMemory video;
  Cursor cursor;
  std::string status_line;  // UTF-8; no row is drawn for it when empty
};

// Every cell is this many pixels; the font is scaled to fill it, so frames join up.
inline constexpr int kPictureCellWidth = 10;
inline constexpr int kPictureCellHeight = 20;

struct Rgb {
  std::uint8_t red, green, blue;
  bool operator==(const Rgb&) const = default;
};

// A PC colour (0-15) as the CGA palette has it: 1 blue is #0000AA, 6 brown #AA5500, 14
// yellow #FFFF55.
Rgb PcColour(int colour);

// Writes the picture as a PNG file, replacing it; false with cairo's reason when it cannot.
bool WriteScreenPng(const ScreenShot& shot, const std::string& path, std::string& error);

}  // namespace pc
