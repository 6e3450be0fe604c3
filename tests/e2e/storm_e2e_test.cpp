// The host machine at the smallest timer counts, where ticks come faster than one can be served at
// a time: every tick is still counted, the programs still run, and the user can always leave.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"

namespace {

using e2e::PtySession;
using namespace std::chrono_literals;

const std::string kWashcycle = WASHCYCLE_BIN;
const std::string kTickrace = TICKRACE_BIN;
const std::string kTickProbe = TICK_PROBE_BIN;

const std::vector<std::string> kPhases = {"napoustim vodu", ">",    "<", ">", "<",
                                          "vypoustim vodu", "konec"};

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// Columns 10 to 17 (from 1) of a row (from 1) hold a clock: hh:mm:ss.
bool clock_at(const PtySession& s, int row) {
  return s.cell(row - 1, 11) == ":" && s.cell(row - 1, 14) == ":" && s.cell(row - 1, 16) != " ";
}

// The rows from the top down to the first empty one.
std::vector<std::string> top_lines(const PtySession& s) {
  std::vector<std::string> lines;
  for (int r = 0; r < s.size().first && !s.row(r).empty(); ++r) lines.push_back(s.row(r));
  return lines;
}

// True when `lines` are phase lines in the order of the phases, each at most once. A phase that the
// count passes through between two passes of the main loop is never announced, and at these counts
// ten ticks take microseconds: the first pass may already find the count past phase 1.
bool phases_in_order(const std::vector<std::string>& lines) {
  size_t next = 0;
  for (const std::string& line : lines) {
    while (next < kPhases.size() && kPhases[next] != line) ++next;
    if (next == kPhases.size()) return false;
    ++next;
  }
  return true;
}

class TickStorm : public ::testing::TestWithParam<int> {};

TEST_P(TickStorm, TickraceShowsBothClocksAndWashcycleRunsToItsEnd) {
  const std::string count = std::to_string(GetParam());
  PtySession s(
      sh(kTickrace + " " + count + "; clear; " + kWashcycle + " < /dev/null; echo status:$?"));
  ASSERT_TRUE(s.wait_for([&] { return clock_at(s, 9) && clock_at(s, 10); })) << s.screen_dump();
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("q"));  // ends tickrace; washcycle takes it as a key that pauses nothing
  ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
  std::vector<std::string> lines = top_lines(s);
  ASSERT_FALSE(lines.empty()) << s.screen_dump();
  EXPECT_EQ(lines.back(), "status:0");
  lines.pop_back();
  ASSERT_FALSE(lines.empty()) << s.screen_dump();
  EXPECT_EQ(lines.back(), "konec") << s.screen_dump();
  EXPECT_TRUE(phases_in_order(lines)) << s.screen_dump();
}

