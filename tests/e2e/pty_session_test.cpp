// Self-tests of the pty harness, driving /bin/sh, standard tools and answer_probe, a child that
// asks the terminal and reports what it reads.
#include "pty_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using e2e::PtySession;
using e2e::Reply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProbe = ANSWER_PROBE_BIN;
// Held as std::string so that the case tables below can join it to other bytes with +.
const std::string kVtermAnswer(e2e::kVtermDeviceAttributes);
const std::string kXtermAnswer(e2e::kXtermDeviceAttributes);

// The script travels as one argument, so quoting and expansion are the shell's work, and the
// status a session reports is the shell's own.
std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

TEST(PtySession, ReadsTextAndCursorPlacedByEscapes) {
  // The escape counts rows and columns from 1, the session from 0: 3;5 lands on cell (2, 4). With
  // no newline after "xy" the cursor stays just behind it, at (2, 6).
  PtySession s(sh(R"(printf '\033[3;5Hxy')"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  // The screen stays readable after the child is gone.
  EXPECT_EQ(s.cell(2, 4), "x") << s.screen_dump();
  EXPECT_EQ(s.cell(2, 5), "y");
  EXPECT_EQ(s.cell(2, 3), " ");
  // row() keeps the four leading blanks but drops the empty cells after the text.
  EXPECT_EQ(s.row(2), "    xy");
  EXPECT_EQ(s.cursor(), std::make_pair(2, 6));
}

TEST(PtySession, ReportsColoursAndRendition) {
  // SGR 31 and 44 select palette entries 1 and 4, the last digit of each code. The 0 before N
  // drops both colours, and 1;5;7 sets bold, blink and reverse without touching them.
  PtySession s(sh(R"(printf '\033[31;44mR\033[0mN\033[1;5;7mB')"));
  ASSERT_TRUE(s.wait_for_text("RNB")) << s.screen_dump();
  const PtySession::Attrs red = s.attrs(0, 0);
  EXPECT_FALSE(red.fg.is_default);
  EXPECT_TRUE(red.fg.is_indexed);
  EXPECT_EQ(red.fg.index, 1);
  EXPECT_TRUE(red.bg.is_indexed);
  EXPECT_EQ(red.bg.index, 4);
  EXPECT_FALSE(red.bold);
  const PtySession::Attrs plain = s.attrs(0, 1);
  EXPECT_TRUE(plain.fg.is_default);
  EXPECT_TRUE(plain.bg.is_default);
  const PtySession::Attrs strong = s.attrs(0, 2);
  EXPECT_TRUE(strong.bold);
  EXPECT_TRUE(strong.blink);
  EXPECT_TRUE(strong.reverse);
  EXPECT_FALSE(strong.underline);
}

TEST(PtySession, TypedBytesReachTheChild) {
  PtySession s(sh(R"(printf abc; read x; echo "got:$x")"));
  ASSERT_TRUE(s.wait_for_text("abc")) << s.screen_dump();
  // The shell is still blocked in read here. Its script is passed by -c and not typed, so "got:"
  // can reach the screen only through the echo command.
  EXPECT_FALSE(s.contains("got:"));
  // The Enter key is CR. The terminal is still in its cooked mode and turns it into the NL that
  // ends the shell's read.
  ASSERT_TRUE(s.send("hi\r"));
  ASSERT_TRUE(s.wait_for_text("got:hi")) << s.screen_dump();
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.exit_code(), 0);
}

TEST(PtySession, SeesTerminalModesChangeAndComeBack) {
  // Each read is a gate that holds the shell in one state until the test has looked at it: a
  // before the change, b in raw mode, c after the saved modes are back. Without them the shell
  // could run through all three before the first snapshot.
  PtySession s(sh(R"(echo go; read a; saved=$(stty -g); stty raw -echo; read b;)"
                  R"(stty "$saved"; echo done; read c)"));
  ASSERT_TRUE(s.wait_for_text("go")) << s.screen_dump();
  const struct termios before = s.termios();
  EXPECT_NE(before.c_lflag & ICANON, 0u);
  ASSERT_TRUE(s.send("1\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  const struct termios raw = s.termios();
  EXPECT_EQ(raw.c_lflag & ECHO, 0u);
  EXPECT_FALSE(e2e::same_termios(before, raw)) << e2e::describe_termios(raw);
  ASSERT_TRUE(s.send("2\n"));  // raw mode does not turn CR into NL
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.wait_for_text("done")) << s.screen_dump();
  const struct termios after = s.termios();
  EXPECT_TRUE(e2e::same_termios(before, after)) << "before: " << e2e::describe_termios(before)
                                                << "\nafter:  " << e2e::describe_termios(after);
}

TEST(PtySession, ReportsExitCodeAndSignal) {
  PtySession exits(sh("exit 3"));
  ASSERT_TRUE(exits.wait_exit()) << exits.screen_dump();
  EXPECT_TRUE(exits.exited_normally());
  EXPECT_EQ(exits.exit_code(), 3);
  EXPECT_EQ(exits.term_signal(), 0);

  // $$ is the shell's own pid, so the process the session watches dies by the signal itself and
  // has no exit status to give.
  PtySession killed(sh("kill -TERM $$"));
  ASSERT_TRUE(killed.wait_exit()) << killed.screen_dump();
  EXPECT_FALSE(killed.exited_normally());
  EXPECT_EQ(killed.term_signal(), SIGTERM);
}

TEST(PtySession, ChildHasAControllingTerminal) {
  // Opening /dev/tty fails for a process without a controlling terminal. Because of the &&, status
  // 0 means that both stdin is a terminal and the open worked; the text in row 0 shows that it is
  // this terminal.
  PtySession s(sh("test -t 0 && echo tty > /dev/tty"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.exit_code(), 0);
  EXPECT_EQ(s.row(0), "tty");
}

TEST(PtySession, ResizeReachesTheChild) {
  // The read keeps the second stty from running until the resize is done, so the two sizes printed
  // are those before and after it. stty prints rows first, as size() does.
  PtySession s(sh("stty size; read x; stty size"));
  ASSERT_TRUE(s.wait_for_text("25 80")) << s.screen_dump();
  s.resize(30, 100);
  EXPECT_EQ(s.size(), std::make_pair(30, 100));
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("30 100")) << s.screen_dump();
}

TEST(PtySession, KeysAreEncodedAsTheTerminalSendsThem) {
  // head waits for exactly four bytes: three for the Up key (1b 5b 41) and one for Ctrl-C (03).
  // Raw mode is needed for the last, since in cooked mode 03 would interrupt the child and not
  // arrive as data.
  PtySession s(sh("stty raw -echo; head -c 4 | od -An -tx1"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send_key(VTERM_KEY_UP));
  ASSERT_TRUE(s.send_char('c', VTERM_MOD_CTRL));
  ASSERT_TRUE(s.wait_for_text("1b 5b 41 03")) << s.screen_dump();
}

TEST(PtySession, AnswersTheChildsQueries) {
  // The child asks where the cursor is and prints the terminal's reply.
  PtySession s(sh(R"(stty raw -echo; printf '\033[2;3H\033[6n'; head -c 6 | od -An -tx1)"));
  // The reply is ESC [ 2 ; 3 R, the position the printf had just set, counted from 1. It is six
  // bytes long, which is why the child reads six; one fewer and head would go on waiting.
  ASSERT_TRUE(s.wait_for_text("1b 5b 32 3b 33 52")) << s.screen_dump();
}

TEST(PtySession, AppliesEnvironmentAndDirectory) {
  e2e::Options options;
  options.env = {"E2E_PROBE=on"};
  options.unset = {"HOME"};
  options.cwd = "/";
  // ${HOME-unset} gives "unset" only when HOME does not exist; an empty HOME would leave the field
  // blank. TERM is not among the options, so its value is the session's default.
  PtySession s(sh(R"sh(echo "$TERM|$E2E_PROBE|${HOME-unset}|$(pwd)")sh"), options);
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.row(0), "xterm-256color|on|unset|/");
}

// A program that cannot be started does not fail the constructor. It shows up as a child that ends
// with 127, the status shells use for a command not found, with the reason written on the
// terminal.
TEST(PtySession, ReportsAProgramThatCannotRun) {
  PtySession s({"/nonexistent/e2e-program"});
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.exit_code(), 127);
  EXPECT_TRUE(s.contains("cannot run /nonexistent/e2e-program")) << s.screen_dump();
}

// One read the probe reported: when, in milliseconds after its question, and what.
struct ProbeRead {
  double ms;
  std::string bytes;
};

// Takes two digits at a time, so "1b5b" becomes ESC and [. An odd digit at the end is dropped, an
// empty string gives an empty one, and a pair that does not start with a number makes std::stoi
// throw.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The reads the probe reported after its last question, or all of them if it asked none.
std::vector<ProbeRead> reads_after_question(const std::string& output) {
  std::vector<ProbeRead> reads;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    // The terminal may write line ends as CR LF, and getline removes only the LF. A CR left behind
    // would keep the "ask" test below from matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A new question discards the reads collected so far, which leaves those after the last one.
    if (line.ends_with("ask")) reads.clear();
    const std::size_t at = line.find("read ");
    if (at == std::string::npos) continue;
    std::istringstream fields(line.substr(at + 5));
    ProbeRead r{};
    std::string hex;
    // A line "read 12.5 1b5b" gives 12.5 ms and the bytes ESC [. A line without both fields is
    // skipped.
    if (fields >> r.ms >> hex) reads.push_back({r.ms, unhex(hex)});
  }
  return reads;
}

