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
#include <time.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/machine/machine.h"
#include "pc/ports.h"
#include "pc/regs.h"
#include "pc/vectors.h"

namespace {

std::atomic<uint64_t> calls{0};
pc::FarPtr old;

void counter() {
  calls.store(calls.load() + 1);
  pc::chain(old);
}

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void set_vector_1c(pc::FarPtr handler) {
  pc::Regs r;
  r.ah = 0x25;  // set interrupt vector
  r.al = 0x1C;
  r.ds = handler.segment;
  r.dx(handler.offset);
  pc::intr(0x21, r);
}

// Ticks due `elapsed_ns` after the count was loaded, worked out here rather than by the platform.
uint64_t formula(int64_t elapsed_ns, uint32_t count) {
  __extension__ typedef unsigned __int128 Wide;
  if (elapsed_ns <= 0) return 0;
  return static_cast<uint64_t>(static_cast<Wide>(elapsed_ns) * pc::kTimerInputHz /
                               (static_cast<Wide>(count) * 1'000'000'000u));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "poll") != 0 && std::strcmp(argv[1], "sleep") != 0)) {
    std::fputs("usage: tick_probe poll|sleep COUNT\n", stderr);
    return 2;
  }
  const bool poll = std::strcmp(argv[1], "poll") == 0;
  const uint32_t count = static_cast<uint32_t>(std::atoi(argv[2])) & 0xFFFF;

  pc::Regs r;
  r.ah = 0x35;  // get interrupt vector
  r.al = 0x1C;
  pc::intr(0x21, r);
  old = pc::FarPtr{r.es, r.bx()};
  set_vector_1c(pc::far_address(counter));
  const pc::Timer& timer = pc::machine().timer;
  const uint64_t hooked_at = timer.delivered.load();  // the next tick is a standard one away

  pc::outp(0x43, 0x36);  // channel 0, low byte then high byte, mode 3, binary
  pc::outp(0x40, static_cast<uint8_t>(count & 0xFF));
  pc::outp(0x40, static_cast<uint8_t>(count >> 8));
  const int64_t epoch_ns = timer.epoch_ns;
  const uint64_t epoch_ticks = timer.epoch_ticks;
  std::printf("loaded\r\n");
  std::fflush(stdout);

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

  const int64_t t0 = monotonic_ns();
  r.ah = 0x00;  // read tick count: brings every tick due up to date
  pc::intr(0x1A, r);
  const uint64_t delivered = timer.delivered.load();
  const uint64_t handled = calls.load();
  const int64_t t1 = monotonic_ns();
  set_vector_1c(old);
  std::printf("calls %llu of %llu raised %llu formula %llu-%llu\r\n",
              static_cast<unsigned long long>(handled),
              static_cast<unsigned long long>(delivered - hooked_at),
              static_cast<unsigned long long>(delivered - epoch_ticks),
              static_cast<unsigned long long>(formula(t0 - epoch_ns, timer.count)),
              static_cast<unsigned long long>(formula(t1 - epoch_ns, timer.count)));
  return 0;
}
