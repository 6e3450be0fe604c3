// tickrace on the host: the clocks at their cells, the key left for the next program, and a timer
// count that outlives the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include "pty_session.h"

namespace {

using e2e::PtySession;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTickrace = TICKRACE_BIN;
const std::string kWashcycle = WASHCYCLE_BIN;

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// A machine of the test's own, so that no test touches the user's timer state.
struct TickraceHost : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/tickrace-e2e-XXXXXX";
    dir = mkdtemp(tmpl);
    options.env = {"XDG_RUNTIME_DIR=" + dir};
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
  e2e::Options options;
};

// Columns 10 to 17 (from 1) of a row (from 1).
std::string clock_at(const PtySession& s, int row) {
  std::string text;
  for (int c = 9; c <= 16; ++c) text += s.cell(row - 1, c);
  return text;
}

int seconds_of_day(const std::string& hh_mm_ss) {
  return std::stoi(hh_mm_ss.substr(0, 2)) * 3600 + std::stoi(hh_mm_ss.substr(3, 2)) * 60 +
         std::stoi(hh_mm_ss.substr(6, 2));
}

int local_seconds_of_day() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

TEST_F(TickraceHost, ShowsTheLocalTimeOnBothLinesAndLeavesTheKeyForTheNextProgram) {
  PtySession s(sh("read before; " + kTickrace + "; read -r key; echo \"next:[$key]\"; read after"),
               options);
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for([&] { return clock_at(s, 10).find(':') == 2; })) << s.screen_dump();
  ASSERT_TRUE(s.wait_raw());
  const int now = local_seconds_of_day();
  const int rtc = seconds_of_day(clock_at(s, 9));
  const int dos = seconds_of_day(clock_at(s, 10));
  EXPECT_LE(std::abs(rtc - now) % 86399, 1) << s.screen_dump();
  EXPECT_LE(std::abs(dos - now) % 86399, 1) << s.screen_dump();
  EXPECT_EQ(s.row(7), "") << "nothing but the two clocks";
  EXPECT_EQ(s.row(10), "");
  ASSERT_TRUE(s.send("q"));
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("next:[q]")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  // tickrace only looks whether a key waits: the kitty flag, which would encode the key it leaves
  // for the shell, is never asked for.
  EXPECT_EQ(s.output().find("\x1b[>1u"), std::string::npos);
}

// How long washcycle takes from its first line to its last.
double washcycle_seconds(PtySession& s) {
  EXPECT_TRUE(s.wait_for_text("napoustim vodu", 10s)) << s.screen_dump();
  const auto start = Clock::now();
  EXPECT_TRUE(s.wait_for_text("konec", 15s)) << s.screen_dump();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST_F(TickraceHost, ACountLeftBehindSpeedsUpTheNextProgramUntilZeroRestoresTheStandardRate) {
  // Each washcycle clears the screen first, so that its lines are its own, and the shell waits
  // after it until the test has read them.
  const std::string washcycle = "clear; " + kWashcycle + " < /dev/null; read seen; ";
  PtySession s(sh(kTickrace + " 32768; " + washcycle + kTickrace + " 0; " + washcycle), options);
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("a"));
  const double fast = washcycle_seconds(s);
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("b"));
  const double standard = washcycle_seconds(s);
  // 90 ticks: about 2.47 s at twice the rate, 4.94 s at the standard one.
  EXPECT_GT(fast, 2.0);
  EXPECT_LT(fast, 3.7);
  EXPECT_GT(standard, 4.3);
}

}  // namespace