// One reply may reach the child in several reads, so the tests compare the bytes in order and not
// how they were cut up.
std::string joined(const std::vector<ProbeRead>& reads) {
  std::string out;
  for (const ProbeRead& r : reads) out += r.bytes;
  return out;
}

// sent() lists keys and replies together in the order they left; this keeps the order and drops
// the keys.
std::vector<PtySession::Sent> replies_sent(const PtySession& s) {
  std::vector<PtySession::Sent> out;
  for (const auto& w : s.sent())
    if (w.reply) out.push_back(w);
  return out;
}

std::vector<std::string> probe(std::vector<std::string> steps) {
  steps.insert(steps.begin(), kProbe);
  return steps;
}

struct HookCase {
  const char* what;
  e2e::AnswerHook hook;
  std::string typed;     // sent first, before the probe asks
  std::string want;      // what the probe reads after its question
  double not_before_ms;  // its last byte cannot come sooner after the question
  std::size_t writes;    // the writes the reply makes
};

TEST(PtySessionAnswers, TheChildReadsEachAnswerAsTheHookSays) {
  // A wait inside a reply cuts it into two writes, while text joined before write() stays in one.
  // In the last two cases the typed ESC is read before the question, so it is missing from what is
  // wanted after it.
  const HookCase cases[] = {
      {"at once, by default", nullptr, "", kVtermAnswer, 0, 1},
      {"at once", e2e::answer_at_once(), "", kVtermAnswer, 0, 1},
      {"never", e2e::never_answer(), "", "", 0, 0},
      {"150 ms late", e2e::answer_after(150ms), "", kVtermAnswer, 150, 1},
      {"split after three bytes, 60 ms apart", e2e::answer_split(3, 60ms), "", kVtermAnswer, 60, 2},
      {"replaced by xterm's", e2e::answer_with(kXtermAnswer), "", kXtermAnswer, 0, 1},
      {"ESC [ A arriving as ESC, then [A just before the answer",
       [](const e2e::Answer& a) { return Reply().write("[A" + a.bytes); }, "\x1b",
       "[A" + kVtermAnswer, 0, 1},
      {"ESC, then the answer, then a key 30 ms later",
       [](const e2e::Answer& a) { return Reply().write(a.bytes).wait(30ms).write("x"); }, "\x1b",
       kVtermAnswer + "x", 30, 2},
  };
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Options options;
    options.answers = c.hook;
    // With bytes to type, the probe waits for them first.
    PtySession s(c.typed.empty() ? probe({"ask", "read:400"}) : probe({"wait", "ask", "read:400"}),
                 options);
    if (!c.typed.empty()) {
      // Before raw mode the terminal would hold the ESC back until a line end, and the waiting
      // probe would not get it.
      ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
      ASSERT_TRUE(s.send(c.typed));
    }
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    ASSERT_TRUE(s.contains("end")) << s.screen_dump();
    const std::vector<ProbeRead> reads = reads_after_question(s.output());
    EXPECT_EQ(joined(reads), c.want) << s.screen_dump();
    // With no answer there are no reads, and back() on an empty vector is undefined.
    if (!reads.empty()) {
      EXPECT_GE(reads.back().ms, c.not_before_ms) << s.screen_dump();
    }
    // The question counts even when the hook answers nothing.
    EXPECT_EQ(s.questions().size(), 1u);
    EXPECT_EQ(replies_sent(s).size(), c.writes);
    EXPECT_EQ(s.unread(), 0);
  }
}

