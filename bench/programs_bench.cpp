// programs_bench: runs the real programs in a pseudo-terminal, reading their screens back through
// the end-to-end harness, and prints what they cost and how quickly they answer:
//   washcycle  CPU per wall second over its whole run (wait4's rusage), its time to "konec"
//   keyecho    key-to-screen latency, CPU while waiting for a key, ESC-to-exit time
//   keycode    the same
//   tickrace   CPU per wall second while it redraws its clocks at the standard count
//   bench_echo a plain raw-mode program answering each key in one write, and in four as keyecho
//              does, as the floor of those latencies
//   tick_bench the tick benchmark once more, this time with a terminal as its keyboard
// A program whose binary was not built is skipped, and the table says so.
//
//   programs_bench [--keys N] [--idle-seconds S] [--tick-seconds S]   (N 200, S 3, 10; 0 skips)
//
// Every program gets a machine state of its own (XDG_RUNTIME_DIR set to a fresh directory), so the
// timer count is the standard one and nothing is left behind for other programs.
#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/report.h"
#include "pty_session.h"

namespace programs_bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::format;
using bench::row;
using bench::verdict;

#ifdef WASHCYCLE_BIN
const char* const kWashcycle = WASHCYCLE_BIN;
#else
const char* const kWashcycle = nullptr;
#endif
#ifdef KEYECHO_BIN
const char* const kKeyecho = KEYECHO_BIN;
#else
const char* const kKeyecho = nullptr;
#endif
#ifdef KEYCODE_BIN
const char* const kKeycode = KEYCODE_BIN;
#else
const char* const kKeycode = nullptr;
#endif
#ifdef TICKRACE_BIN
const char* const kTickrace = TICKRACE_BIN;
#else
const char* const kTickrace = nullptr;
#endif
const char* const kRusage = BENCH_RUSAGE_BIN;
const char* const kTickBench = TICK_BENCH_BIN;
const char* const kEcho = BENCH_ECHO_BIN;

struct Settings {
  int keys = 200;
  double idle_seconds = 3;
  double tick_seconds = 10;
};

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int64_t ns_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

// Whether the program was built; if not, the table says it was skipped.
bool available(const char* name, const char* path) {
  if (path && access(path, X_OK) == 0) return true;
  bench::heading(stdout, format("%s: skipped (no binary%s%s)", name,
                                path ? " at " : " in this build", path ? path : ""));
  return false;
}

// A fresh directory for one program's machine state, removed afterwards.
struct StateDir {
  StateDir() {
    char tmpl[] = "/tmp/programs_bench-XXXXXX";
    if (const char* made = mkdtemp(tmpl)) path = made;
  }
  ~StateDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;

  e2e::Options options() const {
    e2e::Options o;
    o.env = {"XDG_RUNTIME_DIR=" + path};
    return o;
  }
  std::string path;
};

// The CPU time a live process has taken so far, in seconds; negative when it cannot be read.
double process_cpu_seconds(pid_t pid) {
  clockid_t clock;
  timespec ts;
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  // The thread's run time in nanoseconds (the programs have one thread).
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (schedstat >> ns) return static_cast<double>(ns) / 1e9;
  return -1;
}

// Keeps reading the program's output for a while, expecting nothing in particular.
void pump_for(e2e::PtySession& s, double seconds) {
  s.wait_for([] { return false; }, std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
}

// The CPU the program takes per wall second over the next `seconds`, its output read meanwhile.
struct Load {
  double cpu_per_wall = -1;
  double wall = 0;
  size_t output_bytes = 0;
};
Load measure_load(e2e::PtySession& s, double seconds) {
  Load load;
  const size_t bytes0 = s.output().size();
  const double cpu0 = process_cpu_seconds(s.pid());
  const auto w0 = Clock::now();
  pump_for(s, seconds);
  const double cpu1 = process_cpu_seconds(s.pid());
  const auto w1 = Clock::now();
  load.wall = seconds_between(w0, w1);
  load.output_bytes = s.output().size() - bytes0;
  if (cpu0 >= 0 && cpu1 >= 0 && !s.exited()) load.cpu_per_wall = (cpu1 - cpu0) / load.wall;
  return load;
}

// Waits until the child has ended, without reading its output meanwhile, and gives the moment it
// ended (a pidfd wakes us at once); nullopt if it did not end within the timeout.
std::optional<Clock::time_point> wait_end(e2e::PtySession& s, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, s.pid(), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(timeout.count()));
    const auto at = Clock::now();
    close(fd);
    if (r == 1) return at;
    return std::nullopt;
  }
  // No pidfd: the harness notices the end within its polling slice of 2 ms.
  std::optional<Clock::time_point> at;
  s.wait_for(
      [&] {
        if (s.exited() && !at) at = Clock::now();
        return s.exited();
      },
      timeout);
  return at;
}

