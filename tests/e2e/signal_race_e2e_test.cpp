// An ending signal that comes at any moment of a run ends it: SIGTERM at fixed delays after a key
// and after the program's start, each delay run many times, every run ended by the signal with the
// terminal as it was found. Run with --gtest_repeat=N for N times as many runs.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "pty_session.h"

namespace {

using e2e::count_of;
using e2e::PtySession;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kKeyecho = KEYECHO_BIN;
const std::string kTickrace = TICKRACE_BIN;

// Runs of each delay; a signal lost at one of them showed in about one run in six.
constexpr int kRunsPerDelay = 12;

// The modes of a pseudo-terminal that nobody has changed: what each session's terminal starts as.
struct termios fresh_termios() {
  int master = -1, slave = -1;
  struct termios modes {};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &modes);
    close(master);
    close(slave);
  }
  return modes;
}

// Spins until `moment`: a sleep would overshoot delays this short.
void spin_until(Clock::time_point moment) {
  while (Clock::now() < moment) {
  }
}

// The program ended by SIGTERM (its own ending by it, or the default action before it had its
// handlers), its terminal's modes as they were and every keyboard flag it pushed popped.
void ended_by_sigterm(PtySession& s, const struct termios& fresh) {
  ASSERT_TRUE(s.wait_exit(10s)) << "still running after SIGTERM\n" << s.screen_dump();
  EXPECT_EQ(s.term_signal(), SIGTERM) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(fresh, s.termios())) << e2e::describe_termios(s.termios());
  EXPECT_EQ(count_of(s.output(), "\x1b[>1u"), count_of(s.output(), "\x1b[<u")) << s.output();
}

class AfterAKey : public ::testing::TestWithParam<std::chrono::microseconds> {};

// keyecho waits for a key; `a` comes, and SIGTERM the delay after it, while the program reads,
// shows and goes back to its wait.
TEST_P(AfterAKey, SigtermEndsKeyecho) {
  const struct termios fresh = fresh_termios();
  for (int run = 0; run < kRunsPerDelay; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    PtySession s({kKeyecho});
    // Asleep, waiting for a key: the keyboard flag is pushed and nothing more comes.
    ASSERT_TRUE(s.wait_for([&] { return s.output().find("\x1b[>1u") != std::string::npos; }))
        << s.screen_dump();
    const Clock::time_point typed = Clock::now();
    ASSERT_EQ(write(s.master_fd(), "a", 1), 1);
    spin_until(typed + GetParam());
    ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
    ended_by_sigterm(s, fresh);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Delays, AfterAKey,
                         ::testing::Values(0us, 25us, 50us, 75us, 100us, 150us, 200us, 300us, 500us,
                                           1000us, 2000us),
                         [](const ::testing::TestParamInfo<std::chrono::microseconds>& d) {
                           return std::to_string(d.param.count()) + "us";
                         });

struct Start {
  std::string program;
  std::chrono::microseconds delay;
};

void PrintTo(const Start& start, std::ostream* out) {
  *out << start.program << " " << start.delay.count() << " us";
}

class AfterTheStart : public ::testing::TestWithParam<Start> {};

// SIGTERM the delay after the program was started, wherever it is then: before its handlers, while
// it takes the terminal, in its first wait or its first passes.
TEST_P(AfterTheStart, SigtermEndsTheProgram) {
  const Start& start = GetParam();
  const struct termios fresh = fresh_termios();
  int had_terminal = 0;  // runs in which the program had taken the terminal when the signal came
  for (int run = 0; run < kRunsPerDelay; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Clock::time_point started = Clock::now();
    PtySession s({start.program});
    // The terminal answers meanwhile, as a terminal does, so that the program gets on to the wait
    // after its first question.
    s.read_until(started + start.delay);
    if (!s.output().empty()) ++had_terminal;
    ASSERT_EQ(kill(s.pid(), SIGTERM), 0);
    ended_by_sigterm(s, fresh);
    if (HasFailure()) return;
  }
  const std::string& p = start.program;
  std::printf("%s %ld us: %d of %d runs signalled once the program had taken the terminal\n",
              p.substr(p.rfind('/') + 1).c_str(), static_cast<long>(start.delay.count()),
              had_terminal, kRunsPerDelay);
}

INSTANTIATE_TEST_SUITE_P(
    Delays, AfterTheStart,
    // Most of them where the program, started in about 2 ms here, takes the terminal, asks it its
    // question and goes to its first waits.
    ::testing::Values(Start{kKeyecho, 500us}, Start{kKeyecho, 1000us}, Start{kKeyecho, 1500us},
                      Start{kKeyecho, 1800us}, Start{kKeyecho, 2000us}, Start{kKeyecho, 2100us},
                      Start{kKeyecho, 2200us}, Start{kKeyecho, 2300us}, Start{kKeyecho, 2400us},
                      Start{kKeyecho, 2600us}, Start{kKeyecho, 2800us}, Start{kKeyecho, 3200us},
                      Start{kKeyecho, 3600us}, Start{kKeyecho, 5000us}, Start{kKeyecho, 10000us},
                      Start{kTickrace, 1500us}, Start{kTickrace, 2000us}, Start{kTickrace, 2500us},
                      Start{kTickrace, 3000us}, Start{kTickrace, 4000us}, Start{kTickrace, 6000us}),
    [](const ::testing::TestParamInfo<Start>& start) {
      const std::string& p = start.param.program;
      return p.substr(p.rfind('/') + 1) + "_" + std::to_string(start.param.delay.count()) + "us";
    });

}  // namespace
