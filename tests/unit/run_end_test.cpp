// How a run ends: the signals a recording may end by are those the host's handlers end a run by.
#include "pc/machine/run_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "pc/host/signals.h"

namespace pc {
namespace {

// Whether the process has a handler of its own for `signal`.
bool caught(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  if (now.sa_flags & SA_SIGINFO) return now.sa_sigaction != nullptr;
  return now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
}

// Installs the host's handlers and names, on standard error, every signal where they and
// host_ends_by disagree; exits 0 where they agree on all of them.
[[noreturn]] void compare_with_the_hosts_handlers() {
  const Signals signals;
  // Caught by the host without ending the run: its tick, and the terminal's stop, continue and
  // resize.
  const auto ends_nothing = [](int s) {
    return s == SIGALRM || s == SIGTSTP || s == SIGCONT || s == SIGWINCH;
  };
  int disagree = 0;
  for (int s = 1; s <= 64; ++s) {
    const bool ends = caught(s) && !ends_nothing(s);
    if (ends == host_ends_by(s)) continue;
    std::fprintf(stderr, "signal %d: the host %s it, host_ends_by says %d\n", s,
                 ends ? "ends a run by" : "does not end a run by", host_ends_by(s));
    ++disagree;
  }
  std::_Exit(disagree == 0 ? 0 : 1);
}

TEST(RunEnd, TheSignalsARecordingMayEndByAreThoseTheHostEndsARunBy) {
  EXPECT_EXIT(compare_with_the_hosts_handlers(), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace pc
