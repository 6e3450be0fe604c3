// programs_bench: runs the real programs in a pseudo-terminal, reading their screens back through
// the end-to-end harness, and prints what they cost and how quickly they answer:
//   starts     for each program, from spawning it in a pty to its first screen (keycode shows
//              nothing before a key: to its raw mode, and on to the digits of a key typed then),
//              and from the key that ends it to its end
//   washcycle  CPU per wall second while it polls, over the run to "konec"; the phases' timing
//   keyecho    CPU while waiting for a key; key-to-screen latency, write calls and bytes per key
//   keycode    the same
//   traced     keyecho once more with REALMODE_TRACE naming a file: its key-to-screen latency
//              and the size of the trace
//   tickrace   CPU per wall second while it redraws its clocks at the standard count
//   count 1    washcycle from spawn to "konec" in a machine state whose timer count is 1 (left
//              by tickrace 1), and tickrace 1 from SIGTERM to its end
//   bench_echo a plain raw-mode program answering each key in one write, and in four, as the
//              floor of those latencies
//   tick_bench the tick benchmark once more, this time with a terminal as its keyboard
// A program whose binary is missing is skipped, and the table says so.
//
//   programs_bench [--keys N] [--starts N] [--idle-seconds S] [--tick-seconds S] [--figures FILE]
//                  (keys 500, starts 10, idle 3 s, tick 10 s; 0 skips that part)
// --figures appends every figure, named, to FILE for docs/performance.md (see bench/report.h).
//
// Every program gets a machine state of its own (XDG_RUNTIME_DIR set to a fresh directory), so the
// timer count is the standard one (unless a part loads another on purpose) and nothing is left
// behind for other programs.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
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

const char* const kWashcycle = WASHCYCLE_BIN;
const char* const kKeyecho = KEYECHO_BIN;
const char* const kKeycode = KEYCODE_BIN;
const char* const kTickrace = TICKRACE_BIN;
const char* const kTickBench = TICK_BENCH_BIN;
const char* const kEcho = BENCH_ECHO_BIN;

struct Settings {
  int keys = 500;
  int starts = 10;
  double idle_seconds = 3;
  double tick_seconds = 10;
  // Between one key's digits on screen and the next key, so that the program is back in its wait.
  std::chrono::milliseconds key_gap{10};
};

bench::Figures figures;

void fig(const std::string& name, const std::string& value) {
  figures.put(name, value);
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int64_t ns_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

// Whether the program's binary is there to run; if not, the table says it was skipped.
bool available(const char* name, const char* path) {
  if (access(path, X_OK) == 0) return true;
  bench::heading(stdout, format("%s: skipped (no binary at %s)", name, path));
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

// The write calls a live process has made so far (syscw in /proc/PID/io), or -1.
long long write_calls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value = 0;
  while (io >> name >> value) {
    if (name == "syscw:") return value;
  }
  return -1;
}

// Reads whatever output is there, without waiting.
void take_output(e2e::PtySession& s) {
  s.wait_for([] { return true; }, 0ms);
}

// Keeps reading the program's output for a while, expecting nothing in particular.
void pump_for(e2e::PtySession& s, std::chrono::milliseconds how_long) {
  s.wait_for([] { return false; }, how_long);
}

// The moment `done` first holds, the output read as it comes: the check follows each arrival of
// output at once, and otherwise comes every `step` (for what makes no output, such as a change of
// the terminal's mode). nullopt if it does not hold within the timeout.
std::optional<Clock::time_point> first_moment(e2e::PtySession& s, const std::function<bool()>& done,
                                              std::chrono::milliseconds timeout,
                                              std::chrono::microseconds step = 2000us) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    take_output(s);
    const auto now = Clock::now();
    if (done()) return now;
    if (now >= deadline || s.exited()) return std::nullopt;
    pollfd p{s.master_fd(), POLLIN, 0};
    const timespec ts{0, static_cast<long>(step.count()) * 1000};
    ppoll(&p, 1, &ts, nullptr);
  }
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
  pump_for(s, std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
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
  return first_moment(
      s, [&] { return s.exited(); }, timeout);
}

