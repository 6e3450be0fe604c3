// washcycle on the host, in a real pseudo-terminal read back through libvterm.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "pty_session.h"
#include "tests/scratch_files.h"

namespace {

using e2e::PtySession;
using namespace std::chrono_literals;

const std::string kProgram = WASHCYCLE_BIN;

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// The shell waits at a read before and after the program, so that the terminal's settings can be
// taken at both moments.
const std::string kBetweenReads = "read before; " + kProgram + "; echo ended; read after";

TEST(WashcycleHost, PausesOnEscResumesOnAKeyAndEndsOnEnterWithTheTerminalAsBefore) {
  PtySession s(sh(kBetweenReads));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("proces zastaven")) << s.screen_dump();
  // Paused for longer than the whole run takes: the count holds, so no end.
  std::this_thread::sleep_for(5500ms);
  ASSERT_TRUE(s.wait_for([] { return true; }));
  EXPECT_FALSE(s.contains("konec")) << s.screen_dump();
  ASSERT_TRUE(s.send("x"));
  ASSERT_TRUE(s.wait_for_text("konec", 10s)) << s.screen_dump();
  EXPECT_TRUE(s.contains("vypoustim vodu"));
  // The final read takes a line in cooked mode, with echo.
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("done\r"));
  ASSERT_TRUE(s.wait_for_text("ended")) << s.screen_dump();
  EXPECT_TRUE(s.contains("done")) << s.screen_dump();
  const struct termios after = s.termios();
  EXPECT_TRUE(e2e::same_termios(before, after)) << "before: " << e2e::describe_termios(before)
                                                << "\nafter:  " << e2e::describe_termios(after);
  // The lines came one below the other, in order, under the shell's prompt line.
  const std::string text = s.text();
  EXPECT_LT(text.find("napoustim vodu"), text.find("proces zastaven"));
  EXPECT_LT(text.find("proces zastaven"), text.find("vypoustim vodu"));
  EXPECT_LT(text.find("vypoustim vodu"), text.find("konec"));
}

TEST(WashcycleHost, TheFinalReadTakesTheWholeLineSoNoneOfItReachesTheShell) {
  PtySession s(sh(kProgram + "; read -r rest; echo \"left:[$rest]\""));
  ASSERT_TRUE(s.wait_for_text("konec", 15s)) << s.screen_dump();
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("rm -rf x\r"));
  ASSERT_TRUE(s.send("next\r"));
  ASSERT_TRUE(s.wait_for_text("left:[")) << s.screen_dump();
  EXPECT_TRUE(s.contains("left:[next]")) << s.screen_dump();
}

TEST(WashcycleHost, RedirectedFromATerminalWritesTheSevenLinesWithCrLf) {
  testfiles::ScratchDir dir;
  const std::string out = dir.path() + "/out.txt";
  PtySession s(sh(kProgram + " > " + out + " < /dev/null; echo status:$?"));
  ASSERT_TRUE(s.wait_for_text("status:0", 15s)) << s.screen_dump();
  EXPECT_EQ(testfiles::read_file(out),
            "napoustim vodu\r\n>\r\n<\r\n>\r\n<\r\nvypoustim vodu\r\nkonec\r\n");
}

TEST(WashcycleHost, AnEscTypedBeforeTheStartPausesTheFirstPass) {
  PtySession s(sh("trap : INT; read -r go; sleep 0.3; " + kProgram + "; echo ended:$?"));
  ASSERT_TRUE(s.wait_cooked());
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.send("\x1b"));  // typed while the shell sleeps, queued at the terminal
  ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
  const std::string text = s.text();
  ASSERT_NE(text.find("proces zastaven"), std::string::npos) << s.screen_dump();
  EXPECT_LT(text.find("proces zastaven"), text.find("napoustim vodu")) << s.screen_dump();
  // Paused from the first pass: phase 2 would begin 20 ticks (1.1 s) in.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(s.wait_for([] { return true; }));
  EXPECT_FALSE(s.contains(">")) << s.screen_dump();
  ASSERT_TRUE(s.send("x"));
  ASSERT_TRUE(s.wait_for_text(">", 3s)) << s.screen_dump();
  ASSERT_TRUE(s.send("\x03"));
  ASSERT_TRUE(s.wait_for_text("ended:130")) << s.screen_dump();
}

TEST(WashcycleHost, UnderTheKittyKeyboardFlagEscPausesAtOnceAndCtrlCStillBreaks) {
  PtySession s(sh("trap : INT; read before; " + kProgram + "; echo ended:$?; read after"));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
  ASSERT_TRUE(s.wait_for([&] { return s.output().find("\x1b[>1u") != std::string::npos; }))
      << "the program reads keys, so it asks for the flag";
  // A terminal with the flag sends ESC as CSI 27 u: even with a key right behind it in the same
  // write it is the ESC key, and the key behind it resumes the count.
  ASSERT_TRUE(s.send("\x1b[27ux"));
  ASSERT_TRUE(s.wait_for_text("proces zastaven")) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b[99;5u"));  // Ctrl-C under the flag: a key, not SIGINT
  ASSERT_TRUE(s.wait_for_text("ended:130")) << s.screen_dump();
  EXPECT_FALSE(s.contains("konec"));
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  EXPECT_NE(s.output().find("\x1b[<u"), std::string::npos) << "the flag is popped on the way out";
}

TEST(WashcycleHost, CtrlCIsABreakThatRestoresTheTerminal) {
  // The shell catches SIGINT for itself, so that it lives on to report.
  PtySession s(sh("trap : INT; read before; " + kProgram + "; echo ended:$?; read after"));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("\x03"));
  ASSERT_TRUE(s.wait_for_text("ended:130")) << s.screen_dump();  // ended by SIGINT
  EXPECT_FALSE(s.contains("konec"));
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
}

}  // namespace
