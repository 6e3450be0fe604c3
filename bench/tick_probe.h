// The tick probe: a program's hold on the tick vector 1Ch and on channel 0 of the timer, through
// the services a program calls, and the timer formula worked out here on its own, so that the
// ticks the platform raises can be held against it. tick_bench and the tick tests' tick_probe
// program both stand on it.
#pragma once

#include <cstdint>

#include "bench/clock.h"
#include "pc/devices/timer.h"
#include "pc/machine/machine.h"
#include "pc/ports.h"
#include "pc/regs.h"
#include "pc/vectors.h"

namespace bench {

// The handler vector 1Ch leads to now (INT 21h 35h, get interrupt vector).
inline pc::FarPtr tick_vector() {
  pc::Regs r;
  r.ah = 0x35;
  r.al = 0x1C;
  pc::intr(0x21, r);
  return pc::FarPtr{r.es, r.bx()};
}

// Points vector 1Ch at `handler` (INT 21h 25h, set interrupt vector).
inline void set_tick_vector(pc::FarPtr handler) {
  pc::Regs r;
  r.ah = 0x25;
  r.al = 0x1C;
  r.ds = handler.segment;
  r.dx(handler.offset);
  pc::intr(0x21, r);
}

// A count as channel 0 took it: the count, the machine time at which it took effect and the ticks
// raised since power-on by then.
struct Loaded {
  uint32_t count = pc::kStandardCount;
  int64_t at_ns = 0;
  uint64_t ticks = 0;
};

// Loads channel 0 with `count` (1 … 65536) as a program does: command 36h to port 43h (channel 0,
// low byte then high byte, mode 3, binary), then the two bytes to port 40h, 65536 written as 0.
inline Loaded load_count(uint32_t count) {
  const uint16_t written = static_cast<uint16_t>(count & 0xFFFF);
  pc::outp(0x43, 0x36);
  pc::outp(0x40, static_cast<uint8_t>(written & 0xFF));
  pc::outp(0x40, static_cast<uint8_t>(written >> 8));
  const pc::Timer& timer = pc::machine().timer;
  return Loaded{timer.count, timer.epoch_ns, timer.epoch_ticks};
}

// The timer formula: the ticks due `elapsed_ns` after `count` was loaded,
// floor(elapsed · 1193182 / count), in 128 bits (the product leaves 64 bits after two hours).
inline uint64_t formula_ticks(int64_t elapsed_ns, uint32_t count) {
  __extension__ typedef unsigned __int128 Wide;
  if (elapsed_ns <= 0) return 0;
  return static_cast<uint64_t>(static_cast<Wide>(elapsed_ns) * pc::kTimerInputHz /
                               (static_cast<Wide>(count) * 1'000'000'000u));
}

// The moment, in nanoseconds after the load, at which the formula's tick `k` falls due: the least
// whole nanosecond at which formula_ticks reaches k.
inline int64_t formula_moment(uint64_t k, uint32_t count) {
  __extension__ typedef unsigned __int128 Wide;
  const Wide scaled = static_cast<Wide>(k) * count * 1'000'000'000u;
  return static_cast<int64_t>((scaled + pc::kTimerInputHz - 1) / pc::kTimerInputHz);
}

// The ticks raised since a count was loaded, against the formula over the same span.
struct Tally {
  uint64_t raised = 0;     // ticks raised since the load
  uint64_t due_low = 0;    // the formula at the clock reading before the ticks were brought up
  uint64_t due_high = 0;   // … and at the one after
  uint64_t delivered = 0;  // ticks raised since power-on

  // 0 when the ticks raised lie within the formula's two values, else how far outside.
  int64_t error() const {
    if (raised < due_low) return static_cast<int64_t>(raised) - static_cast<int64_t>(due_low);
    if (raised > due_high) return static_cast<int64_t>(raised) - static_cast<int64_t>(due_high);
    return 0;
  }
};

// Brings every tick due up to date as a program sees them (INT 1Ah 00h, read tick count), between
// two readings of the clock, and tallies the ticks raised since `load` against the formula.
inline Tally tally(const Loaded& load) {
  const int64_t before = monotonic_ns();
  pc::Regs r;
  r.ah = 0x00;
  pc::intr(0x1A, r);
  const uint64_t delivered = pc::machine().timer.delivered.load();
  const int64_t after = monotonic_ns();
  return Tally{delivered - load.ticks, formula_ticks(before - load.at_ns, load.count),
               formula_ticks(after - load.at_ns, load.count), delivered};
}

// One look at the keyboard, as washcycle polls it: a keystroke waiting is read, and true if ESC.
inline bool polled_esc() {
  pc::Regs r;
  r.ah = 0x01;  // check for keystroke
  pc::intr(0x16, r);
  if (r.zf) return false;
  r.ah = 0x00;  // read keystroke: takes out the one just found
  pc::intr(0x16, r);
  return r.al == 27;
}

}  // namespace bench