// Types `key` and gives the time until the program has ended, in nanoseconds.
std::optional<int64_t> key_to_exit(e2e::PtySession& s, const std::string& key) {
  const auto sent = Clock::now();
  s.send(key);
  const auto ended = wait_end(s, 5s);
  s.wait_exit(5s);
  if (!ended) return std::nullopt;
  return ns_between(sent, *ended);
}

std::string exit_text(const e2e::PtySession& s) {
  if (!s.exited()) return "still running";
  if (s.term_signal() != 0) return format("signal %d", s.term_signal());
  return format("exit %d", s.exit_code());
}

// A set of timings, some of which may not have come.
struct Samples {
  std::vector<int64_t> ns;
  int missing = 0;
  void add(const std::optional<int64_t>& t) {
    if (t) {
      ns.push_back(*t);
    } else {
      ++missing;
    }
  }
};

// "median M ms, max X ms (N runs)" on the console; NAME.median, NAME.max, NAME.n and NAME.missing
// as figures.
void median_max_rows(const std::string& what, const std::string& name, const Samples& t,
                     const char* unit_of_n) {
  const bench::Spread sp = bench::spread(t.ns);
  if (sp.n == 0) {
    row(stdout, what, "never", "", "MISSED");
  } else {
    row(stdout, what,
        format("median %.1f ms, max %.1f ms (%zu %s)", sp.median_ms, sp.max_ms, sp.n, unit_of_n));
  }
  if (t.missing > 0)
    row(stdout, what + ", runs that never got there", format("%d", t.missing), "0", "MISSED");
  fig(name + ".median", format("%.1f", sp.median_ms));
  fig(name + ".max", format("%.1f", sp.max_ms));
  fig(name + ".n", format("%zu", sp.n));
  fig(name + ".missing", format("%d", t.missing));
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

// keyecho's first screen: its mode set, 80 x 25 cells of grey on black (the corners are enough,
// the screen comes in one write).
bool cleared_80x25(const e2e::PtySession& s) {
  for (const auto& [r, c] : {std::pair{0, 0}, std::pair{24, 79}}) {
    const auto a = s.attrs(r, c);
    if (!a.bg.is_indexed || a.bg.index != 0 || s.cell(r, c) != " ") return false;
  }
  return true;
}

// tickrace's first screen: both clocks, hh:mm:ss at columns 10-17 of rows 9 and 10 (from 1).
bool clocks_shown(const e2e::PtySession& s) {
  for (int r : {8, 9}) {
    std::string text;
    for (int c = 9; c <= 16; ++c) text += s.cell(r, c);
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  }
  return true;
}

bool raw_mode(const e2e::PtySession& s) {
  return (s.termios().c_lflag & ICANON) == 0;
}

// From spawning each program in a pty to its first screen, over several starts, and from the key
// that ends it to its end.
void starts_bench(const Settings& set, const Display& code) {
  if (set.starts <= 0) return;
  bench::heading(stdout, format("start to first screen (in a pty, %d starts each)", set.starts));
  const auto spawn = [](const char* path, const StateDir& dir, Clock::time_point& at) {
    at = Clock::now();
    return std::make_unique<e2e::PtySession>(std::vector<std::string>{path}, dir.options());
  };
  const auto since = [](Clock::time_point from, const std::optional<Clock::time_point>& to) {
    return to ? std::optional<int64_t>(ns_between(from, *to)) : std::nullopt;
  };

  if (available("washcycle", kWashcycle)) {
    Samples first;
    for (int i = 0; i < set.starts; ++i) {
      StateDir dir;
      Clock::time_point at;
      auto s = spawn(kWashcycle, dir, at);
      first.add(since(at, first_moment(
                              *s, [&] { return s->contains("napoustim vodu"); }, 5s)));
    }  // the session ends it
    median_max_rows("washcycle: spawn to \"napoustim vodu\" on screen", "start.washcycle", first,
                    "starts");
  }
  if (available("tickrace", kTickrace)) {
    Samples first, quit;
    for (int i = 0; i < set.starts; ++i) {
      StateDir dir;
      Clock::time_point at;
      auto s = spawn(kTickrace, dir, at);
      const auto seen = first_moment(
          *s, [&] { return clocks_shown(*s); }, 5s);
      first.add(since(at, seen));
      if (seen) quit.add(key_to_exit(*s, "q"));
    }
    median_max_rows("tickrace: spawn to both clocks on screen", "start.tickrace", first, "starts");
    median_max_rows("tickrace: key q to its end", "exit.tickrace", quit, "runs");
  }
  if (available("keyecho", kKeyecho)) {
    Samples first, quit;
    for (int i = 0; i < set.starts; ++i) {
      StateDir dir;
      Clock::time_point at;
      auto s = spawn(kKeyecho, dir, at);
      const auto seen = first_moment(
          *s, [&] { return cleared_80x25(*s); }, 5s);
      first.add(since(at, seen));
      if (seen) quit.add(key_to_exit(*s, "\x1b"));
    }
    median_max_rows("keyecho: spawn to its cleared 80 x 25 screen", "start.keyecho", first,
                    "starts");
    median_max_rows("keyecho: ESC to its end", "exit.keyecho", quit, "runs");
  }
  if (available("keycode", kKeycode)) {
    Samples ready, digits, quit;
    const std::string want = code.text('a');
    for (int i = 0; i < set.starts; ++i) {
      StateDir dir;
      Clock::time_point at;
      auto s = spawn(kKeycode, dir, at);
      // It shows nothing before a key: its raw mode is the sign that it reads keys.
      const auto raw = first_moment(
          *s, [&] { return raw_mode(*s); }, 5s, 20us);
      ready.add(since(at, raw));
      if (!raw) continue;
      s->send("a");
      const auto seen = first_moment(
          *s, [&] { return shown(*s, code, want.size()) == want; }, 5s);
      digits.add(since(at, seen));
      if (seen) quit.add(key_to_exit(*s, "\x1b"));
    }
    median_max_rows("keycode: spawn to raw mode (shows nothing yet)", "start.keycode", ready,
                    "starts");
    median_max_rows("keycode: spawn, key at raw mode, to \" 97\"", "start.keycode_digits", digits,
                    "starts");
    median_max_rows("keycode: ESC to its end", "exit.keycode", quit, "runs");
  }
}

void washcycle_bench() {
  if (!available("washcycle", kWashcycle)) return;
  StateDir dir;
  const auto start = Clock::now();
  e2e::PtySession s({kWashcycle}, dir.options());
  bench::heading(stdout, "washcycle (in a pty, standard count)");
  const auto first = first_moment(
      s, [&] { return s.contains("napoustim vodu"); }, 10s);
  const double cpu_first = process_cpu_seconds(s.pid());
  const auto last = first ? first_moment(
                                s, [&] { return s.contains("konec"); }, 20s)
                          : first;
  const double cpu_last = process_cpu_seconds(s.pid());
  if (!first || !last) {
    row(stdout, "did not reach \"konec\" within 20 s", "", "", "MISSED");
    return;
  }
  row(stdout, "wall time from spawn to \"konec\"", format("%.3f s", seconds_between(start, *last)));
  // 90 ticks after the hook; the first of them comes up to one tick period after it.
  const double period = 65536.0 / 1193182.0;
  const double phases = seconds_between(*first, *last);
  row(stdout, "wall time \"napoustim vodu\" to \"konec\"", format("%.3f s", phases),
      format("89-90 ticks: %.2f-%.2f s", 89 * period, 90 * period));
  fig("washcycle.phases", format("%.3f", phases));
  if (cpu_first < 0 || cpu_last < 0) {
    row(stdout, "CPU per wall second", "cannot read the CPU clock", "<= 0.003", "MISSED");
  } else {
    const double whole = cpu_last / seconds_between(start, *last);
    row(stdout, "CPU, spawn to \"konec\" (start-up included)",
        format("%.1f ms, %.5f s per s", cpu_last * 1e3, whole));
    const double rate = (cpu_last - cpu_first) / phases;
    row(stdout, "CPU seconds per wall second while polling", format("%.5f", rate), "<= 0.003",
        verdict(rate <= 0.003));
    fig("cpu.washcycle", format("%.5f", rate));
    fig("cpu.washcycle_verdict", verdict(rate <= 0.003));
    fig("cpu.washcycle_seconds", format("%.1f", phases));
    fig("cpu.washcycle_whole", format("%.5f", whole));
  }
  // It then waits for a line of standard input.
  const auto ended = key_to_exit(s, "\r");
  if (ended) {
    row(stdout, "Enter (after \"konec\") to its end", format("%.1f ms", *ended / 1e6));
    fig("exit.washcycle", format("%.1f", *ended / 1e6));
  } else {
    row(stdout, "Enter (after \"konec\") to its end", "did not end within 5 s", "", "MISSED");
  }
  row(stdout, "how it ended", exit_text(s));
}

// Letters a-z in turn (codes 97-122, so that the digits shown change at every key): for each, the
// time from its byte written to the pty master to the moment the display shows its code; and what
// the program wrote for the keys.
struct KeyRun {
  Samples latency;
  double writes_per_key = -1;
  double bytes_per_key = 0;
};
KeyRun measure_keys(e2e::PtySession& s, const Display& display, const Settings& set) {
  KeyRun run;
  const long long writes0 = write_calls(s.pid());
  const size_t bytes0 = s.output().size();
  for (int i = 0; i < set.keys; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    const std::string want = display.text(key);
    const auto sent = Clock::now();
    s.send(std::string(1, key));
    const auto seen = first_moment(
        s, [&] { return shown(s, display, want.size()) == want; }, 2s);
    run.latency.add(seen ? std::optional<int64_t>(ns_between(sent, *seen)) : std::nullopt);
    pump_for(s, set.key_gap);
  }
  const long long writes1 = write_calls(s.pid());
  if (set.keys > 0) {
    if (writes0 >= 0 && writes1 >= 0)
      run.writes_per_key = static_cast<double>(writes1 - writes0) / set.keys;
    run.bytes_per_key = static_cast<double>(s.output().size() - bytes0) / set.keys;
  }
  return run;
}

// The key latencies by name, for the comparison with the floor.
std::map<std::string, bench::Spread> latencies;

// The rows for a set of key latencies; with a goal unless it is a floor. Figures keys.NAME.*.
void latency_rows(const std::string& name, const KeyRun& k, bool with_goal) {
  const bench::Spread l = bench::spread(k.latency.ns);
  latencies[name] = l;
  const auto slow = std::count_if(k.latency.ns.begin(), k.latency.ns.end(),
                                  [](int64_t ns) { return ns > 1'000'000; });
  const bool met = l.n > 0 && k.latency.missing == 0 && l.p99_ms <= 1.0;
  row(stdout, format("key to digits on screen, %zu keys", l.n),
      format("median %.3f ms", l.median_ms));
  if (with_goal) {
    row(stdout, "key to digits on screen, p99", format("%.3f ms", l.p99_ms), "<= 1 ms",
        verdict(met));
  } else {
    row(stdout, "key to digits on screen, p99", format("%.3f ms", l.p99_ms));
  }
  row(stdout, "key to digits on screen, max", format("%.3f ms", l.max_ms));
  row(stdout, "keys slower than 1 ms", format("%td of %zu", slow, l.n));
  if (k.latency.missing > 0) {
    row(stdout, "keys whose digits never appeared (2 s)", format("%d", k.latency.missing), "0",
        "MISSED");
  }
  const std::string writes =
      k.writes_per_key < 0 ? std::string("unknown") : format("%.2f", k.writes_per_key);
  row(stdout, "write calls per key, bytes per key",
      format("%s, %.0f", writes.c_str(), k.bytes_per_key));
  const std::string f = "keys." + name + ".";
  fig(f + "n", format("%zu", l.n));
  fig(f + "median", format("%.3f", l.median_ms));
  fig(f + "p99", format("%.3f", l.p99_ms));
  fig(f + "max", format("%.3f", l.max_ms));
  fig(f + "slow", format("%td", slow));
  fig(f + "missing", format("%d", k.latency.missing));
  fig(f + "writes", writes);
  fig(f + "bytes", format("%.0f", k.bytes_per_key));
  fig(f + "p99_verdict", with_goal ? verdict(met) : "no goal");
}

// The harness and the pty alone: a plain raw-mode program that answers each key at once, in one
// write or in four. Its figures are keys.NAME.*.
void floor_bench(const std::string& name, const Display& display, const Settings& set, int writes,
                 const char* when = "") {
  if (set.keys <= 0 || !available("bench_echo", kEcho)) return;
  StateDir dir;
  e2e::PtySession s({kEcho, std::to_string(writes)}, dir.options());
  bench::heading(stdout, format("floor: bench_echo, one read and %s per key (in a pty)%s",
                                writes == 1 ? "one write" : "four writes", when));
  if (!s.wait_raw(10s)) {
    row(stdout, "never put the terminal in raw mode", "", "", "MISSED");
    return;
  }
  pump_for(s, 300ms);
  latency_rows(name, measure_keys(s, display, set), false);
  s.send("\x1b");
  s.wait_exit(5s);
}

// With `traced`, the program writes a trace to a file in its machine state's directory, its
// figures are named NAME_trace and the wait with no key is not measured.
void keys_bench(const char* program, const char* path, const Display& display, Settings set,
                bool traced = false) {
  if (!available(program, path)) return;
  StateDir dir;
  e2e::Options options = dir.options();
  const std::string trace = dir.path + "/trace";
  if (traced) {
    options.env.push_back("REALMODE_TRACE=" + trace);
    set.idle_seconds = 0;
  }
  const std::string name = traced ? format("%s_trace", program) : program;
  e2e::PtySession s({path}, options);
  bench::heading(stdout, format("%s%s (in a pty)", program, traced ? ", traced to a file" : ""));
  if (!s.wait_raw(10s)) {
    row(stdout, "never put the terminal in raw mode", "", "", "MISSED");
    return;
  }
  pump_for(s, 300ms);  // past its start-up
  const double startup_cpu = process_cpu_seconds(s.pid());
  if (startup_cpu >= 0) {
    row(stdout, "CPU taken to start and wait for a key", format("%.2f ms", startup_cpu * 1e3));
    fig(format("cpu.%s_startup", name.c_str()), format("%.2f", startup_cpu * 1e3));
  }

  if (set.idle_seconds > 0) {
    const Load idle = measure_load(s, set.idle_seconds);
    if (idle.cpu_per_wall < 0) {
      row(stdout, "CPU per wall second waiting for a key", "cannot read the CPU clock", "<= 0.001",
          "MISSED");
    } else {
      row(stdout, format("CPU seconds per wall second, no key (%.1f s)", idle.wall),
          format("%.6f (%.0f us)", idle.cpu_per_wall, idle.cpu_per_wall * idle.wall * 1e6),
          "<= 0.001", verdict(idle.cpu_per_wall <= 0.001));
      fig(format("cpu.%s", name.c_str()), format("%.6f", idle.cpu_per_wall));
      fig(format("cpu.%s_verdict", name.c_str()), verdict(idle.cpu_per_wall <= 0.001));
      fig(format("cpu.%s_seconds", name.c_str()), format("%.1f", idle.wall));
      fig(format("cpu.%s_us", name.c_str()), format("%.0f", idle.cpu_per_wall * idle.wall * 1e6));
    }
  }

  if (set.keys > 0) latency_rows(name, measure_keys(s, display, set), true);
  s.send("\x1b");
  s.wait_exit(5s);
  row(stdout, "how it ended", exit_text(s));
  if (traced) {
    // Complete once the program has ended: the last lines are written at its end.
    std::error_code error;
    const auto bytes = std::filesystem::file_size(trace, error);
    std::ifstream in(trace);
    const auto lines = std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    if (error) {
      row(stdout, "the trace", "not written", "", "MISSED");
    } else {
      row(stdout, "the trace",
          format("%ju bytes, %td lines", static_cast<uintmax_t>(bytes), lines));
      fig(format("keys.%s.trace_bytes", name.c_str()),
          format("%ju", static_cast<uintmax_t>(bytes)));
      fig(format("keys.%s.trace_lines", name.c_str()), format("%td", lines));
    }
  }
}

// How each program's median key latency compares with the one-write floor's, as
// keys.NAME.vs_floor ("0.012 ms above", or below), against how far the floor's two runs differ;
// and the sentences on it for the document, keys.floor_sentence.
void floor_comparison() {
  const auto median = [](const char* name) -> std::optional<double> {
    const auto it = latencies.find(name);
    if (it == latencies.end() || it->second.n == 0) return std::nullopt;
    return it->second.median_ms;
  };
  const auto floor = median("floor1");
  if (!floor) return;
  const auto above = [](double d) {
    return format("%.3f ms %s", std::fabs(d), d >= 0 ? "above" : "below");
  };
  bench::heading(stdout, "key latency against the one-write floor");
  std::string sentence = format(
      "The floor's median of %.3f ms is what the pty, the kernel's wake-ups and this harness "
      "(libvterm included) cost with no platform at all",
      *floor);
  std::vector<std::string> parts;
  double most = 0;
  for (const char* name : {"keyecho", "keycode"}) {
    const auto m = median(name);
    if (!m) continue;
    const double d = *m - *floor;
    most = std::max(most, d);
    row(stdout, format("%s median against the floor's", name), above(d));
    fig(format("keys.%s.vs_floor", name), above(d));
    parts.push_back(format("%s's median lies %s it", name, above(d).c_str()));
  }
  const auto again = median("floor1_again");
  if (again) {
    const double noise = std::fabs(*again - *floor);
    row(stdout, "the floor's two runs, medians apart", format("%.3f ms", noise));
    fig("keys.floor_noise", format("%.3f", noise));
    parts.push_back(format("the floor's own two runs lie %.3f ms apart", noise));
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i)
      joined += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    sentence += "; " + joined;
    if (parts.size() > 1) {
      sentence += most <= noise
                      ? ", so what the platform and the program add to a key is no more than "
                        "the floor's own run-to-run variation"
                      : format(
                            ", so the platform and the program add up to %.3f ms to a key at "
                            "the median, against %.3f ms of run-to-run variation",
                            most, noise);
    }
  }
  sentence += ".";
  if (const auto four = median("floor4")) {
    sentence += format(
        " Answering in four writes instead of one moved the floor's median %s by "
        "%.3f ms.",
        *four >= *floor ? "up" : "down", std::fabs(*four - *floor));
  }
  fig("keys.floor_sentence", sentence);
}

