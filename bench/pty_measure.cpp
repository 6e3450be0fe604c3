/*
 * Times and meters a child program through its `PtySession`, with moments taken from the steady
 * clock. Two ways of waiting underlie it: `first_moment` polls a condition while draining output,
 * and the `wait_end` pair sleeps on a pidfd, falling back to `first_moment` when none can be
 * opened. `key_to_exit` builds on the reading variant, and `measure_load` brackets `pump_for` with
 * CPU readings. Failures come back as nullopt or a negative number, which `Samples` can tally as
 * missing.
 */
#include "bench/pty_measure.h"

#include <poll.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench/report.h"

namespace bench {

using namespace std::chrono_literals;

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int64_t ns_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

StateDir::StateDir() {
  // `mkdtemp` rewrites the X's in place, so this must be a writable array. If it fails, `path`
  // stays empty and the destructor removes nothing.
  char tmpl[] = "/tmp/programs_bench-XXXXXX";
  if (const char* made = mkdtemp(tmpl)) path = made;
}

StateDir::~StateDir() {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

e2e::Options StateDir::options() const {
  e2e::Options o;
  o.env = {"XDG_RUNTIME_DIR=" + path};
  return o;
}

double process_cpu_seconds(pid_t pid) {
  clockid_t clock;
  timespec ts;
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0) {
    // For example, 2 s and 500000000 ns give 2.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  // The thread's run time in nanoseconds (the programs have one thread).
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (schedstat >> ns) return static_cast<double>(ns) / 1e9;
  return -1;
}

long long write_calls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value = 0;
  // Extraction splits on whitespace, so the name keeps its colon. An unreadable file ends the loop
  // at once and gives -1.
  while (io >> name >> value) {
    if (name == "syscw:") return value;
  }
  return -1;
}

void pump_for(e2e::PtySession& s, std::chrono::milliseconds how_long) {
  // The predicate never holds, so it cannot cut the wait short.
  s.wait_for([] { return false; }, how_long);
}

std::optional<Clock::time_point> first_moment(e2e::PtySession& s, const std::function<bool()>& done,
                                              std::chrono::milliseconds timeout,
                                              std::chrono::microseconds step) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    s.wait_for([] { return true; }, 0ms);  // whatever output is there, without waiting
    // Taken before `done` runs, so the cost of the check is not counted. The check also precedes
    // the deadline test, so even a zero timeout gets one try.
    const auto now = Clock::now();
    if (done()) return now;
    if (now >= deadline || s.exited()) return std::nullopt;
    pollfd p{s.master_fd(), POLLIN, 0};
    // The default 2000 µs becomes 2000000 ns; `step` must stay below one second, because `tv_nsec`
    // has to be under 1000000000.
    const timespec ts{0, static_cast<long>(step.count()) * 1000};
    ppoll(&p, 1, &ts, nullptr);
  }
}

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
  // Divides by the measured wall time, not the requested one: 0.05 s of CPU over 2 s gives 0.025.
  if (cpu0 >= 0 && cpu1 >= 0 && !s.exited()) load.cpu_per_wall = (cpu1 - cpu0) / load.wall;
  return load;
}

std::optional<Clock::time_point> wait_end(e2e::PtySession& s, std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, s.pid(), 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, static_cast<int>(timeout.count()));
    // Read before `close`, so that call adds nothing to the moment.
    const auto at = Clock::now();
    close(fd);
    if (r == 1) return at;
    return std::nullopt;
  }
  // No pidfd: the harness notices the end within its polling slice of 2 ms.
  return first_moment(
      s, [&] { return s.exited(); }, timeout);
}

std::optional<Clock::time_point> wait_end_reading(e2e::PtySession& s,
                                                  std::chrono::milliseconds timeout) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, s.pid(), 0));
  if (fd < 0) {
    return first_moment(
        s, [&] { return s.exited(); }, timeout);
  }
  const auto deadline = Clock::now() + timeout;
  std::optional<Clock::time_point> at;
  for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
    pollfd p[2] = {{fd, POLLIN, 0}, {s.master_fd(), POLLIN, 0}};
    // Rounded up, so that a remainder of 0.4 ms sleeps 1 ms instead of becoming 0 and spinning
    // until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const int r = poll(p, 2, static_cast<int>(left.count()));
    // The end is tested before output is read, so reading cannot delay the timestamp.
    if (p[0].revents & POLLIN) {
      at = Clock::now();
      break;
    }
    if (r > 0) s.wait_for([] { return true; }, 0ms);  // what came is read, what it asks answered
  }
  close(fd);
  return at;
}

std::optional<int64_t> key_to_exit(e2e::PtySession& s, const std::string& key) {
  // The clock starts before the send, so delivering the key is part of the figure.
  const auto sent = Clock::now();
  s.send(key);
  const auto ended = wait_end_reading(s, 5s);
  // Comes after `ended` is taken, so this wait does not lengthen the result.
  s.wait_exit(5s);
  if (!ended) return std::nullopt;
  return ns_between(sent, *ended);
}

std::string exit_text(const e2e::PtySession& s) {
  if (!s.exited()) return "still running";
  if (s.term_signal() != 0) return format("signal %d", s.term_signal());
  return format("exit %d", s.exit_code());
}

void Samples::add(const std::optional<int64_t>& t) {
  if (t) {
    ns.push_back(*t);
  } else {
    // Counted apart, so a timeout does not enter `ns` as a false duration.
    ++missing;
  }
}

}  // namespace bench