TEST(PtySessionAnswers, ALateAnswerLeavesWhenDueWhileTheTestReadsNothing) {
  e2e::Options options;
  options.answers = e2e::answer_after(100ms);
  PtySession s(probe({"ask", "read:600"}), options);
  ASSERT_TRUE(s.wait_for([&] { return !s.questions().empty(); })) << s.screen_dump();
  std::this_thread::sleep_for(300ms);  // no call of the session meanwhile
  const auto resumed = Clock::now();
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  const auto replies = replies_sent(s);
  ASSERT_EQ(replies.size(), 1u);
  // The answer falls due 100 ms after the question and the thread sleeps for 300, so a time of
  // sending before `resumed` shows that the reply left without any call from the test to drive it.
  EXPECT_LT(replies[0].at, resumed);
  EXPECT_GE(replies[0].at - s.questions()[0], 100ms);
  const std::vector<ProbeRead> reads = reads_after_question(s.output());
  EXPECT_EQ(joined(reads), kVtermAnswer) << s.screen_dump();
  ASSERT_FALSE(reads.empty());
  EXPECT_GE(reads.front().ms, 100);
}

struct OrderCase {
  const char* what;
  std::chrono::milliseconds delay;     // of the answer, after the question
  std::chrono::milliseconds key_late;  // how long after the question was read the key is sent
  std::string want;
};

