/*
 * Translates between code page 437 bytes and Unicode, and reads and writes UTF-8. Outgoing text
 * goes from code to glyph by table and then to UTF-8 bytes; incoming text is decoded one character
 * at a time, and a separate lookup finds its code. That lookup is narrower than the glyph table,
 * so not every glyph shown can be turned back into its code. Case changes work on the codes
 * themselves, without passing through Unicode.
 */
#include "platform/cp437/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pc {
namespace {

// Codes 0-31 and 127-255; 32-126 are ASCII.
constexpr std::array<char32_t, 32> kLow = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
};

// Indexed by code - 127, so the order is the mapping: code 128 is entry 1 and code 255 is entry
// 128.
constexpr std::array<char32_t, 129> kHigh = {
    U'\u2302',  // 127
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// The pairs of small letter and capital that the code page holds both of.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 10> kCasePairs = {{
    {0x81, 0x9A},  // u diaeresis
    {0x82, 0x90},  // e acute
    {0x84, 0x8E},  // a diaeresis
    {0x86, 0x8F},  // a ring
    {0x87, 0x80},  // c cedilla
    {0x91, 0x92},  // ae
    {0x94, 0x99},  // o diaeresis
    {0xA4, 0xA5},  // n tilde
    {0xE5, 0xE4},  // sigma
    {0xED, 0xE8},  // phi
}};

}  // namespace

char32_t Cp437Glyph(std::uint8_t code) {
  if (code < 32) return kLow[code];
  if (code < 127) return code;
  return kHigh[code - 127];
}

// Gives nullopt for control characters and for whatever the code page lacks, so the caller must
// handle a character without a code.
std::optional<std::uint8_t> Cp437CodeOf(char32_t character) {
  if (character >= 32 && character < 127) return static_cast<std::uint8_t>(character);
  // The glyphs of codes 1-31 stand for control codes on the way in: a typed symbol is
  // not a control key.
  // 127 is not typed as a character either.
  for (std::size_t index = 1; index < kHigh.size(); ++index)
    if (kHigh[index] == character) return static_cast<std::uint8_t>(127 + index);
  return std::nullopt;
}

// A letter whose capital the code page lacks comes back unchanged, as does anything that is no
// small letter. For example 0x81 becomes 0x9A, but 0x85 stays 0x85.
std::uint8_t Cp437Capital(std::uint8_t code) {
  if (code >= 'a' && code <= 'z') return static_cast<std::uint8_t>(code - 'a' + 'A');
  for (const auto& [small, capital] : kCasePairs)
    if (code == small) return capital;
  return code;
}

std::uint8_t Cp437Small(std::uint8_t code) {
  if (code >= 'A' && code <= 'Z') return static_cast<std::uint8_t>(code - 'A' + 'a');
  for (const auto& [small, capital] : kCasePairs)
    if (code == capital) return small;
  return code;
}

// Needs `at` to be inside the text, since the lead byte is read unchecked. On success `at` ends
// behind the whole character; on failure it has moved past the lead byte only, so a caller that
// goes on always advances and meets the following bytes again.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<std::uint8_t>(text[at++]);
  if (lead < 0x80) return lead;
  // The lead byte tells the length and the smallest code that length may carry.
  std::size_t length = 0;
  char32_t value = 0, least = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  // `at` is already behind the lead byte, hence the - 1; a sequence cut off by the end of the text
  // is refused before any byte beyond it is read.
  if (text.size() - (at - 1) < length) return std::nullopt;
  for (std::size_t index = 0; index + 1 < length; ++index) {
    const auto next = static_cast<std::uint8_t>(text[at + index]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 80 with its value 0 below 0x800, as well as surrogates
  // and values beyond Unicode's end.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  at += length - 1;
  return value;
}

std::string Utf8Of(std::string_view codes) {
  // Printable ASCII, which names mostly are, is its own UTF-8.
  if (std::all_of(codes.begin(), codes.end(), [](char code) { return code >= 32 && code < 127; }))
    return std::string(codes);
  std::string text;
  text.reserve(codes.size());
  // Three bytes are enough because every glyph in the tables lies below 0x10000.
  char bytes[3];
  for (char code : codes)
    text.append(bytes, PutUtf8(Cp437Glyph(static_cast<std::uint8_t>(code)), bytes));
  return text;
}

// Returns the number of bytes written and adds no terminating zero. `out` needs room for three
// bytes, and `value` must be below 0x10000, as there is no four-byte form here.
std::size_t PutUtf8(char32_t value, char* out) {
  if (value < 0x80) {
    out[0] = static_cast<char>(value);
    return 1;
  }
  if (value < 0x800) {
    out[0] = static_cast<char>(0xC0 | (value >> 6));
    out[1] = static_cast<char>(0x80 | (value & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (value >> 12));
  out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (value & 0x3F));
  return 3;
}

}  // namespace pc