void tickrace_bench(const Settings& set) {
  if (!available("tickrace", kTickrace)) return;
  StateDir dir;
  e2e::PtySession s({kTickrace}, dir.options());
  bench::heading(stdout, "tickrace (in a pty, standard count)");
  if (!first_moment(
          s, [&] { return clocks_shown(s) && raw_mode(s); }, 10s)) {
    row(stdout, "never showed its clocks", "", "", "MISSED");
    return;
  }
  pump_for(s, 300ms);
  const Load load = measure_load(s, std::max(set.idle_seconds, 1.0));
  if (load.cpu_per_wall < 0) {
    row(stdout, "CPU per wall second", "cannot read the CPU clock", "<= 0.003", "MISSED");
  } else {
    row(stdout, format("CPU seconds per wall second (%.1f s)", load.wall),
        format("%.5f", load.cpu_per_wall), "<= 0.003", verdict(load.cpu_per_wall <= 0.003));
    fig("cpu.tickrace", format("%.5f", load.cpu_per_wall));
    fig("cpu.tickrace_verdict", verdict(load.cpu_per_wall <= 0.003));
    fig("cpu.tickrace_seconds", format("%.1f", load.wall));
  }
  const double rate = static_cast<double>(load.output_bytes) / load.wall;
  row(stdout, "terminal output while redrawing", format("%.0f bytes/s", rate));
  fig("tickrace.bytes_per_s", format("%.0f", rate));
  s.send("q");
  s.wait_exit(5s);
  row(stdout, "how it ended", exit_text(s));
}

