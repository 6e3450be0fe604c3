// tickrace on the virtual machine: the timer count its argument gives, over a table of arguments,
// and the DOS clock against the real-time clock over a table of start times. Single runs are
// scenarios in cases/tickrace/.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vm_run.h"

namespace {

using vmtest::Transcript;

Transcript run(const std::string& script, const std::vector<std::string>& args = {}) {
  return vmtest::run(PROGRAM, script, args);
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

// Seconds since midnight of a line as tickrace writes it, "HH:MM:SS" with blanks for leading
// zeros.
int seconds_of_day(const std::string& line) {
  return std::stoi(line.substr(0, 2)) * 3600 + std::stoi(line.substr(3, 2)) * 60 +
         std::stoi(line.substr(6, 2));
}

// The DOS clock is set from the time to the millisecond, so at the standard count it never reads a
// second behind the real-time clock, whatever the fraction of the second the machine starts in.
TEST(Tickrace, AtTheStandardCountTheDosClockNeverReadsBehindTheRealTimeClock) {
  for (const char* start : {"09:05:07", "09:05:07.001", "09:05:07.500", "09:05:07.700",
                            "09:05:07.999", "23:59:59.999"}) {
    SCOPED_TRACE(start);
    // The last pass at tick 119, 6.5 seconds on: six turns of the real-time clock's second.
    const Transcript t = run(std::string("clock ") + start + "\nkey 120 a\n");
    ASSERT_EQ(t.count, 65536u) << t.text;
    ASSERT_GE(t.writes.size(), 2u * 120) << t.text;
    ASSERT_EQ(t.writes.size() % 2, 0u) << t.text;
    for (size_t i = 0; i < t.writes.size(); i += 2) {
      const std::string& rtc = t.writes[i].bytes;
      const std::string& dos = t.writes[i + 1].bytes;
      ASSERT_EQ(rtc.size(), 8u) << t.text;
      ASSERT_EQ(dos.size(), 8u) << t.text;
      // Ahead by a second at most, across midnight too.
      const int ahead = (seconds_of_day(dos) - seconds_of_day(rtc) + 86400) % 86400;
      EXPECT_LE(ahead, 1) << "pass at tick " << t.writes[i].tick << ": real-time clock " << rtc
                          << ", DOS " << dos;
    }
    const int first = seconds_of_day(t.writes.front().bytes);
    const int last = seconds_of_day(t.writes[t.writes.size() - 2].bytes);
    EXPECT_GE((last - first + 86400) % 86400, 6) << "the real-time clock moves on";
  }
}

// A long run redirected: the transcript's last line holds every byte written, in order, whether
// the run keeps them in a temporary file or, where none can be made, in memory.
TEST(Tickrace, ALongRedirectedRunKeepsAllItsOutputForTheFileLine) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved = tmpdir ? tmpdir : "";
  std::string first;
  for (const char* dir : {"", "/no/such/directory"}) {
    SCOPED_TRACE(dir);
    if (*dir) setenv("TMPDIR", dir, 1);
    const Transcript t = run("stdout file\nlimit 100000\n");
    if (tmpdir)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
    ASSERT_EQ(t.end, "tick limit reached") << t.text.substr(0, 2000);
    EXPECT_GT(t.file.size(), 1u << 20);
    EXPECT_TRUE(t.file == t.output())
        << "the file line holds " << t.file.size() << " bytes, the writes " << t.output().size();
    if (first.empty()) first = t.text;
    EXPECT_TRUE(t.text == first) << "the transcript depends on where the output is kept";
  }
}

// The Ctrl-C that breaks the program off never reaches the BIOS buffer: the trace shows its key
// all the same, and says the end in the transcript's words, with the same status.
TEST(Tickrace, TheTraceShowsTheBreakKeyAndWordsItsEndAsTheTranscriptDoes) {
  const std::string path = ::testing::TempDir() + "tickrace_break.trace";
  setenv("REALMODE_TRACE", path.c_str(), 1);
  const Transcript t = run("key 4 ctrl-c\n");
  unsetenv("REALMODE_TRACE");
  EXPECT_EQ(t.end, "broken off by Ctrl-C");
  EXPECT_EQ(t.exit_status, "130");
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 24 ? line.substr(24) : line);
  std::remove(path.c_str());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "key  from the script → code 3 Ctrl+C");
  EXPECT_EQ(lines.back(), "end  broken off by Ctrl-C → vector 1Ch F000:FF53 (BIOS)");
}

}  // namespace
