// ESC at the terminal: the programs ask the terminal for its device attributes after a lone ESC,
// and its answer decides the ESC at once. Real programs in a pty whose answers the harness holds,
// delays, splits, replaces or drops; after every program nothing may be left unread but what the
// test left there on purpose.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pty_session.h"
#include "tests/scratch_files.h"

namespace {

using e2e::PtySession;
using e2e::Reply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kWashcycle = WASHCYCLE_BIN;
const std::string kTickrace = TICKRACE_BIN;
const std::string kKeyecho = KEYECHO_BIN;
const std::string kKeycode = KEYCODE_BIN;

const std::string kAnswer(e2e::kVtermDeviceAttributes);
const std::string kXtermAnswer(e2e::kXtermDeviceAttributes);
const std::string kQuestion = "\x1b[c";
const std::string kEscKey = "key  1b → code 27 ESC";

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// The first answer (to the question that learns) as `first` says, every later one as `later`.
e2e::AnswerHook first_then(e2e::AnswerHook first, e2e::AnswerHook later) {
  return [first, later](const e2e::Answer& a) { return a.number == 0 ? first(a) : later(a); };
}

// The event column of each line of a trace.
std::vector<std::string> trace_events(const std::string& path) {
  static const std::regex line(R"(^ *\d+\.\d+ +\d+  (.*)$)");
  std::vector<std::string> events;
  std::istringstream in(testfiles::read_file(path));
  std::smatch m;
  for (std::string text; std::getline(in, text);) {
    if (std::regex_match(text, m, line)) events.push_back(m[1]);
  }
  return events;
}

std::string joined(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& e : events) out += "  " + e + "\n";
  return out;
}

bool starts(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

// Whether the ESC key was decided by the answer owed to a question asked after the key before it:
// the host's last events before it are that question and its answer.
bool esc_decided_by_the_answer(const std::vector<std::string>& events) {
  size_t key = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i] == kEscKey) key = i;
  }
  std::vector<std::string> host;  // the host's events since the key before, the nearest first
  for (size_t i = key; i-- > 0 && !starts(events[i], "key ");) {
    if (starts(events[i], "host ")) host.push_back(events[i]);
  }
  return key < events.size() && host.size() >= 2 && starts(host[0], "host answer") &&
         host[0].find("not owed") == std::string::npos && starts(host[1], "host question");
}

// Reads the terminal until `done` holds, without waiting for the output to settle; false after
// `timeout`.
bool read_until(PtySession& s, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    s.read_for(1ms);
  }
  return true;
}

// Whether the trace shows the host's answer to the question that learns, as the program waits.
bool learnt(const std::string& trace) {
  return testfiles::read_file(trace).find("host answer") != std::string::npos;
}

// How long the trace's first answer took after its question, in ms; negative if it shows none.
double first_answer_ms(const std::string& trace) {
  static const std::regex answer(R"(host answer .* → after ([0-9.]+) ms)");
  std::smatch m;
  const std::string text = testfiles::read_file(trace);
  return std::regex_search(text, m, answer) ? std::stod(m[1]) : -1;
}

// `argv` started in a pty whose harness answers at once, once the trace shows the answer that
// learns. The terminal must count as quick, answering within the asker's 25 ms; a loaded machine
// can make even an answer at once take longer, and the terminal then counts as slow (tested as a
// case of its own), so the session starts again, up to five times in all.
std::unique_ptr<PtySession> start_quick(const std::vector<std::string>& argv,
                                        const e2e::Options& options, const std::string& trace) {
  constexpr double kQuickMs = 25;
  std::unique_ptr<PtySession> s;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    s.reset();  // the last one's program gone, and its trace, before the next writes its own
    std::remove(trace.c_str());
    s = std::make_unique<PtySession>(argv, options);
    EXPECT_TRUE(s->wait_for([&] { return learnt(trace); })) << s->screen_dump();
    const double took = first_answer_ms(trace);
    if (took >= 0 && took <= kQuickMs) return s;
    std::cerr << "the first answer took " << took << " ms (attempt " << attempt << ")\n";
  }
  ADD_FAILURE() << "five times, the answer that learns took over 25 ms";
  return s;
}

// One program and what ESC does in it once the terminal has answered at once.
struct EscProgram {
  const char* name;
  const std::string* program;
  std::string after_esc;  // on the screen once ESC has counted
  bool ends;              // ESC ends the program
};