std::string exit_text(const e2e::PtySession& s) {
  if (!s.exited()) return "still running";
  if (s.term_signal() != 0) return format("signal %d", s.term_signal());
  return format("exit %d", s.exit_code());
}

void washcycle_bench() {
  if (!available("washcycle", kWashcycle)) return;
  StateDir dir;
  const std::string report = dir.path + "/washcycle.rusage";
  const auto start = Clock::now();
  e2e::PtySession s({kRusage, report, kWashcycle}, dir.options());
  std::optional<Clock::time_point> first, last;
  const bool done = s.wait_for(
      [&] {
        const auto now = Clock::now();
        if (!first && s.contains("napoustim vodu")) first = now;
        if (!last && s.contains("konec")) last = now;
        return last.has_value();
      },
      20s);
  // It then waits for a line of standard input.
  s.send("\r");
  s.wait_exit(10s);

  bench::heading(stdout, "washcycle (in a pty, standard count)");
  if (!done || !first || !last) {
    row(stdout, "did not reach \"konec\" within 20 s", "", "", "MISSED");
    return;
  }
  row(stdout, "wall time from start to \"konec\"", format("%.3f s", seconds_between(start, *last)));
  // 90 ticks after the hook; the first of them comes up to one tick period after it.
  const double period = 65536.0 / 1193182.0;
  row(stdout, "wall time \"napoustim vodu\" to \"konec\"",
      format("%.3f s", seconds_between(*first, *last)),
      format("89-90 ticks: %.2f-%.2f s", 89 * period, 90 * period));
  double user = 0, sys = 0, wall = 0;
  int status = 0;
  std::ifstream in(report);
  if (!(in >> user >> sys >> wall >> status)) {
    row(stdout, "no rusage report from bench_rusage", "", "", "MISSED");
    return;
  }
  const double rate = (user + sys) / wall;
  row(stdout, "CPU over the whole run (user + sys), wall",
      format("%.1f ms, %.3f s", (user + sys) * 1e3, wall));
  row(stdout, "CPU seconds per wall second", format("%.5f", rate), "<= 0.003",
      verdict(rate <= 0.003));
  row(stdout, "how it ended", exit_text(s));
}

// The screen cells that show a code, and what they show for a code.
struct Display {
  int row;
  int first_col;
  std::function<std::string(int)> text;
};

std::string shown(const e2e::PtySession& s, const Display& d, size_t width) {
  std::string text;
  for (size_t c = 0; c < width; ++c) text += s.cell(d.row, d.first_col + static_cast<int>(c));
  return text;
}

// Letters a-z in turn (codes 97-122, so that the digits shown change at every key): for each, the
// time from its byte written to the pty master to the moment the display shows its code.
struct KeyLatency {
  std::vector<int64_t> ns;
  int missing = 0;
};
KeyLatency measure_keys(e2e::PtySession& s, const Display& display, int keys) {
  KeyLatency result;
  for (int i = 0; i < keys; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    const std::string want = display.text(key);
    std::optional<Clock::time_point> seen;
    const auto sent = Clock::now();
    s.send(std::string(1, key));
    const bool ok = s.wait_for(
        [&] {
          if (shown(s, display, want.size()) != want) return false;
          if (!seen) seen = Clock::now();
          return true;
        },
        2s);
    if (ok && seen) {
      result.ns.push_back(ns_between(sent, *seen));
    } else {
      ++result.missing;
    }
  }
  return result;
}