// The tick handler is entered once for every tick the timer formula gives, whether the program
// polls the keyboard without pause or sleeps in the keyboard service.
TEST_P(TickStorm, EveryTickEntersTheHandlerOnce) {
  for (const char* mode : {"poll", "sleep"}) {
    SCOPED_TRACE(mode);
    PtySession s({kTickProbe, mode, std::to_string(GetParam())});
    ASSERT_TRUE(s.wait_for_text("loaded")) << s.screen_dump();
    ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(s.send("\x1b"));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    unsigned long long calls = 0, since_hook = 0, raised = 0, low = 0, high = 0;
    const size_t at = s.output().find("calls ");
    ASSERT_NE(at, std::string::npos) << s.output();
    std::istringstream in(s.output().substr(at));
    std::string w1, w2, w3, w4;
    char dash = 0;
    ASSERT_TRUE(in >> w1 >> calls >> w2 >> since_hook >> w3 >> raised >> w4 >> low >> dash >> high)
        << s.output();
    EXPECT_EQ(calls, since_hook);
    EXPECT_LE(low, raised);
    EXPECT_LE(raised, high);
    // 200 ms at 1193182 / count ticks a second, give or take the start and the end.
    EXPECT_GT(raised, 100'000u / static_cast<unsigned>(GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, TickStorm, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "count" + std::to_string(p.param);
                         });

// How the user leaves a program that never waits.
enum class Way { ctrl_c, sigterm, hang_up };

struct Leaving {
  const char* program;  // "tickrace", or "washcycle" (paused, so that it polls for ever)
  int count;
  Way way;
};

void PrintTo(const Leaving& l, std::ostream* out) {
  const char* ways[] = {"Ctrl-C", "SIGTERM", "a closed terminal"};
  *out << l.program << " at count " << l.count << ", by " << ways[static_cast<int>(l.way)];
}

class LeavingAStorm : public ::testing::TestWithParam<Leaving> {};

// Starts `program` from a shell in a new pty and brings it into the storm: tickrace showing its
// clocks, or washcycle paused on its first pass. Null when washcycle's first pass came only after
// its count had passed all its phases (90 ticks take 75 µs at count 1, less than a slow machine
// may need from hooking the tick to its first keyboard check): it then waits at its last read, in
// no storm at all.
std::unique_ptr<PtySession> into_the_storm(const std::string& program, bool washcycle,
                                           struct termios& before) {
  auto s = std::make_unique<PtySession>(
      sh("trap : INT TERM; read before; " + program + "; echo status:$?; read after"));
  EXPECT_TRUE(s->wait_cooked());
  before = s->termios();
  EXPECT_TRUE(s->send("\r"));
  EXPECT_TRUE(s->wait_for([&] { return clock_at(*s, 10); })) << s->screen_dump();
  EXPECT_TRUE(s->wait_raw()) << s->screen_dump();
  if (washcycle) {
    EXPECT_TRUE(s->send("\x1b"));
    EXPECT_TRUE(s->wait_for_text("proces zastaven")) << s->screen_dump();
    if (s->contains("konec")) return nullptr;
    EXPECT_TRUE(s->wait_raw()) << s->screen_dump();
  }
  return s;
}

TEST_P(LeavingAStorm, EndsWithinASecondAndLeavesNothingBehind) {
  const Leaving l = GetParam();
  const std::string count = std::to_string(l.count);
  const bool washcycle = std::string(l.program) == "washcycle";
  // washcycle runs after tickrace has loaded the count; the ESC that ends tickrace is left for it,
  // so it pauses on its first pass and polls from then on without end.
  const std::string program =
      washcycle ? kTickrace + " " + count + "; " + kWashcycle : kTickrace + " " + count;
  struct termios before {};
  std::unique_ptr<PtySession> session;
  for (int attempt = 0; attempt < 12 && !session && !HasFailure(); ++attempt)
    session = into_the_storm(program, washcycle, before);
  ASSERT_TRUE(session) << "washcycle reached its end before its first pass, twelve times";
  PtySession& s = *session;
  const pid_t pid = e2e::child_of(s.pid());
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(100ms);  // well into the storm
  ASSERT_FALSE(e2e::process_ended(pid)) << s.screen_dump();

  switch (l.way) {
    case Way::ctrl_c:
    case Way::sigterm: {
      if (l.way == Way::ctrl_c) {
        ASSERT_TRUE(s.send("\x03"));
      } else {
        ASSERT_EQ(kill(pid, SIGTERM), 0);
      }
      const std::string status = l.way == Way::ctrl_c ? "status:130" : "status:143";
      EXPECT_TRUE(e2e::ends_within(pid, 1s)) << s.screen_dump();
      ASSERT_TRUE(s.wait_for_text(status)) << s.screen_dump();
      EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
      break;
    }
    case Way::hang_up:
      s.hang_up();
      // The shell, which leads the session, is sent SIGHUP; the program only loses its terminal.
      EXPECT_TRUE(e2e::ends_within(pid, 1s));
      EXPECT_TRUE(e2e::ends_within(s.pid(), 1s));
      break;
  }
}

std::string leaving_name(const ::testing::TestParamInfo<Leaving>& p) {
  static const char* const kWays[] = {"CtrlC", "SIGTERM", "HangUp"};
  return std::string(p.param.program) + "_count" + std::to_string(p.param.count) + "_" +
         kWays[static_cast<int>(p.param.way)];
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LeavingAStorm,
    ::testing::Values(Leaving{"tickrace", 1, Way::ctrl_c}, Leaving{"tickrace", 1, Way::sigterm},
                      Leaving{"tickrace", 1, Way::hang_up}, Leaving{"tickrace", 2, Way::ctrl_c},
                      Leaving{"washcycle", 1, Way::ctrl_c}, Leaving{"washcycle", 1, Way::sigterm},
                      Leaving{"washcycle", 1, Way::hang_up}, Leaving{"washcycle", 2, Way::hang_up}),
    leaving_name);

}  // namespace
