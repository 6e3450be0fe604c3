// Prints the Unicode character the page draws for each of the 256 codes, one line each in byte
// order ("U+263A  # 01h"), from the platform's own code page table: the list the page's font is
// cut down to, and the glyphs its tests put on the screen. Built for the build machine.
#include <cstdint>
#include <cstdio>

#include "pc/devices/cp437.h"

int main() {
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<unsigned>(pc::cp437::to_unicode(static_cast<std::uint8_t>(byte)));
    std::printf("U+%04X  # %02Xh\n", c, static_cast<unsigned>(byte));
  }
  return 0;
}
