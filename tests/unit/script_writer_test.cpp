// The script's writer against its reader: every line the writer writes, the reader reads back to
// what was written.
#include "pc/script/script_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "pc/devices/timer.h"

namespace pc {
namespace {

// `lines`, one a line, read as a script; fails the test where the reader refuses them.
Script read_back(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  Script script;
  std::string error;
  EXPECT_TRUE(parse_script(text, script, error)) << error << " in:\n" << text;
  return script;
}

// Every byte value, for strings that must come back byte for byte.
std::string every_byte() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST(ScriptWriter, TheClockIsWrittenAsTheReaderAndTheHeadingsTakeIt) {
  struct Case {
    int hours, minutes, seconds, millis;
    const char* word;
  };
  const Case cases[] = {
      {9, 5, 7, -1, "09:05:07"},
      {9, 5, 7, 250, "09:05:07.250"},
      {0, 0, 0, 0, "00:00:00.000"},
      {23, 59, 59, 999, "23:59:59.999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(clock_word(c.hours, c.minutes, c.seconds, c.millis), c.word);
    const Script s = read_back({clock_line(c.hours, c.minutes, c.seconds, c.millis)});
    EXPECT_EQ(s.hours, c.hours);
    EXPECT_EQ(s.minutes, c.minutes);
    EXPECT_EQ(s.seconds, c.seconds);
    EXPECT_EQ(s.millis, c.millis);
  }
}

// How the machine stands at start, at the edges of what each line takes.
TEST(ScriptWriter, TheStartReadsBack) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    uint32_t count, tick_count;
    bool stdout_console, stdin_console;
  };
  const Case cases[] = {
      {"no arguments, the standard count", {}, kStandardCount, 0, true, true},
      {"arguments a script would read as words or strings",
       {"", "at", "a b", "\"q\"", "#", "\\", "\x1b\r\n\xff"},
       1,
       kTicksPerDay - 1,
       false,
       false},
      {"every byte as an argument", {every_byte()}, 32768, 1023456, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Script s = read_back({program_line("tickrace", c.arguments), count_line(c.count),
                                tickcount_line(c.tick_count), stdout_line(c.stdout_console),
                                stdin_line(c.stdin_console)});
    EXPECT_EQ(s.program, "tickrace");
    EXPECT_EQ(s.arguments, c.arguments);
    EXPECT_EQ(s.count, c.count);
    EXPECT_TRUE(s.tick_count_set);
    EXPECT_EQ(s.tick_count, c.tick_count);
    EXPECT_EQ(s.stdout_console, c.stdout_console);
    EXPECT_EQ(s.stdin_console, c.stdin_console);
    EXPECT_EQ(s.stdin_text, "");
  }
}

// A recorded run's inputs, each at its call, in the order a recording writes them.
TEST(ScriptWriter, ARecordedRunsInputsReadBack) {
  const std::string typed = every_byte();
  std::vector<std::string> lines = {
      ticks_line({1, 2}),
      rtc_line({{0x09, 0x5a, 0xff}, 3}),  // no BCD: a clock gone wrong is recorded as it read
  };
  std::vector<ScriptKey> keys;
  for (int code = 0; code < 256; ++code)
    keys.push_back({.tick = 2, .code = static_cast<uint8_t>(code), .call = 4});
  keys.push_back({.tick = 3, .call = 5, .kind = KeyKind::waiting});
  keys.push_back({.tick = 3, .call = 6, .kind = KeyKind::eof});
  for (const ScriptKey& k : keys) lines.push_back(key_line(k));
  lines.push_back(type_line(4, typed, 7));
  lines.push_back(end_line(9, run_end(EndReason::signal, SIGTERM), 8));
  const Script s = read_back(lines);

  EXPECT_TRUE(s.recorded);
  ASSERT_EQ(s.ticks.size(), 1u);
  EXPECT_EQ(s.ticks[0].tick, 1u);
  EXPECT_EQ(s.ticks[0].call, 2u);
  ASSERT_EQ(s.rtc.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(s.rtc[0].bytes, s.rtc[0].bytes + 3),
            (std::vector<uint8_t>{0x09, 0x5a, 0xff}));
  EXPECT_EQ(s.rtc[0].call, 3u);
  ASSERT_EQ(s.keys.size(), keys.size() + typed.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(lines[2 + i]);
    EXPECT_EQ(s.keys[i].tick, keys[i].tick);
    EXPECT_EQ(s.keys[i].code, keys[i].code);
    EXPECT_EQ(s.keys[i].call, keys[i].call);
    EXPECT_EQ(s.keys[i].kind, keys[i].kind);
  }
  std::string typed_back;
  for (size_t i = keys.size(); i < s.keys.size(); ++i) {
    EXPECT_EQ(s.keys[i].tick, 4u);
    EXPECT_EQ(s.keys[i].call, 7u);
    typed_back += static_cast<char>(s.keys[i].code);
  }
  EXPECT_EQ(typed_back, typed) << "a line typed is its bytes, each a keystroke";
  EXPECT_TRUE(s.has_end);
  EXPECT_EQ(s.end_tick, 9u);
  EXPECT_EQ(s.end_call, 8u);
  EXPECT_EQ(s.end_reason, EndReason::signal);
  EXPECT_EQ(s.end_signal, SIGTERM);
}

// What a read of redirected input took, however large and however its bytes escape, comes on
// lines within the reader's bound, and back whole.
TEST(ScriptWriter, ALargeReadComesOnLinesWithinTheBoundAndBackWhole) {
  const std::string read = std::string(5000, '\xff') + every_byte() + std::string(3000, 'a');
  std::vector<std::string> lines = {stdin_line(false)};
  const std::vector<std::string> more = stdin_more_lines(read);
  EXPECT_GT(more.size(), 1u);
  for (const std::string& line : more) EXPECT_LT(line.size(), kScriptMaxLineBytes);
  lines.insert(lines.end(), more.begin(), more.end());
  const Script s = read_back(lines);
  EXPECT_FALSE(s.stdin_console);
  EXPECT_EQ(s.stdin_text, read);
  EXPECT_TRUE(stdin_more_lines("").empty()) << "a read that took nothing is no line";
}

}  // namespace
}  // namespace pc
