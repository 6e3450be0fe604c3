// The virtual machine's script reader.
#include "pc/vm/vm_script.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(VmScript, ReadsEveryKindOfLine) {
  Script s;
  std::string error;
  ASSERT_TRUE(parse_script(
      "# a run\nclock 09:05:07\ncount 0\nstdout file\nstdin text \"a\\r\\n\"\n"
      "key 0 esc a code 0x41 f1 ctrl-c é\ntype 5 \"hi\"\nlimit 300\nrtc 0x12 0x3a 0xff\n",
      s, error))
      << error;
  EXPECT_EQ(s.hours, 9);
  EXPECT_EQ(s.minutes, 5);
  EXPECT_EQ(s.seconds, 7);
  EXPECT_EQ(s.count, 65536u);
  EXPECT_FALSE(s.stdout_console);
  EXPECT_FALSE(s.stdin_console);
  EXPECT_EQ(s.stdin_text, "a\r\n");
  EXPECT_EQ(s.limit, 300u);
  EXPECT_TRUE(s.rtc_fixed);
  EXPECT_EQ(s.rtc_bytes[1], 0x3a);
  std::vector<std::pair<uint64_t, int>> keys;
  for (const auto& k : s.keys) keys.emplace_back(k.tick, k.code);
  EXPECT_EQ(keys, (std::vector<std::pair<uint64_t, int>>{
                      {0, 27}, {0, 'a'}, {0, 0x41}, {0, 0}, {0, 3}, {0, 130}, {5, 'h'}, {5, 'i'}}));
}

TEST(VmScript, NamesTheLineOfAFault) {
  for (const char* bad :
       {"clock 25:00:00", "count 70000", "key 3", "key 5 a\nkey 4 b", "key 1 nosuchkey",
        "stdin text \"open", "type 1 abc", "frobnicate", "key 1 code 256", "key 1 €"}) {
    Script s;
    std::string error;
    EXPECT_FALSE(parse_script(bad, s, error)) << bad;
    EXPECT_EQ(error.rfind("line ", 0), 0u) << bad << " gave: " << error;
  }
}

TEST(VmScript, ReadsARecordedRun) {
  Script s;
  std::string error;
  ASSERT_TRUE(
      parse_script("clock 07:30:12.045\ncount 32768\ntickcount 1023456\n"
                   "rtc 0x07 0x30 0x12 at 3\nticks 1 at 5\nkey 1 esc at 6\n"
                   "ticks 2 at 9\ntype 2 \"ok\\r\" at 12\nkey 2 eof at 12\n"
                   "key 2 waiting at 14\nend ticks 3 signal 15 at 14\n",
                   s, error))
      << error;
  EXPECT_TRUE(s.recorded);
  EXPECT_EQ(s.millis, 45);
  EXPECT_TRUE(s.tick_count_set);
  EXPECT_EQ(s.tick_count, 1023456u);
  ASSERT_EQ(s.rtc.size(), 1u);
  EXPECT_EQ(s.rtc[0].bytes[2], 0x12);
  EXPECT_EQ(s.rtc[0].call, 3u);
  EXPECT_FALSE(s.rtc_fixed);
  ASSERT_EQ(s.ticks.size(), 2u);
  EXPECT_EQ(s.ticks[1].tick, 2u);
  EXPECT_EQ(s.ticks[1].call, 9u);
  struct Key {
    int code;
    uint64_t call;
    KeyKind kind;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> keys;
  for (const auto& k : s.keys) keys.push_back({k.code, k.call, k.kind});
  EXPECT_EQ(keys, (std::vector<Key>{{27, 6, KeyKind::key},
                                    {'o', 12, KeyKind::key},
                                    {'k', 12, KeyKind::key},
                                    {'\r', 12, KeyKind::key},
                                    {0, 12, KeyKind::eof},
                                    {0, 14, KeyKind::waiting}}));
  EXPECT_TRUE(s.has_end);
  EXPECT_EQ(s.end_call, 14u);
  EXPECT_EQ(s.end_tick, 3u);
  EXPECT_EQ(s.end_signal, 15);
  EXPECT_EQ(s.last_call, 14u);
}

TEST(VmScript, ARecordedEndSaysHowTheRunEnded) {
  struct Case {
    const char* line;
    EndReason reason;
    int signal;
  };
  for (const Case c : {Case{"end ticks 3 at 9", EndReason::returned, 0},
                       Case{"end ticks 3 signal 2 at 9", EndReason::signal, 2},
                       Case{"end ticks 3 no-keyboard at 9", EndReason::no_keyboard, 0},
                       Case{"end ticks 3 lost-terminal at 9", EndReason::lost_terminal, 0}}) {
    Script s;
    std::string error;
    ASSERT_TRUE(parse_script(c.line, s, error)) << c.line << ": " << error;
    EXPECT_TRUE(s.has_end) << c.line;
    EXPECT_EQ(s.end_call, 9u) << c.line;
    EXPECT_EQ(s.end_tick, 3u) << c.line;
    EXPECT_EQ(s.end_reason, c.reason) << c.line;
    EXPECT_EQ(s.end_signal, c.signal) << c.line;
  }
  for (const char* bad : {"end ticks 3 hangup at 9", "end ticks 3 no-keyboard signal 1 at 9",
                          "end ticks 3 lost-terminal 1 at 9", "end ticks 3 signal at 9"}) {
    Script s;
    std::string error;
    EXPECT_FALSE(parse_script(bad, s, error)) << bad;
  }
}

TEST(VmScript, ARecordedRunKeepsItsCallsInOrder) {
  for (const char* bad :
       {"ticks 5", "ticks 5 at 0", "ticks 5 at 9\nticks 6 at 8", "ticks 5 at 9\nticks 4 at 10",
        "key 1 a at 5\nkey 2 b", "key 1 waiting", "key 1 a waiting at 3", "end ticks x at 5",
        "end at 5", "end ticks 3 signal 99 at 5", "clock 09:05:07.5", "tickcount 1573040"}) {
    Script s;
    std::string error;
    EXPECT_FALSE(parse_script(bad, s, error)) << bad;
  }
}

TEST(VmScript, KeyNamesGiveTheirCharacterCodes) {
  struct Case {
    const char* name;
    int code;
  };
  for (const Case c :
       {Case{"esc", 27}, Case{"enter", 13}, Case{"tab", 9}, Case{"backspace", 8}, Case{"ctrl-a", 1},
        Case{"ctrl-z", 26}, Case{"ctrl-[", 27}, Case{"ctrl-_", 31}, Case{"ctrl-space", 0},
        Case{"f12", 0}, Case{"up", 0}, Case{"alt-x", 0}, Case{"ü", 129}, Case{"╔", 201},
        Case{"~", 126}, Case{"f13", -1}, Case{"ab", -1}}) {
    EXPECT_EQ(key_code(c.name), c.code) << c.name;
  }
}

}  // namespace
}  // namespace pc
