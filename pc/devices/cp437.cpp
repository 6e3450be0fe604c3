#include "pc/devices/cp437.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace pc::cp437 {
namespace {

// The PC shows glyphs for 01h–1Fh where iconv has control characters; 00h is a blank and 7Fh is ⌂.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',  // 00h–07h
    U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',  // 08h–0Fh
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',  // 10h–17h
    U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',  // 18h–1Fh
};
constexpr char32_t kHouse = U'⌂';     // the glyph of 7Fh
constexpr char32_t kFallback = U'?';  // shown for 80h–FFh if iconv cannot supply the glyph

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_scalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

// The glyph of one byte of the upper half as iconv sees it, or 0 if iconv has none.
char32_t convert_high(iconv_t cd, unsigned char byte) {
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* in_ptr = in;
  char* out_ptr = reinterpret_cast<char*>(out);
  std::size_t in_left = sizeof in;
  std::size_t out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state between bytes
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
      sizeof out - out_left != 4) {
    return 0;
  }
  // UTF-32LE, assembled by hand so the host's byte order does not matter.
  return static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
         static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
}

struct Tables {
  std::array<char32_t, 256> glyph{};
  // (glyph, byte) sorted by glyph, for the reverse look-up; only glyphs the code page really has.
  std::vector<std::pair<char32_t, std::uint8_t>> reverse;
};

Tables build_tables() {
  Tables t;
  for (std::size_t b = 0; b < 0x20; ++b) t.glyph[b] = kLowGlyphs[b];
  for (std::size_t b = 0x20; b < 0x7F; ++b) t.glyph[b] = static_cast<char32_t>(b);
  t.glyph[0x7F] = kHouse;

  std::array<bool, 256> genuine{};
  genuine.fill(true);
  genuine[0x00] = false;  // its blank belongs to 20h
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  for (std::size_t b = 0x80; b < 0x100; ++b) {
    char32_t c =
        cd == reinterpret_cast<iconv_t>(-1) ? 0 : convert_high(cd, static_cast<unsigned char>(b));
    // Whatever iconv answers, a control character must never come out.
    if (c == 0 || is_control(c) || !is_scalar(c)) {
      c = kFallback;
      genuine[b] = false;
    }
    t.glyph[b] = c;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);

  for (std::size_t b = 0; b < 0x100; ++b) {
    if (genuine[b]) t.reverse.emplace_back(t.glyph[b], static_cast<std::uint8_t>(b));
  }
  // Stable, so if two bytes ever shared a glyph the lower byte would win.
  std::stable_sort(t.reverse.begin(), t.reverse.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return t;
}

const Tables& tables() {
  static const Tables t = build_tables();  // built once, thread-safe
  return t;
}

}  // namespace

char32_t to_unicode(std::uint8_t byte) {
  return tables().glyph[byte];
}

int from_unicode(char32_t c) {
  const auto& rev = tables().reverse;
  auto it = std::lower_bound(rev.begin(), rev.end(), c,
                             [](const auto& entry, char32_t v) { return entry.first < v; });
  if (it == rev.end() || it->first != c) return -1;
  return it->second;
}

void append_utf8(std::string& out, char32_t c) {
  if (!is_scalar(c)) c = U'\uFFFD';
  auto put = [&out](char32_t v) { out.push_back(static_cast<char>(v)); };
  if (c < 0x80) {
    put(c);
  } else if (c < 0x800) {
    put(0xC0 | c >> 6);
    put(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    put(0xE0 | c >> 12);
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  } else {
    put(0xF0 | c >> 18);
    put(0x80 | (c >> 12 & 0x3F));
    put(0x80 | (c >> 6 & 0x3F));
    put(0x80 | (c & 0x3F));
  }
}

}  // namespace pc::cp437
