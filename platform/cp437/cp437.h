// Code page 437: the glyph of every code, as the PC's screen and printer show it, and back
// from the characters a UTF-8 terminal sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pc {

// The Unicode glyph the PC shows for a code: 0 as a blank, 1-31 and 127 their symbols
// (1 smiling face ... 16 right-pointing triangle), 128-255 the letters, box drawing and
// signs of the code page.
char32_t Cp437Glyph(std::uint8_t code);

// The code whose glyph is the character, where the code page has it. Codes 32-126 are
// themselves; control codes are not glyphs and give nothing.
std::optional<std::uint8_t> Cp437CodeOf(char32_t character);

// Writes a glyph of the code page (below U+10000) as UTF-8 into out, which has room for 3
// bytes, and gives the count. It allocates nothing, so a signal handler may call it.
std::size_t PutUtf8(char32_t value, char* out);

}  // namespace pc
