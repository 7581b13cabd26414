// The window toolkit: direct screen writing in given colours, boxes, windows that save and
// give back the screen under them, the cursor shape, and one reader for keys and the mouse.
// It writes straight into the machine's video memory; the console's cursor position and
// colours are left alone (only a closed window puts the cursor back where it found it).
// A colour pair (f, b) is shown as the attribute byte b x 16 + f, of which the low 8 bits count.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The codes GetInput gives for the keys and mouse events that have a meaning of their own.
namespace input_code {
inline constexpr std::uint8_t kEnter = 13, kEscape = 27, kSpace = 32;
// An extended key gives kExtendedKey + its scan code (most of them; see GetInput).
inline constexpr std::uint8_t kExtendedKey = 128;
inline constexpr std::uint8_t kF1 = 187, kF10 = 196, kHome = 199, kUp = 200, kLeft = 203,
                              kRight = 205, kEnd = 207, kDown = 208;
inline constexpr std::uint8_t kPointerUp = 128, kPointerDown = 129, kPointerLeft = 130,
                              kPointerRight = 131, kRightButton = 132, kLeftButton = 133;
}  // namespace input_code

// The frame styles of DrawBox and OpenWindow; any other style n draws character n all round.
namespace frame_style {
inline constexpr int kBlanks = 0, kSingle = 1, kDouble = 2, kDoubleSides = 3,
                     kDoubleTopAndBottom = 4;
// Added to a style 0 to 4: OpenWindow draws that frame and a shadow.
inline constexpr int kShadowed = 5;
}  // namespace frame_style

// Found by StartToolkit: false on a monochrome display.
extern bool ColourScreen;
// The number of text rows.
extern int ScreenRows;
// Columns the mouse pointer must move sideways before GetInput reports it (1 with a mouse).
extern int MouseSideStep;

// Finds the display kind, the mouse and the row count, and forgets every saved window.
void StartToolkit();

// Puts the first 80 characters of text into consecutive cells from (column, row); past
// column 80 it goes on at column 1 of the next row, and stops at the bottom of the screen.
void PutText(int column, int row, int foreground, int background, const Text<255>& text);
// From column left when text fills left to right, else centred in it (odd room: one left).
void PutCentred(int left, int right, int row, int foreground, int background,
                const Text<255>& text);
// Blanks the rectangle; a right column above 80 is taken as 80.
void ClearArea(int left, int top, int right, int bottom, int foreground, int background);
// Frame styles: 0 blanks, 1 single, 2 double, 3 double sides, 4 double top and bottom; any
// other n draws character n all round. The inside is not touched.
void DrawBox(int left, int top, int right, int bottom, int foreground, int background, int style);
// count copies of character for count 1 to 80; empty for 0 or less.
Text<80> CharString(int count, char character);

// Saves the cells under the rectangle (for styles 5 to 9 with left above 1 also the
// shadow's column and row), the cursor position and shape; then draws a frame of style
// (style - 5 for 5 to 9), blanks the inside and, where there is room, puts the shadow.
// At most 10 windows are saved at once: false, and nothing drawn, when this one cannot be.
bool OpenWindow(int left, int top, int right, int bottom, int foreground, int background,
                int style);
// Gives back what the last successful OpenWindow saved; nothing when no window is open.
void CloseWindow();

// Waits for one key or mouse event and gives its code, 1 to 255: an ordinary key its
// character, an extended key 128 + scan code (6 + scan code for 128 to 140), the left and
// right buttons 133 and 132, the pointer moving down, up, right and left 129, 128, 131, 130.
std::uint8_t GetInput();
// The pointer's cell when the code the last GetInput gave came from the mouse; false when it
// came from a key (a typed code of 128 and above included).
bool MousePosition(int& column, int& row);

void ReadCursor(int& column, int& row, int& start_line, int& end_line);
// Start line 14, end line 0.
void HideCursor();
void SetCursorShape(int start_line, int end_line);
