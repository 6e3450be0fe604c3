// The host's signals and the main flow's sleep: a signal noted at any moment before a sleep ends
// it, one already acted on does not, and the tick's signal from anyone but the timer is no tick,
// with the tick source's handler or without.
// Each case runs in a child process of its own, since the handlers are the process's.
#include "pc/host/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>

#include "pc/host/tick_source.h"
#include "pc/posix/host_clock.h"

namespace {

using namespace std::chrono_literals;

// What a child reports through its exit status.
constexpr int kWoken = 0;       // the sleep ended, and what was to be noted is
constexpr int kNotNoted = 1;    // the sleep ended, but the signal was not noted as it should be
constexpr int kWokenEarly = 2;  // the sleep ended before its deadline with nothing to wake it
constexpr int kSleptOn = 3;     // the child did not end: the sleep went on for good
constexpr int kDied = 4;        // the child ended some other way

// Runs `body` in a child and gives its exit status; kSleptOn where it is still running after
// `limit` (a bound that only tells a sleep for good from a slow machine), then killed.
int in_child(const std::function<int(pc::Signals&)>& body, std::chrono::seconds limit = 20s) {
  const pid_t pid = fork();
  if (pid == 0) {
    pc::Signals signals;
    _exit(body(signals));
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kSleptOn;
    }
    usleep(1000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kDied;
}

// A descriptor that never becomes readable while the child runs: the read end of a pipe whose
// write end it keeps.
int never_ready() {
  int fds[2];
  if (pipe(fds) != 0) _exit(kDied);
  return fds[0];
}

// Sends `signal` to the calling process from another one, as `kill` would, and waits until that
// one has sent it.
void sent_from_outside(int signal) {
  const pid_t parent = getpid();
  const pid_t sender = fork();
  if (sender == 0) _exit(kill(parent, signal) == 0 ? 0 : 1);
  while (waitpid(sender, nullptr, 0) < 0 && errno == EINTR) {
  }
}

struct Noted {
  const char* name;
  int signal;
  bool ends;  // an ending signal, which stays noted
  bool tick_source = false;  // the tick source has taken the tick's signal over
};

void PrintTo(const Noted& n, std::ostream* out) {
  *out << n.name;
}

class NotedJustBeforeTheSleep : public ::testing::TestWithParam<Noted> {};

// The main flow has looked at what was noted and found nothing; the signal comes before it
// sleeps, with no deadline and nothing else to wake it.
TEST_P(NotedJustBeforeTheSleep, EndsTheSleepAtOnce) {
  const Noted n = GetParam();
  EXPECT_EQ(in_child([&](pc::Signals& s) {
              pollfd fd{never_ready(), POLLIN, 0};
              s.take_notes();
              if (s.noted()) return kNotNoted;
              raise(n.signal);  // the handler notes it here, before the sleep
              s.sleep(&fd, 1, INT64_MAX);
              const bool noted = s.noted() && s.ending_signal() == (n.ends ? n.signal : 0);
              return noted ? kWoken : kNotNoted;
            }),
            kWoken);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, NotedJustBeforeTheSleep,
    ::testing::Values(Noted{"SIGTERM", SIGTERM, true}, Noted{"SIGINT", SIGINT, true},
                      Noted{"SIGHUP", SIGHUP, true}, Noted{"SIGWINCH", SIGWINCH, false},
                      Noted{"SIGCONT", SIGCONT, false}),
    [](const ::testing::TestParamInfo<Noted>& n) { return std::string(n.param.name); });

// A note the main flow has taken (and acted on) wakes no later sleep: it sleeps to its deadline.
TEST(TakenNote, WakesNoLaterSleep) {
  EXPECT_EQ(in_child([](pc::Signals& s) {
              pollfd fd{never_ready(), POLLIN, 0};
              raise(SIGWINCH);
              s.take_notes();
              if (!s.consume_redraw() || s.noted()) return kNotNoted;
              const int64_t until = pc::host_clock_ns() + 50'000'000;
              s.sleep(&fd, 1, until);
              return pc::host_clock_ns() >= until ? kWoken : kWokenEarly;
            }),
            kWoken);
}

// Once an ending signal is noted every sleep of the main flow returns at once, also after the
// note is taken, so that no wait on the way to the end can sleep through it.
TEST(EndingSignal, WakesEverySleepFromThenOn) {
  EXPECT_EQ(in_child([](pc::Signals& s) {
              pollfd fd{never_ready(), POLLIN, 0};
              raise(SIGTERM);
              for (int sleeps = 0; sleeps < 3; ++sleeps) {
                s.take_notes();
                s.sleep(&fd, 1, INT64_MAX);
              }
              return s.ending_signal() == SIGTERM && s.ending_count() == 1 ? kWoken : kNotNoted;
            }),
            kWoken);
}

// The sleeps of the way out, bounded, are not woken by the ending's own note.
TEST(EndingSignal, LeavesASleepNotWokenByNotesToItsDeadline) {
  EXPECT_EQ(in_child([](pc::Signals& s) {
              pollfd fd{never_ready(), POLLIN, 0};
              raise(SIGTERM);
              s.take_notes();
              const int64_t until = pc::host_clock_ns() + 50'000'000;
              s.sleep(&fd, 1, until, /*woken_by_notes=*/false);
              return pc::host_clock_ns() >= until ? kWoken : kWokenEarly;
            }),
            kWoken);
}

class FromOutside : public ::testing::TestWithParam<Noted> {};

// SIGALRM, and the tick's own signal, sent by another process: no tick, but the end of the
// program, as any other ending signal, also once the tick source has taken the signal over.
TEST_P(FromOutside, TheTicksSignalAndSigalrmEndTheProgram) {
  const Noted n = GetParam();
  const int signal = n.signal == 0 ? pc::Signals::tick_signal() : n.signal;
  EXPECT_EQ(in_child([&](pc::Signals& s) {
              std::optional<pc::TimerTickSource> ticks;
              if (n.tick_source) ticks.emplace(s);
              pollfd fd{never_ready(), POLLIN, 0};
              s.take_notes();
              sent_from_outside(signal);
              s.sleep(&fd, 1, INT64_MAX);
              return s.ending_signal() == signal ? kWoken : kNotNoted;
            }),
            kWoken);
}

INSTANTIATE_TEST_SUITE_P(Signals, FromOutside,
                         ::testing::Values(Noted{"SIGALRM", SIGALRM, true},
                                           Noted{"tick_signal", 0, true},
                                           Noted{"tick_signal_to_the_tick_source", 0, true, true}),
                         [](const ::testing::TestParamInfo<Noted>& n) {
                           return std::string(n.param.name);
                         });

}  // namespace
