// The programs under signals, suspension, resizing, no terminal and failing output: the terminal is
// always handed back as it was found, and nothing crashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "pty_session.h"

namespace {

using e2e::child_of;
using e2e::PtySession;
using namespace std::chrono_literals;

const std::string kWashcycle = WASHCYCLE_BIN;
const std::string kKeyecho = KEYECHO_BIN;
const std::string kKeycode = KEYCODE_BIN;

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct SignalRun {
  std::string program;
  int signal;
};

// Test names and failure messages show the program and the signal, not the bytes of the struct.
void PrintTo(const SignalRun& run, std::ostream* out) {
  *out << run.program << " " << sigabbrev_np(run.signal);
}

// A program ended by a signal while it has the terminal in raw mode.
class EndingSignal : public ::testing::TestWithParam<SignalRun> {};

TEST_P(EndingSignal, HandsTheTerminalBackAndEndsAsTheSignalWould) {
  const SignalRun run = GetParam();
  PtySession s(sh("trap : INT TERM HUP QUIT; read before; " + run.program +
                  "; echo \"status:$?\"; read after"));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  const pid_t program = child_of(s.pid());
  ASSERT_GT(program, 0);
  ASSERT_EQ(kill(program, run.signal), 0);
  ASSERT_TRUE(s.wait_for_text("status:" + std::to_string(128 + run.signal))) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  // Each of these programs reads keys, so it pushes the keyboard flags; they are popped again.
  const size_t pushed = count_of(s.output(), "\x1b[>1u");
  EXPECT_GT(pushed, 0u);
  EXPECT_EQ(pushed, count_of(s.output(), "\x1b[<u")) << s.output();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EndingSignal,
    ::testing::Values(SignalRun{kWashcycle, SIGTERM}, SignalRun{kWashcycle, SIGHUP},
                      SignalRun{kWashcycle, SIGQUIT}, SignalRun{kWashcycle, SIGINT},
                      SignalRun{kKeycode, SIGTERM}, SignalRun{kKeycode, SIGHUP},
                      SignalRun{kKeyecho, SIGQUIT}, SignalRun{kKeyecho, SIGINT}),
    [](const ::testing::TestParamInfo<SignalRun>& run) {
      const std::string& p = run.param.program;
      return p.substr(p.rfind('/') + 1) + "_" + sigabbrev_np(run.param.signal);
    });

TEST(Suspend, RestoresTheTerminalWhileStoppedAndRedrawsOnContinue) {
  // A shell with job control, so that the program's process group may stop (the kernel ignores
  // SIGTSTP in an orphaned one) and is brought back with fg.
  PtySession s({"/bin/bash", "--norc", "-c",
                "set -m; read before; " + kKeyecho +
                    "; echo \"stopped:$?\"; read resume; fg; echo ended; read after"});
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("a"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(1) == " 97"; })) << s.screen_dump();
  ASSERT_EQ(kill(child_of(s.pid()), SIGTSTP), 0);
  ASSERT_TRUE(s.wait_for_text("stopped:148")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  const size_t stopped_at = s.output().size();
  ASSERT_TRUE(s.send("\r"));  // fg: SIGCONT
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.wait_for([&] {
    return s.output().find("\x1b[2J", stopped_at) != std::string::npos;
  })) << "no redraw after SIGCONT";
  ASSERT_TRUE(s.wait_for([&] { return s.row(1) == " 97"; })) << s.screen_dump();
  ASSERT_TRUE(s.send("b"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(1) == " 98"; })) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("ended")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios()));
}

TEST(Resize, RedrawsAndDrawsWhatFitsOnASmallerTerminal) {
  PtySession s(sh(kKeycode + "; echo ended"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("a"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(0) == " 97"; })) << s.screen_dump();
  s.resize(30, 100);
  const size_t resized_at = s.output().size();
  ASSERT_TRUE(s.wait_for([&] {
    return s.output().find("\x1b[2J", resized_at) != std::string::npos;
  })) << "no redraw after the resize";
  EXPECT_EQ(s.row(0), " 97") << s.screen_dump();
  s.resize(10, 40);
  ASSERT_TRUE(s.send("z"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(0) == "122"; })) << s.screen_dump();
  const auto [row, col] = s.cursor();
  EXPECT_EQ(row, 0);
  EXPECT_EQ(col, 0);
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("ended")) << s.screen_dump();
}

TEST(FailedStart, LeavesTheTerminalAsItWasAndSaysWhy) {
  PtySession s(sh("read before; REALMODE_VM=/nonexistent/script " + kKeyecho +
                  "; echo \"status:$?\"; read after"));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("status:2")) << s.screen_dump();
  EXPECT_TRUE(s.contains("cannot read the machine script")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios()));
}

TEST(DamagedState, AGarbledMachineFileGivesAFreshMachine) {
  char tmpl[] = "/tmp/realmode-damaged-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::filesystem::create_directory(dir + "/realmode");
  std::filesystem::permissions(dir + "/realmode", std::filesystem::perms::owner_all);
  std::ofstream(dir + "/realmode/machine") << "realmode machine 1\nboot \x01\xff\ncount -7\n";
  // A fresh machine runs at the standard count: washcycle takes its usual 90 ticks, about 4.9 s.
  e2e::Options options;
  options.env = {"XDG_RUNTIME_DIR=" + dir};
  PtySession s(sh(kWashcycle + " < /dev/null; echo \"status:$?\""), options);
  ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.wait_for_text("status:0", 15s)) << s.screen_dump();
  EXPECT_GT(std::chrono::steady_clock::now() - start, 4s);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// Runs a program with no controlling terminal, as cron or CI would, with standard output on
// `out_fd` (or closed when -1) and standard error into `err_path`.
int run_without_terminal(const std::string& program, int out_fd, const std::string& err_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    if (out_fd >= 0) {
      dup2(out_fd, 1);
    } else {
      close(1);
    }
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct NoTerminal : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/realmode-faults-XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
};

TEST_F(NoTerminal, KeyProgramsStopWithAMessageInsteadOfWaitingForever) {
  for (const std::string& program : {kKeyecho, kKeycode}) {
    const int status = run_without_terminal(program, -1, dir + "/err");
    ASSERT_TRUE(WIFEXITED(status)) << program;
    EXPECT_NE(WEXITSTATUS(status), 0) << program;
    const std::string err = read_file(dir + "/err");
    EXPECT_NE(err.find("no keyboard"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

TEST_F(NoTerminal, WashcycleStillWritesItsSevenLines) {
  const int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int status = run_without_terminal(kWashcycle, out, dir + "/err");
  close(out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir + "/out"),
            "napoustim vodu\r\n>\r\n<\r\n>\r\n<\r\nvypoustim vodu\r\nkonec\r\n");
}

TEST_F(NoTerminal, OutputThatCannotBeWrittenIsLostAndTheProgramGoesOn) {
  const int full = open("/dev/full", O_WRONLY);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // nobody will ever read
  struct Case {
    const char* what;
    int fd;
  };
  for (const Case c :
       {Case{"a full disk", full}, Case{"a closed pipe", pipe_fds[1]}, Case{"closed", -1}}) {
    const int status = run_without_terminal(kWashcycle, c.fd, dir + "/err");
    EXPECT_TRUE(WIFEXITED(status)) << c.what << ": died by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
  }
  close(full);
  close(pipe_fds[1]);
}

}  // namespace
