#include "pc/keys/key_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/key_stream_drive.h"

namespace {

constexpr int64_t kMs = 1'000'000;
constexpr int kNever = -1;
const std::string kQuestion = "\x1b[c";
const std::string kAnswer = "\x1b[?6c";
const std::string kXtermAnswer = "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c";

// ESC written ^[, so that a line of the table can be read.
std::string shown(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += c == '\x1b' ? std::string("^[") : std::string(1, c);
  return out;
}

// Bytes that reach the terminal's queue at a moment.
struct Arrival {
  int at_ms;
  std::string bytes;
};

// A terminal: what is typed, when, and how long it takes to answer the question (or never).
struct Term {
  std::vector<Arrival> typed;
  int answers_after_ms = 1;
  int typed_ahead = 0;  // bytes of the first arrival queued before the keyboard was taken
};

// Drives the stream as the key reader does (tests/key_stream_drive.h), the question answered as the
// terminal would. Writes down what came out, in order: a keystroke as
// [code bytes @ms], the question as ?@ms, an answer as {bytes +round trip} ("late" where it was
// not the one owed) and a report as {bytes report}; without `times`, no moments. `keys` and
// `answers` get each kind alone.
struct Log {
  std::string all, keys, answers;
};
Log run_log(const Term& term, bool times) {
  pc::KeyStream stream("xterm", /*may_ask=*/true);
  stream.typed_ahead(term.typed_ahead);
  keystream_drive::TimedTerminal terminal;
  for (const Arrival& a : term.typed) terminal.arrive(a.at_ms * kMs, a.bytes);
  Log log;
  std::string& out = log.all;
  const auto when = [&](int64_t now) { return times ? "@" + std::to_string(now / kMs) : ""; };
  keystream_drive::Hooks hooks;
  hooks.ask = [&](int64_t now) {
    const pc::HostExchange q = stream.asked(kQuestion, now);
    EXPECT_TRUE(q.question);
    EXPECT_EQ(q.bytes, kQuestion);
    out += "?" + when(now);
    if (term.answers_after_ms != kNever) terminal.arrive(now + term.answers_after_ms * kMs, kAnswer);
  };
  hooks.heard = [&](const pc::HostExchange& x, int64_t) {
    std::string answer = "{" + shown(x.bytes);
    if (x.report) {
      answer += " report";
    } else if (times) {
      answer += " +" + std::to_string(x.after_ns / kMs) + (x.owed ? "" : " late");
    }
    answer += "}";
    out += answer;
    log.answers += answer;
  };
  hooks.key = [&](uint8_t key, int64_t now) {
    const std::string made =
        "[" + std::to_string(key) + " " + shown(stream.key_bytes()) + when(now) + "]";
    out += made;
    log.keys += made;
  };
  terminal.drive(stream, hooks, 1000);
  EXPECT_FALSE(stream.pending());
  EXPECT_TRUE(terminal.queue_empty());
  return log;
}

std::string run(const Term& term) {
  return run_log(term, /*times=*/true).all;
}

struct StreamCase {
  const char* what;
  Term term;
  std::string out;  // as run() writes it
};

// Terminals that answer at once, late, never; keys before, around and after the answer.
const StreamCase kCases[] = {
    {"a key, then the question that learns how the terminal answers",
     {{{0, "a"}}},
     "[97 a@0]?@0{^[[?6c +1}"},
    {"keys typed ahead are read before anything is asked",
     {{{0, "ab"}}, 1, 2},
     "[97 a@0][98 b@0]?@0{^[[?6c +1}"},
    {"the last byte typed ahead ends a sequence: a lone ESC is the ESC key at once",
     {{{0, "a\x1b"}}, 1, 2},
     "[97 a@0][27 ^[@0]?@0{^[[?6c +1}"},
    {"ESC at a quick terminal is asked about and decided by the answer",
     {{{5, "\x1b"}}},
     "?@0{^[[?6c +1}?@5{^[[?6c +1}[27 ^[@6]"},
    {"ESC at a quick terminal, a key typed right behind the answer",
     {{{5, "\x1b"}, {7, "q"}}},
     "?@0{^[[?6c +1}?@5{^[[?6c +1}[27 ^[@6][113 q@7]"},
    {"ESC at a quick terminal, a key typed before the answer came: Alt with the key",
     {{{5, "\x1b"}, {6, "q"}}},
     "?@0{^[[?6c +1}?@5[0 ^[q@6]{^[[?6c +1}"},
    {"ESC and a key within the wait: Alt with the key, nothing asked",
     {{{5, "\x1bx"}}},
     "?@0{^[[?6c +1}[0 ^[x@5]"},
    {"a cursor key at once",
     {{{5, "\x1b[A"}}},
     "?@0{^[[?6c +1}[0 ^[[A@5]"},
    {"ESC at a terminal that never answers: the escape wait",
     {{{5, "\x1b"}}, kNever},
     "?@0[27 ^[@55]"},
    {"ESC at a slow terminal: never asked about, the escape wait",
     {{{40, "\x1b"}}, 30},
     "?@0{^[[?6c +30}[27 ^[@90]"},
    {"an answer after the terminal counted as silent is no longer owed",
     {{{150, "\x1b"}}, 120},
     "?@0{^[[?6c +120 late}[27 ^[@200]"},
    {"a report is taken out, not asked for",
     {{{5, "\x1b[?1u"}, {6, "z"}}},
     "?@0{^[[?6c +1}{^[[?1u report}[122 z@6]"},
    {"a position report without a marker is dropped by the decoder; its bytes go to the next key",
     {{{5, "\x1b[12;40R"}, {6, "z"}}},
     "?@0{^[[?6c +1}[122 ^[[12;40Rz@6]"},
    {"the answer split across reads",
     {{{5, "\x1b"}, {6, "\x1b[?6"}, {7, "c"}}, kNever},
     "?@0[27 ^[@6]{^[[?6c +7}"},
    {"a multi-byte character",
     {{{5, "\xc3\xa9"}}},
     "?@0{^[[?6c +1}[130 \xc3\xa9@5]"},
};

TEST(KeyStream, MakesKeysAndTakesAnswersAsTheReaderDrivesIt) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.term), c.out);
  }
}

