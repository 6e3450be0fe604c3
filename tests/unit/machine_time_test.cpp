// The machine's time in hand over a backend whose clocks the test sets: held, its ticks, its BIOS
// count and its real-time clock stand and it takes no key; stepped, one tick; slowed, its fraction
// of the clock; and its wall clock never jumps back to the backend's once it has left full speed.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>

#include "pc/devices/timer.h"
#include "pc/devices/vector_table.h"
#include "pc/machine/machine.h"
#include "tests/queued_keys.h"

namespace pc {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMsPerSecond = 1000;

// A backend with a clock and a wall clock the test moves, keys the test queues, and a hook for
// each time the held machine sleeps.
class SetClocks final : public Backend {
 public:
  int64_t clock = 0;
  int64_t wall = 10 * 3600 * kMsPerSecond;  // 10:00:00 at clock 0
  std::deque<uint8_t> keys;
  int takes = 0;
  std::function<void()> on_held = [] {};
  int64_t clock_ns() override { return clock; }
  int64_t wall_ms() override { return wall; }
  void wait(Waiting, int64_t) override {}
  std::optional<Key> peek_key() override { return testkeys::peek(keys); }
  std::optional<Key> take_key() override {
    std::optional<Key> key = testkeys::take(keys);
    if (key) ++takes;
    return key;
  }
  void while_held() override { on_held(); }
  // The clock and the wall clock move on together by `ns`.
  void pass(int64_t ns) {
    clock += ns;
    wall += ns / 1'000'000;
  }
};

// The machine over SetClocks at clock 0, the standard count, the BIOS's count at 10:00:00.
struct MachineTime : ::testing::Test {
  void SetUp() override {
    Machine& m = machine();
    backend.clock = 0;
    backend.wall = 10 * 3600 * kMsPerSecond;
    saved_ = m.backend;
    m.backend = &backend;
    m.tick_source = nullptr;
    m.observer = nullptr;
    m.time = TimeControl{};
    m.timer.count = kStandardCount;
    m.timer.epoch_ns = 0;
    m.timer.epoch_ticks = 0;
    m.timer.delivered.store(0);
    m.timer.bios_ticks.store(ticks_since_midnight(backend.wall));
    m.next_tick_ns.store(timer_moment(m.timer, 1));
    m.keyboard = KeyboardBuffer{};
    vectors_reset();
  }
  void TearDown() override {
    Machine& m = machine();
    m.backend = saved_;
    m.time = TimeControl{};
  }
  SetClocks backend;
  Backend* saved_ = nullptr;
};

TEST_F(MachineTime, HeldNoTickIsRaisedAndItsClocksStand) {
  Machine& m = machine();
  backend.pass(3 * kSecond);
  sync_ticks();
  const uint64_t ticks = m.timer.delivered.load();
  const uint32_t bios = m.timer.bios_ticks.load();
  EXPECT_EQ(ticks, timer_due(m.timer, 3 * kSecond));
  hold_machine();
  const int64_t wall = machine_wall_ms(m);
  EXPECT_EQ(wall, 10 * 3600 * kMsPerSecond + 3 * kMsPerSecond);
  backend.pass(60 * kSecond);
  sync_ticks();
  EXPECT_EQ(machine_ns(m), 3 * kSecond);
  EXPECT_EQ(m.timer.delivered.load(), ticks);
  EXPECT_EQ(m.timer.bios_ticks.load(), bios);
  EXPECT_EQ(machine_wall_ms(m), wall);
  EXPECT_EQ(clock_moment(m, m.next_tick_ns.load()), INT64_MAX);
}

// Resumed after a minute held, the machine's clocks go on from where they stood: the real-time
// clock does not jump to the backend's wall clock, which DOS's clock (the ticks) could not follow.
TEST_F(MachineTime, ResumedItsClocksGoOnFromWhereTheyStood) {
  Machine& m = machine();
  backend.pass(2 * kSecond);
  hold_machine();
  backend.pass(60 * kSecond);
  run_machine({1, 1});
  backend.pass(10 * kSecond);
  sync_ticks();
  EXPECT_EQ(machine_ns(m), 12 * kSecond);
  EXPECT_EQ(machine_wall_ms(m), 10 * 3600 * kMsPerSecond + 12 * kMsPerSecond);
  EXPECT_EQ(m.timer.delivered.load(), timer_due(m.timer, 12 * kSecond));
  // DOS's clock, from the BIOS count, is not behind the real-time clock.
  const DayTime dos = day_time(m.timer.bios_ticks.load());
  const int64_t dos_ms =
      ((dos.hours * 60 + dos.minutes) * 60 + dos.seconds) * 1000 + dos.hundredths * 10;
  EXPECT_GE(dos_ms + 10, machine_wall_ms(m));  // hundredths cut off
  EXPECT_LE(dos_ms, machine_wall_ms(m) + 60);  // and not a tick ahead
}

TEST_F(MachineTime, SlowedTheTicksAndTheClockRunTheirFraction) {
  struct Case {
    Speed speed;
    int64_t machine_ns_after_10s;
  };
  for (const Case c : {Case{{1, 2}, 5 * kSecond}, Case{{1, 5}, 2 * kSecond}, Case{{1, 10}, kSecond},
                       Case{{1, 50}, kSecond / 5}}) {
    SCOPED_TRACE(std::to_string(c.speed.num) + "/" + std::to_string(c.speed.den));
    SetUp();
    Machine& m = machine();
    backend.pass(kSecond);
    run_machine(c.speed);
    backend.pass(10 * kSecond);
    sync_ticks();
    EXPECT_EQ(machine_ns(m), kSecond + c.machine_ns_after_10s);
    EXPECT_EQ(m.timer.delivered.load(), timer_due(m.timer, kSecond + c.machine_ns_after_10s));
    EXPECT_EQ(machine_wall_ms(m),
              10 * 3600 * kMsPerSecond + (kSecond + c.machine_ns_after_10s) / 1'000'000);
    // The next tick's deadline on the backend's clock is as far off as the speed makes it.
    const int64_t next = m.next_tick_ns.load();
    EXPECT_EQ(clock_moment(m, next) - backend.clock, (next - machine_ns(m)) * c.speed.den);
  }
}

// A step of a tick raises exactly that tick at the program's next service call; the call a step
// allows goes, and the next stands.
TEST_F(MachineTime, AStepRaisesOneTickAndLetsOneCallGo) {
  Machine& m = machine();
  backend.pass(kSecond);
  sync_ticks();
  hold_machine();
  const uint64_t ticks = m.timer.delivered.load();
  step_tick();
  step_call();
  backend.pass(5 * kSecond);
  safe_point();  // allowed: returns
  EXPECT_EQ(m.timer.delivered.load(), ticks + 1);
  EXPECT_EQ(machine_ns(m), timer_moment(m.timer, ticks + 1));
  int held = 0;
  backend.on_held = [&] {
    if (++held == 3) step_call();
  };
  safe_point();  // stands until the third sleep allows a call
  EXPECT_EQ(held, 3);
  EXPECT_EQ(m.timer.delivered.load(), ticks + 1);
}

// A tick stepped while the program stands is raised there, into its handler, without a call.
TEST_F(MachineTime, ATickSteppedWhileTheProgramStandsIsRaisedThere) {
  Machine& m = machine();
  hold_machine();
  int held = 0;
  uint64_t raised_while_held = 0;
  backend.on_held = [&] {
    ++held;
    if (held == 1) step_tick();
    if (held == 2) raised_while_held = m.timer.delivered.load();
    if (held == 2) run_machine({1, 1});
  };
  safe_point();
  EXPECT_EQ(raised_while_held, 1u);
}

// Ticks that fell due by the moment the machine was held, not yet raised, are raised before the
// machine is shown held: none comes after.
TEST_F(MachineTime, TicksDueWhenHeldAreRaisedBeforeItIsShownHeld) {
  Machine& m = machine();
  backend.pass(kSecond);  // 18 ticks due, none raised yet
  hold_machine();
  uint64_t shown = 0;
  backend.on_held = [&] {
    shown = m.timer.delivered.load();
    run_machine({1, 1});
  };
  safe_point();
  EXPECT_EQ(shown, timer_due(m.timer, kSecond));
}

// Keys typed while the machine is held stay with the backend, in order, until it goes on.
TEST_F(MachineTime, KeysTypedWhileHeldAreTakenInOrderOnlyOnceItGoesOn) {
  Machine& m = machine();
  hold_machine();
  backend.keys = {'a', 'b', 'c'};
  int held = 0;
  bool taken_while_held = false;
  backend.on_held = [&] {
    taken_while_held |= backend.takes != 0 || !keyboard_empty(m.keyboard);
    if (++held == 4) run_machine({1, 1});
  };
  wait_for(Waiting::key);
  EXPECT_EQ(held, 4);
  EXPECT_FALSE(taken_while_held);
  std::string read;
  for (int i = 0; i < 3; ++i) {
    fill_keyboard();
    if (auto key = keyboard_take(m.keyboard)) read += static_cast<char>(*key & 0xFF);
  }
  EXPECT_EQ(read, "abc");
}

}  // namespace
}  // namespace pc
