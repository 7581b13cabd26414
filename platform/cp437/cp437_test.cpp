#include "platform/cp437/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cwchar>
#include <set>

namespace {

// glibc's own IBM437 table is the reference for the upper half of the code page.
char32_t IconvGlyph(std::uint8_t code) {
  iconv_t converter = iconv_open("UTF-32LE", "IBM437");
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(code)};
  unsigned char out[4] = {};
  char* in_at = in;
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t in_left = 1, out_left = 4;
  iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  return static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
}

TEST(Cp437, UpperHalfMatchesTheSystemCodePage) {
  for (int code = 128; code <= 255; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(pc::Cp437Glyph(static_cast<std::uint8_t>(code)),
              IconvGlyph(static_cast<std::uint8_t>(code)));
  }
}

TEST(Cp437, ControlCodesShowTheirSymbols) {
  static const struct {
    std::uint8_t code;
    char32_t glyph;
  } cases[] = {{0, U' '},       {1, U'\u263A'},  {2, U'\u263B'},  {3, U'\u2665'},  {7, U'\u2022'},
               {8, U'\u25D8'},  {10, U'\u25D9'}, {13, U'\u266A'}, {16, U'\u25BA'}, {17, U'\u25C4'},
               {24, U'\u2191'}, {27, U'\u2190'}, {30, U'\u25B2'}, {31, U'\u25BC'}, {127, U'\u2302'},
               {'A', U'A'},     {'~', U'~'}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.code});
    EXPECT_EQ(pc::Cp437Glyph(c.code), c.glyph);
  }
}

TEST(Cp437, EveryGlyphIsOneCellWideAndDistinct) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> seen;
  for (int code = 1; code <= 255; ++code) {
    SCOPED_TRACE(code);
    const char32_t glyph = pc::Cp437Glyph(static_cast<std::uint8_t>(code));
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(glyph)), 1);
    EXPECT_TRUE(seen.insert(glyph).second);
  }
}

TEST(Cp437, TypedCharactersComeBackAsTheirCodes) {
  for (int code = 32; code <= 255; ++code) {
    SCOPED_TRACE(code);
    const auto back = pc::Cp437CodeOf(pc::Cp437Glyph(static_cast<std::uint8_t>(code)));
    if (code == 127) {
      EXPECT_FALSE(back.has_value());
    } else {
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(*back, code);
    }
  }
  // The symbols of the control codes are no way to type a control key, and what the code
  // page lacks gives nothing.
  EXPECT_FALSE(pc::Cp437CodeOf(U'\u263A').has_value());
  EXPECT_FALSE(pc::Cp437CodeOf(U'\u20AC').has_value());
}

}  // namespace
