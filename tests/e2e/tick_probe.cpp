// tick_probe: a program on the host machine that hooks the tick vector 1Ch with a handler that
// counts its calls, loads the timer with a count, and then waits for ESC, either polling the
// keyboard as washcycle does or asleep in the keyboard service. At the end it prints, on one line,
// the handler's calls against the ticks raised since it was hooked, and the ticks raised since the
// count was loaded against the timer formula for the same span:
//
//   tick_probe poll|sleep COUNT
//   calls 123 of 123 raised 120 formula 120-120
//
// The formula's two values bracket the reading of the count with two readings of the clock.
#include "bench/tick_probe.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> calls{0};
pc::FarPtr old;

void counter() {
  calls.store(calls.load() + 1);
  pc::chain(old);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "poll") != 0 && std::strcmp(argv[1], "sleep") != 0)) {
    std::fputs("usage: tick_probe poll|sleep COUNT\n", stderr);
    return 2;
  }
  const bool poll = std::strcmp(argv[1], "poll") == 0;
  const uint32_t count = static_cast<uint32_t>(std::atoi(argv[2])) & 0xFFFF;

  old = bench::tick_vector();
  bench::set_tick_vector(pc::far_address(counter));
  // Ticks raised by the time the handler took the vector; the next is a standard tick away.
  const uint64_t hooked_at = pc::machine().timer.delivered.load();
  const bench::Loaded load = bench::load_count(count == 0 ? pc::kStandardCount : count);
  std::printf("loaded\r\n");
  std::fflush(stdout);

  pc::Regs r;
  for (;;) {
    r = pc::Regs{};
    if (poll) {
      r.ah = 0x01;  // check for keystroke
      pc::intr(0x16, r);
      if (r.zf) continue;
    }
    r.ah = 0x00;  // read keystroke
    pc::intr(0x16, r);
    if (r.al == 27) break;
  }

  const bench::Tally tally = bench::tally(load);
  // The handler's calls and the ticks raised, read as one pair: a tick raised by the timer signal
  // between the two reads sends them round again.
  const pc::Timer& timer = pc::machine().timer;
  uint64_t delivered = 0, handled = 0;
  do {
    delivered = timer.delivered.load();
    handled = calls.load();
  } while (timer.delivered.load() != delivered);
  bench::set_tick_vector(old);
  std::printf("calls %llu of %llu raised %llu formula %llu-%llu\r\n",
              static_cast<unsigned long long>(handled),
              static_cast<unsigned long long>(delivered - hooked_at),
              static_cast<unsigned long long>(tally.raised),
              static_cast<unsigned long long>(tally.due_low),
              static_cast<unsigned long long>(tally.due_high));
  return 0;
}
