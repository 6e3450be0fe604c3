// tickrace: shows the real-time clock and the DOS clock one above the other until a key waits.
// Given a number, it first loads it into the system timer as its count, so that the DOS clock runs
// ahead by 65536 divided by the count.
#include <cstdint>

#include "pc/console.h"
#include "pc/ports.h"
#include "pc/regs.h"

namespace tickrace {

// Writes the real-time clock's BCD bytes at column 10, row 9, as the hexadecimal digits they are.
static void getrealtime() {
  uint8_t hod = 0;
  uint8_t min = 0;
  uint8_t sec = 0;
  pc::Regs r;
  r.ah = 0x02;  // read real-time clock time
  pc::intr(0x1A, r);
  hod = r.ch;
  min = r.cl;
  sec = r.dh;
  pc::console::place_cursor(10, 9);
  pc::console::print("%2x:%2x:%2x", hod, min, sec);
}

// Writes the DOS time of day at column 10, row 10.
static void getdostime() {
  pc::console::DosTime t;
  pc::console::get_time(t);
  pc::console::place_cursor(10, 10);
  pc::console::print("%2d:%2d:%2d", t.ti_hour, t.ti_min, t.ti_sec);
}

// Loads the timer if a count is given, then rewrites both clocks until a key waits.
static void main(int16_t argc, char** args) {
  int16_t del = 0;
  if (argc != 1) {
    del = static_cast<int16_t>(pc::console::parse_number(args[1]));
    pc::outp(0x43, 0x36);  // channel 0, low byte then high byte, mode 3, binary
    pc::outp(0x40, static_cast<uint8_t>(del & 0xFF));
    pc::outp(0x40, static_cast<uint8_t>(static_cast<uint16_t>(del) >> 8));
  }
  pc::console::clear_screen();
  do {
    getrealtime();
    getdostime();
  } while (!pc::console::key_waiting());
}

}  // namespace tickrace

int main(int argc, char** argv) {
  tickrace::main(static_cast<int16_t>(argc), argv);
}
