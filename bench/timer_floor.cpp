// timer_floor: the least a process pays for a timer wake-up, as the floor for tick_bench asleep. A
// bare POSIX timer (CLOCK_MONOTONIC) signals the main thread at every multiple of 1/RATE from the
// start; its handler notes how late it came and arms the timer, one-shot and absolute, for the next
// multiple. The main flow sleeps meanwhile. No platform code is involved. At the end it prints the
// wakes per second, the CPU seconds per wall second, the CPU per wake and the wake lateness.
//
//   timer_floor [--wakes N] [--out FILE] [--figures FILE] [--name NAME] SECONDS RATE
//                                        RATE in wakes per second, 0.1 - 1000000; N 1000
// The run lasts SECONDS, and longer where N wakes have not come by then, so that the lateness p99
// stands on enough wakes; --wakes 0 ends it at SECONDS. --out writes the report to FILE instead of standard output; --figures appends the figures to
// FILE, named NAME.* (floor.* by default).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/report.h"

namespace timer_floor {
namespace {

using bench::cpu_seconds;
using bench::monotonic_ns;

timespec to_timespec(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Set before the timer is armed, read by the handler only. The lateness array is allocated and
// touched beforehand, so that the handler neither allocates nor takes page faults.
timer_t timer;
int64_t start_ns = 0;
double period_ns = 0;
int64_t* lateness = nullptr;
size_t capacity = 0;
std::atomic<uint64_t> wakes{0};  // the multiple the next wake is for, less one
static_assert(std::atomic<uint64_t>::is_always_lock_free);

int64_t moment(uint64_t k) {
  return start_ns + static_cast<int64_t>(std::llround(static_cast<double>(k) * period_ns));
}

void arm(int64_t at_ns) {
  itimerspec when{};
  when.it_value = to_timespec(at_ns);
  timer_settime(timer, TIMER_ABSTIME, &when, nullptr);
}

// Async-signal-safe: clock_gettime, timer_settime, arithmetic and a lock-free atomic.
void on_timer(int) {
  const int saved = errno;
  const int64_t now = monotonic_ns();
  const uint64_t k = wakes.load() + 1;
  if (k - 1 < capacity) lateness[k - 1] = now - moment(k);
  wakes.store(k);
  arm(moment(k + 1));
  errno = saved;
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: timer_floor [--wakes N] [--out FILE] [--figures FILE] [--name NAME] SECONDS RATE"
      "   (SECONDS 1-3600, RATE 0.1-1000000 wakes/s, N 0-100000000)\n",
      stderr);
  std::exit(2);
}

int main(int argc, char** argv) {
  const char* out_path = nullptr;
  bench::Figures figures;
  std::string name = "floor";
  long least_wakes = static_cast<long>(bench::samples_needed(99));
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wakes") == 0 && i + 1 < argc) {
      char* end = nullptr;
      least_wakes = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || least_wakes < 0 || least_wakes > 100'000'000) usage();
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (std::strcmp(argv[i], "--figures") == 0 && i + 1 < argc) {
      figures.open(argv[++i]);
    } else if (std::strcmp(argv[i], "--name") == 0 && i + 1 < argc) {
      name = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 2) usage();
  char* end = nullptr;
  const double seconds = std::strtod(args[0], &end);
  if (*end != '\0' || !(seconds >= 1 && seconds <= 3600)) usage();
  const double rate = std::strtod(args[1], &end);
  if (*end != '\0' || !(rate >= 0.1 && rate <= 1e6)) usage();

  period_ns = 1e9 / rate;
  // Half a period after the wake `least_wakes`, if that comes after SECONDS, and within an hour.
  const double run_seconds =
      std::min(std::max(seconds, (static_cast<double>(least_wakes) + 0.5) / rate), 3600.0);
  capacity = static_cast<size_t>(rate * (run_seconds + 1) * 1.1) + 1000;
  lateness = new int64_t[capacity];
  std::memset(lateness, 0, capacity * sizeof(int64_t));

  // The signal the host's tick timer raises (pc/host/signals.cpp).
  const int tick_signal = SIGRTMIN;
  struct sigaction on {};
  on.sa_handler = on_timer;
  sigemptyset(&on.sa_mask);
  sigaction(tick_signal, &on, nullptr);
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = tick_signal;
  ev._sigev_un._tid = gettid();
  if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
    std::perror("timer_floor: timer_create");
    return 1;
  }

  const double cpu_start = cpu_seconds();
  start_ns = monotonic_ns();
  const int64_t stop_at = start_ns + static_cast<int64_t>(run_seconds * 1e9);
  arm(moment(1));
  // Asleep until the time is up; each wake cuts the sleep short, and it goes on.
  const timespec until = to_timespec(stop_at);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
  sigset_t ticks;
  sigemptyset(&ticks);
  sigaddset(&ticks, tick_signal);
  sigprocmask(SIG_BLOCK, &ticks, nullptr);
  const int64_t end_ns = monotonic_ns();
  const double cpu_end = cpu_seconds();
  const uint64_t woken = wakes.load();
  timer_delete(timer);

  const double wall = static_cast<double>(end_ns - start_ns) / 1e9;
  const double cpu = cpu_end - cpu_start;
  const double cpu_rate = cpu / wall;
  const double wake_rate = static_cast<double>(woken) / wall;
  const double us_per_wake = woken > 0 ? cpu * 1e6 / static_cast<double>(woken) : 0;
  const size_t noted = std::min<size_t>(woken, capacity);
  const bench::Spread late = bench::spread(std::vector<int64_t>(lateness, lateness + noted));
  delete[] lateness;

  std::FILE* out = out_path ? std::fopen(out_path, "w") : stdout;
  if (!out) {
    std::perror("timer_floor: report file");
    return 1;
  }
  using bench::format;
  bench::heading(out, format("timer_floor: a bare timer signal at %.1f wakes/s, %.2f s, main flow "
                             "asleep",
                             rate, wall));
  bench::row(out, "wakes per second", format("%.1f", wake_rate));
  bench::row(out, "CPU seconds per wall second", format("%.6f", cpu_rate));
  bench::row(out, "CPU per wake", format("%.2f us", us_per_wake));
  bench::row(out, format("wake lateness median (of %zu)", late.n),
             bench::quantile_text(late.median_ms, late.median_stands(), 50));
  bench::row(out, format("wake lateness p99 (of %zu)", late.n),
             bench::quantile_text(late.p99_ms, late.p99_stands(), 99));
  bench::row(out, "wake lateness max", format("%.3f ms", late.max_ms));
  if (out != stdout) std::fclose(out);

  const auto fig = [&](const char* what, const std::string& value) {
    figures.put(name + "." + what, value);
  };
  fig("rate", format("%.1f", rate));
  fig("seconds", format("%.1f", wall));
  fig("wakes", format("%.1f", wake_rate));
  fig("cpu", format("%.6f", cpu_rate));
  fig("us_per_wake", format("%.2f", us_per_wake));
  fig("late_n", format("%zu", late.n));
  fig("late_median", bench::quantile_ms(late.median_ms, late.median_stands()));
  fig("late_p99", bench::quantile_ms(late.p99_ms, late.p99_stands()));
  fig("late_max", format("%.3f", late.max_ms));
  return 0;
}

}  // namespace
}  // namespace timer_floor

int main(int argc, char** argv) {
  return timer_floor::main(argc, argv);
}
