// tick_bench: a program on the host machine that hooks the tick vector 1Ch, loads the timer with a
// count and, for some seconds, either polls the keyboard as washcycle does or sleeps. Its handler
// notes the moment each tick came; at the end it prints the ticks raised against the timer
// formula, how late they came against it, the CPU time it took and how often the ticks were raised
// (the wake rate).
//
//   tick_bench [--main poll|sleep] [--ticks N] [--out FILE] [--figures FILE] [--samples DIR]
//              [SECONDS [COUNT]]      poll, N 1000, SECONDS 10, COUNT 65536 (0 also means 65536)
// --main poll: the main flow polls the keyboard. --main sleep: it sleeps outside the platform
// (clock_nanosleep), so every tick comes by the timer signal and the CPU time is what delivering
// the ticks costs, and nothing else. The run lasts SECONDS, and longer where the count has not
// raised N ticks by then (at the standard count 1000 ticks take 55 s), so that the lateness p99
// stands on enough ticks; --ticks 0 ends it at SECONDS. --out writes the report to FILE instead of
// standard output; --figures appends the figures for docs/performance.md to FILE, named
// tick.COUNT.* (with _sleep after COUNT when asleep, _tty with a terminal, and _trace when
// REALMODE_TRACE names a trace); --samples writes every tick's lateness to DIR/tick.COUNT….samples
// (see bench/report.h).
//
// It keeps a machine state of its own (XDG_RUNTIME_DIR set to a fresh directory), so that the
// count it loads never reaches any other program. Polling with no terminal, the keyboard is absent
// and each check for a keystroke sleeps until the next tick; in a terminal it also watches the
// terminal, and ESC ends the run early.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/tick_probe.h"

