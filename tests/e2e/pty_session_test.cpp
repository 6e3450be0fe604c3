// Self-tests of the pty harness, driving /bin/sh and standard tools.
#include "pty_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::PtySession;

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

TEST(PtySession, ReadsTextAndCursorPlacedByEscapes) {
  PtySession s(sh(R"(printf '\033[3;5Hxy')"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  // The screen stays readable after the child is gone.
  EXPECT_EQ(s.cell(2, 4), "x") << s.screen_dump();
  EXPECT_EQ(s.cell(2, 5), "y");
  EXPECT_EQ(s.cell(2, 3), " ");
  EXPECT_EQ(s.row(2), "    xy");
  EXPECT_EQ(s.cursor(), std::make_pair(2, 6));
}

TEST(PtySession, ReportsColoursAndRendition) {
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
  EXPECT_FALSE(s.contains("got:"));
  ASSERT_TRUE(s.send("hi\r"));
  ASSERT_TRUE(s.wait_for_text("got:hi")) << s.screen_dump();
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.exit_code(), 0);
}

TEST(PtySession, SeesTerminalModesChangeAndComeBack) {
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

  PtySession killed(sh("kill -TERM $$"));
  ASSERT_TRUE(killed.wait_exit()) << killed.screen_dump();
  EXPECT_FALSE(killed.exited_normally());
  EXPECT_EQ(killed.term_signal(), SIGTERM);
}

TEST(PtySession, ChildHasAControllingTerminal) {
  PtySession s(sh("test -t 0 && echo tty > /dev/tty"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.exit_code(), 0);
  EXPECT_EQ(s.row(0), "tty");
}

TEST(PtySession, ResizeReachesTheChild) {
  PtySession s(sh("stty size; read x; stty size"));
  ASSERT_TRUE(s.wait_for_text("25 80")) << s.screen_dump();
  s.resize(30, 100);
  EXPECT_EQ(s.size(), std::make_pair(30, 100));
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("30 100")) << s.screen_dump();
}

TEST(PtySession, KeysAreEncodedAsTheTerminalSendsThem) {
  PtySession s(sh("stty raw -echo; head -c 4 | od -An -tx1"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send_key(VTERM_KEY_UP));
  ASSERT_TRUE(s.send_char('c', VTERM_MOD_CTRL));
  ASSERT_TRUE(s.wait_for_text("1b 5b 41 03")) << s.screen_dump();
}

TEST(PtySession, AnswersTheChildsQueries) {
  // The child asks where the cursor is and prints the terminal's reply.
  PtySession s(sh(R"(stty raw -echo; printf '\033[2;3H\033[6n'; head -c 6 | od -An -tx1)"));
  ASSERT_TRUE(s.wait_for_text("1b 5b 32 3b 33 52")) << s.screen_dump();
}

TEST(PtySession, AppliesEnvironmentAndDirectory) {
  e2e::Options options;
  options.env = {"E2E_PROBE=on"};
  options.unset = {"HOME"};
  options.cwd = "/";
  PtySession s(sh(R"sh(echo "$TERM|$E2E_PROBE|${HOME-unset}|$(pwd)")sh"), options);
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.row(0), "xterm-256color|on|unset|/");
}

TEST(PtySession, ReportsAProgramThatCannotRun) {
  PtySession s({"/nonexistent/e2e-program"});
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  EXPECT_EQ(s.exit_code(), 127);
  EXPECT_TRUE(s.contains("cannot run /nonexistent/e2e-program")) << s.screen_dump();
}

}  // namespace
