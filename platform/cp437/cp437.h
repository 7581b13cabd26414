// Code page 437: the glyph of every code, as the PC's screen and printer show it, and back
// from the characters a UTF-8 terminal sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// The Unicode glyph the PC shows for a code: 0 as a blank, 1-31 and 127 their symbols
// (1 smiling face ... 16 right-pointing triangle), 128-255 the letters, box drawing and
// signs of the code page.
char32_t Cp437Glyph(std::uint8_t code);

// The code whose glyph is the character, where the code page has it. Codes 32-126 are
// themselves; control codes are not glyphs and give nothing.
std::optional<std::uint8_t> Cp437CodeOf(char32_t character);

// The capital of a code page letter where the code page has that capital: a-z, and the
// accented and Greek small letters whose capitals it holds (\x82 e acute is \x90 E acute,
// \xE5 sigma is \xE4 Sigma). Every other code, the small letters whose capitals it lacks
// (a grave, y diaeresis ...) among them, stays.
std::uint8_t Cp437Capital(std::uint8_t code);

// The small letter of a capital that has one in the code page, the other way round from
// Cp437Capital; every other code stays.
std::uint8_t Cp437Small(std::uint8_t code);

// The next character of UTF-8 text from `at`, which moves past it. A byte that does not
// begin a well-formed character (a stray continuation, an overlong or surrogate form, a
// code past U+10FFFF, a cut-off sequence) gives nothing, and `at` moves past that byte only.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at);

// Code page text as the UTF-8 of its glyphs.
std::string Utf8Of(std::string_view codes);

// Writes a glyph of the code page (below U+10000) as UTF-8 into out, which has room for 3
// bytes, and gives the count. It allocates nothing, so a signal handler may call it.
std::size_t PutUtf8(char32_t value, char* out);

}  // namespace pc
