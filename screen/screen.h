// The screen helpers all three programs draw with: colour modes, short-text functions,
// framed boxes and the message line.
#pragma once

#include <cstdint>

#include "platform/text.h"

// Colour modes: on gives black on light grey (highlight) or light blue on black (underline);
// off always gives white on black.
void SetHighlight(bool on);
void SetUnderline(bool on);

Text<255> SpaceString(std::uint8_t count);
Text<80> RepeatChar(char character, std::int8_t count);
Text<255> UpperString(const Text<255>& text);
Text<255> PadRight(const Text<255>& text, std::uint8_t width);
Text<255> LeftPart(const Text<255>& text, std::uint8_t count);

// Box styles "D" (double lines) and "S" (single lines); title modes "I" and "U".
void DrawFrame(std::int16_t x, std::int16_t y, std::int16_t width, std::int16_t height, char style);
void DrawTitledFrame(std::int16_t x, std::int16_t y, std::int16_t width, std::int16_t height,
                     char style, char title_mode, const Text<255>& title);

// The message line: row 22, columns 5 to 76.
void ShowMessage(const Text<255>& text);