TEST(PtySessionAnswers, AnAnswerDueLeavesBeforeALaterKeyAndOneNotYetDueAfterIt) {
  const OrderCase cases[] = {
      {"due before the key", 50ms, 150ms, kVtermAnswer + "k"},
      {"not yet due when the key comes", 400ms, 0ms, "k" + kVtermAnswer},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Options options;
    options.answers = e2e::answer_after(c.delay);
    PtySession s(probe({"ask", "read:700"}), options);
    ASSERT_TRUE(s.wait_for([&] { return !s.questions().empty(); }, 10s)) << s.screen_dump();
    // Timed from the question and not from now, so a slow wake-up above does not add to the delay.
    // An answer due at 50 ms leaves ahead of a key at 150; one due at 400 leaves after a key sent
    // at once, still within the probe's 700.
    std::this_thread::sleep_until(s.questions()[0] + c.key_late);
    ASSERT_TRUE(s.send("k"));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    EXPECT_EQ(joined(reads_after_question(s.output())), c.want) << s.screen_dump();
  }
}

TEST(PtySessionAnswers, AHeldAnswerWaitsForItsReleaseAndKeysGoWithoutIt) {
  e2e::Options options;
  options.answers = e2e::answer_held();
  PtySession s(probe({"ask", "read:700"}), options);
  ASSERT_TRUE(s.wait_for([&] { return !s.questions().empty(); })) << s.screen_dump();
  // A key pressed while the answer is held goes alone.
  ASSERT_TRUE(s.send_key(VTERM_KEY_UP));
  // Long enough for a wrongly sent answer to show, and for the probe's report of the key to come
  // in, yet short enough that the release falls inside its 700 ms of reading.
  s.read_for(200ms);
  EXPECT_TRUE(replies_sent(s).empty());
  EXPECT_EQ(joined(reads_after_question(s.output())), "\x1b[A") << s.screen_dump();
  const auto released = Clock::now();
  s.release_answers();
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  const std::vector<ProbeRead> reads = reads_after_question(s.output());
  EXPECT_EQ(joined(reads), "\x1b[A" + kVtermAnswer) << s.screen_dump();
  const auto replies = replies_sent(s);
  ASSERT_EQ(replies.size(), 1u);
  // A held reply carries the time it left, not the time it was made.
  EXPECT_GE(replies[0].at, released);
  const auto keys = s.sent();
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front().bytes, "\x1b[A");
  EXPECT_FALSE(keys.front().reply);
}

