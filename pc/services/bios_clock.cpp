// INT 1Ah: the BIOS's time services: the tick count and the real-time clock.
#include "pc/devices/rtc.h"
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
    case kReadRealTimeClockTime.function: {
      // The bytes a script fixes as they stand; else the wall clock now, as the clock keeps it.
      const std::optional<RtcBytes> fixed = m.backend->rtc_fixed();
      const RtcBytes bytes = fixed ? *fixed : rtc_bytes(machine_wall_ms(m));
      r.ch = bytes[0];
      r.cl = bytes[1];
      r.dh = bytes[2];
      r.dl = 0;  // no daylight saving
      r.cf = false;
      return;
    }
    default: return;
  }
}

}  // namespace pc
