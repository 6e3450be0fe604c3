#include "pc/devices/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

struct Glyph {
  char32_t unicode;
  int byte;
};

TEST(Cp437, KnownGlyphsRoundTrip) {
  const Glyph cases[] = {
      {U'é', 130},  {U'ü', 129},  {U'╔', 201},  {U'█', 219},       {U'Σ', 228},
      {U'ß', 225},  {U'☺', 0x01}, {U'♥', 3},    {U'→', 0x1A},      {U'▼', 0x1F},
      {U'⌂', 0x7F}, {U'A', 0x41}, {U'~', 0x7E}, {U'\u00A0', 0xFF},
  };
  for (const auto& g : cases) {
    SCOPED_TRACE(g.byte);
    EXPECT_EQ(pc::cp437::to_unicode(static_cast<std::uint8_t>(g.byte)), g.unicode);
    EXPECT_EQ(pc::cp437::from_unicode(g.unicode), g.byte);
  }
}

TEST(Cp437, CharactersOutsideTheCodePageHaveNoByte) {
  for (char32_t c : {U'č', U'€', U'\u0000', U'\u0007', U'\u0085', U'\U0001F600'}) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_EQ(pc::cp437::from_unicode(c), -1);
  }
}

// No byte may reach a terminal as a control character, and every glyph leads back to its byte.
// The one exception is 00h: it shows as a blank, and the blank belongs to 20h.
TEST(Cp437, EveryByteHasAPrintableGlyphThatMapsBack) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const char32_t c = pc::cp437::to_unicode(static_cast<std::uint8_t>(b));
    EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F))
        << "control character U+" << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(pc::cp437::from_unicode(c), b == 0 ? 0x20 : b);
  }
  EXPECT_EQ(pc::cp437::to_unicode(0x00), U' ');
}

// The table of the upper half, held against the C library's own converter where it has one.
TEST(Cp437, TheUpperHalfIsTheConvertersToo) {
  const iconv_t cd = iconv_open("UTF-32LE", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no CP437 converter here";
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    char in[1] = {static_cast<char>(b)};
    unsigned char out[4] = {};
    char* in_ptr = in;
    char* out_ptr = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<size_t>(-1));
    const char32_t expected =
        out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
    EXPECT_EQ(pc::cp437::to_unicode(static_cast<std::uint8_t>(b)), expected);
  }
  iconv_close(cd);
}

TEST(Cp437, AppendsUtf8) {
  struct Case {
    char32_t c;
    std::string utf8;
  };
  const Case cases[] = {
      {U'A', "A"},
      {U'é', "\xC3\xA9"},
      {U'╔', "\xE2\x95\x94"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {U'\uFFFF', "\xEF\xBF\xBF"},
      {char32_t{0xD800}, "\xEF\xBF\xBD"},    // a lone surrogate becomes U+FFFD
      {char32_t{0x110000}, "\xEF\xBF\xBD"},  // so does a value beyond Unicode
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(static_cast<unsigned>(k.c));
    std::string out = "x";
    pc::cp437::append_utf8(out, k.c);
    EXPECT_EQ(out, "x" + k.utf8);
  }
}

}  // namespace