void PrintTo(const EscProgram& p, std::ostream* out) {
  *out << p.name;
}

class EscAnswered : public ::testing::TestWithParam<EscProgram> {};

// ESC ends keycode and keyecho and pauses washcycle as the answer to the question after it comes,
// with none of the answer's bytes in the key's, and the terminal left with nothing unread.
TEST_P(EscAnswered, TheAnswerDecidesTheEsc) {
  const EscProgram& p = GetParam();
  testfiles::ScratchDir dir;
  const std::string trace = dir.path() + "/trace";
  e2e::Options options;
  options.env = {"REALMODE_TRACE=" + trace};
  options.answers = e2e::answer_with(kXtermAnswer);
  const std::unique_ptr<PtySession> session = start_quick({*p.program}, options, trace);
  PtySession& s = *session;
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for([&] { return s.contains(p.after_esc); })) << s.screen_dump();
  if (p.ends) {
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
  } else {
    ASSERT_TRUE(s.send("x"));  // resumes
    ASSERT_TRUE(s.wait_for_text("konec", 15s)) << s.screen_dump();
    ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
    ASSERT_TRUE(s.send("\r"));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  }
  EXPECT_EQ(s.questions().size(), 2u);
  const std::vector<std::string> events = trace_events(trace);
  EXPECT_TRUE(esc_decided_by_the_answer(events)) << joined(events);
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
  EXPECT_FALSE(s.contains("?64;")) << s.screen_dump();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EscAnswered,
    ::testing::Values(EscProgram{"keycode_ends", &kKeycode, "", true},
                      EscProgram{"keyecho_ends_once_27_shows", &kKeyecho, " 27", true},
                      EscProgram{"washcycle_pauses", &kWashcycle, "proces zastaven", false}),
    [](const ::testing::TestParamInfo<EscProgram>& p) { return std::string(p.param.name); });

// A terminal as the harness plays it, and what the program makes of it.
struct TerminalCase {
  const char* what;
  e2e::AnswerHook answers;
  size_t questions;  // asked by the end: the one that learns, and one after the ESC if quick
  bool decided;      // the answer decided the ESC (else the 50 ms wait did)
  enum { none, owed, not_owed } first_answer;  // as the trace shows it
};

// However the terminal answers (or not), no answer is a key: keycode shows nothing before the
// first key, a's code after it, and ESC ends it; only a quick terminal is asked after the ESC.
TEST(EscTerminals, NoAnswerIsAKeyAndOnlyAQuickTerminalIsAskedAfterEsc) {
  const TerminalCase cases[] = {
      {"answered at once", e2e::answer_at_once(), 2, true, TerminalCase::owed},
      {"xterm's long answer", e2e::answer_with(kXtermAnswer), 2, true, TerminalCase::owed},
      {"the first answer twice",
       first_then(e2e::answer_with(kAnswer + kAnswer), e2e::answer_at_once()), 2, true,
       TerminalCase::owed},
      {"never answered", e2e::never_answer(), 1, false, TerminalCase::none},
      {"answered 150 ms late: silent from 100 ms on", e2e::answer_after(150ms), 1, false,
       TerminalCase::not_owed},
      // Slow lies between 25 ms (quick) and 100 ms (silent): 60 ms leaves a loaded machine 40 ms.
      {"a round trip of 60 ms: slow", e2e::answer_after(60ms), 1, false, TerminalCase::owed},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.what);
    testfiles::ScratchDir dir;
    const std::string trace = dir.path() + "/trace";
    e2e::Options options;
    options.env = {"REALMODE_TRACE=" + trace};
    options.answers = c.answers;
    // Where the terminal is to count as quick, the machine must have let it.
    const std::unique_ptr<PtySession> session =
        c.questions == 2 ? start_quick({kKeycode}, options, trace)
                         : std::make_unique<PtySession>(std::vector<std::string>{kKeycode}, options);
    PtySession& s = *session;
    ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
    s.read_for(250ms);  // whatever the first question gets has come
    EXPECT_EQ(s.text().find_first_not_of('\n'), std::string::npos) << s.screen_dump();
    ASSERT_TRUE(s.send("a"));
    ASSERT_TRUE(s.wait_for([&] { return s.row(0) == " 97"; })) << s.screen_dump();
    ASSERT_TRUE(s.send("\x1b"));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_EQ(s.row(0), " 97") << s.screen_dump();
    EXPECT_EQ(s.questions().size(), c.questions);
    const std::vector<std::string> events = trace_events(trace);
    EXPECT_EQ(esc_decided_by_the_answer(events), c.decided) << joined(events);
    auto first = TerminalCase::none;
    for (const std::string& e : events) {
      if (starts(e, "host answer")) {
        first =
            e.find("not owed") == std::string::npos ? TerminalCase::owed : TerminalCase::not_owed;
        break;
      }
    }
    EXPECT_EQ(first, c.first_answer) << joined(events);
    s.read_for(200ms);  // an answer still to come would come now
    EXPECT_EQ(s.unread(), 0) << s.screen_dump();
  }
}

