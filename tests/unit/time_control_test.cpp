// The time's control alone: a clock's moments to the time and back, at every speed, held, stepped.
#include "pc/machine/time_control.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace pc {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kLatest = std::numeric_limits<int64_t>::max();

TEST(TimeControl, UntouchedTheTimeIsTheClock) {
  const TimeControl c;
  for (const int64_t at : {int64_t{0}, int64_t{1}, 5 * kSecond, 3 * 86400 * kSecond}) {
    EXPECT_EQ(c.time_of(at), at);
    EXPECT_EQ(c.moment_of(at), at);
  }
  EXPECT_FALSE(c.left_full_speed());
  EXPECT_FALSE(c.held());
}

// At each speed a page offers, the time runs that fraction of the clock from the change on, and
// the moment a time is reached is the first at which time_of reaches it.
TEST(TimeControl, SlowedOrSpedUpTheTimeRunsItsFractionOfTheClock) {
  struct Case {
    Speed speed;
    int64_t clock_run_ns, time_run_ns;
  };
  for (const Case c :
       {Case{{1, 2}, 10 * kSecond, 5 * kSecond}, Case{{1, 5}, 10 * kSecond, 2 * kSecond},
        Case{{1, 10}, 10 * kSecond, kSecond}, Case{{1, 50}, 10 * kSecond, kSecond / 5},
        Case{{2, 1}, 10 * kSecond, 20 * kSecond}, Case{{10, 1}, kSecond, 10 * kSecond},
        Case{{1, 1}, 7, 7}}) {
    SCOPED_TRACE(std::to_string(c.speed.num) + "/" + std::to_string(c.speed.den));
    TimeControl t;
    const int64_t clock0 = 40 * kSecond, time0 = 33 * kSecond;
    t.run(clock0, time0, c.speed);
    EXPECT_EQ(t.left_full_speed(), !c.speed.full());
    EXPECT_EQ(t.time_of(clock0), time0);
    EXPECT_EQ(t.time_of(clock0 + c.clock_run_ns), time0 + c.time_run_ns);
    // Moments that fall between the clock's nanoseconds round up, never early.
    for (const int64_t ahead :
         {int64_t{1}, int64_t{3}, int64_t{49}, kSecond / 18, 2 * kSecond + 7}) {
      const int64_t at = t.moment_of(time0 + ahead);
      EXPECT_GE(t.time_of(at), time0 + ahead) << ahead;
      EXPECT_LT(t.time_of(at - 1), time0 + ahead) << ahead;
    }
  }
}

TEST(TimeControl, HeldTheTimeStandsAndNoLaterTimeIsEverReached) {
  TimeControl t;
  t.run(0, 0, {1, 2});
  t.hold(10 * kSecond, 5 * kSecond);
  EXPECT_TRUE(t.held());
  EXPECT_EQ(t.time_of(10 * kSecond), 5 * kSecond);
  EXPECT_EQ(t.time_of(1000 * kSecond), 5 * kSecond);
  EXPECT_EQ(t.moment_of(5 * kSecond + 1), kLatest);
  // A time already reached is due: at the latest by the moment it was held.
  EXPECT_LE(t.moment_of(5 * kSecond), 10 * kSecond);
  EXPECT_LE(t.moment_of(4 * kSecond), 10 * kSecond);
  EXPECT_TRUE(t.left_full_speed());
}

TEST(TimeControl, AStepMovesHeldTimeOnNeverBackNorWhileItRuns) {
  TimeControl t;
  t.hold(kSecond, kSecond);
  t.step_to(kSecond + 54'925'000);
  EXPECT_EQ(t.time_of(9 * kSecond), kSecond + 54'925'000);
  EXPECT_LE(t.moment_of(kSecond + 54'925'000), 9 * kSecond);
  t.step_to(kSecond);
  EXPECT_EQ(t.time_of(9 * kSecond), kSecond + 54'925'000);
  t.run(20 * kSecond, kSecond + 54'925'000, {1, 1});
  t.step_to(100 * kSecond);
  EXPECT_EQ(t.time_of(20 * kSecond), kSecond + 54'925'000);
}

TEST(TimeControl, HeldOnlyTheCallsAStepAllowsAreTaken) {
  TimeControl t;
  EXPECT_TRUE(t.take_call());  // running, every call goes
  t.hold(0, 0);
  EXPECT_FALSE(t.take_call());
  t.allow_calls(2);
  EXPECT_TRUE(t.take_call());
  EXPECT_TRUE(t.take_call());
  EXPECT_FALSE(t.take_call());
  t.allow_calls(1);
  t.run(0, 0, {1, 1});  // a call left over is not kept for the next hold
  t.hold(0, 0);
  EXPECT_FALSE(t.take_call());
}

// The call a step lets go waits as it needs to and goes on to its end; the next call stands. A
// machine held inside a call's wait lets that call end on the next step.
TEST(TimeControl, AStepLetsOneCallRunToItsEndWaitsAndAll) {
  TimeControl t;
  t.hold(0, 0);
  EXPECT_FALSE(t.in_call_allowed());
  t.allow_calls(1);
  EXPECT_TRUE(t.take_call());
  EXPECT_TRUE(t.in_call_allowed());
  EXPECT_TRUE(t.in_call_allowed());
  EXPECT_FALSE(t.take_call());
  EXPECT_FALSE(t.in_call_allowed());
  t.allow_calls(1);  // held inside the wait of a call
  EXPECT_TRUE(t.in_call_allowed());
  EXPECT_TRUE(t.in_call_allowed());
  EXPECT_FALSE(t.take_call());
}

TEST(TimeControl, AsFastAsItGoesEveryTimeIsDueAtOnce) {
  TimeControl t;
  t.run(5 * kSecond, 2 * kSecond, {0, 1});
  EXPECT_TRUE(t.speed().fastest());
  EXPECT_EQ(t.time_of(5 * kSecond), kLatest);
  EXPECT_EQ(t.moment_of(3600 * kSecond), std::numeric_limits<int64_t>::min());
}

}  // namespace
}  // namespace pc
