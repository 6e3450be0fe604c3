// washcycle on the virtual machine: phases at their ticks, the pause, the end.
#include <gtest/gtest.h>

#include "vm_run.h"

namespace {

using vmtest::Transcript;
using vmtest::Write;

// The program writes these lines with a bare \n; the transcript is expected to show \r\n.
const std::string kFill = "napoustim vodu\r\n";
const std::string kRight = ">\r\n";
const std::string kLeft = "<\r\n";
const std::string kDrain = "vypoustim vodu\r\n";
const std::string kEnd = "konec\r\n";
const std::string kPaused = "proces zastaven\r\n";

Transcript run(const std::string& script) {
  return vmtest::run(PROGRAM, script);
}

// The console writes as (tick, text) pairs.
std::vector<std::pair<uint64_t, std::string>> console(const Transcript& t) {
  std::vector<std::pair<uint64_t, std::string>> out;
  for (const auto& w : t.writes) {
    // Writes to a redirected file are left out; the rest keep the transcript's order.
    if (w.where == "console") out.emplace_back(w.tick, w.bytes);
  }
  return out;
}

using Lines = std::vector<std::pair<uint64_t, std::string>>;

TEST(Washcycle, WithNoKeyAnnouncesTheSevenPhasesAtTheirTicksAndWaitsAtTheFinalRead) {
  const Transcript t = run("clock 09:05:07\n");
  // Each tick is a threshold in the program's main loop, which announces a phase on the first pass
  // that finds the count there.
  EXPECT_EQ(console(t), (Lines{{0, kFill},
                               {20, kRight},
                               {30, kLeft},
                               {40, kRight},
                               {50, kLeft},
                               {60, kDrain},
                               {90, kEnd}}))
      << t.text;
  EXPECT_EQ(t.end, "waiting for a key, none left");
  // The hook is given back before the final read begins.
  EXPECT_EQ(t.vector_1c, "F000:FF53 (BIOS)");
  // Seven lines fill rows 0 to 6, and the last line end leaves the cursor on row 7.
  EXPECT_EQ(t.row(0), "napoustim vodu");
  EXPECT_EQ(t.row(6), "konec");
  EXPECT_EQ(t.cursor_row, 7);
}

TEST(Washcycle, EscTypedBeforeTheStartPausesBeforeTheFirstPhaseAndHoldsTheCount) {
  const Transcript t = run("key 0 esc\nkey 15 a\n");
  // The loop polls the keyboard before it picks the phase, so the pause line comes first. Ticks 1
  // to 15 go uncounted, which moves each later phase by 15: 20 becomes 35 and 90 becomes 105.
  EXPECT_EQ(console(t), (Lines{{0, kPaused},
                               {0, kFill},
                               {35, kRight},
                               {45, kLeft},
                               {55, kRight},
                               {65, kLeft},
                               {75, kDrain},
                               {105, kEnd}}))
      << t.text;
}

TEST(Washcycle, APauseInMidPhaseLengthensThatPhaseAlone) {
  // Taken at tick 25; ticks 26 to 32 are not counted; the key at 32 resumes from tick 33 on.
  const Transcript t = run("key 25 esc\nkey 32 a\n");
  // Seven ticks are lost, so the phase due at 30 comes at 37; the later ones keep their lengths of
  // 10, 10, 10 and 30.
  EXPECT_EQ(console(t), (Lines{{0, kFill},
                               {20, kRight},
                               {25, kPaused},
                               {37, kLeft},
                               {47, kRight},
                               {57, kLeft},
                               {67, kDrain},
                               {97, kEnd}}))
      << t.text;
}

TEST(Washcycle, EscOnThePassThatReachesNinetyPausesAndEndsAllTheSame) {
  const Transcript t = run("key 90 esc\nstdin empty\n");
  ASSERT_GE(t.writes.size(), 2u) << t.text;
  // The poll sets the pause flag, but the count is already 90, so the same pass still announces
  // the end and leaves the loop.
  EXPECT_EQ(t.writes[t.writes.size() - 2], (Write{90, "console", kPaused}));
  EXPECT_EQ(t.writes.back(), (Write{90, "console", kEnd}));
  EXPECT_EQ(t.end, "the program returned");
  EXPECT_EQ(t.exit_status, "0");
}

TEST(Washcycle, AKeyWithoutACharacterClearsThePause) {
  // F1 gives character code 0. The program compares only with 27, so 0 resumes like any other key,
  // and the ten lost ticks move the second phase from 20 to 30.
  const Transcript t = run("key 0 esc\nkey 10 f1\n");
  ASSERT_GE(t.writes.size(), 3u) << t.text;
  EXPECT_EQ(t.writes[2], (Write{30, "console", kRight})) << t.text;
}

TEST(Washcycle, KeysWaitingTogetherAreTakenOnePerPass) {
  // Pass 1: ESC, then phase 1; pass 2: ESC again; pass 3: a resumes, all before the first tick.
  const Transcript t = run("key 0 esc esc a\n");
  const Lines lines = console(t);
  ASSERT_GE(lines.size(), 4u) << t.text;
  // The second ESC prints its line again although the count is already paused. No tick passes
  // before the resume, so the next phase stays at 20.
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4),
            (Lines{{0, kPaused}, {0, kFill}, {0, kPaused}, {20, kRight}}));
}

TEST(Washcycle, KeysTypedAfterTheLastPassGoToTheFinalRead) {
  // The loop ends at tick 90, so keys typed at 95 are left for the read that follows it.
  const Transcript t = run("type 95 \"ok\\r\"\n");
  EXPECT_EQ(t.end, "the program returned") << t.text;
  ASSERT_EQ(t.reads.size(), 1u);
  EXPECT_EQ(t.reads[0], (Write{95, "console", "ok\r\n"}));
  EXPECT_EQ(t.row(7), "ok");  // DOS echoes the line it reads
  EXPECT_TRUE(t.keys_unread.empty());
}

TEST(Washcycle, RedirectedOutputHoldsTheSevenLinesWithCrLf) {
  const Transcript t = run("stdout file\nstdin empty\nkey 40 esc\nkey 41 x\n");
  // ESC at tick 40 is polled before the phase due at 40 is chosen, which puts the pause line ahead
  // of the second right turn.
  EXPECT_EQ(t.file, kFill + kRight + kLeft + kPaused + kRight + kLeft + kDrain + kEnd) << t.text;
  EXPECT_EQ(t.row(0), "");  // nothing on the screen
  EXPECT_EQ(t.end, "the program returned");
}

TEST(Washcycle, CtrlCIsABreakThatGivesTheTickVectorBack) {
  // The break comes inside the main loop, before the program reaches its own lines that restore
  // the vector, so this checks that the vector is given back on that path too.
  const Transcript t = run("key 30 ctrl-c\n");
  EXPECT_EQ(t.end, "break (Ctrl-C)") << t.text;
  EXPECT_EQ(t.end_tick, 30u);
  EXPECT_EQ(t.vector_1c, "F000:FF53 (BIOS)");
}

TEST(Washcycle, CountsTicksWhateverTheTimerRate) {
  // The handler adds one per tick and measures no time, so another timer count leaves the end at
  // tick 90.
  const Transcript t = run("count 1193\n");
  EXPECT_EQ(console(t).back(), (std::pair<uint64_t, std::string>{90, kEnd})) << t.text;
}

}  // namespace
