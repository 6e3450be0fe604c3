/*
 * Works out how many timer ticks are due at a given time and raises the missing ones. The due
 * number is recomputed from an epoch (load time, ticks so far, count) instead of being
 * accumulated, so a late call loses no tick. Port writes assemble a count for timer_load, which
 * settles overdue ticks at the old count before it moves the epoch.
 */
#include "pc/devices/timer.h"

#include "pc/devices/vector_table.h"

namespace pc {
namespace {

// Nanoseconds times 1193182 leave 64 bits after about two hours.
__extension__ typedef __int128 Wide;

constexpr Wide kNsPerSecond = 1'000'000'000;

// Channel 0 counts from 1 to 65536, or to 10000 in BCD; a written 0 means the largest count.
uint32_t decode_count(uint16_t written, bool bcd) {
  if (!bcd) return written == 0 ? 65536u : written;
  uint32_t value = 0;
  // Each hex digit counts as one decimal digit, reduced modulo 10: 1234h gives 1234, 00A5h gives
  // 5.
  for (int shift = 12; shift >= 0; shift -= 4) value = value * 10 + ((written >> shift) & 0xF) % 10;
  return value == 0 ? 10000u : value;
}

void raise_irq0(Timer& t) {
  // Counted before the handler runs, so a timer_deliver call made from inside it does not raise
  // this tick again.
  t.delivered.store(t.delivered.load() + 1);
  // INT 08h: the BIOS advances its tick count, wraps it at midnight, then raises INT 1Ch.
  uint32_t ticks = t.bios_ticks.load() + 1;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    t.midnight.store(1);
  }
  t.bios_ticks.store(ticks);
  vector_raise(kTickVector);
}

}  // namespace

uint64_t timer_due(const Timer& t, int64_t now_ns) {
  if (now_ns <= t.epoch_ns) return t.epoch_ticks;
  const Wide clocks = static_cast<Wide>(now_ns - t.epoch_ns) * kTimerInputHz;
  return t.epoch_ticks + static_cast<uint64_t>(clocks / (kNsPerSecond * t.count));
}

int64_t timer_moment(const Timer& t, uint64_t tick) {
  if (tick <= t.epoch_ticks) return t.epoch_ns;
  const Wide scaled = static_cast<Wide>(tick - t.epoch_ticks) * t.count * kNsPerSecond;
  // Rounded up so that timer_due already counts the tick at this moment: tick 1 at count 65536
  // falls at 54,925,402 ns.
  return t.epoch_ns + static_cast<int64_t>((scaled + kTimerInputHz - 1) / kTimerInputHz);
}

uint64_t timer_deliver(Timer& t, int64_t now_ns) {
  const uint64_t due = timer_due(t, now_ns);
  const uint64_t from = t.delivered.load();
  if (due <= from) return 0;
  t.deliveries.store(t.deliveries.load() + 1);
  while (t.delivered.load() < due) raise_irq0(t);
  return due - from;
}

void timer_load(Timer& t, uint32_t count, int64_t now_ns) {
  timer_deliver(t, now_ns);
  t.epoch_ticks = t.delivered.load();
  t.epoch_ns = now_ns;
  t.count = count;
}

KeptTimer timer_kept(const Timer& t, int64_t loaded_ns) {
  return {t.count, t.bios_ticks.load(), loaded_ns};
}

void timer_resume(Timer& t, const KeptTimer& kept, int64_t now_ns) {
  const uint32_t from_clock = t.bios_ticks.load();
  t.count = kept.count;
  t.epoch_ns = kept.loaded_ns;
  t.epoch_ticks = 0;
  const uint64_t since = timer_due(t, now_ns);
  // Marked as delivered without being raised: no handler runs for ticks that passed before this
  // call.
  t.delivered.store(since);
  const auto ticks = static_cast<uint32_t>((kept.bios_ticks + since) % kTicksPerDay);
  // Distance forward round the clock: with from_clock at 100, ticks of 110 is 10 ahead and is
  // taken, while 90 is kTicksPerDay - 10 ahead and is dropped.
  const uint32_t ahead = (ticks + kTicksPerDay - from_clock) % kTicksPerDay;
  t.bios_ticks.store(ahead <= kTicksPerDay / 2 ? ticks : from_clock);
}

bool timer_port_write(Timer& t, uint16_t port, uint8_t value, int64_t now_ns) {
  if (port == kTimerCommandPort) {
    // Only channel 0 is wired to anything here.
    const TimerCommand command = timer_command(value);
    if (command.channel != 0) return false;
    if (command.access == 0) return false;  // counter latch: reads are not modelled
    t.access = command.access;
    t.mode = command.mode;
    t.bcd = command.bcd;
    t.high_next = command.access == 2;
    return false;
  }
  if (port != kTimerCounter0Port) return false;
  uint16_t written = 0;
  switch (t.access) {
    case 1: written = value; break;
    case 2: written = static_cast<uint16_t>(value << 8); break;
    default:
      // The low byte only waits here, and the old count runs on until the high byte comes: 00h
      // then 40h loads 4000h, or 16384.
      if (!t.high_next) {
        t.low = value;
        t.high_next = true;
        return false;
      }
      t.high_next = false;
      written = static_cast<uint16_t>(value << 8 | t.low);
      break;
  }
  timer_load(t, decode_count(written, t.bcd), now_ns);
  return true;
}

uint32_t ticks_since_midnight(int64_t ms) {
  // A tick is 65536 input clocks; times 1000, since the time is in milliseconds.
  constexpr int64_t kPerTick = int64_t{kStandardCount} * 1000;
  // 1000 ms is 18.2 ticks, made 19, which day_time reads as 1.04 s; 18 would read as 0.98 s.
  const int64_t ticks = (ms * kTimerInputHz + kPerTick - 1) / kPerTick;
  return static_cast<uint32_t>(ticks % kTicksPerDay);
}

DayTime day_time(uint32_t bios_ticks) {
  // In 64 bits because the product outgrows 32 from 656 ticks on, about 36 seconds after midnight.
  const uint64_t hundredths = uint64_t{bios_ticks} * kStandardCount * 100 / kTimerInputHz;
  return {static_cast<uint8_t>(hundredths / 360000 % 24),
          static_cast<uint8_t>(hundredths / 6000 % 60), static_cast<uint8_t>(hundredths / 100 % 60),
          static_cast<uint8_t>(hundredths % 100)};
}

}  // namespace pc
