#include "pc/machine/machine.h"
#include "pc/ports.h"
#include "pc/regs.h"
#include "pc/services/services.h"

namespace pc {

void intr(uint8_t number, Regs& r) {
  machine().backend->safe_point();
  switch (number) {
    case 0x10: bios_video(r); break;
    case 0x16: bios_keyboard(r); break;
    case 0x1A: bios_clock(r); break;
    case 0x21: dos(r); break;
    default: break;  // every other vector leads to the BIOS's bare IRET
  }
}

void outp(uint16_t port, uint8_t value) {
  Machine& m = machine();
  m.backend->safe_point();
  m.backend->hold_ticks();
  const bool loaded = timer_port_write(m.timer, port, value, m.backend->now_ns());
  m.backend->release_ticks();
  if (loaded) m.backend->timer_loaded(m.timer);
}

uint8_t inp(uint16_t) {
  machine().backend->safe_point();
  return 0xFF;
}

}  // namespace pc
