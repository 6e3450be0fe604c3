// call_bench: what the trace adds to a service call, off against on in one run. Two calls that
// neither wait nor do I/O without a terminal, made millions of times in a tight loop:
//   INT 10h 0Fh  get video mode: the same registers every time, so the trace folds it as an exact
//                repeat
//   INT 10h 02h  set cursor position, to the next cell at every call: the trace folds it by its
//                shape, its row and column changing
// Each loop runs in processes of its own, alternately with REALMODE_TRACE unset and naming a file,
// each a machine powered on afresh as a program's is. For each call it prints the nanoseconds per
// call off and on (the median over batches, and the fastest batch), what the trace adds, and the
// heap allocations per call, beside the goals for a call the trace folds: at most 50 ns added and
// no allocation.
//
//   call_bench [--calls N] [--runs R] [--trace FILE] [--out FILE] [--figures FILE]
// N calls of each per run (2000000), R runs off and R on (3). --trace keeps the trace of the last
// traced run in FILE (without it the trace goes to a temporary file, removed at the end). --out
// writes the report to FILE instead of standard output; --figures appends the figures for
// docs/performance.md to FILE: call.off.* and call.trace.* for each call, and call.<call>.added.
//
// Run it with no terminal (bench/run uses setsid): with one, 02h would make the screen the
// program's and draw it once at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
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

using bench::format;
using bench::monotonic_ns;

constexpr long kBatch = 10'000;        // calls timed together: the clock is read once per batch
constexpr double kMostAddedNs = 50;    // the goal for a call the trace folds
constexpr const char* kTraceVariable = "REALMODE_TRACE";

// One loop of one run: each batch's time per call in picoseconds (so that the median keeps its
// fraction), the allocations made in the loop, its length.
struct Loop {
  std::vector<int64_t> batch_ps;
  uint64_t allocations = 0;
  double seconds = 0;
};

// `calls` calls of `call(i)` in batches, i counting from 0.
template <typename Call>
Loop measure(long calls, Call call) {
  Loop loop;
  loop.batch_ps.reserve(static_cast<size_t>(calls / kBatch + 1));
  const uint64_t allocations_before = allocations;
  const int64_t start = monotonic_ns();
  long i = 0;
  while (i < calls) {
    const long first = i, end = std::min(calls, i + kBatch);
    const int64_t t0 = monotonic_ns();
    for (; i < end; ++i) call(i);
    const int64_t t1 = monotonic_ns();
    if (end - first == kBatch) loop.batch_ps.push_back((t1 - t0) * 1000 / kBatch);  // not a short last one
  }
  loop.seconds = static_cast<double>(monotonic_ns() - start) / 1e9;
  // Counted before the batches' own vector could grow (it was reserved above).
  loop.allocations = allocations - allocations_before;
  return loop;
}

// The two loops of a run, in the process that runs it: the machine powers on at its first call,
// traced or not as the environment says. A batch of each before the timed ones, so that the caches
// and the trace's buffers are warm.
std::vector<Loop> run_loops(long calls) {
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
  std::vector<Loop> loops;
  measure(kBatch, get_mode);
  loops.push_back(measure(calls, get_mode));
  measure(kBatch, set_cursor);
  loops.push_back(measure(calls, set_cursor));
  return loops;
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Runs the loops in a child process, traced into `trace` or not (null), and reads back what it
// measured. The child ends as a program does, so that its trace is finished.
bool run_child(long calls, const char* trace, std::vector<Loop>& loops) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(pipe_fds[0]);
    if (trace) {
      setenv(kTraceVariable, trace, 1);
    } else {
      unsetenv(kTraceVariable);
    }
    bool ok = true;
    for (const Loop& loop : run_loops(calls)) {
      const uint64_t n = loop.batch_ps.size();
      ok = ok && write_all(pipe_fds[1], &n, sizeof n) &&
           write_all(pipe_fds[1], loop.batch_ps.data(), n * sizeof(int64_t)) &&
           write_all(pipe_fds[1], &loop.allocations, sizeof loop.allocations) &&
           write_all(pipe_fds[1], &loop.seconds, sizeof loop.seconds);
    }
    std::exit(ok ? 0 : 1);
  }
  close(pipe_fds[1]);
  loops.assign(2, Loop{});
  bool ok = true;
  for (Loop& loop : loops) {
    uint64_t n = 0;
    ok = ok && read_all(pipe_fds[0], &n, sizeof n) && n <= static_cast<uint64_t>(calls);
    if (!ok) break;
    loop.batch_ps.resize(n);
    ok = read_all(pipe_fds[0], loop.batch_ps.data(), n * sizeof(int64_t)) &&
         read_all(pipe_fds[0], &loop.allocations, sizeof loop.allocations) &&
         read_all(pipe_fds[0], &loop.seconds, sizeof loop.seconds);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One call's loops over every run off, or on.
struct Figures {
  double median_ns = 0, fastest_ns = 0, allocations_per_call = 0, seconds_per_run = 0;
};

Figures figures_of(const std::vector<Loop>& runs, long calls) {
  Figures f;
  std::vector<int64_t> batches;
  uint64_t allocated = 0;
  for (const Loop& loop : runs) {
    batches.insert(batches.end(), loop.batch_ps.begin(), loop.batch_ps.end());
    allocated += loop.allocations;
    f.seconds_per_run += loop.seconds / static_cast<double>(runs.size());
  }
  f.allocations_per_call =
      static_cast<double>(allocated) / static_cast<double>(calls) / static_cast<double>(runs.size());
  if (batches.empty()) return f;
  std::sort(batches.begin(), batches.end());
  f.median_ns = static_cast<double>(bench::nearest_rank(batches, 0.5)) / 1000;
  f.fastest_ns = static_cast<double>(batches.front()) / 1000;
  return f;
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: call_bench [--calls N] [--runs R] [--trace FILE] [--out FILE] [--figures FILE]"
      "   (N >= 10000, R >= 1)\n",
      stderr);
  std::exit(2);
}

