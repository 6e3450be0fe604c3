// The recording of redirected input: each read adds what it took, on lines the script reader
// takes, and the replay's input is all of it in order.
#include "pc/watch/record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/script/vm_script.h"
#include "pc/watch/memory_sink.h"

namespace pc {
namespace {

// A recording of a run with redirected input whose reads took `reads`, one after another.
std::string recorded(const std::vector<std::string>& reads) {
  auto sink = std::make_unique<MemorySink>();
  MemorySink& text = *sink;
  Recorder recorder(std::move(sink));
  PowerOn on;
  on.program = "washcycle";
  on.machine = "host";
  on.stdin_console = false;
  recorder.observe(on);
  for (const std::string& read : reads) {
    recorder.observe(
        HandleUsed{Io::file_read, reinterpret_cast<const uint8_t*>(read.data()), read.size()});
  }
  return text.text();
}

std::string joined(const std::vector<std::string>& reads) {
  std::string all;
  for (const std::string& r : reads) all += r;
  return all;
}

TEST(Recording, EachReadOfRedirectedInputAddsWhatItTookAndNoMore) {
  std::vector<std::string> reads;
  for (int i = 0; i < 2000; ++i) reads.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  const std::string text = recorded(reads);
  // A line of its own for each byte read, not all that was read so far again.
  const std::string heading = recorded({});
  EXPECT_LT(text.size() - heading.size(), reads.size() * 20) << text.substr(heading.size(), 400);
  Script script;
  std::string error;
  ASSERT_TRUE(parse_script(text, script, error)) << error;
  EXPECT_FALSE(script.stdin_console);
  EXPECT_EQ(script.stdin_text, joined(reads));
}

// A read of any size, of any bytes, goes on lines within the reader's bound.
TEST(Recording, ALargeReadIsRecordedOnLinesTheScriptReaderTakes) {
  std::string every_byte;
  for (int i = 0; i < 256 * 40; ++i) every_byte += static_cast<char>(i % 256);
  const std::vector<std::string> reads = {"first\n", every_byte, "", "last"};
  const std::string text = recorded(reads);
  Script script;
  std::string error;
  ASSERT_TRUE(parse_script(text, script, error)) << error;
  EXPECT_EQ(script.stdin_text, joined(reads));
}

// A recording made before a read was recorded by its piece gives all that was read in each line,
// the last holding the whole: it replays as it did.
TEST(Recording, ARecordingThatGivesTheWholeTextAtEachReadStillReplays) {
  Script script;
  std::string error;
  ASSERT_TRUE(parse_script("stdin empty\nstdin text \"a\"\nstdin text \"ab\"\n", script, error))
      << error;
  EXPECT_EQ(script.stdin_text, "ab");
  ASSERT_TRUE(
      parse_script("stdin more \"x\"\nstdin text \"ab\"\nstdin more \"c\"\n", script, error))
      << error;
  EXPECT_EQ(script.stdin_text, "abc") << "text is the whole, more is added to it";
  for (const char* bad : {"stdin more", "stdin more abc", "stdin more \"a\" \"b\""}) {
    Script s;
    EXPECT_FALSE(parse_script(bad, s, error)) << bad;
    EXPECT_EQ(error, "line 1: stdin wants console, empty, text \"...\" or more \"...\"") << bad;
  }
}

}  // namespace
}  // namespace pc
