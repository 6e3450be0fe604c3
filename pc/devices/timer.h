// Channel 0 of the 8253 programmable interval timer, and the BIOS tick count that its IRQ 0 drives.
#pragma once

#include <atomic>
#include <cstdint>

namespace pc {

constexpr uint32_t kTimerInputHz = 1193182;  // the 8253's input clock: 14.31818 MHz / 12
constexpr uint32_t kStandardCount = 65536;   // written as 0; about 18.2 ticks a second
// The BIOS counts ticks since midnight (0040:006C) up to this value and then starts again at 0
// (IBM PC BIOS: 1800B0h ticks are 24 hours at the standard count).
constexpr uint32_t kTicksPerDay = 0x1800B0;

constexpr uint16_t kTimerCounter0Port = 0x40;
constexpr uint16_t kTimerCommandPort = 0x43;

// Channel 0 and the tick count. Ticks are numbered from power-on: tick n is due once the machine's
// clock has run n counts of the input clock (at the count of the moment). Every tick due is raised
// exactly once, in order, however late the host delivers it.
// The fields of the 8253's command byte, SC1 SC0 RL1 RL0 M2 M1 M0 BCD.
struct TimerCommand {
  uint8_t channel;  // 0 to 2; 3 is the 8254's read-back
  uint8_t access;   // 0 counter latch, 1 low byte only, 2 high byte only, 3 low byte then high
  uint8_t mode;     // 0 to 7 as written (110 and 111 are modes 2 and 3)
  bool bcd;         // the count in BCD
};

constexpr TimerCommand timer_command(uint8_t byte) {
  return {static_cast<uint8_t>(byte >> 6), static_cast<uint8_t>((byte >> 4) & 3),
          static_cast<uint8_t>((byte >> 1) & 7), (byte & 1) != 0};
}

struct Timer {
  // Port state of channel 0: how the next byte at 40h is taken (RL bits of the command byte).
  uint8_t access = 3;  // 1 low byte only, 2 high byte only, 3 low byte then high byte
  uint8_t mode = 3;    // 3: square-wave generator, the BIOS's setting
  bool bcd = false;
  bool high_next = false;
  uint8_t low = 0;

  uint32_t count = kStandardCount;  // 1 … 65536
  int64_t epoch_ns = 0;             // machine time at which `count` was loaded
  uint64_t epoch_ticks = 0;         // ticks since power-on at that moment

  std::atomic<uint64_t> delivered{0};  // ticks raised since power-on
  std::atomic<uint64_t> deliveries{
      0};  // the times ticks were raised, each time as many as were due
  std::atomic<uint32_t> bios_ticks{0};  // the BIOS tick count: ticks since midnight
  std::atomic<uint8_t> midnight{0};     // set when the tick count wrapped past midnight
};

// The timer as a store keeps it between programs (the host's state file, the page's storage): the
// count loaded, the BIOS tick count then, and the moment it was loaded on the clock the machine's
// time is taken from.
struct KeptTimer {
  uint32_t count = kStandardCount;
  uint32_t bios_ticks = 0;
  int64_t loaded_ns = 0;
};

// Whether a count kept from an earlier program is taken up at power-on, from the host's state file
// or the page's storage: only a whole count of 1 to 65536 with a whole BIOS tick count within the
// day, loaded no later than `now` on the clock the moment `loaded` was read from (NaN is never
// taken). Anything else is a fresh machine, whose tick count starts from the time of day: a count
// loaded at a moment yet to come would hold every tick back until then and start the DOS clock
// behind the real-time clock.
template <typename Moment>
constexpr bool kept_timer_valid(double count, double bios_ticks, Moment loaded, Moment now) {
  const auto whole_below = [](double value, double end) {
    return value >= 0 && value < end && static_cast<double>(static_cast<uint32_t>(value)) == value;
  };
  return count >= 1 && whole_below(count, kStandardCount + 1.0) &&
         whole_below(bios_ticks, kTicksPerDay) && loaded <= now;
}

// The number of ticks since power-on that are due at machine time now_ns.
uint64_t timer_due(const Timer& t, int64_t now_ns);

// The machine time at which tick `tick` (counted from power-on) falls due.
int64_t timer_moment(const Timer& t, uint64_t tick);

// Raises IRQ 0 for every tick due at now_ns and not yet raised: each advances the BIOS tick count
// and then enters the handler of vector 1Ch. The caller keeps further ticks out meanwhile. Returns
// the number of ticks raised.
uint64_t timer_deliver(Timer& t, int64_t now_ns);

// Channel 0 starts counting `count` (1 … 65536) from now_ns, after the ticks due at the old count.
void timer_load(Timer& t, uint32_t count, int64_t now_ns);

// The kept record of the count channel 0 has now, loaded at `loaded_ns` on the store's clock.
KeptTimer timer_kept(const Timer& t, int64_t loaded_ns);

// At power-on, the timer goes on from `kept` (loaded at kept.loaded_ns, machine time): its count,
// the ticks it has raised since then, and the BIOS tick count they have made of the kept one. A
// tick count that would read behind the one the BIOS has just set from the real-time clock is
// left as the BIOS set it, so that DOS's clock keeps pace with the real-time clock or runs ahead,
// never behind; round the clock, one that reads more than half a day ahead reads behind (a state
// kept in another time zone, or edited).
void timer_resume(Timer& t, const KeptTimer& kept, int64_t now_ns);

// An OUT to port 43h or 40h. Returns true when it completed a new count for channel 0.
bool timer_port_write(Timer& t, uint16_t port, uint8_t value, int64_t now_ns);

// The BIOS tick count for a time of day, `ms` milliseconds since midnight: rounded up to the next
// tick, so that DOS's time, worked out from the count at the standard rate, never reads behind the
// time the count was set from. Past the last tick of the BIOS's day it starts again at 0.
uint32_t ticks_since_midnight(int64_t ms);

// The time of day that DOS keeps from the BIOS tick count: the ticks counted at the standard rate
// (1193182 / 65536 a second), whatever the count, since midnight.
struct DayTime {
  uint8_t hours, minutes, seconds, hundredths;
};
DayTime day_time(uint32_t bios_ticks);

}  // namespace pc
