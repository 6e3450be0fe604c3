// The virtual machine's script reader.
#include "pc/script/vm_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "pc/script/c_quote.h"
#include "pc/script/key_names.h"
#include "tests/scratch_files.h"

namespace pc {
namespace {

// One script with a line of nearly every unrecorded kind, in which no line has an at, so its input
// is tied to clock ticks alone. The doubled backslashes matter: the C++ compiler leaves \r, \x82
// and the like in the text, and parse_script has to undo them itself.
TEST(VmScript, ReadsEveryKindOfLine) {
  Script s;
  std::string error;
  ASSERT_TRUE(
      parse_script("# a run\nclock 09:05:07\ncount 0\nstdout file\nstdin text \"a\\r\\n\"\n"
                   "key 0 esc a code 0x41 f1 ctrl-c é\ntype 5 \"hié€\\x82\\xc3\\xa9\"\nlimit 300\n"
                   "rtc 0x12 0x3a 0xff\n",
                   s, error))
      << error;
  EXPECT_EQ(s.hours, 9);
  EXPECT_EQ(s.minutes, 5);
  EXPECT_EQ(s.seconds, 7);
  // A count of 0 is kept as 65536, one more than sixteen bits can hold, so code that reads count
  // never meets the 0.
  EXPECT_EQ(s.count, 65536u);
  EXPECT_FALSE(s.stdout_console);
  EXPECT_FALSE(s.stdin_console);
  EXPECT_EQ(s.stdin_text, "a\r\n");
  EXPECT_EQ(s.limit, 300u);
  // An rtc line without at fixes the clock's bytes for the whole run and sets this flag. With at,
  // as in ReadsARecordedRun, the bytes go into the rtc list and the flag stays false.
  EXPECT_TRUE(s.rtc_fixed);
  EXPECT_EQ(s.rtc_bytes[1], 0x3a);
  std::vector<std::pair<uint64_t, int>> keys;
  // Only tick and code are copied out, so that the whole list can be compared at once, order
  // included.
  for (const auto& k : s.keys) keys.emplace_back(k.tick, k.code);
  // A character typed is one keystroke (é 130; €, which code page 437 lacks, 0), as is a byte
  // that an escape gives.
  const std::vector<std::pair<uint64_t, int>> expected = {
      {0, 27},  {0, 'a'}, {0, 0x41}, {0, 0},    {0, 3},    {0, 130}, {5, 'h'},
      {5, 'i'}, {5, 130}, {5, 0},    {5, 0x82}, {5, 0xc3}, {5, 0xa9}};
  EXPECT_EQ(keys, expected);
}

TEST(VmScript, NamesTheLineOfAFault) {
  // Each text holds one fault: a value out of range, a missing or unknown word, an open string, or
  // a tick that goes back from 5 to 4. A code of 256 is one past a byte. The key € is refused
  // here, although the same character in a type string gives a keystroke with code 0.
  for (const char* bad :
       {"clock 25:00:00", "count 70000", "key 3", "key 5 a\nkey 4 b", "key 1 nosuchkey",
        "stdin text \"open", "stdin file", "stdin text", "stdout empty", "type 1 abc", "frobnicate",
        "key 1 code 256", "key 1 €"}) {
    Script s;
    std::string error;
    EXPECT_FALSE(parse_script(bad, s, error)) << bad;
    // rfind with position 0 can match only at the very start, so this asks that the error begin
    // with "line " and not merely contain it.
    EXPECT_EQ(error.rfind("line ", 0), 0u) << bad << " gave: " << error;
  }
}

// A recording names the program it was made with and its arguments, words or strings, an empty
// one too; once, and never at a call.
TEST(VmScript, ReadsTheProgramAndItsArguments) {
  Script s;
  std::string error;
  ASSERT_TRUE(parse_script("program tickrace \"32768\" \"\" x\n", s, error)) << error;
  EXPECT_EQ(s.program, "tickrace");
  EXPECT_EQ(s.arguments, (std::vector<std::string>{"32768", "", "x"}));
  // In turn: no name, a name given as a string where only the arguments may be quoted, a second
  // program line, and a call number, which this line does not take.
  for (const char* bad :
       {"program", "program \"tickrace\"", "program a\nprogram b", "program washcycle at 3"}) {
    Script t;
    EXPECT_FALSE(parse_script(bad, t, error)) << bad;
    EXPECT_NE(error.find("program wants"), std::string::npos) << bad << " gave: " << error;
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
  // The size is asserted, not just expected, because the test must stop before it indexes an empty
  // list.
  ASSERT_EQ(s.rtc.size(), 1u);
  EXPECT_EQ(s.rtc[0].bytes[2], 0x12);
  EXPECT_EQ(s.rtc[0].call, 3u);
  EXPECT_FALSE(s.rtc_fixed);
  ASSERT_EQ(s.ticks.size(), 2u);
  EXPECT_EQ(s.ticks[1].tick, 2u);
  EXPECT_EQ(s.ticks[1].call, 9u);
  // A local copy of the fields under test, with a defaulted == so that whole vectors can be
  // compared. The tick is left out.
  struct Key {
    int code;
    uint64_t call;
    KeyKind kind;
    bool operator==(const Key&) const = default;
  };
  std::vector<Key> keys;
  for (const auto& k : s.keys) keys.push_back({k.code, k.call, k.kind});
  // The string "ok\r" becomes three keys that share its call, 12. Both eof and waiting carry code
  // 0, which is also the code of a key without a character such as f1, so code that reads the keys
  // must look at kind to tell them apart.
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
  // The end's own call counts as well, so last_call is the highest call of the recording.
  EXPECT_EQ(s.last_call, 14u);
}

// A console line as the host read it holds the bytes the terminal sent (UTF-8, from a UTF-8
// terminal), and the recording quotes it with every byte outside printable ASCII escaped: each
// byte comes back as the keystroke it was, é's two bytes two keystrokes as on the host.
TEST(VmScript, AConsoleLineAsARecordingQuotesItIsTypedBackByteForByte) {
  std::string line;
  // All 256 byte values go in, NUL, quote and backslash included, so a byte that c_quoted and
  // parse_script treat differently shows up. With the four bytes added after the loop, the line
  // has 260 keystrokes.
  for (int b = 0; b < 256; ++b) line += static_cast<char>(b);
  line += "h\xc3\xa9\r";
  Script s;
  std::string error;
  ASSERT_TRUE(parse_script("type 0 " + c_quoted(line) + " at 1\n", s, error)) << error;
  std::string typed;
  // Narrowing the code to char gives back the same byte, also for codes from 128 up, where char
  // may be negative.
  for (const auto& k : s.keys) typed += static_cast<char>(k.code);
  EXPECT_EQ(typed, line);
}

TEST(VmScript, ARecordedEndSaysHowTheRunEnded) {
  struct Case {
    const char* line;
    EndReason reason;
    int signal;
  };
  // The word between the ticks and at chooses the reason, and no word means that the program
  // returned. Only signal carries a number; for the other reasons end_signal stays 0.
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
  // An unknown reason, two reasons together, a number after a reason that takes none, and a signal
  // without its number.
  for (const char* bad : {"end ticks 3 hangup at 9", "end ticks 3 no-keyboard signal 1 at 9",
                          "end ticks 3 lost-terminal 1 at 9", "end ticks 3 signal at 9"}) {
    Script s;
    std::string error;
    EXPECT_FALSE(parse_script(bad, s, error)) << bad;
  }
}

TEST(VmScript, ARecordedRunKeepsItsCallsInOrder) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Most cases are built so that just one rule can fail. With ticks 5 at 9 and then ticks 6 at 8,
  // the tick rises and only the call falls; with ticks 4 at 10 it is the other way round. Where
  // ticks 2 is followed by a key at tick 5, an end at tick 4 is refused because the key raised the
  // latest tick to 5. Lines after the end are refused even at the same tick and call.
  for (const Case c : {
           Case{"ticks 5", "line 1: ticks wants a number of ticks and at a call"},
           Case{"ticks 5 at 0", "line 1: at wants a call number"},
           Case{"ticks 5 at 9\nticks 6 at 8", "line 2: calls must come in order"},
           Case{"ticks 5 at 9\nticks 4 at 10", "line 2: ticks must not go back"},
           Case{"key 1 a at 5\nkey 2 b",
                "line 2: a recorded run gives every key the call it came in"},
           Case{"key 1 waiting", "line 1: waiting belongs to a recorded run"},
           Case{"key 1 a waiting at 3", "line 1: waiting stands alone in its line"},
           Case{"end ticks x at 5", "line 1: end wants at a call, ticks and maybe how it ended"},
           Case{"end at 5", "line 1: end wants at a call, ticks and maybe how it ended"},
           Case{"end ticks 3 signal 0 at 5",
                "line 1: end wants at a call, ticks and maybe how it ended"},
           Case{"end ticks 3 signal 99 at 5", "line 1: no run on the host ends by signal 99"},
           Case{"clock 09:05:07.5", "line 1: clock wants hh:mm:ss"},
           Case{"tickcount 1573040", "line 1: tickcount wants the ticks since midnight"},
           // The ticks already passed are the most that an earlier ticks, key or type line gave.
           Case{"ticks 5 at 3\nkey 4 a at 4",
                "line 2: keys must not come at a tick already passed"},
           Case{"ticks 5 at 3\ntype 4 \"a\" at 4",
                "line 2: keys must not come at a tick already passed"},
           Case{"key 5 a at 3\nticks 4 at 4", "line 2: ticks must not go back"},
           Case{"type 5 \"a\" at 3\nticks 4 at 4", "line 2: ticks must not go back"},
           Case{"ticks 5 at 3\nend ticks 4 at 9", "line 2: end ticks must not go back"},
           Case{"ticks 2 at 1\nkey 5 a at 3\nend ticks 4 at 9",
                "line 3: end ticks must not go back"},
           // The end is the recording's last input, and its only end.
           Case{"key 1 a at 5\nend ticks 2 at 6\nkey 3 b at 7", "line 3: the end must come last"},
           Case{"end ticks 2 at 6\ntype 2 \"b\" at 6", "line 2: the end must come last"},
           Case{"end ticks 2 at 6\nticks 3 at 6", "line 2: the end must come last"},
           Case{"end ticks 2 at 6\nrtc 0x07 0x30 0x12 at 7", "line 2: the end must come last"},
           Case{"end ticks 2 at 6\nend ticks 3 at 7", "line 2: a recorded run ends once"},
       }) {
    Script s;
    std::string error;
    EXPECT_FALSE(parse_script(c.text, s, error)) << c.text;
    // The whole text is compared, so a change of wording in the parser has to be made here too.
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(VmScript, KeyNamesGiveTheirCharacterCodes) {
  struct Case {
    const char* name;
    int code;
  };
  // A result of 0 is a valid key, one without a character (f12, up, alt-x) or ctrl-space, while -1
  // means that there is no such key, so callers must not treat the two alike. The ctrl codes are
  // the low five bits of the character: [ is 0x5B, which gives 27, and _ is 0x5F, which gives 31.
  // Letters beyond ASCII give their code page 437 byte, such as 129 for ü.
  for (const Case c :
       {Case{"esc", 27}, Case{"enter", 13}, Case{"tab", 9}, Case{"backspace", 8}, Case{"ctrl-a", 1},
        Case{"ctrl-z", 26}, Case{"ctrl-[", 27}, Case{"ctrl-_", 31}, Case{"ctrl-space", 0},
        Case{"f12", 0}, Case{"up", 0}, Case{"alt-x", 0}, Case{"ü", 129}, Case{"╔", 201},
        Case{"~", 126}, Case{"f13", -1}, Case{"ab", -1}}) {
    EXPECT_EQ(key_code(c.name), c.code) << c.name;
  }
}

// What a recording writes for a key, the script reader reads back as that key: every code, and
// every name of the table as the code it names.
TEST(VmScript, EveryKeyARecordingNamesReadsBack) {
  // The word is put into a key line as it stands, so key_word must give a single word for each
  // code. A bare space for code 32 would leave the line without a key, which the parse and the
  // size check would catch.
  for (int code = 0; code < 256; ++code) {
    const std::string word = key_word(static_cast<uint8_t>(code));
    Script script;
    std::string error;
    ASSERT_TRUE(parse_script("key 1 " + word + "\n", script, error)) << word << ": " << error;
    ASSERT_EQ(script.keys.size(), 1u) << word;
    EXPECT_EQ(script.keys[0].code, code) << word;
  }
  // Checked from the name's side as well, since several names share code 0 and key_word can give
  // only one word for that code.
  for (const KeyName& k : kKeyNames) EXPECT_EQ(key_code(k.word), k.code) << k.word;
}

// A recording ends by a signal only where the host ends a run by it: never by one that no process
// sees (SIGKILL, SIGSTOP), one that stops, continues or resizes, the host's own or ignored ones, or
// one past the real-time signals.
TEST(VmScript, ARecordingEndsOnlyByASignalTheHostEndsARunBy) {
  struct Case {
    int signal;
    bool ends;
  };
  // The bare numbers stand at the edges of the real-time range: glibc keeps 32 and 33 for itself,
  // which makes 34 the first a program may use and 64 the last.
  const Case cases[] = {
      {SIGHUP, true},   {SIGINT, true},   {SIGQUIT, true},  {SIGTERM, true},  {SIGUSR1, true},
      {SIGSEGV, true},  {SIGABRT, true},  {SIGPWR, true},   {34, true},       {64, true},
      {SIGKILL, false}, {SIGSTOP, false}, {SIGTSTP, false}, {SIGCONT, false}, {SIGWINCH, false},
      {SIGALRM, false}, {SIGPIPE, false}, {SIGXFSZ, false}, {SIGCHLD, false}, {SIGURG, false},
      {SIGTTIN, false}, {SIGTTOU, false}, {32, false},      {33, false},      {65, false},
  };
  for (const Case& c : cases) {
    const std::string line = "end ticks 3 signal " + std::to_string(c.signal) + " at 9";
    Script s;
    std::string error;
    EXPECT_EQ(parse_script(line, s, error), c.ends) << line;
    if (c.ends) {
      EXPECT_EQ(s.end_signal, c.signal) << line;
    } else {
      // The refusal repeats the number in decimal, even for a signal that has a name.
      EXPECT_EQ(error, "line 1: no run on the host ends by signal " + std::to_string(c.signal));
    }
  }
}

// How a recording says a run ended, the script reader reads back as that end.
TEST(VmScript, EveryEndARecordingNamesReadsBack) {
  for (const EndWords& w : kEndWords) {
    // An ordinary return is recorded by leaving the reason out, as in "end ticks 3 at 9", so empty
    // words do not exclude it from the test as they do the other reasons.
    if (w.reason != EndReason::returned && w.recorded.empty()) continue;  // never recorded
    // A signal end needs a real number, because the reader refuses signal 0. The other reasons get
    // 0, which is what the reader leaves in end_signal for them.
    const RunEnd end{w.reason, 0, w.reason == EndReason::signal ? 15 : 0};
    Script script;
    std::string error;
    // Nothing is put between the 5 and the reason, so recorded_end must bring its own leading
    // space. For a signal the line becomes "end ticks 5 signal 15 at 3".
    const std::string text = "end ticks 5" + recorded_end(end) + " at 3\n";
    ASSERT_TRUE(parse_script(text, script, error)) << text << error;
    EXPECT_TRUE(script.has_end) << text;
    EXPECT_EQ(script.end_reason, w.reason) << text;
    EXPECT_EQ(script.end_signal, end.signal) << text;
  }
}

// The error is one line of printable ASCII that quotes at most a short piece of the script.
void expect_short_line(const std::string& error, const std::string& context) {
  // The message shows at most 200 bytes of the error, so that one that grew far too long does not
  // flood the test's output.
  EXPECT_LE(error.size(), 120u) << context << " gave: " << error.substr(0, 200);
  // A newline is below 0x20 and fails, which is what keeps the error to one line. Bytes from 0x80
  // up fail whether char is signed or not: as negative numbers they miss the lower bound, as
  // positive ones the upper.
  EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
      << context << " gave a control byte or one outside ASCII";
}

TEST(VmScript, AnErrorQuotesAShortPieceWithItsControlBytesEscaped) {
  struct Case {
    std::string text;
    std::string error;  // the whole error, or where it is cut, its beginning
  };
  const std::string long_word(1000, 'w');  // within a line's bound
  // The quoted piece is cut by its length after escaping: of 50 NUL bytes ten are shown, 40
  // characters in all. Texts with a NUL inside give their length, since a plain literal would end
  // at the first one. The bytes c1 81 would decode to 0x41, the letter A, if overlong forms were
  // let through.
  const Case cases[] = {
      {"frobnicate", "line 1: unknown word: \"frobnicate\""},
      {"limit 1\n" + long_word,
       "line 2: unknown word: \"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww\"..."},
      {std::string("\x01\x02\x1b\x7f", 4), "line 1: unknown word: \"\\x01\\x02\\x1b\\x7f\""},
      {std::string("key 1 \x00\xff", 8), "line 1: not a key: \"\\x00\\xff\""},
      {std::string(50, '\0'),
       "line 1: unknown word: \"\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\"..."},
      {"type 1 \"\\\x05\"", "line 1: unknown escape \"\\\\\\x05\""},
      // A type string is UTF-8: a byte that begins no character, one cut short or by an escape,
      // an overlong form.
      {"type 1 \"a\xff\"", "line 1: not a UTF-8 character: \"\\xff\""},
      {"type 1 \"\xc3(\"", "line 1: not a UTF-8 character: \"\\xc3(\""},
      {"type 1 \"\xc3\\xa9\"", "line 1: not a UTF-8 character: \"\\xc3\""},
      {"type 1 \"\xe2\x82\"", "line 1: not a UTF-8 character: \"\\xe2\\x82\""},
      {"type 1 \"\xc1\x81\"", "line 1: not a UTF-8 character: \"\\xc1\\x81\""},
      {"key 1 \xc1\x81", "line 1: not a key: \"\\xc1\\x81\""},
      {"key 1 a " + long_word,
       "line 1: not a key: \"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww\"..."},
  };
  for (const Case& c : cases) {
    Script s;
    std::string error;
    EXPECT_FALSE(parse_script(c.text, s, error)) << c.error;
    EXPECT_EQ(error, c.error);
    expect_short_line(error, c.error);
  }
}

TEST(VmScript, ALineLongerThanItsBoundIsAFaultOfThatLine) {
  // A comment pads a line to exactly the bound; one byte more is too long.
  const std::string at_bound = "limit 7 #" + std::string(kScriptMaxLineBytes - 9, '-');
  ASSERT_EQ(at_bound.size(), kScriptMaxLineBytes);
  // The line's newline does not count towards its length, and a last line without one has the same
  // bound.
  for (const std::string& end : {std::string("\n"), std::string("")}) {
    Script s;
    std::string error;
    EXPECT_TRUE(parse_script("count 5\n" + at_bound + end, s, error)) << error;
    EXPECT_EQ(s.limit, 7u);

    Script t;
    // The extra byte falls inside the comment, so the length is that of the line as written, not
    // of what remains once the comment is dropped. The count line in front shows that the error
    // names the right line.
    EXPECT_FALSE(parse_script("count 5\n" + at_bound + "-" + end, t, error));
    EXPECT_EQ(error, "line 2: longer than " + std::to_string(kScriptMaxLineBytes) +
                         " bytes: \"limit 7 #-------------------------------\"...");
  }
}

TEST(VmScript, AScriptLargerThanItsBoundIsAFault) {
  // Lines of eight bytes up to the bound exactly, then one byte more.
  const std::string line = "limit 5\n";
  // This relies on a repeated limit line being allowed, unlike a second program line.
  std::string text;
  text.reserve(kScriptMaxBytes + 1);
  while (text.size() < kScriptMaxBytes) text += line;
  // Holds only while the bound is a multiple of the line's eight bytes; otherwise the loop would
  // run past it and the test would no longer sit on the edge.
  ASSERT_EQ(text.size(), kScriptMaxBytes);
  Script s;
  std::string error;
  EXPECT_TRUE(parse_script(text, s, error)) << error;
  text += "l";
  Script t;
  EXPECT_FALSE(parse_script(text, t, error));
  EXPECT_EQ(error, "line " + std::to_string(kScriptMaxBytes / line.size() + 1) +
                       ": the script goes on past 8 MiB");
}

// Gives each test a scratch directory of its own. A fatal failure in SetUp keeps the test's body
// from running, so no test goes on with an empty path.
struct ScriptFile : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  std::string write(const std::string& name, const std::string& text) const {
    return scratch.write(name, text);
  }
  testfiles::ScratchDir scratch;
  // Must stay below scratch: members are initialised in the order they are declared, and this one
  // calls scratch.path().
  const std::string dir = scratch.path();
};

TEST_F(ScriptFile, ReadsWhatParseScriptReadsFromTheText) {
  const std::string text = "clock 10:00:00\ncount 1193\nkey 3 esc a\ntype 9 \"ok\\r\"\nlimit 40";
  Script from_text, from_file;
  std::string error;
  ASSERT_TRUE(parse_script(text, from_text, error)) << error;
  // The path that write returns is a temporary, which lives until the whole statement ends, so the
  // pointer from c_str() holds for the call.
  ASSERT_TRUE(read_script(write("s", text).c_str(), from_file, error)) << error;
  EXPECT_EQ(from_file.hours, 10);
  EXPECT_EQ(from_file.count, 1193u);
  EXPECT_EQ(from_file.limit, 40u);
  // The loop indexes both lists by the length of one, so unequal lengths must stop the test here.
  ASSERT_EQ(from_file.keys.size(), from_text.keys.size());
  for (size_t i = 0; i < from_text.keys.size(); ++i) {
    EXPECT_EQ(from_file.keys[i].tick, from_text.keys[i].tick) << i;
    EXPECT_EQ(from_file.keys[i].code, from_text.keys[i].code) << i;
  }
}

TEST_F(ScriptFile, NamesThePathAndWhyWhereItCannotBeRead) {
  std::string ten_nuls;
  for (int i = 0; i < 10; ++i) ten_nuls += "\\x00";
  struct Case {
    std::string path;
    std::string error;
  };
  // The failures come at different points. The missing file cannot be opened, while on Linux the
  // directory and /proc/self/mem can be, and only reading them fails. /dev/zero never ends and has
  // no newline, so the reader has to give up at the line's bound instead of looking for the end. A
  // fault in the text puts the path in front of the parser's own error.
  const Case cases[] = {
      {dir, "cannot read the machine script " + dir + ": Is a directory"},
      {dir + "/none", "cannot read the machine script " + dir + "/none: No such file or directory"},
      {"/proc/self/mem", "cannot read the machine script /proc/self/mem: Input/output error"},
      {"/dev/zero", "/dev/zero: line 1: longer than 4096 bytes: \"" + ten_nuls + "\"..."},
      {write("bad", "key 0 a\nkey 1 nokey\n"), dir + "/bad: line 2: not a key: \"nokey\""},
  };
  for (const Case& c : cases) {
    Script s;
    std::string error;
    EXPECT_FALSE(read_script(c.path.c_str(), s, error)) << c.path;
    EXPECT_EQ(error, c.error);
    // The path counts towards the 120 bytes. The longest message around it, for the missing file,
    // takes 63, which leaves 57 for the scratch directory's path.
    expect_short_line(error, c.path);
  }
}

TEST_F(ScriptFile, ReadsAPipeWhoseLinesComeInPieces) {
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer that gives the script a few bytes at a time, lines split across the pieces.
  const std::string text = "count 32768\nkey 2 esc\nkey 5 code 65 b\ntype 7 \"xy\"";
  // Opening a FIFO for writing waits until someone opens it for reading, so the writer needs its
  // own thread while read_script runs on this one. It uses text and fifo by reference, and both
  // outlive it because of the join.
  std::thread writer([&] {
    FILE* f = std::fopen(fifo.c_str(), "w");
    if (!f) return;
    for (size_t i = 0; i < text.size(); i += 5) {
      // The text has 49 bytes, so there are nine pieces of five and a last one of four. The third,
      // "8\nkey", holds the end of one line and the start of the next.
      std::fwrite(text.data() + i, 1, std::min<size_t>(5, text.size() - i), f);
      // Without the flush, stdio would hold the pieces back and send them together at fclose. The
      // short sleep after it gives the reader time to take each piece by itself.
      std::fflush(f);
      usleep(1000);
    }
    std::fclose(f);
  });
  Script s;
  std::string error;
  const bool read = read_script(fifo.c_str(), s, error);
  // Joined before the result is asserted: a failed ASSERT returns at once, and destroying a thread
  // that is still joinable terminates the whole test program.
  writer.join();
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(s.count, 32768u);
  std::vector<std::pair<uint64_t, int>> keys;
  for (const auto& k : s.keys) keys.emplace_back(k.tick, k.code);
  EXPECT_EQ(keys, (std::vector<std::pair<uint64_t, int>>{
                      {2, 27}, {5, 65}, {5, 'b'}, {7, 'x'}, {7, 'y'}}));
}

}  // namespace
}  // namespace pc
