// Keys by the keyboard's interrupt, where a backend's keyboard interrupts (the page): each key the
// backend has enters the BIOS buffer at the program's next call, 15 at most, the rest waiting
// outside in order; none while the machine is held. A backend without it hands over one key at a
// time, as the program looks, the rest staying queued at the terminal.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "pc/devices/vector_table.h"
#include "pc/machine/machine.h"
#include "tests/queued_keys.h"

namespace pc {
namespace {

// The BIOS buffer's keys, oldest first, as characters.
std::string buffered(const KeyboardBuffer& k) {
  std::string s;
  for (KeyboardBuffer rest = k; auto key = keyboard_take(rest);)
    s += static_cast<char>(*key & 0xFF);
  return s;
}

// Keys typed; held, the machine sleeps once, noting what the buffer holds then, and goes on.
class TypedKeys final : public Backend {
 public:
  explicit TypedKeys(bool by_interrupt) { facts_.keys_by_interrupt = by_interrupt; }
  std::deque<uint8_t> keys;
  int64_t clock_ns() override { return 0; }
  int64_t wall_ms() override { return 0; }
  void wait(Waiting, int64_t) override {}
  std::optional<Key> peek_key() override { return testkeys::peek(keys); }
  std::optional<Key> take_key() override { return testkeys::take(keys); }
  size_t keys_queued() override { return keys.size(); }
  std::string buffered_while_held = "(never held)";
  void while_held() override {
    buffered_while_held = buffered(machine().keyboard);
    run_machine({1, 1});
  }
};

struct KeyboardInterrupt : ::testing::Test {
  void use(Backend* b) {
    Machine& m = machine();
    m.backend = b;
    m.tick_source = nullptr;
    m.observer = nullptr;
    m.time = TimeControl{};
    m.keyboard = KeyboardBuffer{};
    m.next_tick_ns.store(INT64_MAX);
    vectors_reset();
  }
  void SetUp() override { saved_ = machine().backend; }
  void TearDown() override { machine().backend = saved_; }
  Backend* saved_ = nullptr;
};

TEST_F(KeyboardInterrupt, FifteenEnterTheBufferTheRestWaitOutsideInOrder) {
  TypedKeys page(/*by_interrupt=*/true);
  use(&page);
  const std::string typed = "abcdefghijklmnopqrstuvwxyz";
  page.keys.assign(typed.begin(), typed.end());
  Machine& m = machine();
  safe_point();
  EXPECT_EQ(buffered(m.keyboard), typed.substr(0, 15));
  EXPECT_EQ(page.keys_queued(), 11u);
  std::string read;
  while (auto key = keyboard_take(m.keyboard)) {
    read += static_cast<char>(*key & 0xFF);
    safe_point();  // the program's next call: a free slot takes the next key outside
  }
  EXPECT_EQ(read, typed);
  EXPECT_EQ(page.keys_queued(), 0u);
}

TEST_F(KeyboardInterrupt, HeldNoKeyEntersUntilTheMachineGoesOn) {
  TypedKeys page(/*by_interrupt=*/true);
  use(&page);
  page.keys = {'x', 'y'};
  hold_machine();
  Machine& m = machine();
  safe_point();
  EXPECT_EQ(page.buffered_while_held, "");
  EXPECT_EQ(buffered(m.keyboard), "xy");
}

TEST_F(KeyboardInterrupt, WithoutItOneKeyAtATimeAsTheProgramLooks) {
  TypedKeys terminal(/*by_interrupt=*/false);
  use(&terminal);
  terminal.keys = {'x', 'y', 'z'};
  Machine& m = machine();
  safe_point();
  EXPECT_EQ(buffered(m.keyboard), "");
  fill_keyboard();
  fill_keyboard();
  EXPECT_EQ(buffered(m.keyboard), "x");
  EXPECT_EQ(terminal.keys_queued(), 2u);
}

}  // namespace
}  // namespace pc