// At the smallest count: washcycle in a machine state whose timer count is 1, and tickrace 1 ended
// by a signal while it redraws its clocks without ever sleeping.
void count1_bench(const Settings& set) {
  if (set.starts <= 0) return;
  bench::heading(stdout, format("count 1 (in a pty, %d runs each)", set.starts));
  if (available("washcycle", kWashcycle) && available("tickrace", kTickrace)) {
    StateDir dir;
    // tickrace loads the count, and it stays in the machine state once tickrace has ended.
    {
      e2e::PtySession s({kTickrace, "1"}, dir.options());
      const bool shown = first_moment(
                             s, [&] { return clocks_shown(s) && raw_mode(s); }, 10s)
                             .has_value();
      s.send("q");
      s.wait_exit(5s);
      if (!shown) {
        row(stdout, "tickrace 1 never showed its clocks", exit_text(s), "", "MISSED");
        return;
      }
    }
    Samples konec;
    size_t fewest = SIZE_MAX, most = 0;
    for (int i = 0; i < set.starts; ++i) {
      const auto at = Clock::now();
      // Standard input from /dev/null: the character washcycle reads after "konec" is its end.
      e2e::PtySession s({"/bin/sh", "-c", "exec \"$0\" </dev/null", kWashcycle}, dir.options());
      const auto seen = first_moment(
          s, [&] { return s.contains("konec"); }, 5s);
      konec.add(seen ? std::optional<int64_t>(ns_between(at, *seen)) : std::nullopt);
      if (!seen) continue;
      size_t lines = 0;
      while (lines < 25 && !s.row(static_cast<int>(lines)).empty()) ++lines;
      fewest = std::min(fewest, lines);
      most = std::max(most, lines);
      s.wait_exit(5s);
    }
    const bench::Spread sp = bench::spread(konec.ns);
    const bool met = sp.n > 0 && konec.missing == 0 && sp.max_ms < 50;
    row(stdout, "washcycle: spawn to \"konec\" on screen",
        sp.n == 0 ? std::string("never")
                  : format("median %.1f, max %.1f ms", sp.median_ms, sp.max_ms),
        "< 50 ms, every start", verdict(met));
    if (konec.missing > 0)
      row(stdout, "washcycle: starts that never showed \"konec\" (5 s)",
          format("%d", konec.missing), "0", "MISSED");
    // At count 1 the first pass may already find the count past some phases.
    const std::string lines = sp.n == 0        ? std::string("none")
                              : fewest == most ? format("%zu", fewest)
                                               : format("%zu-%zu", fewest, most);
    row(stdout, "washcycle: lines on screen at \"konec\"", lines);
    fig("count1.washcycle.median", format("%.1f", sp.median_ms));
    fig("count1.washcycle.max", format("%.1f", sp.max_ms));
    fig("count1.washcycle.n", format("%zu", sp.n));
    fig("count1.washcycle.lines", lines);
    fig("count1.washcycle.verdict", verdict(met));
  }
  if (available("tickrace", kTickrace)) {
    Samples ended;
    std::string how;
    for (int i = 0; i < set.starts; ++i) {
      StateDir dir;
      e2e::PtySession s({kTickrace, "1"}, dir.options());
      if (!first_moment(
              s, [&] { return clocks_shown(s) && raw_mode(s); }, 10s)) {
        ended.add(std::nullopt);
        continue;
      }
      pump_for(s, 200ms);  // well into the storm
      const auto sent = Clock::now();
      kill(s.pid(), SIGTERM);
      const auto end = wait_end(s, 5s);
      ended.add(end ? std::optional<int64_t>(ns_between(sent, *end)) : std::nullopt);
      s.wait_exit(5s);
      const std::string text = exit_text(s);
      if (how.find(text) == std::string::npos) how += (how.empty() ? "" : ", ") + text;
    }
    const bench::Spread sp = bench::spread(ended.ns);
    const bool met = sp.n > 0 && ended.missing == 0 && sp.max_ms <= 100;
    row(stdout, "tickrace 1: SIGTERM to its end",
        sp.n == 0 ? std::string("never")
                  : format("median %.1f, max %.1f ms", sp.median_ms, sp.max_ms),
        "<= 100 ms, every run", verdict(met));
    if (ended.missing > 0)
      row(stdout, "tickrace 1: runs that did not end (5 s)", format("%d", ended.missing), "0",
          "MISSED");
    row(stdout, "tickrace 1: how it ended", how);
    fig("count1.sigterm.median", format("%.1f", sp.median_ms));
    fig("count1.sigterm.max", format("%.1f", sp.max_ms));
    fig("count1.sigterm.n", format("%zu", sp.n));
    fig("count1.sigterm.how", how);
    fig("count1.sigterm.verdict", verdict(met));
  }
}

