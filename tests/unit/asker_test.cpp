#include "pc/keys/asker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using State = pc::Asker::State;

constexpr int64_t ms(double m) {
  return static_cast<int64_t>(m * 1'000'000);
}

// One step of a run: at a moment, a question goes out, an answer comes, or the asker is looked at.
struct Step {
  double at_ms;
  enum { ask, answer, look } what;
  State state;             // the state after the step
  bool ask_about_escape;   // after the step
  bool owed;               // after the step
  int64_t round_trip = 0;  // for an answer: what answered() gives back
};

struct AskerCase {
  const char* what;
  std::vector<Step> steps;
};

const AskerCase kCases[] = {
    {"a quick terminal is asked after each lone ESC, one question at a time",
     {
         {0, Step::look, State::not_asked, false, false},
         {0, Step::ask, State::learning, false, true},
         {0.2, Step::answer, State::quick, true, false, ms(0.2)},
         {500, Step::ask, State::quick, false, true},
         {500.3, Step::answer, State::quick, true, false, ms(0.3)},
     }},
    {"a terminal answering in 25 ms or more is slow: the escape wait stays",
     {
         {0, Step::ask, State::learning, false, true},
         {24.9, Step::look, State::learning, false, true},
         {25, Step::answer, State::slow, false, false, ms(25)},
         {2000, Step::look, State::slow, false, false},
     }},
    {"an 80 ms round trip is slow",
     {
         {0, Step::ask, State::learning, false, true},
         {80, Step::answer, State::slow, false, false, ms(80)},
     }},
    {"no answer within 100 ms: silent, and its late answer is no answer owed",
     {
         {0, Step::ask, State::learning, false, true},
         {99.9, Step::look, State::learning, false, true},
         {100, Step::look, State::silent, false, false},
         {150, Step::answer, State::silent, false, false, -1},
         {1000, Step::look, State::silent, false, false},
     }},
    {"an answer that comes twice counts once",
     {
         {0, Step::ask, State::learning, false, true},
         {1, Step::answer, State::quick, true, false, ms(1)},
         {1.1, Step::answer, State::quick, true, false, -1},
     }},
    {"a quick terminal whose answer after an ESC never comes falls silent",
     {
         {0, Step::ask, State::learning, false, true},
         {0.5, Step::answer, State::quick, true, false, ms(0.5)},
         {300, Step::ask, State::quick, false, true},
         {399, Step::look, State::quick, false, true},
         {400, Step::look, State::silent, false, false},
     }},
    {"a quick terminal that answers slowly once is slow from then on",
     {
         {0, Step::ask, State::learning, false, true},
         {0.5, Step::answer, State::quick, true, false, ms(0.5)},
         {300, Step::ask, State::quick, false, true},
         {340, Step::answer, State::slow, false, false, ms(40)},
     }},
};

TEST(Asker, LearnsHowTheTerminalAnswers) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    pc::Asker asker;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(testing::Message() << "at " << s.at_ms << " ms");
      const int64_t now = ms(s.at_ms);
      if (s.what == Step::ask) asker.asked(now);
      if (s.what == Step::answer) {
        EXPECT_EQ(asker.answered(now), s.round_trip);
      }
      EXPECT_EQ(asker.state(now), s.state);
      EXPECT_EQ(asker.ask_about_escape(now), s.ask_about_escape);
      EXPECT_EQ(asker.owed(now), s.owed);
      EXPECT_EQ(asker.learn(now), s.state == State::not_asked);
    }
  }
}

struct WaitCase {
  const char* what;
  double round_trip_ms;  // of the answer before, or negative for none yet
  double waited_ms;      // how long after its question an answer owed is waited for
};

// A few round trips and a margin for the scheduler, never beyond the silence limit.
const WaitCase kWaits[] = {
    {"while learning: up to the silence limit", -1, 100},
    {"a pty's round trip", 0.2, 10.8},
    {"a VTE terminal's", 3.4, 23.6},
    {"near the quick limit: capped", 24, 100},
};

TEST(Asker, WaitsForAnAnswerOwedAFewRoundTrips) {
  for (const auto& c : kWaits) {
    SCOPED_TRACE(c.what);
    pc::Asker asker;
    int64_t asked = 0;
    if (c.round_trip_ms >= 0) {
      asker.asked(0);
      asker.answered(ms(c.round_trip_ms));
      asked = ms(1000);
    }
    asker.asked(asked);
    EXPECT_EQ(asker.wait_until() - asked, ms(c.waited_ms));
  }
}

// A question at `at_ms`, or its answer.
struct Exchange {
  double at_ms;
  bool answer;
};

struct LeavingCase {
  const char* what;
  std::vector<Exchange> before;  // the exchanges before the program leaves
  double leave_ms;               // when it leaves
  double waited_until_ms;        // until when an answer is waited for then, or -1 for none
};

// On the way out the first question's answer is waited for up to a second after it, however late
// (a slow link); a later question's answer as long as an answer owed is.
const LeavingCase kLeavings[] = {
    {"nothing asked", {}, 50, -1},
    {"the first answer owed", {{0, false}}, 50, 1000},
    {"the first answer owed, the terminal counted silent", {{0, false}}, 500, 1000},
    {"the first answer not come within a second", {{0, false}}, 1000, -1},
    {"the first answer came late", {{0, false}, {300, true}}, 400, -1},
    {"a quick terminal's answer after ESC owed", {{0, false}, {0.5, true}, {300, false}}, 301, 312},
    {"a quick terminal's answer after ESC never come",
     {{0, false}, {0.5, true}, {300, false}},
     450,
     -1},
};

TEST(Asker, OnTheWayOutWaitsForTheFirstAnswerUpToASecond) {
  for (const auto& c : kLeavings) {
    SCOPED_TRACE(c.what);
    pc::Asker asker;
    for (const Exchange& e : c.before) {
      if (e.answer) {
        asker.answered(ms(e.at_ms));
      } else {
        asker.asked(ms(e.at_ms));
      }
    }
    const int64_t until = asker.leaving_wait_until(ms(c.leave_ms));
    EXPECT_EQ(until, c.waited_until_ms < 0 ? -1 : ms(c.waited_until_ms));
  }
}

TEST(Asker, NoQuestionWithoutATerminalType) {
  struct {
    const char* term;
    bool may;
  } const cases[] = {
      {nullptr, false},         {"", false},     {"dumb", false},
      {"xterm-256color", true}, {"linux", true}, {"screen", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term ? c.term : "(unset)");
    EXPECT_EQ(pc::may_ask(c.term), c.may);
  }
}

}  // namespace
