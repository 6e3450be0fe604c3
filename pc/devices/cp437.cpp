#include "pc/devices/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace pc::cp437 {
namespace {

// The PC's glyphs for 00h–1Fh, where a code page converter has control characters; 00h is a blank.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    U' ', U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•',  // 00h–07h
    U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',  // 08h–0Fh
    U'►', U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨',  // 10h–17h
    U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',  // 18h–1Fh
};
constexpr char32_t kHouse = U'⌂';  // the glyph of 7Fh
// 80h–FFh, kept here rather than asked of the C library's converter, whose names for the code page
// and whose tables differ from one C library to the next: the platform converts alike wherever it
// is built.
constexpr std::array<char32_t, 128> kHighGlyphs = {
    U'Ç', U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç',  // 80h–87h
    U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',  // 88h–8Fh
    U'É', U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù',  // 90h–97h
    U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',  // 98h–9Fh
    U'á', U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º',  // A0h–A7h
    U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',  // A8h–AFh
    U'░', U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖',  // B0h–B7h
    U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',  // B8h–BFh
    U'└', U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟',  // C0h–C7h
    U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',  // C8h–CFh
    U'╨', U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫',  // D0h–D7h
    U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',  // D8h–DFh
    U'α', U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ',  // E0h–E7h
    U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',  // E8h–EFh
    U'≡', U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈',  // F0h–F7h
    U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0',  // F8h–FFh
};

bool is_scalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

struct Tables {
  std::array<char32_t, 256> glyph{};
  // (glyph, byte) sorted by glyph, for the reverse look-up; 00h's blank belongs to 20h.
  std::vector<std::pair<char32_t, std::uint8_t>> reverse;
};

Tables build_tables() {
  Tables t;
  for (std::size_t b = 0; b < 0x20; ++b) t.glyph[b] = kLowGlyphs[b];
  for (std::size_t b = 0x20; b < 0x7F; ++b) t.glyph[b] = static_cast<char32_t>(b);
  t.glyph[0x7F] = kHouse;
  for (std::size_t b = 0x80; b < 0x100; ++b) t.glyph[b] = kHighGlyphs[b - 0x80];
  for (std::size_t b = 1; b < 0x100; ++b) {
    t.reverse.emplace_back(t.glyph[b], static_cast<std::uint8_t>(b));
  }
  std::sort(t.reverse.begin(), t.reverse.end());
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