struct SplitCase {
  const char* what;
  e2e::AnswerHook after_esc;  // the answer to the question after the ESC
  std::string whole;          // that answer whole
};

// Bytes as the trace quotes them: ESC as \x1b, the rest printable.
std::string quoted(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) out += c == '\x1b' ? std::string("\\x1b") : std::string(1, c);
  return out + "\"";
}

// An answer that comes in two reads is taken whole: the ESC counts at its start, and the program
// ends only once its rest has been read, before what watches the run takes its last look: the
// trace shows the whole answer before the end, and the transcript no input waiting.
TEST(EscAnswers, AnAnswerSplitAcrossTwoReadsIsTakenWhole) {
  const SplitCase cases[] = {
      {"after its fifth byte, 5 ms apart", e2e::answer_split(5, 5ms), kAnswer},
      {"right after ESC [ ?, 30 ms apart", e2e::answer_split(3, 30ms), kAnswer},
      {"xterm's, within its parameters, 20 ms apart",
       [](const e2e::Answer&) {
         return Reply().write(kXtermAnswer.substr(0, 12)).wait(20ms).write(kXtermAnswer.substr(12));
       },
       kXtermAnswer},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    testfiles::ScratchDir dir;
    const std::string trace = dir.path() + "/trace", transcript = dir.path() + "/transcript";
    e2e::Options options;
    options.env = {"REALMODE_TRACE=" + trace, "REALMODE_TRANSCRIPT=" + transcript};
    options.answers = first_then(e2e::answer_at_once(), c.after_esc);
    const std::unique_ptr<PtySession> session = start_quick({kKeyecho}, options, trace);
    PtySession& s = *session;
    ASSERT_TRUE(s.send("\x1b"));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    EXPECT_EQ(s.row(1), " 27") << s.screen_dump();
    EXPECT_EQ(s.questions().size(), 2u);
    const std::vector<std::string> events = trace_events(trace);
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(starts(events[events.size() - 2], "host answer  " + quoted(c.whole)))
        << joined(events);
    EXPECT_TRUE(starts(events.back(), "end  ")) << joined(events);
    EXPECT_NE(testfiles::read_file(transcript).find("terminal input waiting: no"),
              std::string::npos)
        << testfiles::read_file(transcript);
    s.read_for(100ms);
    EXPECT_EQ(s.unread(), 0) << s.screen_dump();
  }
}

// What the terminal sends after the ESC, before and after its answer: the rest of a sequence
// before the answer makes one key with the ESC; a key after the answer is a key of its own.
TEST(EscAnswers, BytesBeforeTheAnswerContinueTheEscAndAKeyAfterItStandsAlone) {
  testfiles::ScratchDir dir;
  const std::string trace = dir.path() + "/trace";
  e2e::Options options;
  options.env = {"REALMODE_TRACE=" + trace};
  options.answers = first_then(e2e::answer_at_once(), [](const e2e::Answer& a) {
    // The first ESC's sequence goes on just before the answer; any other ESC is alone.
    return a.number == 1 ? Reply().write("[A" + a.bytes) : Reply().write(a.bytes);
  });
  const std::unique_ptr<PtySession> session = start_quick({kKeyecho}, options, trace);
  PtySession& s = *session;
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("b"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(1) == " 98"; })) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));  // with [A: Up, which has code 0
  ASSERT_TRUE(s.wait_for([&] { return s.row(1) == " 00"; })) << s.screen_dump();
  ASSERT_FALSE(s.exited());
  ASSERT_TRUE(s.send("\x1b"));  // alone
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.row(1), " 27") << s.screen_dump();
  EXPECT_EQ(s.questions().size(), 3u);
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
}