// The rows for a set of key latencies; with a goal unless it is only the baseline.
void latency_rows(const KeyLatency& k, bool with_goal) {
  const bench::Spread l = bench::spread(k.ns);
  const auto slow =
      std::count_if(k.ns.begin(), k.ns.end(), [](int64_t ns) { return ns > 1'000'000; });
  row(stdout, format("key to digits on screen, %zu keys", l.n),
      format("median %.3f ms", l.median_ms));
  if (with_goal) {
    row(stdout, "key to digits on screen, p99", format("%.3f ms", l.p99_ms), "<= 1 ms",
        verdict(l.n > 0 && k.missing == 0 && l.p99_ms <= 1.0));
  } else {
    row(stdout, "key to digits on screen, p99", format("%.3f ms", l.p99_ms));
  }
  row(stdout, "key to digits on screen, max", format("%.3f ms", l.max_ms));
  row(stdout, "keys slower than 1 ms", format("%td of %zu", slow, l.n));
  if (k.missing > 0) {
    row(stdout, "keys whose digits never appeared (2 s)", format("%d", k.missing), "0", "MISSED");
  }
}

// The harness and the pty alone: a plain raw-mode program that answers each key with one write.
void baseline_bench(const Display& display, const Settings& set, int writes) {
  if (set.keys <= 0 || !available("bench_echo", kEcho)) return;
  StateDir dir;
  e2e::PtySession s({kEcho, std::to_string(writes)}, dir.options());
  bench::heading(stdout, format("baseline: bench_echo, one read and %s per key (in a pty)",
                                writes == 1 ? "one write" : "four writes, as keyecho's"));
  if (!s.wait_raw(10s)) {
    row(stdout, "never put the terminal in raw mode", "", "", "MISSED");
    return;
  }
  pump_for(s, 0.3);
  latency_rows(measure_keys(s, display, set.keys), false);
  s.send("\x1b");
  s.wait_exit(5s);
}

void keys_bench(const char* name, const char* path, const Display& display, const Settings& set) {
  if (!available(name, path)) return;
  StateDir dir;
  e2e::PtySession s({path}, dir.options());
  bench::heading(stdout, format("%s (in a pty)", name));
  if (!s.wait_raw(10s)) {
    row(stdout, "never put the terminal in raw mode", "", "", "MISSED");
    return;
  }
  pump_for(s, 0.3);  // past its start-up
  const double startup_cpu = process_cpu_seconds(s.pid());
  if (startup_cpu >= 0)
    row(stdout, "CPU taken to start and wait for a key", format("%.2f ms", startup_cpu * 1e3));

  if (set.idle_seconds > 0) {
    const Load idle = measure_load(s, set.idle_seconds);
    if (idle.cpu_per_wall < 0) {
      row(stdout, "CPU per wall second waiting for a key", "cannot read the CPU clock", "<= 0.001",
          "MISSED");
    } else {
      row(stdout, format("CPU seconds per wall second, no key (%.1f s)", idle.wall),
          format("%.6f (%.0f us)", idle.cpu_per_wall, idle.cpu_per_wall * idle.wall * 1e6),
          "<= 0.001", verdict(idle.cpu_per_wall <= 0.001));
    }
  }

  if (set.keys > 0) latency_rows(measure_keys(s, display, set.keys), true);

  const auto sent = Clock::now();
  s.send("\x1b");
  const auto ended = wait_end(s, 5s);
  s.wait_exit(5s);
  if (ended) {
    row(stdout, "ESC to exit", format("%.1f ms", seconds_between(sent, *ended) * 1e3),
        "~50 ms (lone-ESC wait)");
  } else {
    row(stdout, "ESC to exit", "did not exit within 5 s", "~50 ms", "MISSED");
  }
  row(stdout, "how it ended", exit_text(s));
}

