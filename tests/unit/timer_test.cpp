// The 8253 channel 0 model: ticks from the formula, every one raised once, reloads, the ports.
#include "pc/devices/timer.h"

#include <gtest/gtest.h>

#include <limits>

#include "pc/devices/vector_table.h"

namespace pc {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

int handler_calls = 0;
void count_call() {
  ++handler_calls;
}

// The tick vector leads to a handler that counts its calls.
struct TimerTest : ::testing::Test {
  void SetUp() override {
    vectors_reset();
    vector_set(0x1C, far_address(count_call));
    handler_calls = 0;
  }
  void TearDown() override { vectors_reset(); }
};

TEST_F(TimerTest, TheHandlerIsCalledOnceForEveryTickTheFormulaGives) {
  struct Case {
    uint32_t count;
    int64_t elapsed_ns;
  };
  for (const Case c : {Case{65536, 10 * kSecond}, Case{1193, 10 * kSecond}, Case{12, kSecond},
                       Case{65536, 3 * 3600 * kSecond}}) {
    Timer t;
    t.count = c.count;
    handler_calls = 0;
    // Delivered in uneven steps, as a late host would.
    for (int64_t now = 0; now < c.elapsed_ns; now += 7'777'777) timer_deliver(t, now);
    timer_deliver(t, c.elapsed_ns);
    const auto expected = static_cast<uint64_t>(static_cast<long double>(c.elapsed_ns) *
                                                kTimerInputHz / (1e9L * c.count));
    EXPECT_EQ(t.delivered.load(), expected) << "count " << c.count;
    EXPECT_EQ(static_cast<uint64_t>(handler_calls), expected) << "count " << c.count;
  }
}

TEST_F(TimerTest, EachTickFallsDueExactlyAtItsMoment) {
  Timer t;
  for (uint64_t n : {1ull, 2ull, 18ull, 1'000'000ull}) {
    const int64_t moment = timer_moment(t, n);
    EXPECT_EQ(timer_due(t, moment), n);
    EXPECT_EQ(timer_due(t, moment - 1), n - 1);
  }
}

TEST_F(TimerTest, ALoadedCountRunsFromItsMomentAfterTheTicksDueBefore) {
  Timer t;
  timer_load(t, 32768, 10 * kSecond);  // 182 ticks at the standard count come first
  EXPECT_EQ(t.delivered.load(), 182u);
  timer_deliver(t, 11 * kSecond);  // then twice the standard rate
  EXPECT_EQ(t.delivered.load(), 182u + 36u);
}

TEST_F(TimerTest, TheTickCountWrapsAtMidnight) {
  Timer t;
  t.bios_ticks = kTicksPerDay - 1;
  timer_deliver(t, timer_moment(t, 2));
  EXPECT_EQ(t.bios_ticks.load(), 1u);
  EXPECT_EQ(t.midnight.load(), 1);
}

// DOS's time of day from the BIOS tick count, at the standard rate whatever the count.
TEST(DayTime, TheTickCountAtTheStandardRate) {
  struct Case {
    uint32_t ticks;
    int hours, minutes, seconds, hundredths;
  };
  for (const Case c : {Case{0, 0, 0, 0, 0}, Case{18, 0, 0, 0, 98}, Case{19, 0, 0, 1, 4},
                       Case{65543, 0, 59, 59, 97}, Case{kTicksPerDay - 1, 23, 59, 59, 79}}) {
    const DayTime t = day_time(c.ticks);
    EXPECT_EQ(t.hours, c.hours) << c.ticks;
    EXPECT_EQ(t.minutes, c.minutes) << c.ticks;
    EXPECT_EQ(t.seconds, c.seconds) << c.ticks;
    EXPECT_EQ(t.hundredths, c.hundredths) << c.ticks;
  }
}

// The count at a machine's start is the first tick at or after the time of day: DOS's time from it
// is never behind that time, and one tick less would be.
TEST(TicksSinceMidnight, TheFirstTickNotBeforeTheTimeOfDay) {
  struct Case {
    int64_t ms;
    uint32_t ticks;
  };
  constexpr int64_t k090507 = (9 * 3600 + 5 * 60 + 7) * 1000;
  for (const Case c :
       {Case{0, 0}, Case{k090507, 595481}, Case{k090507 + 1, 595481}, Case{k090507 + 500, 595490},
        Case{k090507 + 700, 595494}, Case{k090507 + 999, 595499}}) {
    EXPECT_EQ(ticks_since_midnight(c.ms), c.ticks) << c.ms << " ms";
    // Ticks and the time of day, both in input clocks × 1000.
    const uint64_t time = static_cast<uint64_t>(c.ms) * kTimerInputHz;
    EXPECT_GE(uint64_t{c.ticks} * kStandardCount * 1000, time) << c.ms << " ms";
    if (c.ticks > 0) {
      EXPECT_LT(uint64_t{c.ticks - 1} * kStandardCount * 1000, time) << c.ms << " ms";
    }
  }
  // The BIOS's day is 1800B0h ticks, a little short of 24 hours: from 23:59:59.799 on, the count
  // is already the next day's.
  EXPECT_EQ(ticks_since_midnight(86'399'798), kTicksPerDay - 1);
  EXPECT_EQ(ticks_since_midnight(86'399'799), 0u);
  EXPECT_EQ(ticks_since_midnight(86'399'999), 3u);
}

// A kept count goes on from the moment it was loaded: the ticks it has raised since then, and the
// BIOS tick count they have made of the kept one, unless that reads behind the count the BIOS has
// just set from the real-time clock (round the clock, more than half a day ahead is behind).
TEST_F(TimerTest, AKeptCountGoesOnFromItsMomentNeverBehindTheClock) {
  constexpr uint32_t kHour = 65543;  // ticks in an hour at the standard rate
  struct Case {
    const char* what;
    KeptTimer kept;
    uint32_t from_clock;  // what the BIOS set from the real-time clock at power-on
    int64_t now_ns;
    uint64_t delivered;
    uint32_t bios_ticks;
  };
  const Case cases[] = {
      {"ten seconds at twice the rate", {32768, 1000, 5 * kSecond}, 1000, 15 * kSecond, 364, 1364},
      {"an hour ahead", {65536, 200000 + kHour, 0}, 200000, 0, 0, 200000 + kHour},
      {"an hour behind", {65536, 200000 - kHour, 0}, 200000, 0, 0, 200000},
      {"a tick behind", {65536, 199999, 0}, 200000, 0, 0, 200000},
      {"kept before midnight, the clock past it", {65536, kTicksPerDay - 5, 0}, 10, 0, 0, 10},
      {"kept past midnight, the clock before it", {65536, 10, 0}, kTicksPerDay - 5, 0, 0, 10},
      {"ticks since that cross midnight", {65536, kTicksPerDay - 1, 0}, 0, 2 * kSecond, 36, 35},
  };
  for (const Case& c : cases) {
    Timer t;
    t.bios_ticks = c.from_clock;
    timer_resume(t, c.kept, c.now_ns);
    EXPECT_EQ(t.count, c.kept.count) << c.what;
    EXPECT_EQ(t.epoch_ns, c.kept.loaded_ns) << c.what;
    EXPECT_EQ(t.delivered.load(), c.delivered) << c.what;
    EXPECT_EQ(t.bios_ticks.load(), c.bios_ticks) << c.what;
  }
}

// What a store keeps of a count just loaded: the count, and the tick count at that moment.
TEST_F(TimerTest, TheRecordOfALoadedCountIsTheCountAndTheTickCountThen) {
  Timer t;
  t.bios_ticks = 500;
  timer_load(t, 1193, 2 * kSecond);  // 36 ticks at the standard count come first
  const KeptTimer kept = timer_kept(t, 7);
  EXPECT_EQ(kept.count, 1193u);
  EXPECT_EQ(kept.bios_ticks, 536u);
  EXPECT_EQ(kept.loaded_ns, 7);
}

TEST_F(TimerTest, PortsTakeTheCommandThenLowAndHighByte) {
  struct Case {
    uint8_t command, low, high;
    uint32_t count;
  };
  for (const Case c :
       {Case{0x36, 0x00, 0x80, 32768}, Case{0x36, 0x00, 0x00, 65536}, Case{0x36, 0xFF, 0xFF, 65535},
        Case{0x36, 0x70, 0x11, 4464}, Case{0x37, 0x00, 0x10, 1000} /* BCD */}) {
    Timer t;
    EXPECT_FALSE(timer_port_write(t, kTimerCommandPort, c.command, 0));
    EXPECT_FALSE(timer_port_write(t, kTimerCounter0Port, c.low, 0));
    EXPECT_TRUE(timer_port_write(t, kTimerCounter0Port, c.high, 0));
    EXPECT_EQ(t.count, c.count);
    EXPECT_EQ(t.mode, 3);
  }
}

TEST_F(TimerTest, CommandsForOtherChannelsLeaveChannelZeroAlone) {
  Timer t;
  timer_port_write(t, kTimerCommandPort, 0xB6, 0);  // channel 2, the speaker
  timer_port_write(t, kTimerCounter0Port, 0x10, 0);
  EXPECT_TRUE(timer_port_write(t, kTimerCounter0Port, 0x00, 0));  // still low then high
  EXPECT_EQ(t.count, 16u);
}

// A kept count is taken up only whole, from 1 to 65536, with a whole tick count within the day,
// and loaded no later than now, on either build's clock: nanoseconds on the host's, milliseconds
// that may be anything at all on the page's.
TEST(KeptTimer, OnlyAWholeCountLoadedNoLaterThanNowIsTakenUp) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double count, bios_ticks, loaded, now;
    bool taken;
  };
  const Case cases[] = {
      {65536, 0, 5, 5, true},
      {1, 1573039, 0, 1e12, true},
      {1000, 6, 1.7e12, 1.7e12 + 1, true},
      {0, 6, 1, 2, false},
      {65537, 6, 1, 2, false},
      {-1, 6, 1, 2, false},
      {1.5, 6, 1, 2, false},
      {1e9, 6, 1, 2, false},
      {kNan, 6, 1, 2, false},
      {kInf, 6, 1, 2, false},
      {1000, 1573040, 1, 2, false},
      {1000, 2.5, 1, 2, false},
      {1000, -1, 1, 2, false},
      {1000, kNan, 1, 2, false},
      {1000, 6, 3, 2, false},  // loaded at a moment yet to come
      {1000, 6, 1e300, 2, false},
      {1000, 6, kNan, 2, false},
      {1000, 6, 1, kNan, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kept_timer_valid(c.count, c.bios_ticks, c.loaded, c.now), c.taken)
        << "count " << c.count << ", ticks " << c.bios_ticks << ", loaded " << c.loaded << ", now "
        << c.now;
  }
  // The host's moments, nanoseconds of a boot a year old: one nanosecond to come is refused.
  constexpr int64_t kYear = int64_t{365} * 24 * 3600 * kSecond;
  EXPECT_TRUE(kept_timer_valid(32768, 6, kYear, kYear));
  EXPECT_FALSE(kept_timer_valid(32768, 6, kYear + 1, kYear));
  static_assert(kept_timer_valid(65536.0, 0.0, int64_t{0}, int64_t{0}));
}

}  // namespace
}  // namespace pc
