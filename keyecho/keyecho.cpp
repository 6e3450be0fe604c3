// keyecho: shows the character code of each key typed as two decimal digits (its tens and units)
// in row 1, columns 1 and 2, until ESC, whose code 27 is shown last.
#include <cstdint>

#include "pc/regs.h"

namespace keyecho {

// Waits for a keystroke, takes it out of the buffer and gives its character code.
static uint8_t readchar() {
  uint8_t znak = 0;
  pc::Regs r;
  r.ah = 0x00;  // read keystroke
  pc::intr(0x16, r);
  znak = r.al;
  return znak;
}

// Sets video mode `mod`, which clears the screen.
static void setmod(uint8_t mod) {
  pc::Regs r;
  r.ah = 0x00;  // set video mode
  r.al = mod;
  pc::intr(0x10, r);
}

// Writes `znak` once at row x, column y, keeping the cell's attribute.
static void printchar(uint8_t znak, uint8_t x, uint8_t y) {
  pc::Regs r;
  r.ah = 0x02;  // set cursor position
  r.bh = 0;
  r.dh = x;
  r.dl = y;
  pc::intr(0x10, r);
  r.ah = 0x0A;  // write character at cursor; BH is still page 0
  r.al = znak;
  r.cx(1);
  pc::intr(0x10, r);
}

// Sets the colour text mode once, then writes each key's units and tens digits until ESC's.
static void main() {
  uint8_t dummy = 0;
  int16_t temp = 0;
  setmod(3);
  for (;;) {
    dummy = readchar();
    temp = static_cast<int16_t>(dummy % 10 + 48);
    printchar(static_cast<uint8_t>(temp), 1, 2);
    temp = static_cast<int16_t>(dummy / 10);
    temp = static_cast<int16_t>(temp % 10 + 48);
    printchar(static_cast<uint8_t>(temp), 1, 1);
    if (dummy == 27) return;
  }
}

}  // namespace keyecho

int main() {
  keyecho::main();
}
