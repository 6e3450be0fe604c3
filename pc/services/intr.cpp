// The services' entry: every software interrupt and port access a program makes comes in here, and
// the first of them powers the machine on (start_machine, which each build defines).
#include "pc/machine/catalog.h"
#include "pc/machine/machine.h"
#include "pc/ports.h"
#include "pc/regs.h"
#include "pc/services/services.h"

namespace pc {

namespace {

void dispatch(uint8_t number, Regs& r) {
  switch (number) {
    case kVideoInterrupt: bios_video(r); break;
    case kKeyboardInterrupt: bios_keyboard(r); break;
    case kClockInterrupt: bios_clock(r); break;
    case kDosInterrupt: dos(r); break;
    default: break;  // every other vector leads to the BIOS's bare IRET
  }
}

// Every call starts here: counted, and a point at which the backend may act on the outside.
Machine& begin_call() {
  Machine& m = machine();
  if (!m.backend) [[unlikely]] start_machine();
  ++m.calls;
  safe_point();
  return m;
}

}  // namespace

// With nothing watching the run, a call pays one branch for it.
void intr(uint8_t number, Regs& r) {
  Machine& m = begin_call();
  const uint8_t ah = r.ah;
  if (!m.observer) {
    dispatch(number, r);
  } else {
    tell_timed(m, CallBegins{number, &r});
    const Regs in = r;
    dispatch(number, r);
    tell_timed(m, CallEnds{number, &in, &r});
  }
  if (m.breaks.kinds != 0) [[unlikely]] service_ended(m, number, ah);
}

void outp(uint16_t port, uint8_t value) {
  Machine& m = begin_call();
  hold_ticks();
  const bool loaded = timer_port_write(m.timer, port, value, machine_ns(m));
  release_ticks();
  if (loaded) {
    // The machine keeps the count, as the PC does, for what comes next.
    m.backend->keep_timer(timer_kept(m.timer, clock_moment(m, m.timer.epoch_ns)));
    ticks_changed();
  }
  tell_timed(m, PortWritten{port, value, loaded});
  if (port == kTimerCounter0Port || port == kTimerCommandPort) break_at(BreakKind::timer_port);
}

uint8_t inp(uint16_t) {
  begin_call();
  return 0xFF;
}

}  // namespace pc
