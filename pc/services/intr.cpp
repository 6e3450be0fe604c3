#include "pc/machine/machine.h"
#include "pc/machine/watch.h"
#include "pc/ports.h"
#include "pc/regs.h"
#include "pc/services/services.h"

namespace pc {

namespace {

void dispatch(uint8_t number, Regs& r) {
  switch (number) {
    case 0x10: bios_video(r); break;
    case 0x16: bios_keyboard(r); break;
    case 0x1A: bios_clock(r); break;
    case 0x21: dos(r); break;
    default: break;  // every other vector leads to the BIOS's bare IRET
  }
}

// Every call starts here: counted, and a point at which the backend may act on the outside.
Machine& begin_call() {
  Machine& m = machine();
  ++m.calls;
  m.backend->safe_point();
  if (m.watch) watch_call(m);
  return m;
}

}  // namespace

void intr(uint8_t number, Regs& r) {
  Machine& m = begin_call();
  if (!m.watch) return dispatch(number, r);
  const Regs in = r;
  dispatch(number, r);
  watch_interrupt(m, number, in, r);
}

void outp(uint16_t port, uint8_t value) {
  Machine& m = begin_call();
  m.backend->hold_ticks();
  const bool loaded = timer_port_write(m.timer, port, value, m.backend->now_ns());
  m.backend->release_ticks();
  if (loaded) m.backend->timer_loaded(m.timer);
  if (m.watch) watch_port(m, port, value, loaded);
}

uint8_t inp(uint16_t) {
  begin_call();
  return 0xFF;
}

}  // namespace pc