TEST(PtySessionAnswers, AHookPutInPlaceLaterActsOnTheAnswersFromThen) {
  PtySession s(probe({"ask", "read:150", "ask", "read:150"}));
  // The first question must have been read under the default hook before the new one goes in, or
  // both answers would come from the new one.
  ASSERT_TRUE(s.wait_for([&] { return !s.questions().empty(); })) << s.screen_dump();
  std::vector<e2e::Answer> seen;
  s.set_answers([&](const e2e::Answer& a) {
    seen.push_back(a);
    return Reply().write(kXtermAnswer);
  });
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  ASSERT_EQ(s.questions().size(), 2u);
  const auto replies = replies_sent(s);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].bytes, kVtermAnswer);
  EXPECT_EQ(replies[1].bytes, kXtermAnswer);
  // The hook hears of the second answer only, made when the second question was read.
  ASSERT_EQ(seen.size(), 1u);
  // The hook is handed the terminal's own answer, though it sends another in its place.
  EXPECT_EQ(seen[0].bytes, kVtermAnswer);
  EXPECT_TRUE(seen[0].device_attributes());
  // Answers are numbered from 0 over the whole session, including those made before this hook was
  // set.
  EXPECT_EQ(seen[0].number, 1);
  EXPECT_EQ(seen[0].asked, s.questions()[1]);
  EXPECT_EQ(joined(reads_after_question(s.output())), kXtermAnswer) << s.screen_dump();
}

struct QuestionCase {
  const char* what;
  std::string script;
  std::size_t questions;
  std::chrono::milliseconds gap;  // at least between the first two
  int unread;                     // the answers nobody read; -1: not checked
};

TEST(PtySessionAnswers, CountsTheQuestionsTheChildAskedAndWhen) {
  // The shell does not read its input, so replies pile up in the terminal: 7 bytes for each device
  // attributes answer, 14 for two, and 6 for ESC [ 1 ; 1 R. The question split across writes must
  // still count once, although its final c comes 100 ms after its start. The gap of 200 ms leaves
  // room for the first of two questions, 300 ms apart, being read late.
  const QuestionCase cases[] = {
      {"ESC [ c", R"(printf '\033[c')", 1, 0ms, 7},
      {"ESC [ 0 c", R"(printf '\033[0c')", 1, 0ms, 7},
      {"two in one write", R"(printf '\033[c\033[c')", 2, 0ms, 14},
      {"one split across writes", R"(printf '\033['; sleep 0.1; printf c)", 1, 0ms, 7},
      {"two, 300 ms apart", R"(printf '\033[c'; sleep 0.3; printf '\033[c')", 2, 200ms, 14},
      {"a cursor position query, answered as ever", R"(printf '\033[6n')", 0, 0ms, 6},
      {"secondary device attributes and an answer's shape", R"(printf '\033[>c\033[?1;2c')", 0, 0ms,
       -1},
  };
  for (const QuestionCase& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession s(sh(c.script));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    s.read_for(50ms);
    EXPECT_EQ(s.questions().size(), c.questions);
    if (s.questions().size() >= 2) {
      EXPECT_GE(s.questions()[1] - s.questions()[0], c.gap);
    }
    if (c.unread >= 0) {
      EXPECT_EQ(s.unread(), c.unread);
    }
  }
}

struct SplitCase {
  const char* what;
  e2e::AnswerHook hook;
  std::vector<std::string> replies;
};

