// keycode: shows the character code of each key typed in decimal, right-aligned in columns 0 to 2
// of row 0 on a freshly cleared screen. Keys without a character (code 0) are passed over; ESC
// ends the program without showing anything.
#include <cstdint>

#include "pc/regs.h"

namespace keycode {

// Waits for a keystroke that has a character and gives its code; those without one are read and
// dropped.
static uint8_t vstup() {
  uint8_t ven = 0;
  pc::Regs r;
  do {
    r.ah = 0x00;  // read keystroke
    pc::intr(0x16, r);
    ven = r.al;
  } while (ven == 0);
  return ven;
}

// Writes `klav` once at row 0, column `pos`, keeping the cell's attribute.
static void vystup(uint8_t klav, uint8_t pos) {
  pc::Regs r;
  r.ah = 0x02;  // set cursor position
  r.bh = 0;
  r.dh = 0;
  r.dl = pos;
  pc::intr(0x10, r);
  r.ah = 0x0A;  // write character at cursor
  r.bh = 0;
  r.al = klav;
  r.cx(1);
  pc::intr(0x10, r);
}

// For each key with a character until ESC: clears the screen and writes the code's digits from
// the units digit leftwards.
static void main() {
  uint8_t znak = 0;
  int16_t i = 0;
  pc::Regs r;
  for (;;) {
    znak = vstup();
    if (znak == 27) return;
    r.ah = 0x00;  // set video mode 2, which clears the screen
    r.al = 2;
    pc::intr(0x10, r);
    i = 2;
    while (znak != 0) {
      vystup(static_cast<uint8_t>(48 + znak % 10), static_cast<uint8_t>(i & 0xFF));
      znak = static_cast<uint8_t>(znak / 10);
      i = static_cast<int16_t>(i - 1);
    }
  }
}

}  // namespace keycode

int main() {
  keycode::main();
}