namespace tick_bench {
namespace {

using bench::cpu_seconds;
using bench::monotonic_ns;

// What the handler notes of one tick: its number since power-on and the moment it came.
struct Sample {
  uint64_t tick;
  int64_t at_ns;
};

// Filled by the handler only; read by the main flow once the handler is off the vector. The array
// is allocated before the vector is hooked, so the handler never allocates.
Sample* samples = nullptr;
size_t capacity = 0;
std::atomic<size_t> used{0};
std::atomic<uint64_t> overflow{0};
std::atomic<bool> recording{false};
static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

pc::FarPtr old;

// The tick handler: notes the tick and the moment it came, then passes it on.
// Async-signal-safe: clock_gettime and lock-free atomics only.
void on_tick() {
  const int64_t now = monotonic_ns();
  if (recording.load()) {
    const uint64_t tick = pc::machine().timer.delivered.load();  // raised before the handler
    const size_t i = used.load();
    if (i < capacity) {
      samples[i] = Sample{tick, now};
      used.store(i + 1);
    } else {
      overflow.store(overflow.load() + 1);
    }
  }
  pc::chain(old);
}

// The directory of our machine state, removed at exit.
char state_dir_path[] = "/tmp/tick_bench-XXXXXX";

void remove_state_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(state_dir_path, ignored);
}

bool terminal_present() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// The main flow asleep until `stop_at`, outside the platform: only the timer signal raises ticks.
// A signal that ends the program also cuts the sleep short; the port read after each wake lets the
// platform act on it (it raises no tick).
void sleep_until(int64_t stop_at) {
  const timespec until{static_cast<time_t>(stop_at / 1'000'000'000),
                       static_cast<long>(stop_at % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) pc::inp(0x61);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: tick_bench [--main poll|sleep] [--ticks N] [--out FILE] [--figures FILE]"
      " [--samples DIR] [SECONDS [COUNT]]   (SECONDS 1-3600, COUNT 0-65536, N 0-100000000)\n",
      stderr);
  std::exit(2);
}

int main(int argc, char** argv) {
  const char* out_path = nullptr;
  bench::Figures figures;
  std::string samples_dir;
  bool sleeping = false;
  long least_ticks = static_cast<long>(bench::samples_needed(99));
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--main") == 0 && i + 1 < argc) {
      const char* mode = argv[++i];
      if (std::strcmp(mode, "sleep") == 0) {
        sleeping = true;
      } else if (std::strcmp(mode, "poll") != 0) {
        usage();
      }
    } else if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      char* end = nullptr;
      least_ticks = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || least_ticks < 0 || least_ticks > 100'000'000) usage();
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (std::strcmp(argv[i], "--figures") == 0 && i + 1 < argc) {
      figures.open(argv[++i]);
    } else if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
      samples_dir = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() > 2) usage();
  char* end = nullptr;
  const double seconds = args.size() > 0 ? std::strtod(args[0], &end) : 10.0;
  if (args.size() > 0 && (*end != '\0' || !(seconds >= 1 && seconds <= 3600))) usage();
  const long count_arg = args.size() > 1 ? std::strtol(args[1], &end, 10) : 65536;
  if (args.size() > 1 && (*end != '\0' || count_arg < 0 || count_arg > 65536)) usage();
  const uint32_t count = count_arg == 0 ? 65536u : static_cast<uint32_t>(count_arg);

  // A machine state of our own, before the machine powers on.
  const char* state_dir = mkdtemp(state_dir_path);
  if (!state_dir) {
    std::perror("tick_bench: mkdtemp");
    return 1;
  }
  setenv("XDG_RUNTIME_DIR", state_dir, 1);
  // Registered before the machine powers on, so it runs after the power-off, however we end.
  std::atexit(remove_state_dir);
  const bool keyboard = terminal_present();
  const char* trace = std::getenv("REALMODE_TRACE");
  const bool traced = trace && *trace;

  // The run ends half a tick after the formula's tick `least_ticks`, if that comes after SECONDS,
  // and within an hour.
  const double rate = static_cast<double>(pc::kTimerInputHz) / count;
  const double period_ns = 1e9 / rate;
  const int64_t enough_ns = static_cast<int64_t>(
      static_cast<double>(bench::formula_moment(static_cast<uint64_t>(least_ticks), count)) +
      period_ns / 2);
  const int64_t run_ns =
      std::min<int64_t>(std::max(static_cast<int64_t>(seconds * 1e9), enough_ns), 3600'000'000'000);
  capacity = static_cast<size_t>(rate * (static_cast<double>(run_ns) / 1e9 + 2) * 1.1) + 1000;
  samples = new Sample[capacity];
  // Touched now, so that the handler takes no page faults that the tick delivery would be charged.
  std::memset(static_cast<void*>(samples), 0, capacity * sizeof(Sample));

  old = bench::tick_vector();
  bench::set_tick_vector(pc::far_address(on_tick));

  recording.store(true);
  const int64_t before_load = monotonic_ns();
  const bench::Loaded load = bench::load_count(count);
  const int64_t after_load = monotonic_ns();
  const pc::Timer& timer = pc::machine().timer;
  const uint64_t deliveries_start = timer.deliveries.load();
  const double cpu_start = cpu_seconds();
  const int64_t stop_at = std::max(after_load, load.at_ns) + run_ns;

  // The main flow: a keyboard poll, as washcycle's, until the time is up; or asleep.
  bool ended_by_key = false;
  if (sleeping) sleep_until(stop_at);
  while (!sleeping && monotonic_ns() < stop_at && !ended_by_key) {
    ended_by_key = bench::polled_esc();
  }

  // The wake rate over the run: the times ticks were raised, up to the last one before this.
  const uint64_t wakes = timer.deliveries.load() - deliveries_start;
  const int64_t wakes_end = monotonic_ns();

  // Every tick due by now raised, bracketed by two readings of the clock.
  const bench::Tally tally = bench::tally(load);
  const int64_t end_ns = monotonic_ns();
  recording.store(false);
  const double cpu_end = cpu_seconds();

  bench::set_tick_vector(old);
  bench::load_count(pc::kStandardCount);

  // Only the ticks of the loaded count: those after the tick number it was loaded at, each against
  // its moment by the formula.
  std::vector<int64_t> lateness;
  lateness.reserve(used.load());
  uint64_t seen = 0;
  uint64_t out_of_order = 0;
  uint64_t over_1ms = 0;
  uint64_t previous = load.ticks;
  for (size_t i = 0; i < used.load(); ++i) {
    const Sample& s = samples[i];
    if (s.tick <= load.ticks || s.tick > tally.delivered) continue;
    ++seen;
    if (s.tick != previous + 1) ++out_of_order;
    previous = s.tick;
    const int64_t late = s.at_ns - load.at_ns - bench::formula_moment(s.tick - load.ticks, count);
    lateness.push_back(late);
    if (late > 1'000'000) ++over_1ms;
  }
  std::sort(lateness.begin(), lateness.end());

  const int64_t error = tally.error();
  const double wall = static_cast<double>(end_ns - load.at_ns) / 1e9;
  const double cpu = cpu_end - cpu_start;
  const double cpu_rate = cpu / wall;
  const double wake_rate =
      static_cast<double>(wakes) / (static_cast<double>(wakes_end - load.at_ns) / 1e9);
  const double us_per_wake = wakes > 0 ? cpu * 1e6 / static_cast<double>(wakes) : 0;
  const bench::Spread late = bench::spread_of_sorted(lateness);
  const bench::TailGoal late_goal = bench::tail_goal(late, 0.5);
  const bool in_order = seen == tally.raised && out_of_order == 0 && overflow == 0;

  std::FILE* out = out_path ? std::fopen(out_path, "w") : stdout;
  if (!out) {
    std::perror("tick_bench: report file");
    return 1;
  }
  using bench::format;
  // Polling, the CPU goal is washcycle's at the standard count; asleep, the CPU is the delivery's
  // alone, with a goal at the two smallest counts.
  const bool cpu_goal = sleeping ? count <= 2 : count == 65536;
  const double cpu_limit = sleeping ? 0.25 : 0.003;
  const bool cpu_met = cpu_rate <= cpu_limit;
  bench::heading(
      out, format("tick_bench: count %u (%.2f ticks/s), %.2f s, main flow: %s, keyboard: %s%s%s",
                  count, rate, wall, sleeping ? "asleep" : "polls the keyboard",
                  keyboard ? "terminal" : "none (no terminal)", traced ? ", traced" : "",
                  ended_by_key ? ", ended by ESC" : ""));
  const auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const std::string due_text = tally.due_low == tally.due_high
                                   ? format("%llu", ull(tally.due_low))
                                   : format("%llu-%llu", ull(tally.due_low), ull(tally.due_high));
  bench::row(out, "ticks raised / formula floor(t*1193182/count)",
             format("%llu / %s", ull(tally.raised), due_text.c_str()));
  bench::row(out, "count error (raised - formula)", format("%lld", static_cast<long long>(error)),
             "0", bench::verdict(error == 0));
  bench::row(out, "ticks entering the handler, out of order",
             format("%llu, %llu", ull(seen), ull(out_of_order)), "all raised, 0",
             bench::verdict(in_order));
  bench::row(out, format("lateness median (of %zu)", late.n),
             bench::quantile_text(late.median_ms, late.median_stands(), 50));
  bench::row(out, late_goal.what("lateness", late.n, "ticks"), late_goal.figure(),
             late_goal.goal(), bench::verdict(late_goal.met));
  if (late_goal.on_p99) bench::row(out, "lateness max", format("%.3f ms", late.max_ms));
  bench::row(out, "ticks later than 1 ms", format("%llu of %zu", ull(over_1ms), late.n));
  bench::row(out,
             sleeping ? "wakes per second (ticks raised by the signal)"
                      : "wakes per second (ticks raised, signal or poll)",
             format("%.1f", wake_rate));
  // Asleep at the standard count the rate is some ten-thousandths: a digit more.
  const std::string cpu_text = sleeping ? format("%.6f", cpu_rate) : format("%.5f", cpu_rate);
  if (cpu_goal) {
    bench::row(out, "CPU seconds per wall second", cpu_text, format("<= %g", cpu_limit),
               bench::verdict(cpu_met));
  } else {
    bench::row(out, "CPU seconds per wall second", cpu_text,
               sleeping ? "(goal at 1 and 2)" : "(goal at 65536)");
  }
  bench::row(out, "CPU per wake", format("%.2f us", us_per_wake));
  if (load.at_ns < before_load || load.at_ns > after_load) {
    bench::row(out, "note: the count's load moment lies outside the OUT calls", "");
  }
  if (out != stdout) std::fclose(out);

  const std::string name = format("tick.%u%s%s%s", count, sleeping ? "_sleep" : "",
                                  keyboard ? "_tty" : "", traced ? "_trace" : "");
  auto fig = [&](const char* what, const std::string& value) {
    figures.put(name + "." + what, value);
  };
  fig("rate", format("%.1f", rate));
  fig("seconds", format("%.1f", wall));
  fig("raised", format("%llu", ull(tally.raised)));
  fig("due", due_text);
  fig("error", format("%lld", static_cast<long long>(error)));
  fig("error_verdict", bench::verdict(error == 0));
  fig("in_order_verdict", bench::verdict(in_order));
  fig("late_n", format("%zu", late.n));
  fig("late_median", bench::quantile_ms(late.median_ms, late.median_stands()));
  fig("late_p99", bench::quantile_ms(late.p99_ms, late.p99_stands()));
  fig("late_p99_verdict", bench::verdict(late_goal.met));
  fig("late_goal", late_goal.verdict_text());
  fig("late_max", format("%.3f", late.max_ms));
  fig("over_1ms", format("%llu of %zu", ull(over_1ms), late.n));
  fig("wakes", format("%.1f", wake_rate));
  fig("us_per_wake", format("%.2f", us_per_wake));
  fig("cpu", cpu_text);
  fig("cpu_verdict", cpu_goal ? bench::verdict(cpu_met) : "no goal");
  const std::string about =
      format("tick lateness, count %u, main flow %s%s%s", count, sleeping ? "asleep" : "polling",
             keyboard ? ", a terminal" : "", traced ? ", traced" : "");
  if (!bench::write_samples(samples_dir, name, about, lateness)) {
    std::perror(("tick_bench: " + samples_dir + "/" + name + ".samples").c_str());
  }
  delete[] samples;
  return 0;
}

}  // namespace
}  // namespace tick_bench

int main(int argc, char** argv) {
  return tick_bench::main(argc, argv);
}