TEST(PtySessionAnswers, QueriesInOneWriteAreAnswersOfTheirOwn) {
  // The hooks act on device attributes alone, so the cursor position reply is the same in each
  // case. It says 1;1 because the first query prints nothing and the cursor has not moved.
  const SplitCase cases[] = {
      {"at once", nullptr, {kVtermAnswer, "\x1b[1;1R"}},
      {"device attributes never", e2e::never_answer(), {"\x1b[1;1R"}},
      {"device attributes replaced", e2e::answer_with(kXtermAnswer), {kXtermAnswer, "\x1b[1;1R"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Options options;
    options.answers = c.hook;
    PtySession s(sh(R"(printf '\033[c\033[6n')"), options);
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    std::vector<std::string> replies;
    for (const auto& w : replies_sent(s)) replies.push_back(w.bytes);
    EXPECT_EQ(replies, c.replies);
  }
}

struct UnreadCase {
  const char* what;
  e2e::AnswerHook hook;
  std::vector<std::string> steps;
  std::string typed;        // sent while the probe runs in raw mode
  std::string typed_after;  // sent after it has ended
  int unread;
};

TEST(PtySession, CountsWhatNobodyReadAtTheTerminal) {
  // In the second case the probe stops reading after 50 ms and the answer leaves at 250, so all 7
  // of its bytes stay behind. In the third it sleeps while the three keys come in.
  const UnreadCase cases[] = {
      {"everything read", nullptr, {"ask", "read:200"}, "", "", 0},
      {"an answer after the end", e2e::answer_after(250ms), {"ask", "read:50"}, "", "", 7},
      {"keys typed while the child read nothing", nullptr, {"sleep:300"}, "xyz", "", 3},
      {"keys typed after the end", nullptr, {"read:50"}, "", "pq", 2},
  };
  for (const UnreadCase& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Options options;
    options.answers = c.hook;
    PtySession s(probe(c.steps), options);
    if (!c.typed.empty()) {
      ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
      ASSERT_TRUE(s.send(c.typed));
    }
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    ASSERT_TRUE(s.contains("end")) << s.screen_dump();
    if (!c.typed_after.empty()) {
      ASSERT_TRUE(s.send(c.typed_after));
    }
    s.read_for(400ms);  // whatever is owed has come
    EXPECT_EQ(s.unread(), c.unread) << s.screen_dump();
  }
}

TEST(PtySession, CountsKeysTheMomentTheyAreSent) {
  // With no steps the probe ends by itself, and nobody is left to take keys out of the queue:
  // after n sends the count must be n.
  PtySession s(probe({}));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  // The kernel moves what was written into the terminal's queue a moment later, in a worker of
  // its own: a count taken at once must not miss it, so many are taken.
  int missed = 0;
  for (int typed = 1; typed <= 200; ++typed) {
    ASSERT_TRUE(s.send("k"));
    // Misses are counted and not asserted one by one, so a failure tells how often the count came
    // too early.
    if (s.unread() != typed) ++missed;
  }
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(s.unread(), 200);
}

TEST(PtySession, NothingIsUnreadOnceTheTerminalIsHungUp) {
  PtySession s(sh("read x"));
  // No line end is sent, so the shell's read stays blocked and the hang-up is what ends it. From
  // then on there is no queue to count, which unread() reports as -1, distinct from an empty one.
  ASSERT_TRUE(s.send("ab"));
  s.hang_up();
  EXPECT_EQ(s.unread(), -1);
  EXPECT_TRUE(s.wait_exit()) << s.screen_dump();
}

TEST(PtySession, WaitExitReadsEverythingTheChildWroteThoughTheSessionHoldsTheSlave) {
  // With CR LF line ends this is 22,897 bytes, so the child may be gone while much of it is still
  // to be read. As the session keeps the slave open itself, the end of the child brings no end of
  // file, and wait_exit has to drain the output by other means.
  PtySession s(sh("seq 1 4000; printf last"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_TRUE(s.output().ends_with("4000\r\nlast")) << s.output().substr(s.output().size() - 40);
  // "last" has no newline, so the cursor is still on its row wherever the scrolling put it.
  EXPECT_EQ(s.row(s.cursor().first), "last") << s.screen_dump();
}

TEST(PtySession, WaitExitDoesNotWaitForWhatTheChildLeftBehind) {
  // An ignored signal stays ignored in the processes a shell starts, so the sleep survives the
  // SIGHUP that may follow the shell's end and holds the pty open for three seconds. $! prints its
  // pid for the check below.
  PtySession s(sh("trap '' HUP; sleep 3 & echo \"left:$!\""));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  const std::string row = s.row(0);
  ASSERT_EQ(row.rfind("left:", 0), 0u) << s.screen_dump();
  // Still running: the wait ended on quiet output, not on the pty's last holder.
  EXPECT_FALSE(e2e::process_ended(static_cast<pid_t>(std::stoi(row.substr(5)))));
}

TEST(PtySession, TellsWhenTheChildEnded) {
  // Taken before the child exists, so its whole 0.2 s of sleep lies after this point and the lower
  // bound needs no tolerance.
  const auto start = Clock::now();
  PtySession s(sh("sleep 0.2"));
  EXPECT_FALSE(s.ended_at().has_value());
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  const auto returned = Clock::now();
  ASSERT_TRUE(s.ended_at().has_value());
  EXPECT_GE(*s.ended_at() - start, 200ms);
  EXPECT_LE(*s.ended_at(), returned);
}

}  // namespace