long number(const char* text, long least) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (*end != '\0' || n < least) usage();
  return n;
}

int main(int argc, char** argv) {
  long calls = 2'000'000, runs = 3;
  const char* out_path = nullptr;
  std::string trace_path;
  bench::Figures figures;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = number(argv[++i], kBatch);
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = number(argv[++i], 1);
    } else if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      trace_path = argv[++i];
    } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
      out_path = argv[++i];
    } else if (std::strcmp(argv[i], "--figures") == 0 && i + 1 < argc) {
      figures.open(argv[++i]);
    } else {
      usage();
    }
  }
  const bool temporary = trace_path.empty();
  if (temporary) {
    char name[] = "/tmp/call_bench-trace-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
      std::perror("call_bench: a temporary file for the trace");
      return 1;
    }
    close(fd);
    trace_path = name;
  }

  // runs_of[on][call]: the loops of every run with the trace off (0) and on (1).
  std::vector<Loop> runs_of[2][2];
  for (long run = 0; run < runs; ++run) {
    for (const size_t on : {0, 1}) {
      std::vector<Loop> loops;
      if (!run_child(calls, on ? trace_path.c_str() : nullptr, loops)) {
        std::fprintf(stderr, "call_bench: a run with the trace %s failed\n", on ? "on" : "off");
        if (temporary) unlink(trace_path.c_str());
        return 1;
      }
      for (size_t c = 0; c < 2; ++c) runs_of[on][c].push_back(std::move(loops[c]));
    }
  }
  if (temporary) unlink(trace_path.c_str());

  std::FILE* out = out_path ? std::fopen(out_path, "w") : stdout;
  if (!out) {
    std::perror("call_bench: report file");
    return 1;
  }
  bench::heading(out, format("call_bench: %ld calls of each in a loop, in batches of %ld; %ld runs "
                             "with the trace off and %ld with it on, alternately; trace: %s",
                             calls, kBatch, runs, runs, temporary ? "a temporary file" : trace_path.c_str()));
  const char* const kWhat[] = {"INT 10h 0Fh get video mode, folded as an exact repeat",
                               "INT 10h 02h set cursor position, folded by its shape"};
  const char* const kKey[] = {"get_mode", "set_cursor"};
  for (size_t c = 0; c < 2; ++c) {
    const Figures off = figures_of(runs_of[0][c], calls);
    const Figures on = figures_of(runs_of[1][c], calls);
    const double added = on.median_ns - off.median_ns;
    const bool added_met = added <= kMostAddedNs;
    const bool allocations_met = on.allocations_per_call == 0;
    bench::heading(out, format("  %s", kWhat[c]));
    bench::row(out, "  trace off: ns per call",
               format("median %.1f, fastest %.1f", off.median_ns, off.fastest_ns));
    bench::row(out, "  trace on: ns per call",
               format("median %.1f, fastest %.1f", on.median_ns, on.fastest_ns));
    bench::row(out, "  added by the trace (medians)", format("%.1f ns", added),
               format("<= %.0f ns", kMostAddedNs), bench::verdict(added_met));
    bench::row(out, "  heap allocations per call, off / on",
               format("%.2f / %.2f", off.allocations_per_call, on.allocations_per_call),
               "0 with the trace on", bench::verdict(allocations_met));
    bench::row(out, "  time for a traced loop", format("%.2f s", on.seconds_per_run));
    for (const auto& [name, f] : {std::pair{"call.off.", off}, std::pair{"call.trace.", on}}) {
      const std::string prefix = name + std::string(kKey[c]) + ".";
      figures.put(prefix + "median", format("%.1f", f.median_ns));
      figures.put(prefix + "fastest", format("%.1f", f.fastest_ns));
      figures.put(prefix + "allocations", format("%.2f", f.allocations_per_call));
      figures.put(prefix + "seconds", format("%.2f", f.seconds_per_run));
    }
    const std::string key = std::string("call.") + kKey[c] + ".";
    figures.put(key + "added", format("%.1f", added));
    figures.put(key + "added_verdict", bench::verdict(added_met));
    figures.put(key + "allocations_verdict", bench::verdict(allocations_met));
  }
  figures.put("call.calls", format("%ld", calls));
  figures.put("call.runs", format("%ld", runs));
  if (out != stdout) std::fclose(out);
  return 0;
}

}  // namespace
}  // namespace call_bench

int main(int argc, char** argv) {
  return call_bench::main(argc, argv);
}
