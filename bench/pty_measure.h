// What programs_bench measures of a real program running in a pty under the end-to-end harness:
// the moment something shows on its screen, the CPU it takes, the write calls it makes and the
// moment it ends. Every program gets a machine state of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pty_session.h"

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b);
int64_t ns_between(Clock::time_point a, Clock::time_point b);

// A fresh directory for one program's machine state (XDG_RUNTIME_DIR), removed afterwards, so that
// its timer count is the standard one and nothing is left behind for other programs.
struct StateDir {
  StateDir();
  ~StateDir();
  StateDir(const StateDir&) = delete;
  StateDir& operator=(const StateDir&) = delete;

  // The harness's options for a program that keeps its state here.
  e2e::Options options() const;
  std::string path;
};

// The CPU time a live process has taken so far, in seconds; negative when it cannot be read.
double process_cpu_seconds(pid_t pid);

// The write calls a live process has made so far (syscw in /proc/PID/io), or -1.
long long write_calls(pid_t pid);

// Keeps reading the program's output for a while, expecting nothing in particular.
void pump_for(e2e::PtySession& s, std::chrono::milliseconds how_long);

// The moment `done` first holds, the output read as it comes: the check follows each arrival of
// output at once, and otherwise comes every `step` (for what makes no output, such as a change of
// the terminal's mode). nullopt if it does not hold within the timeout.
std::optional<Clock::time_point> first_moment(
    e2e::PtySession& s, const std::function<bool()>& done, std::chrono::milliseconds timeout,
    std::chrono::microseconds step = std::chrono::microseconds(2000));

// The CPU the program takes per wall second over the next `seconds`, its output read meanwhile;
// cpu_per_wall is negative when the CPU clock could not be read or the program ended.
struct Load {
  double cpu_per_wall = -1;
  double wall = 0;
  size_t output_bytes = 0;
};
Load measure_load(e2e::PtySession& s, double seconds);

// Waits until the child has ended, without reading its output meanwhile, and gives the moment it
// ended (a pidfd wakes us at once); nullopt if it did not end within the timeout.
std::optional<Clock::time_point> wait_end(e2e::PtySession& s, std::chrono::milliseconds timeout);

// Waits until the child has ended, reading its output meanwhile and answering what it asks, as a
// terminal does, and gives the moment it ended (a pidfd wakes us at once); nullopt if it did not
// end within the timeout.
std::optional<Clock::time_point> wait_end_reading(e2e::PtySession& s,
                                                  std::chrono::milliseconds timeout);

// Types `key` and gives the time until the program has ended, in nanoseconds, the terminal
// reading and answering meanwhile.
std::optional<int64_t> key_to_exit(e2e::PtySession& s, const std::string& key);

// "exit 0", "signal 15" or "still running".
std::string exit_text(const e2e::PtySession& s);

// A set of timings in nanoseconds, some of which may not have come.
struct Samples {
  std::vector<int64_t> ns;
  int missing = 0;
  void add(const std::optional<int64_t>& t);
};

}  // namespace bench