void tick_bench_in_pty(const Settings& set) {
  if (set.tick_seconds <= 0 || !available("tick_bench", kTickBench)) return;
  StateDir dir;
  const std::string report = dir.path + "/tick_bench.txt";
  std::vector<std::string> argv{kTickBench, "--out", report};
  if (!figures.path().empty()) argv.insert(argv.end(), {"--figures", figures.path()});
  argv.insert(argv.end(), {format("%g", set.tick_seconds), "65536"});
  e2e::PtySession s(argv, dir.options());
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
  std::fputs(
      "usage: programs_bench [--keys N] [--starts N] [--idle-seconds S] [--tick-seconds S]"
      " [--figures FILE]\n",
      stderr);
  std::exit(2);
}

int main(int argc, char** argv) {
  Settings set;
  // Each option takes a value.
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) usage();
    const char* value = argv[i + 1];
    if (std::strcmp(argv[i], "--keys") == 0) {
      set.keys = std::atoi(value);
    } else if (std::strcmp(argv[i], "--starts") == 0) {
      set.starts = std::atoi(value);
    } else if (std::strcmp(argv[i], "--idle-seconds") == 0) {
      set.idle_seconds = std::atof(value);
    } else if (std::strcmp(argv[i], "--tick-seconds") == 0) {
      set.tick_seconds = std::atof(value);
    } else if (std::strcmp(argv[i], "--figures") == 0) {
      figures.open(value);
    } else {
      usage();
    }
  }
  fig("settings.keys", format("%d", set.keys));
  fig("settings.key_gap", format("%lld", static_cast<long long>(set.key_gap.count())));
  fig("settings.starts", format("%d", set.starts));
  fig("settings.idle_seconds", format("%g", set.idle_seconds));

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
      {"starts", [&] { starts_bench(set, code); }},
      {"washcycle", [] { washcycle_bench(); }},
      {"floor", [&] { floor_bench("floor1", echo, set, 1); }},
      {"floor", [&] { floor_bench("floor4", echo, set, 4); }},
      {"keyecho", [&] { keys_bench("keyecho", kKeyecho, echo, set); }},
      // Right after the run without the trace, so that both meet much the same load.
      {"keyecho traced", [&] { keys_bench("keyecho", kKeyecho, echo, set, true); }},
      {"keycode", [&] { keys_bench("keycode", kKeycode, code, set); }},
      // The same floor once more: how far two runs of one thing differ is the noise level.
      {"floor", [&] { floor_bench("floor1_again", echo, set, 1, ", again"); }},
      {"floor comparison", [] { floor_comparison(); }},
      {"tickrace", [&] { tickrace_bench(set); }},
      {"count 1", [&] { count1_bench(set); }},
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
