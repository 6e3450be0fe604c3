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
