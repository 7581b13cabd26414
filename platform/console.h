// The text console as the programs use it: the 80 x 25 screen, the cursor, the current
// colours, line and key input, and timed pauses. Console operations never fail.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

void ClearScreen();
void MoveCursor(int column, int row);
int CursorColumn();
int CursorRow();
void SetForeground(int colour);
void SetBackground(int colour);

// Writes at the cursor in the current colours, right-aligned with leading blanks to width;
// nothing is cut. Codes 7, 8, 10 and 13 act instead of showing.
void WriteText(std::string_view text, int width = 0);
void WriteText(const char* text, int width = 0);
template <std::size_t Max>
void WriteText(const Text<Max>& text, int width = 0) {
  WriteText(text.View(), width);
}
void WriteText(char character, int width = 0);
void WriteText(std::int32_t number, int width = 0);
void WriteText(std::int64_t number, int width = 0);

// Line input with echo; the first max characters of what was typed (at most 126).
Text<255> ReadLine(int max = 255);
// One key without echo; an extended key gives 0, then its scan code at the next call.
std::uint8_t GetKey();
void Pause(int delay_ms);
