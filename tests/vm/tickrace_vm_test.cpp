// tickrace on the virtual machine: the two clocks, the timer count from the argument, the end key.
#include <gtest/gtest.h>

#include "vm_run.h"

namespace {

using vmtest::Transcript;

Transcript run(const std::string& script, const std::vector<std::string>& args = {}) {
  return vmtest::run(PROGRAM, script, args);
}

// Columns 10 to 17 of a row counted from 1: the eight characters of one clock.
std::string clock_at(const Transcript& t, int row_from_1) {
  std::string s;
  for (int c = 9; c <= 16; ++c) s += t.cell(row_from_1 - 1, c);
  return s;
}

TEST(Tickrace, StartedAtNineFiveSevenBothLinesReadTheSame) {
  const Transcript t = run("clock 09:05:07\nkey 1 a\n");
  EXPECT_EQ(clock_at(t, 9), " 9: 5: 7") << t.text;
  EXPECT_EQ(clock_at(t, 10), " 9: 5: 7");
  EXPECT_EQ(t.row(8), "          9: 5: 7");  // nothing else on the screen
  EXPECT_EQ(t.row(7), "");
  EXPECT_EQ(t.row(10), "");
  // Just behind the second line.
  EXPECT_EQ(t.cursor_row, 9);
  EXPECT_EQ(t.cursor_col, 17);
}

TEST(Tickrace, TheFirstArgumentGivesTheCountWrittenToTheTimer) {
  struct Case {
    std::vector<std::string> args;
    uint32_t count;  // as the machine runs it: 65536 where 0 was written
  };
  const Case cases[] = {
      {{}, 1193},  // no argument: the timer is not touched (the script started it at 1193)
      {{"0"}, 65536},
      {{"65536"}, 65536},
      {{"abc"}, 65536},
      {{"-"}, 65536},
      {{"+-5"}, 65536},
      {{"32768"}, 32768},
      {{"-1"}, 65535},
      {{"70000"}, 4464},
      {{"-32768"}, 32768},
      {{"12abc"}, 12},
      {{"+5"}, 5},
      {{" \t42"}, 42},
      {{"100", "200"}, 100},
      // 40 digits wrap in 32 bits: 1234567890123456789012345678901234567890 mod 2^32 = 0xCE3F0AD2,
      // whose low 16 bits are 0x0AD2 = 2770.
      {{"1234567890123456789012345678901234567890"}, 2770},
  };
  for (const Case& c : cases) {
    const Transcript t = run("count 1193\nkey 1 a\n", c.args);
    EXPECT_EQ(t.count, c.count) << (c.args.empty() ? "(none)" : c.args[0]) << "\n" << t.text;
  }
}

TEST(Tickrace, WithCount32768TheDosLineGainsASecondPerSecond) {
  // The last pass is drawn at tick 729: 20.02 seconds of real time at 32768, and 40.04 seconds on
  // the DOS clock, which counts each tick as 1/18.2 of a second.
  const Transcript t = run("clock 10:00:00\nkey 730 a\n", {"32768"});
  EXPECT_EQ(clock_at(t, 9), "10: 0:20") << t.text;
  EXPECT_EQ(clock_at(t, 10), "10: 0:40");
}

TEST(Tickrace, ClockBytesThatAreNotBcdShowInLowerCaseHex) {
  const Transcript t = run("rtc 0x1a 0x0f 0xff\nkey 1 a\n");
  EXPECT_EQ(clock_at(t, 9), "1a: f:ff") << t.text;
}

TEST(Tickrace, TheKeyThatEndsTheLoopIsLeftUnread) {
  const Transcript t = run("key 5 x y\n");
  EXPECT_EQ(t.end, "the program returned") << t.text;
  EXPECT_EQ(t.end_tick, 5u);
  EXPECT_EQ(t.keys_unread, (std::vector<int>{'x', 'y'}));
}

TEST(Tickrace, AFunctionKeyEndsTheLoopToo) {
  const Transcript t = run("key 2 f1\n");
  EXPECT_EQ(t.end, "the program returned") << t.text;
  EXPECT_EQ(t.end_tick, 2u);
}

TEST(Tickrace, RedirectedOutputHoldsOnePassPerTickAndTheScreenStaysClear) {
  const Transcript t = run("clock 23:59:58\nstdout file\nkey 3 a\n");
  // Two passes at tick 0 (the first poll returns at once), then one per tick until the key at 3.
  const std::string pass = "23:59:5823:59:58";
  EXPECT_EQ(t.file, pass + pass + pass + pass) << t.text;
  for (int r = 0; r < 25; ++r) EXPECT_EQ(t.row(r), "") << r;
  EXPECT_EQ(t.cursor_row, 9);  // the cursor still moves
  EXPECT_EQ(t.cursor_col, 9);
}

TEST(Tickrace, CtrlCIsABreakAndTheTimerStaysAsSet) {
  const Transcript t = run("key 4 ctrl-c\n", {"1000"});
  EXPECT_EQ(t.end, "break (Ctrl-C)") << t.text;
  EXPECT_EQ(t.count, 1000u);
}

}  // namespace
