// programs_bench: runs the real programs in a pseudo-terminal, reading their screens back through
// the end-to-end harness, and prints what they cost and how quickly they answer:
//   starts     for each program, from spawning it in a pty to its first screen (keycode shows
//              nothing before a key: to its raw mode, and on to the digits of a key typed then),
//              and from the key that ends it to its end
//   washcycle  CPU per wall second while it polls, over the run to "konec"; the phases' timing
//   keyecho    CPU while waiting for a key; key-to-screen latency, write calls and bytes per key
//   keycode    the same
//   ESC        ESC to the end of keyecho and keycode and to washcycle's pause, in a pty that
//              answers the programs' question at once, in one that never answers, and sent as
//              ESC [ 27 u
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
//                  [--samples DIR]   (keys 1000, starts 20, idle 3 s, tick 10 s; 0 skips that part)
// --figures appends every figure, named, to FILE for docs/performance.md; --samples writes each
// set of key latencies to DIR/keys.NAME.samples, and tick_bench its ticks' (see bench/report.h).
// 1000 keys and 20 starts are what a p99 and a median need to stand; with fewer, the tables show
// the maximum in their place.
//
// Every program gets a machine state of its own (XDG_RUNTIME_DIR set to a fresh directory), so the
// timer count is the standard one (unless a part loads another on purpose) and nothing is left
// behind for other programs.
#include <signal.h>
#include <termios.h>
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
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/pty_measure.h"
#include "bench/report.h"
#include "pty_session.h"

