// INT 1Ah: the BIOS's time services: the tick count and the real-time clock.
#include "pc/machine/catalog.h"
#include "pc/machine/machine.h"
#include "pc/services/services.h"

namespace pc {

void bios_clock(Regs& r) {
  Machine& m = machine();
  switch (r.ah) {
    case kReadTickCount.function: {
      sync_ticks();
      const uint32_t ticks = m.timer.bios_ticks.load();
      r.cx(static_cast<uint16_t>(ticks >> 16));
      r.dx(static_cast<uint16_t>(ticks & 0xFFFF));
      r.al = m.timer.midnight.exchange(0);
      return;
    }
    case kReadRealTimeClockTime.function:
      m.backend->rtc_time(r.ch, r.cl, r.dh);
      r.dl = 0;  // no daylight saving
      r.cf = false;
      return;
    default: return;
  }
}

}  // namespace pc