// washcycle: ESC, then its answer, then x: a pause and a resume, never one Alt+x.
TEST(EscAnswers, AKeyRightBehindTheAnswerResumesWashcycle) {
  testfiles::ScratchDir dir;
  const std::string trace = dir.path() + "/trace";
  e2e::Options options;
  options.env = {"REALMODE_TRACE=" + trace};
  options.answers = first_then(e2e::answer_at_once(), [](const e2e::Answer& a) {
    return a.number == 1 ? Reply().write(a.bytes).write("x") : Reply().write(a.bytes);
  });
  const std::unique_ptr<PtySession> session = start_quick({kWashcycle}, options, trace);
  PtySession& s = *session;
  ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("konec", 15s)) << s.screen_dump();
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.row(0), "napoustim vodu") << s.screen_dump();
  EXPECT_EQ(s.row(1), "proces zastaven") << s.screen_dump();
  EXPECT_EQ(s.row(2), ">") << s.screen_dump();
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
}

// A key typed right behind the answer that ended keycode stays for the next program, which shows
// it; nothing of the answer reaches it.
TEST(EscAnswers, AKeyRightBehindTheAnswerStaysForTheNextProgram) {
  e2e::Options options;
  options.answers = [](const e2e::Answer& a) {
    return a.number == 1 ? Reply().write(a.bytes + "x") : Reply().write(a.bytes);
  };
  PtySession s(sh(kKeycode + "; " + kKeycode + "; echo \"status:$?\""), options);
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.wait_for([&] { return !s.questions().empty(); })) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  // The second keycode finds x typed ahead.
  ASSERT_TRUE(s.wait_for([&] { return s.row(0) == "120"; })) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
}

// An answer owed when washcycle reads its last line is read first: keys typed before it begin the
// line, nothing of the answer is echoed into it or read as part of it.
TEST(EscAnswers, WashcyclesLastLineNeverTakesTheAnswer) {
  testfiles::ScratchDir dir;
  const std::string transcript = dir.path() + "/transcript";
  e2e::Options options;
  // At count 200 the phases take 15 ms: the last line is read while the question that learns is
  // still owed, its answer held.
  options.answers = e2e::answer_held();
  PtySession s(sh(kTickrace + " 200; read -r go; REALMODE_TRANSCRIPT=" + transcript + " " +
                  kWashcycle + "; echo \"status:$?\""),
               options);
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("q"));  // ends tickrace; the shell's read takes it
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(read_until(s, [&] { return s.contains("konec"); })) << s.screen_dump();
  ASSERT_EQ(s.questions().size(), 1u);  // tickrace asked nothing, washcycle once
  ASSERT_TRUE(s.send("ok"));
  ASSERT_LT(Clock::now() - s.questions().back(), 90ms)
      << "the machine was too slow to type before the answer while it was still awaited";
  s.release_answers();
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
  EXPECT_NE(testfiles::read_file(transcript).find(" console \"ok\\r\\n\""), std::string::npos)
      << testfiles::read_file(transcript);
  EXPECT_FALSE(s.contains("[?1;2c")) << s.screen_dump();
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
}

// SIGTSTP with an answer owed: read before the terminal goes back, so that nothing of it is
// echoed or left for the shell while the program is stopped; after SIGCONT it reads keys as ever.
TEST(EscAnswers, ASuspendReadsTheAnswerOwedFirst) {
  e2e::Options options;
  options.answers = e2e::answer_held();
  PtySession s(
      {"/bin/bash", "--norc", "-c",
       "set -m; read before; " + kKeyecho + "; echo \"stopped:$?\"; read resume; fg; echo ended"},
      options);
  ASSERT_TRUE(s.wait_cooked());
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(read_until(s, [&] { return !s.questions().empty(); })) << s.screen_dump();
  ASSERT_EQ(kill(e2e::child_of(s.pid()), SIGTSTP), 0);
  s.read_for(5ms);
  ASSERT_LT(Clock::now() - s.questions().back(), 90ms)
      << "the machine was too slow to answer while the answer was still awaited";
  s.release_answers();
  ASSERT_TRUE(s.wait_for_text("stopped:148")) << s.screen_dump();
  s.read_for(50ms);
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
  EXPECT_FALSE(s.contains("[?1;2c")) << s.screen_dump();
  s.set_answers(e2e::answer_at_once());
  ASSERT_TRUE(s.send("\r"));  // fg: SIGCONT
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("b"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(1) == " 98"; })) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("ended")) << s.screen_dump();
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
}