void tickrace_bench(const Settings& set) {
  if (!available("tickrace", kTickrace)) return;
  StateDir dir;
  e2e::PtySession s({kTickrace}, dir.options());
  bench::heading(stdout, "tickrace (in a pty, standard count)");
  auto clock_shown = [&] {
    std::string dos;
    for (int c = 9; c <= 16; ++c) dos += s.cell(9, c);
    return dos.find(':') == 2 && (s.termios().c_lflag & ICANON) == 0;
  };
  if (!s.wait_for(clock_shown, 10s)) {
    row(stdout, "never showed its clocks", "", "", "MISSED");
    return;
  }
  pump_for(s, 0.3);
  const Load load = measure_load(s, std::max(set.idle_seconds, 1.0));
  if (load.cpu_per_wall < 0) {
    row(stdout, "CPU per wall second", "cannot read the CPU clock", "<= 0.003", "MISSED");
  } else {
    row(stdout, format("CPU seconds per wall second (%.1f s)", load.wall),
        format("%.5f", load.cpu_per_wall), "<= 0.003", verdict(load.cpu_per_wall <= 0.003));
  }
  row(stdout, "terminal output while redrawing",
      format("%.0f bytes/s", static_cast<double>(load.output_bytes) / load.wall));
  s.send("q");
  s.wait_exit(5s);
  row(stdout, "how it ended", exit_text(s));
}

void tick_bench_in_pty(const Settings& set) {
  if (set.tick_seconds <= 0 || !available("tick_bench", kTickBench)) return;
  StateDir dir;
  const std::string report = dir.path + "/tick_bench.txt";
  e2e::PtySession s({kTickBench, "--out", report, format("%g", set.tick_seconds), "65536"},
                    dir.options());
  const bool ended =
      s.wait_exit(std::chrono::milliseconds(static_cast<int64_t>(set.tick_seconds * 1000) + 20000));
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  if (!ended || text.str().empty()) {
    bench::heading(stdout, "tick_bench in a pty");
    row(stdout, "no report", exit_text(s), "", "MISSED");
    return;
  }
  std::fputs(text.str().c_str(), stdout);
}

[[noreturn]] void usage() {
  std::fputs("usage: programs_bench [--keys N] [--idle-seconds S] [--tick-seconds S]\n", stderr);
  std::exit(2);
}

int main(int argc, char** argv) {
  Settings set;
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) usage();
    const char* value = argv[i + 1];
    if (std::strcmp(argv[i], "--keys") == 0) {
      set.keys = std::atoi(value);
    } else if (std::strcmp(argv[i], "--idle-seconds") == 0) {
      set.idle_seconds = std::atof(value);
    } else if (std::strcmp(argv[i], "--tick-seconds") == 0) {
      set.tick_seconds = std::atof(value);
    } else {
      usage();
    }
    ++i;
  }

  const Display echo{1, 1, [](int code) {
                       return std::string{static_cast<char>('0' + code / 10 % 10),
                                          static_cast<char>('0' + code % 10)};
                     }};
  const Display code{0, 0, [](int c) {
                       std::string digits = std::to_string(c);
                       return std::string(3 - digits.size(), ' ') + digits;
                     }};

  using Section = std::function<void()>;
  const std::pair<const char*, Section> sections[] = {
      {"washcycle", [] { washcycle_bench(); }},
      {"baseline", [&] { baseline_bench(echo, set, 1); }},
      {"baseline", [&] { baseline_bench(echo, set, 4); }},
      {"keyecho", [&] { keys_bench("keyecho", kKeyecho, echo, set); }},
      {"keycode", [&] { keys_bench("keycode", kKeycode, code, set); }},
      {"tickrace", [&] { tickrace_bench(set); }},
      {"tick_bench", [&] { tick_bench_in_pty(set); }},
  };
  for (const auto& [name, run] : sections) {
    try {
      run();
    } catch (const std::exception& e) {
      bench::heading(stdout, format("%s: could not be measured: %s", name, e.what()));
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace programs_bench

int main(int argc, char** argv) {
  return programs_bench::main(argc, argv);
}
