#include "platform/cp437/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cwchar>
#include <cwctype>
#include <optional>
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

// glibc's case mapping is the reference: a letter takes the capital (or small letter)
// Unicode gives it wherever the code page has that too, and stays as it is otherwise.
TEST(Cp437, CapitalsAndSmallLettersAreThoseOfUnicodeThatTheCodePageHolds) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const auto within = [](std::uint8_t code, wint_t mapped) {
    const auto back = pc::Cp437CodeOf(static_cast<char32_t>(mapped));
    return back ? *back : code;
  };
  for (int value = 1; value <= 255; ++value) {
    const auto code = static_cast<std::uint8_t>(value);
    SCOPED_TRACE(value);
    const auto glyph = static_cast<wint_t>(pc::Cp437Glyph(code));
    EXPECT_EQ(pc::Cp437Capital(code), within(code, std::towupper(glyph)));
    EXPECT_EQ(pc::Cp437Small(code), within(code, std::towlower(glyph)));
  }
  // The letters a name shows most: their capitals where the code page has them, else as
  // they are.
  EXPECT_EQ(pc::Cp437Capital(0x82), 0x90);  // e acute
  EXPECT_EQ(pc::Cp437Capital(0xA4), 0xA5);  // n tilde
  EXPECT_EQ(pc::Cp437Capital(0x85), 0x85);  // a grave
  EXPECT_EQ(pc::Cp437Capital(0x98), 0x98);  // y diaeresis
}

TEST(Cp437, Utf8IsReadStrictlyOneCharacterOrOneByteAtATime) {
  static const struct {
    const char* text;
    std::optional<char32_t> value;
    std::size_t after;  // where reading goes on
  } cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9x", U'\u00E9', 2},
      {"\xE2\x95\x94", U'\u2554', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\x80", std::nullopt, 1},              // a stray continuation byte
      {"\xC3", std::nullopt, 1},              // cut off
      {"\xC3(", std::nullopt, 1},             // not continued
      {"\xC1\x81", std::nullopt, 1},          // an overlong "A"
      {"\xE0\x80\xAF", std::nullopt, 1},      // an overlong "/"
      {"\xED\xA0\x80", std::nullopt, 1},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1},  // past U+10FFFF
      {"\xE9t\xE9", std::nullopt, 1},         // Latin-1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t at = 0;
    EXPECT_EQ(pc::NextUtf8(c.text, at), c.value);
    EXPECT_EQ(at, c.after);
  }
  EXPECT_EQ(pc::Utf8Of("CAF\x90.TXT"), "CAF\xC3\x89.TXT");
  EXPECT_EQ(pc::Utf8Of("\xC9\xCD\xBB"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");
  // Printable ASCII stays as it is; the codes below and above it show their symbols.
  EXPECT_EQ(pc::Utf8Of(" ~"), " ~");
  EXPECT_EQ(pc::Utf8Of("A\x01"), "A\xE2\x98\xBA");  // smiling face
  EXPECT_EQ(pc::Utf8Of("A\x7F"), "A\xE2\x8C\x82");  // house
}

}  // namespace