// However the terminal's bytes are cut into reads a little apart (well within the escape wait),
// the same keys with the same bytes and the same answers come out, each in order (a key decided
// by an answer's start is handed over before the rest of the answer has come).
TEST(KeyStream, ABytesStreamCutAtEveryPlaceGivesTheSameKeysAndAnswers) {
  const std::string streams[] = {
      "\x1b" + kXtermAnswer + "q",
      "a\x1b[Ab\xc3\xa9\x1b[?1u\x1bOPz",
      "\x1b" "\x1b[?6c" "\x1b[A" "\x1b[?2004;1$y" "x",
  };
  for (const std::string& stream : streams) {
    const Log whole = run_log({{{5, stream}}, kNever}, /*times=*/false);
    for (size_t cut = 1; cut < stream.size(); ++cut) {
      SCOPED_TRACE(shown(stream) + " cut at " + std::to_string(cut));
      const Log cut_log =
          run_log({{{5, stream.substr(0, cut)}, {6, stream.substr(cut)}}, kNever}, false);
      EXPECT_EQ(cut_log.keys, whole.keys);
      EXPECT_EQ(cut_log.answers, whole.answers);
    }
  }
}

struct LeavingCase {
  const char* what;
  std::vector<std::pair<int, std::string>> steps;  // at ms: "ask" or bytes pushed
  int leave_ms;
  int deadline_ms;  // leaving_deadline at leave_ms; -1: nothing owed
};

// How long the way out reads for an answer.
const LeavingCase kLeaving[] = {
    {"nothing asked", {}, 5, -1},
    {"the first question's answer is waited for up to a second", {{0, "ask"}}, 5, 1000},
    {"answered: nothing owed", {{0, "ask"}, {1, kAnswer}}, 5, -1},
    {"a quick terminal's later question: a few round trips",
     {{0, "ask"}, {2, kAnswer}, {10, "ask"}},
     11,
     28},
    {"an answer begun: its rest is waited for up to the silence limit after the question",
     {{0, "ask"}, {2, kAnswer}, {10, "ask"}, {12, "\x1b[?6"}},
     13,
     110},
};

TEST(KeyStream, TheWayOutWaitsForAnAnswerOwed) {
  for (const auto& c : kLeaving) {
    SCOPED_TRACE(c.what);
    pc::KeyStream stream("xterm", true);
    for (const auto& [at, what] : c.steps) {
      if (what == "ask") {
        stream.asked(kQuestion, at * kMs);
      } else {
        for (const char b : what) stream.push(static_cast<uint8_t>(b), at * kMs);
      }
    }
    const int64_t deadline = stream.leaving_deadline(c.leave_ms * kMs);
    EXPECT_EQ(deadline < 0 ? -1 : deadline / kMs, c.deadline_ms);
    EXPECT_EQ(stream.answer_awaited(c.leave_ms * kMs), c.deadline_ms >= 0);
  }
}

// Bytes read for an answer owed on the way to a console line go on the line up to its end, an
// ESC held back with them; the keys after the line's end stay the stream's.
TEST(KeyStream, KeysReadWithAnAnswerOwedBeginAConsoleLine) {
  pc::KeyStream stream("xterm", true);
  stream.asked(kQuestion, 0);
  std::string line;
  for (const char b : "ab" + kAnswer + "\x1b")
    stream.push(static_cast<uint8_t>(b), kMs, &line);
  stream.end_line(line);
  EXPECT_EQ(line, "ab\x1b");
  EXPECT_FALSE(stream.pending());

  std::string ended;
  for (const char b : std::string("x\ryz")) stream.push(static_cast<uint8_t>(b), kMs, &ended);
  stream.end_line(ended);
  EXPECT_EQ(ended, "x\r");
  EXPECT_EQ(stream.decoded(), (std::vector<uint8_t>{'y', 'z'}));
}

// Keys completed while an answer is read on the way out stay decoded, for the next program or
// for what watches the run to see as left over; none is handed over.
TEST(KeyStream, KeysReadForAnAnswerOwedStayDecoded) {
  pc::KeyStream stream("xterm", true);
  stream.asked(kQuestion, 0);
  for (const char b : "q" + kAnswer) stream.push(static_cast<uint8_t>(b), kMs);
  EXPECT_EQ(stream.decoded(), (std::vector<uint8_t>{'q'}));
  EXPECT_TRUE(stream.has_input());
  EXPECT_FALSE(stream.answer_owed(2 * kMs));
}

// Where the terminal may not be asked (TERM unset or dumb, no terminal), nothing is, and ESC
// waits out the escape wait.
TEST(KeyStream, ATerminalThatMayNotBeAskedIsNever) {
  pc::KeyStream stream("xterm", /*may_ask=*/false);
  stream.begin_key();
  stream.push(0x1b, 5 * kMs);
  EXPECT_FALSE(stream.ask_due(5 * kMs));
  EXPECT_EQ(stream.end_key(5 * kMs), std::nullopt);
  EXPECT_EQ(stream.next_deadline(), 55 * kMs);
  stream.begin_key();
  EXPECT_EQ(stream.end_key(55 * kMs), 27);
  EXPECT_EQ(stream.next_deadline(), INT64_MAX);
}

}  // namespace
