// page_tick_probe: tick_bench for the page. Built for the web preset and run by the page as a
// program is run, it hooks the tick vector 1Ch, loads the timer with a count and polls the
// keyboard as washcycle does, through the platform's services alone. Its handler notes how late
// each tick came against the timer formula; at the end it gives the vector and the standard count
// back and hands the page (globalThis.realmodeTickProbe) the count error and the lateness of every
// tick noted, in nanoseconds by the machine's clock (the browser's performance.now).
//
//   arguments: COUNT [SECONDS [TICKS]]   COUNT 1-65536 (0 also means 65536), SECONDS 5, TICKS 0
// The run lasts SECONDS, and longer where the count has not raised TICKS ticks by then (so that a
// p99 stands on them); ESC ends it early.
#include <emscripten.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tick_probe.h"

namespace page_tick_probe {
namespace {

// The most ticks whose lateness is noted; later ones are only counted (at count 1 a second holds
// 1.19 million).
constexpr size_t kNotedMost = 200'000;

std::vector<int64_t> lateness;  // reserved before the vector is hooked: the handler never allocates
std::atomic<uint64_t> entered{0};
std::atomic<uint64_t> out_of_order{0};
uint64_t previous = 0;
bench::Loaded load;
bool recording = false;
pc::FarPtr old;

// The machine's clock: the one the web backend reads (emscripten_get_now, in milliseconds).
int64_t machine_ns() {
  return static_cast<int64_t>(emscripten_get_now() * 1e6);
}

// The tick handler: notes the tick's lateness against its moment by the formula, then passes it on.
void on_tick() {
  const int64_t now = machine_ns();
  if (recording) {
    const uint64_t tick = pc::machine().timer.delivered.load();  // raised before the handler
    if (tick > load.ticks) {
      entered.store(entered.load() + 1);
      if (tick != previous + 1) out_of_order.store(out_of_order.load() + 1);
      previous = tick;
      if (lateness.size() < kNotedMost)
        lateness.push_back(now - load.at_ns - bench::formula_moment(tick - load.ticks, load.count));
    }
  }
  pc::chain(old);
}

// The lateness goes over as doubles: whole nanoseconds, exact in a double's 53 bits.
EM_JS(void, hand_over, (const char* json, const double* late, int n), {
  var report = JSON.parse(UTF8ToString(json));
  report.lateness_ns = Array.from(HEAPF64.subarray(late >> 3, (late >> 3) + n));
  globalThis.realmodeTickProbe = report;
});

long argument(int argc, char** argv, int i, long otherwise) {
  return i < argc ? std::strtol(argv[i], nullptr, 10) : otherwise;
}

int main(int argc, char** argv) {
  const long count_arg = argument(argc, argv, 1, 65536);
  const uint32_t count =
      count_arg <= 0 || count_arg > 65536 ? 65536u : static_cast<uint32_t>(count_arg);
  const double seconds = static_cast<double>(std::clamp(argument(argc, argv, 2, 5), 1L, 3600L));
  const uint64_t least_ticks = static_cast<uint64_t>(std::max(argument(argc, argv, 3, 0), 0L));
  lateness.reserve(kNotedMost);

  old = bench::tick_vector();
  bench::set_tick_vector(pc::far_address(on_tick));
  load = bench::load_count(count);
  previous = load.ticks;
  recording = true;
  // Half a tick past the formula's tick `least_ticks`, if that comes after SECONDS.
  const int64_t enough_ns = bench::formula_moment(least_ticks, count) +
                            bench::formula_moment(1, count) / 2;
  const int64_t stop_at = load.at_ns + std::max(static_cast<int64_t>(seconds * 1e9), enough_ns);

  bool ended_by_key = false;
  while (machine_ns() < stop_at && !ended_by_key) {
    ended_by_key = bench::polled_esc();
  }

  // Every tick due brought up (INT 1Ah 00h, read tick count) between two readings of the clock.
  const int64_t before = machine_ns();
  pc::Regs r;
  r.ah = 0x00;
  pc::intr(0x1A, r);
  const uint64_t raised = pc::machine().timer.delivered.load() - load.ticks;
  const int64_t after = machine_ns();
  recording = false;
  bench::set_tick_vector(old);
  bench::load_count(pc::kStandardCount);

  const bench::Tally tally{raised, bench::formula_ticks(before - load.at_ns, count),
                           bench::formula_ticks(after - load.at_ns, count), 0};
  const bool in_order = entered.load() == raised && out_of_order.load() == 0;
  const std::string json =
      "{\"count\":" + std::to_string(count) + ",\"seconds\":" +
      std::to_string(static_cast<double>(after - load.at_ns) / 1e9) +
      ",\"raised\":" + std::to_string(raised) + ",\"due_low\":" + std::to_string(tally.due_low) +
      ",\"due_high\":" + std::to_string(tally.due_high) + ",\"error\":" +
      std::to_string(tally.error()) + ",\"in_order\":" + (in_order ? "true" : "false") +
      ",\"ended_by_key\":" + (ended_by_key ? "true" : "false") + "}";
  const std::vector<double> late(lateness.begin(), lateness.end());
  hand_over(json.c_str(), late.data(), static_cast<int>(late.size()));
  return 0;
}

}  // namespace
}  // namespace page_tick_probe

int main(int argc, char** argv) {
  return page_tick_probe::main(argc, argv);
}