namespace programs_bench {
namespace {

using namespace std::chrono_literals;
using bench::Clock;
using bench::first_moment;
using bench::format;
using bench::ns_between;
using bench::pump_for;
using bench::row;
using bench::Samples;
using bench::StateDir;
using bench::verdict;

struct Settings {
  int keys = static_cast<int>(bench::samples_needed(99));
  int starts = static_cast<int>(bench::samples_needed(50));
  double idle_seconds = 3;
  double tick_seconds = 10;
  // Between one key's digits on screen and the next key, so that the program is back in its wait.
  std::chrono::milliseconds key_gap{10};
};

bench::Figures figures;
std::string samples_dir;

void fig(const std::string& name, const std::string& value) {
  figures.put(name, value);
}

// The cells that show a key's code, and what they show for a code.
struct Display {
  int row;
  int first_col;
  std::string (*text)(int code);
};

std::string last_two_digits(int code) {
  return {static_cast<char>('0' + code / 10 % 10), static_cast<char>('0' + code % 10)};
}

std::string right_aligned_in_three(int code) {
  const std::string digits = std::to_string(code);
  return std::string(3 - digits.size(), ' ') + digits;
}

const Display kKeyechoDigits{1, 1, last_two_digits};
const Display kKeycodeDigits{0, 0, right_aligned_in_three};

std::string shown(const e2e::PtySession& s, const Display& d, size_t width) {
  std::string text;
  for (size_t c = 0; c < width; ++c) text += s.cell(d.row, d.first_col + static_cast<int>(c));
  return text;
}

// washcycle's first screen: its first phase line.
bool first_phase_shown(const e2e::PtySession& s) {
  return s.contains("napoustim vodu");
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

// keyecho's first screen: its mode set, 80 x 25 cells of grey on black (the corners are enough,
// the screen comes in one write).
bool cleared_80x25(const e2e::PtySession& s) {
  for (const auto& [r, c] : {std::pair{0, 0}, std::pair{24, 79}}) {
    const auto a = s.attrs(r, c);
    if (!a.bg.is_indexed || a.bg.index != 0 || s.cell(r, c) != " ") return false;
  }
  return true;
}

bool raw_mode(const e2e::PtySession& s) {
  return (s.termios().c_lflag & ICANON) == 0;
}

// A program as this benchmark drives it.
struct Program {
  const char* name;
  const char* path;
  // Its first screen as the tables name it, and the test that it is there: checked at each
  // arrival of output, and otherwise every `step` (for what makes no output, such as raw mode).
  const char* first_screen;
  bool (*started)(const e2e::PtySession&);
  std::chrono::microseconds step;
  // What it does while its CPU is measured, and the goal for that in CPU seconds per wall second.
  const char* busy;
  double cpu_goal;
  // The key that ends it, as sent and as the tables name it, and whether it ends it from its
  // first screen on (washcycle takes it only after "konec").
  const char* quit;
  const char* quit_name;
  bool quits_at_start;
  // Where it shows each key's code (none: it does not), and whether it shows nothing before the
  // first key.
  const Display* display;
  bool blank_before_key;
};

const Program kPrograms[] = {
    {"washcycle", WASHCYCLE_BIN, "\"napoustim vodu\" on screen", first_phase_shown, 2000us,
     "while polling", 0.003, "\r", "Enter (after \"konec\")", false, nullptr, false},
    {"tickrace", TICKRACE_BIN, "both clocks on screen", clocks_shown, 2000us,
     "while redrawing its clocks", 0.003, "q", "key q", true, nullptr, false},
    {"keyecho", KEYECHO_BIN, "its cleared 80 x 25 screen", cleared_80x25, 2000us,
     "while waiting for a key", 0.001, "\x1b", "ESC", true, &kKeyechoDigits, false},
    {"keycode", KEYCODE_BIN, "raw mode (shows nothing yet)", raw_mode, 20us,
     "while waiting for a key", 0.001, "\x1b", "ESC", true, &kKeycodeDigits, true},
};

const Program& program(std::string_view name) {
  for (const Program& p : kPrograms) {
    if (p.name == name) return p;
  }
  std::abort();  // every name asked for is in the table
}

const char* const kTickBench = TICK_BENCH_BIN;
const char* const kEcho = BENCH_ECHO_BIN;

// Whether the binary is there to run; if not, the table says it was skipped.
bool available(const char* name, const char* path) {
  if (access(path, X_OK) == 0) return true;
  bench::heading(stdout, format("%s: skipped (no binary at %s)", name, path));
  return false;
}

bool available(const Program& p) {
  return available(p.name, p.path);
}

std::optional<int64_t> since(Clock::time_point from, const std::optional<Clock::time_point>& to) {
  return to ? std::optional<int64_t>(ns_between(from, *to)) : std::nullopt;
}

// "median M ms, max X ms (N starts)" on the console, the median only where it stands; NAME.median
// ("—" where it does not stand), NAME.max, NAME.n and NAME.missing as figures.
void median_max_rows(const std::string& what, const std::string& name, const Samples& t,
                     const char* unit_of_n, const std::string& goal = "", bool met = true) {
  const bench::Spread sp = bench::spread(t.ns);
  const bool judged = !goal.empty();
  if (sp.n == 0) {
    row(stdout, what, "never", goal, "MISSED");
  } else {
    const std::string median = sp.median_stands()
                                   ? format("median %.1f ms, ", sp.median_ms)
                                   : format("median — (needs %zu), ", bench::samples_needed(50));
    row(stdout, what, format("%smax %.1f ms (%zu %s)", median.c_str(), sp.max_ms, sp.n, unit_of_n),
        goal, judged ? verdict(met && t.missing == 0) : "");
  }
  if (t.missing > 0)
    row(stdout, what + ", runs that never got there", format("%d", t.missing), "0", "MISSED");
  fig(name + ".median", sp.median_stands() ? format("%.1f", sp.median_ms) : std::string("—"));
  fig(name + ".max", format("%.1f", sp.max_ms));
  fig(name + ".n", format("%zu", sp.n));
  fig(name + ".missing", format("%d", t.missing));
}

// From spawning each program in a pty to its first screen, over several starts, and from the key
// that ends it to its end.
void starts_bench(const Settings& set) {
  if (set.starts <= 0) return;
  bench::heading(stdout, format("start to first screen (in a pty, %d starts each)", set.starts));
  for (const Program& p : kPrograms) {
    if (!available(p)) continue;
    Samples first, digits, quit;
    const std::string want = p.display ? p.display->text('a') : "";
    for (int i = 0; i < set.starts; ++i) {
      StateDir dir;
      const auto at = Clock::now();
      e2e::PtySession s({p.path}, dir.options());
      auto seen = first_moment(
          s, [&] { return p.started(s); }, 5s, p.step);
      first.add(since(at, seen));
      if (!seen) continue;
      if (p.blank_before_key) {
        s.send("a");
        seen = first_moment(
            s, [&] { return shown(s, *p.display, want.size()) == want; }, 5s);
        digits.add(since(at, seen));
        if (!seen) continue;
      }
      if (p.quits_at_start) quit.add(bench::key_to_exit(s, p.quit));
    }  // the session ends what still runs
    const std::string name = p.name;
    median_max_rows(format("%s: spawn to %s", p.name, p.first_screen), "start." + name, first,
                    "starts");
    if (p.blank_before_key) {
      median_max_rows(
          format("%s: spawn to \"%s\", for a key typed at its start", p.name, want.c_str()),
          "start." + name + "_digits", digits, "starts");
    }
    if (p.quits_at_start) {
      median_max_rows(format("%s: %s to its end", p.name, p.quit_name), "exit." + name, quit,
                      "runs");
    }
  }
}

// The row and figures of a program's CPU over a stretch: cpu.NAME, with _verdict and _seconds.
void cpu_rows(const Program& p, const std::string& name, double cpu_per_wall, double wall) {
  const std::string goal = format("<= %g", p.cpu_goal);
  if (cpu_per_wall < 0) {
    row(stdout, format("CPU per wall second %s", p.busy), "cannot read the CPU clock", goal,
        "MISSED");
    return;
  }
  const bool met = cpu_per_wall <= p.cpu_goal;
  row(stdout, format("CPU s per wall s %s (%.1f s)", p.busy, wall),
      format("%.6f (%.0f us)", cpu_per_wall, cpu_per_wall * wall * 1e6), goal, verdict(met));
  fig("cpu." + name, format("%.6f", cpu_per_wall));
  fig("cpu." + name + "_verdict", verdict(met));
  fig("cpu." + name + "_seconds", format("%.1f", wall));
  fig("cpu." + name + "_us", format("%.0f", cpu_per_wall * wall * 1e6));
}

// washcycle at the standard count: its CPU while it polls through its phases, how long they take,
// and Enter after "konec" to its end.
void washcycle_bench() {
  const Program& p = program("washcycle");
  if (!available(p)) return;
  StateDir dir;
  const auto start = Clock::now();
  e2e::PtySession s({p.path}, dir.options());
  bench::heading(stdout, "washcycle (in a pty, standard count)");
  const auto first = first_moment(
      s, [&] { return p.started(s); }, 10s);
  const double cpu_first = bench::process_cpu_seconds(s.pid());
  const auto last = first ? first_moment(
                                s, [&] { return s.contains("konec"); }, 20s)
                          : first;
  const double cpu_last = bench::process_cpu_seconds(s.pid());
  if (!first || !last) {
    row(stdout, "did not reach \"konec\" within 20 s", "", "", "MISSED");
    return;
  }
  row(stdout, "wall time from spawn to \"konec\"",
      format("%.3f s", bench::seconds_between(start, *last)));
  // 90 ticks after the hook; the first of them comes up to one tick period after it.
  const double period = 65536.0 / 1193182.0;
  const double phases = bench::seconds_between(*first, *last);
  row(stdout, "wall time \"napoustim vodu\" to \"konec\"", format("%.3f s", phases),
      format("89-90 ticks: %.2f-%.2f s", 89 * period, 90 * period));
  fig("washcycle.phases", format("%.3f", phases));
  cpu_rows(p, p.name, cpu_first < 0 || cpu_last < 0 ? -1 : (cpu_last - cpu_first) / phases, phases);
  if (cpu_last >= 0) {
    const double whole = cpu_last / bench::seconds_between(start, *last);
    row(stdout, "CPU, spawn to \"konec\" (start-up included)",
        format("%.1f ms, %.5f s per s", cpu_last * 1e3, whole));
    fig("cpu.washcycle_whole", format("%.5f", whole));
  }
  const auto ended = bench::key_to_exit(s, p.quit);
  const std::string what = format("%s to its end", p.quit_name);
  if (ended) {
    row(stdout, what, format("%.1f ms", static_cast<double>(*ended) / 1e6));
    fig("exit.washcycle", format("%.1f", static_cast<double>(*ended) / 1e6));
  } else {
    row(stdout, what, "did not end within 5 s", "", "MISSED");
  }
  row(stdout, "how it ended", bench::exit_text(s));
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
  const long long writes0 = bench::write_calls(s.pid());
  const size_t bytes0 = s.output().size();
  for (int i = 0; i < set.keys; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    const std::string want = display.text(key);
    const auto sent = Clock::now();
    s.send(std::string(1, key));
    run.latency.add(
        since(sent, first_moment(
                        s, [&] { return shown(s, display, want.size()) == want; }, 2s)));
    pump_for(s, set.key_gap);
  }
  const long long writes1 = bench::write_calls(s.pid());
  if (set.keys > 0) {
    if (writes0 >= 0 && writes1 >= 0)
      run.writes_per_key = static_cast<double>(writes1 - writes0) / set.keys;
    run.bytes_per_key = static_cast<double>(s.output().size() - bytes0) / set.keys;
  }
  return run;
}

// The key latencies by name, for the comparison with the floor.
std::map<std::string, bench::Spread> latencies;

// The rows for a set of key latencies; with a goal unless it is a floor. Figures keys.NAME.*, and
// the samples keys.NAME.samples.
void latency_rows(const std::string& name, const KeyRun& k, bool with_goal) {
  std::vector<int64_t> sorted = k.latency.ns;
  std::sort(sorted.begin(), sorted.end());
  const bench::Spread l = bench::spread_of_sorted(sorted);
  latencies[name] = l;
  const auto slow =
      std::count_if(sorted.begin(), sorted.end(), [](int64_t ns) { return ns > 1'000'000; });
  const bench::TailGoal tail = bench::tail_goal(l, 1.0);
  const bool met = tail.met && k.latency.missing == 0;
  row(stdout, format("key to digits on screen, median (of %zu keys)", l.n),
      bench::quantile_text(l.median_ms, l.median_stands(), 50));
  if (with_goal) {
    row(stdout, tail.what("key to digits on screen,", l.n, "keys"), tail.figure(), tail.goal(),
        verdict(met));
  } else {
    row(stdout, format("key to digits on screen, p99 (of %zu keys)", l.n),
        bench::quantile_text(l.p99_ms, l.p99_stands(), 99));
  }
  if (!with_goal || tail.on_p99) {
    row(stdout, "key to digits on screen, max", format("%.3f ms", l.max_ms));
  }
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
  fig(f + "median", bench::quantile_ms(l.median_ms, l.median_stands()));
  fig(f + "p99", bench::quantile_ms(l.p99_ms, l.p99_stands()));
  fig(f + "max", format("%.3f", l.max_ms));
  fig(f + "slow", format("%td", slow));
  fig(f + "missing", format("%d", k.latency.missing));
  fig(f + "writes", writes);
  fig(f + "bytes", format("%.0f", k.bytes_per_key));
  fig(f + "p99_verdict", with_goal ? verdict(met) : "no goal");
  if (with_goal) fig(f + "goal", tail.verdict_text());
  if (!bench::write_samples(samples_dir, "keys." + name, "key to screen, " + name, sorted)) {
    std::perror(("programs_bench: " + samples_dir + "/keys." + name + ".samples").c_str());
  }
}

// The harness and the pty alone: a plain raw-mode program that answers each key at once, in one
// write or in four. Its figures are keys.NAME.*.
void floor_bench(const std::string& name, const Settings& set, int writes, const char* when = "") {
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
  latency_rows(name, measure_keys(s, kKeyechoDigits, set), false);
  s.send("\x1b");
  s.wait_exit(5s);
}

// A program at the standard count once its first screen is there: the CPU its start took, its
// CPU and terminal output while it is left alone, the latency of its keys where it shows them,
// and its end by its key. With `traced`, it writes a trace to a file in its machine state's
// directory, its figures are named NAME_trace and the stretch left alone is not measured.
void program_bench(const Program& p, Settings set, bool traced = false) {
  if (!available(p)) return;
  StateDir dir;
  e2e::Options options = dir.options();
  const std::string trace = dir.path + "/trace";
  if (traced) {
    options.env.push_back("REALMODE_TRACE=" + trace);
    set.idle_seconds = 0;
  }
  const std::string name = traced ? format("%s_trace", p.name) : p.name;
  e2e::PtySession s({p.path}, options);
  bench::heading(stdout, format("%s%s (in a pty, standard count)", p.name,
                                traced ? ", traced to a file" : ""));
  if (!first_moment(
          s, [&] { return p.started(s) && raw_mode(s); }, 10s, p.step)) {
    row(stdout, format("never came to %s in raw mode", p.first_screen), "", "", "MISSED");
    return;
  }
  pump_for(s, 300ms);  // past its start-up
  const double startup_cpu = bench::process_cpu_seconds(s.pid());
  if (startup_cpu >= 0) {
    row(stdout, "CPU taken to start and reach its first screen",
        format("%.2f ms", startup_cpu * 1e3));
    fig(format("cpu.%s_startup", name.c_str()), format("%.2f", startup_cpu * 1e3));
  }
  if (set.idle_seconds > 0) {
    const bench::Load idle = bench::measure_load(s, set.idle_seconds);
    cpu_rows(p, name, idle.cpu_per_wall, idle.wall);
    const double rate = static_cast<double>(idle.output_bytes) / idle.wall;
    row(stdout, format("terminal output %s", p.busy), format("%.0f bytes/s", rate));
    fig(format("output.%s.bytes_per_s", name.c_str()), format("%.0f", rate));
  }
  if (p.display && set.keys > 0) latency_rows(name, measure_keys(s, *p.display, set), true);
  s.send(p.quit);
  s.wait_exit(5s);
  row(stdout, "how it ended", bench::exit_text(s));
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

// How each program's median key latency compares with the one-write floor's, against how far the
// floor's two runs differ, as figures for the sentences of the document: keys.NAME.vs_floor
// ("0.012 ms above", or below), keys.floor_noise, keys.floor_added (the most a program adds),
// keys.floor_added_vs_noise ("within" or "beyond" that noise) and keys.floor4_shift (what four
// writes instead of one did to the floor, "up by 0.010 ms").
void floor_comparison() {
  const auto median = [](const char* name) -> std::optional<double> {
    const auto it = latencies.find(name);
    if (it == latencies.end() || !it->second.median_stands()) return std::nullopt;
    return it->second.median_ms;
  };
  const auto floor = median("floor1");
  if (!floor) return;
  const auto by = [](double d, const char* more, const char* less) {
    return format("%s by %.3f ms", d >= 0 ? more : less, std::fabs(d));
  };
  bench::heading(stdout, "key latency against the one-write floor");
  double most = 0;
  bool any = false;
  for (const char* name : {"keyecho", "keycode"}) {
    const auto m = median(name);
    if (!m) continue;
    const double d = *m - *floor;
    most = std::max(most, d);
    any = true;
    const std::string text = format("%.3f ms %s", std::fabs(d), d >= 0 ? "above" : "below");
    row(stdout, format("%s median against the floor's", name), text);
    fig(format("keys.%s.vs_floor", name), text);
  }
  if (any) fig("keys.floor_added", format("%.3f", most));
  if (const auto again = median("floor1_again")) {
    const double noise = std::fabs(*again - *floor);
    row(stdout, "the floor's two runs, medians apart", format("%.3f ms", noise));
    fig("keys.floor_noise", format("%.3f", noise));
    if (any) fig("keys.floor_added_vs_noise", most <= noise ? "within" : "beyond");
  }
  if (const auto four = median("floor4")) {
    const std::string shift = by(*four - *floor, "up", "down");
    row(stdout, "four writes instead of one moved the floor's median", shift);
    fig("keys.floor4_shift", shift);
  }
}

// How the terminal of an ESC run answers the programs' question, and what it sends for ESC.
struct EscTerminal {
  const char* name;  // in the figures' names
  const char* what;  // in the table: the question answered at once, never, or ESC as kitty sends it
  e2e::AnswerHook (*answers)();
  const char* esc;
  // After the question that learns: its answer has come or, where none comes, the second that an
  // end waits for that answer has passed (an ESC within it ends only when it is over).
  std::chrono::milliseconds settle;
  double goal_ms;  // for the median; 0: none
};

const EscTerminal kEscTerminals[] = {
    {"answered", "answered at once", e2e::answer_at_once, "\x1b", 20ms, 1},
    {"silent", "never answered", e2e::never_answer, "\x1b", 1100ms, 60},
    {"csi_u", "as ESC [ 27 u", e2e::answer_at_once, "\x1b[27u", 20ms, 0},
};

// One sample of ESC in `p` at `t`: a program started afresh, which has asked the terminal once,
// from ESC to its end (keyecho, keycode) or to "proces zastaven" on screen (washcycle, whose
// samples come from one run: ESC pauses it and x resumes it).
void esc_samples(const Program& p, const EscTerminal& t, int runs, Samples& out) {
  const auto ready = [&](e2e::PtySession& s) {
    const bool up =
        first_moment(
            s, [&] { return p.started(s) && raw_mode(s) && !s.questions().empty(); }, 10s, p.step)
            .has_value();
    if (up) pump_for(s, t.settle);
    return up;
  };
  StateDir dir;
  e2e::Options options = dir.options();
  options.answers = t.answers();
  if (p.quits_at_start) {
    for (int i = 0; i < runs; ++i) {
      e2e::PtySession s({p.path}, options);
      out.add(ready(s) ? bench::key_to_exit(s, t.esc) : std::nullopt);
    }
    return;
  }
  e2e::PtySession s({p.path}, options);
  if (!ready(s)) return out.add(std::nullopt);
  const auto pauses = [&] {
    size_t n = 0;
    for (size_t at = 0; (at = s.output().find("proces zastaven", at)) != std::string::npos; ++at)
      ++n;
    return n;
  };
  for (int i = 0; i < runs; ++i) {
    const size_t before = pauses();
    const auto sent = Clock::now();
    s.send(t.esc);
    out.add(since(sent, first_moment(
                            s, [&] { return pauses() > before; }, 2s)));
    s.send("x");
    pump_for(s, 10ms);
  }
}

// ESC in keyecho, keycode and washcycle, in a pty that answers the programs' question at once, in
// one that never answers, and sent as ESC [ 27 u. Figures esc.PROGRAM.TERMINAL.*.
void esc_bench(const Settings& set) {
  if (set.starts <= 0) return;
  bench::heading(stdout, format("ESC (in a pty, %d runs each)", set.starts));
  for (const char* name : {"keyecho", "keycode", "washcycle"}) {
    const Program& p = program(name);
    if (!available(p)) continue;
    for (const EscTerminal& t : kEscTerminals) {
      Samples samples;
      esc_samples(p, t, set.starts, samples);
      const bench::Spread sp = bench::spread(samples.ns);
      const std::string goal = t.goal_ms > 0 ? format("median <= %g ms", t.goal_ms) : "";
      const bool met = sp.median_stands() && sp.median_ms <= t.goal_ms;
      const std::string figure = format("esc.%s.%s", p.name, t.name);
      median_max_rows(
          format("%s: ESC to its %s, %s", p.name, p.quits_at_start ? "end" : "pause", t.what),
          figure, samples, "runs", goal, met);
      if (!goal.empty()) fig(figure + ".verdict", verdict(met && samples.missing == 0));
    }
  }
}

// At the smallest count: washcycle in a machine state whose timer count is 1, and tickrace 1 ended
// by a signal while it redraws its clocks without ever sleeping.
void count1_bench(const Settings& set) {
  if (set.starts <= 0) return;
  const Program& washcycle = program("washcycle");
  const Program& tickrace = program("tickrace");
  bench::heading(stdout, format("count 1 (in a pty, %d runs each)", set.starts));
  const auto clocks_up = [&](e2e::PtySession& s) {
    return first_moment(
               s, [&] { return tickrace.started(s) && raw_mode(s); }, 10s)
        .has_value();
  };
  if (available(washcycle) && available(tickrace)) {
    StateDir dir;
    // tickrace loads the count, and it stays in the machine state once tickrace has ended.
    {
      e2e::PtySession s({tickrace.path, "1"}, dir.options());
      const bool up = clocks_up(s);
      s.send(tickrace.quit);
      s.wait_exit(5s);
      if (!up) {
        row(stdout, "tickrace 1 never showed its clocks", bench::exit_text(s), "", "MISSED");
        return;
      }
    }
    Samples konec;
    size_t fewest = SIZE_MAX, most = 0;
    for (int i = 0; i < set.starts; ++i) {
      const auto at = Clock::now();
      // Standard input from /dev/null: the character washcycle reads after "konec" is its end.
      e2e::PtySession s({"/bin/sh", "-c", "exec \"$0\" </dev/null", washcycle.path}, dir.options());
      const auto seen = first_moment(
          s, [&] { return s.contains("konec"); }, 5s);
      konec.add(since(at, seen));
      if (!seen) continue;
      size_t lines = 0;
      while (lines < 25 && !s.row(static_cast<int>(lines)).empty()) ++lines;
      fewest = std::min(fewest, lines);
      most = std::max(most, lines);
      s.wait_exit(5s);
    }
    const bench::Spread sp = bench::spread(konec.ns);
    const bool met = sp.n > 0 && konec.missing == 0 && sp.max_ms < 50;
    median_max_rows("washcycle: spawn to \"konec\" on screen", "count1.washcycle", konec, "starts",
                    "< 50 ms, every start", met);
    // At count 1 the first pass may already find the count past some phases.
    const std::string lines = sp.n == 0        ? std::string("none")
                              : fewest == most ? format("%zu", fewest)
                                               : format("%zu-%zu", fewest, most);
    row(stdout, "washcycle: lines on screen at \"konec\"", lines);
    fig("count1.washcycle.lines", lines);
    fig("count1.washcycle.verdict", verdict(met));
  }
  if (available(tickrace)) {
    Samples ended;
    std::string how;
    for (int i = 0; i < set.starts; ++i) {
      StateDir dir;
      e2e::PtySession s({tickrace.path, "1"}, dir.options());
      if (!clocks_up(s)) {
        ended.add(std::nullopt);
        continue;
      }
      pump_for(s, 200ms);  // well into the storm
      const auto sent = Clock::now();
      kill(s.pid(), SIGTERM);
      ended.add(since(sent, bench::wait_end(s, 5s)));
      s.wait_exit(5s);
      const std::string text = bench::exit_text(s);
      if (how.find(text) == std::string::npos) how += (how.empty() ? "" : ", ") + text;
    }
    const bench::Spread sp = bench::spread(ended.ns);
    const bool met = sp.n > 0 && ended.missing == 0 && sp.max_ms <= 100;
    median_max_rows("tickrace 1: SIGTERM to its end", "count1.sigterm", ended, "runs",
                    "<= 100 ms, every run", met);
    row(stdout, "tickrace 1: how it ended", how);
    fig("count1.sigterm.how", how);
    fig("count1.sigterm.verdict", verdict(met));
  }
}

// tick_bench at the standard count with the pty as its terminal; its report is printed here.
void tick_bench_in_pty(const Settings& set) {
  if (set.tick_seconds <= 0 || !available("tick_bench", kTickBench)) return;
  StateDir dir;
  const std::string report = dir.path + "/tick_bench.txt";
  std::vector<std::string> argv{kTickBench, "--out", report};
  if (!figures.path().empty()) argv.insert(argv.end(), {"--figures", figures.path()});
  if (!samples_dir.empty()) argv.insert(argv.end(), {"--samples", samples_dir});
  argv.insert(argv.end(), {format("%g", set.tick_seconds), "65536"});
  e2e::PtySession s(argv, dir.options());
  // It runs on until the ticks its p99 needs have come.
  const double needed = static_cast<double>(bench::samples_needed(99)) * 65536 / 1193182;
  const double seconds = std::max(set.tick_seconds, needed);
  const bool ended =
      s.wait_exit(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000) + 20000));
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  if (!ended || text.str().empty()) {
    bench::heading(stdout, "tick_bench in a pty");
    row(stdout, "no report", bench::exit_text(s), "", "MISSED");
    return;
  }
  std::fputs(text.str().c_str(), stdout);
}

[[noreturn]] void usage() {
  std::fputs(
      "usage: programs_bench [--keys N] [--starts N] [--idle-seconds S] [--tick-seconds S]"
      " [--figures FILE] [--samples DIR]\n",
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
    } else if (std::strcmp(argv[i], "--samples") == 0) {
      samples_dir = value;
    } else {
      usage();
    }
  }
  fig("settings.keys", format("%d", set.keys));
  fig("settings.key_gap", format("%lld", static_cast<long long>(set.key_gap.count())));
  fig("settings.starts", format("%d", set.starts));
  fig("settings.idle_seconds", format("%g", set.idle_seconds));

  using Section = std::function<void()>;
  const std::pair<const char*, Section> sections[] = {
      {"starts", [&] { starts_bench(set); }},
      {"washcycle", [] { washcycle_bench(); }},
      {"floor", [&] { floor_bench("floor1", set, 1); }},
      {"floor", [&] { floor_bench("floor4", set, 4); }},
      {"keyecho", [&] { program_bench(program("keyecho"), set); }},
      // Right after the run without the trace, so that both meet much the same load.
      {"keyecho traced", [&] { program_bench(program("keyecho"), set, true); }},
      {"keycode", [&] { program_bench(program("keycode"), set); }},
      // The same floor once more: how far two runs of one thing differ is the noise level.
      {"floor", [&] { floor_bench("floor1_again", set, 1, ", again"); }},
      {"floor comparison", [] { floor_comparison(); }},
      {"ESC", [&] { esc_bench(set); }},
      {"tickrace", [&] { program_bench(program("tickrace"), set); }},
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
