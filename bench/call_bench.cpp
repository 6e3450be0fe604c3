// call_bench: what one service call costs, made millions of times in a tight loop, with the trace
// on or off as REALMODE_TRACE says. Two calls that neither wait nor do I/O without a terminal:
//   INT 10h 0Fh  get video mode: the same registers every time, so the trace folds it as an exact
//                repeat
//   INT 10h 02h  set cursor position, to the next cell at every call: the trace folds it by its
//                shape, its row and column changing
// For each it prints the nanoseconds per call (the median over batches, and the fastest batch) and
// the heap allocations per call.
//
//   call_bench [--calls N] [--out FILE] [--figures FILE]   (N 2000000 of each)
// --out writes the report to FILE instead of standard output; --figures appends the figures for
// docs/performance.md to FILE, named call.off.* or, with REALMODE_TRACE set, call.trace.*.
//
// Run it with no terminal (bench/run uses setsid): with one, 02h would make the screen the
// program's and draw it once at the end.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "bench/report.h"
#include "pc/regs.h"

namespace {

// Every allocation through operator new, the platform's and the trace's included.
uint64_t allocations = 0;

void* counted_new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return counted_new(size);
}
void* operator new[](std::size_t size) {
  return counted_new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace call_bench {
namespace {

using bench::monotonic_ns;

constexpr long kBatch = 10'000;  // calls timed together: the clock is read once per batch

struct Result {
  double median_ns = 0;
  double fastest_ns = 0;
  double allocations_per_call = 0;
  double seconds = 0;
};

// `calls` calls of `call(i)` in batches, i counting from 0.
template <typename Call>
Result measure(long calls, Call call) {
  std::vector<int64_t> batches;
  batches.reserve(static_cast<size_t>(calls / kBatch + 1));
  const uint64_t allocations_before = allocations;
  const int64_t start = monotonic_ns();
  long i = 0;
  while (i < calls) {
    const long end = std::min(calls, i + kBatch);
    const int64_t t0 = monotonic_ns();
    for (; i < end; ++i) call(i);
    const int64_t t1 = monotonic_ns();
    // A batch's time per call, in picoseconds so that the median keeps its fraction.
    batches.push_back((t1 - t0) * 1000 / kBatch);
  }
  Result r;
  r.seconds = static_cast<double>(monotonic_ns() - start) / 1e9;
  // Counted before the batches' own vector could grow (it was reserved above).
  r.allocations_per_call =
      static_cast<double>(allocations - allocations_before) / static_cast<double>(calls);
  if (calls % kBatch != 0) batches.pop_back();  // the short last batch
  if (batches.empty()) return r;
  std::sort(batches.begin(), batches.end());
  r.median_ns = static_cast<double>(bench::nearest_rank(batches, 0.5)) / 1000;
  r.fastest_ns = static_cast<double>(batches.front()) / 1000;
  return r;
}

[[noreturn]] void usage() {
  std::fputs("usage: call_bench [--calls N] [--out FILE] [--figures FILE]   (N >= 10000)\n",
             stderr);
  std::exit(2);
}

int main(int argc, char** argv) {
  long calls = 2'000'000;
  const char* out_path = nullptr;
  bench::Figures figures;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      char* end = nullptr;
      calls = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || calls < kBatch) usage();
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (std::strcmp(argv[i], "--figures") == 0 && i + 1 < argc) {
      figures.open(argv[++i]);
    } else {
      usage();
    }
  }
  const char* trace = std::getenv("REALMODE_TRACE");
  const bool traced = trace && *trace;

  // The machine powers on at the first call; a batch of each before the timed ones, so that the
  // caches and the trace's buffers are warm.
  pc::Regs r;
  const auto get_mode = [&r](long) {
    r.ah = 0x0F;
    pc::intr(0x10, r);
  };
  const auto set_cursor = [&r](long i) {
    r.ah = 0x02;
    r.bh = 0;
    r.dh = static_cast<uint8_t>(i / 80 % 25);
    r.dl = static_cast<uint8_t>(i % 80);
    pc::intr(0x10, r);
  };
  measure(kBatch, get_mode);
  const Result mode = measure(calls, get_mode);
  measure(kBatch, set_cursor);
  const Result cursor = measure(calls, set_cursor);

  std::FILE* out = out_path ? std::fopen(out_path, "w") : stdout;
  if (!out) {
    std::perror("call_bench: report file");
    return 1;
  }
  using bench::format;
  bench::heading(out, format("call_bench: %ld calls of each, in batches of %ld, trace: %s", calls,
                             kBatch, traced ? trace : "off"));
  const std::string name = traced ? "call.trace." : "call.off.";
  for (const auto& [what, key, res] :
       {std::tuple{"INT 10h 0Fh get video mode", "get_mode", mode},
        std::tuple{"INT 10h 02h set cursor position", "set_cursor", cursor}}) {
    bench::row(out, format("%s: ns per call", what),
               format("median %.1f, fastest %.1f", res.median_ns, res.fastest_ns));
    bench::row(out, "  heap allocations per call", format("%.2f", res.allocations_per_call));
    bench::row(out, "  time for the calls", format("%.2f s", res.seconds));
    const std::string f = name + key + ".";
    figures.put(f + "median", format("%.1f", res.median_ns));
    figures.put(f + "fastest", format("%.1f", res.fastest_ns));
    figures.put(f + "allocations", format("%.2f", res.allocations_per_call));
    figures.put(f + "seconds", format("%.2f", res.seconds));
  }
  figures.put(name + "calls", format("%ld", calls));
  if (out != stdout) std::fclose(out);
  return 0;
}

}  // namespace
}  // namespace call_bench

int main(int argc, char** argv) {
  return call_bench::main(argc, argv);
}