// A slow link: the first question's answer comes after the terminal has counted as silent, with a
// key and ESC typed before it. The end waits for it and reads it up to its last byte, so that
// nothing of it is left for the shell, and ends as soon as it has come.
TEST(EscAnswers, AFirstAnswerComingLateIsReadBeforeTheEnd) {
  for (const auto late : {300ms, 800ms}) {
    SCOPED_TRACE(late.count());
    e2e::Options options;
    options.answers = e2e::answer_after(late);
    PtySession s({kKeycode}, options);
    ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
    ASSERT_TRUE(read_until(s, [&] { return !s.questions().empty(); })) << s.screen_dump();
    ASSERT_TRUE(s.send("a"));
    ASSERT_TRUE(s.send("\x1b"));
    ASSERT_TRUE(s.wait_exit(5s)) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_EQ(s.row(0), " 97") << s.screen_dump();
    EXPECT_GE(*s.ended_at() - s.questions().front(), late) << "it ended before the answer came";
    s.read_for(100ms);
    EXPECT_EQ(s.unread(), 0) << s.screen_dump();
  }
}

// SIGTERM while the answer is owed and never comes: the end waits for it no longer than about a
// second after the question, and the terminal is left as it was.
TEST(EscAnswers, SigtermWithAnAnswerThatNeverComesEndsAtOnce) {
  e2e::Options options;
  options.answers = e2e::never_answer();
  PtySession s(sh("trap : TERM; read before; " + kKeycode + "; echo \"status:$?\""), options);
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(read_until(s, [&] { return !s.questions().empty(); })) << s.screen_dump();
  const pid_t program = e2e::child_of(s.pid());
  ASSERT_GT(program, 0);
  ASSERT_EQ(kill(program, SIGTERM), 0);
  EXPECT_TRUE(e2e::ends_within(program, 3s));
  ASSERT_TRUE(s.wait_for_text("status:143")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
}

// tickrace only looks whether a key waits and leaves it for the shell: it asks nothing and pushes
// no keyboard flag, so the one key left at the terminal is the one typed.
TEST(EscAnswers, TickraceNeverAsks) {
  PtySession s({kTickrace});
  ASSERT_TRUE(s.wait_for([&] { return s.row(8).size() >= 17; })) << s.screen_dump();
  s.read_for(150ms);
  ASSERT_TRUE(s.send("q"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_TRUE(s.questions().empty());
  EXPECT_EQ(s.output().find(kQuestion), std::string::npos);
  EXPECT_EQ(s.output().find("\x1b[>1u"), std::string::npos);
  EXPECT_EQ(s.unread(), 1) << "the q typed";
}

struct NoTermCase {
  const char* what;
  std::vector<std::string> env;
  std::vector<std::string> unset;
};

// Where TERM is unset or dumb nothing is asked and no keyboard flag is pushed; ESC still ends
// keycode, after the wait.
TEST(EscAnswers, NothingIsAskedWhereTermIsUnsetOrDumb) {
  const NoTermCase cases[] = {
      {"TERM unset", {}, {"TERM"}},
      {"TERM=dumb", {"TERM=dumb"}, {}},
  };
  for (const NoTermCase& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Options options;
    options.env = c.env;
    options.unset = c.unset;
    PtySession s({kKeycode}, options);
    ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
    ASSERT_TRUE(s.send("a"));
    ASSERT_TRUE(s.wait_for([&] { return s.row(0) == " 97"; })) << s.screen_dump();
    ASSERT_TRUE(s.send("\x1b"));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    EXPECT_EQ(s.exit_code(), 0);
    EXPECT_TRUE(s.questions().empty());
    EXPECT_EQ(s.output().find(kQuestion), std::string::npos);
    EXPECT_EQ(s.output().find("\x1b[>1u"), std::string::npos);
    EXPECT_EQ(s.unread(), 0) << s.screen_dump();
  }
}

// A terminal that speaks the kitty protocol sends ESC as ESC [ 27 u, never a lone ESC: nothing is
// asked after the one question that learns.
TEST(EscAnswers, KittysEscNeedsNoQuestion) {
  PtySession s({kKeycode});
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  s.read_for(50ms);
  ASSERT_TRUE(s.send("\x1b[27u"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.exit_code(), 0);
  EXPECT_EQ(s.questions().size(), 1u);
  EXPECT_EQ(s.unread(), 0) << s.screen_dump();
}

}  // namespace
