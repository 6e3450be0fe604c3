// The programs under signals, suspension, resizing, no terminal and failing output: the terminal is
// always handed back as it was found, and nothing crashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "tests/scratch_files.h"

namespace {

using e2e::child_of;
using e2e::count_of;
using e2e::PtySession;
using testfiles::read_file;
using namespace std::chrono_literals;

const std::string kWashcycle = WASHCYCLE_BIN;
const std::string kKeyecho = KEYECHO_BIN;
const std::string kKeycode = KEYCODE_BIN;
const std::string kTickrace = TICKRACE_BIN;
const std::string kFaultProbe = FAULT_PROBE_BIN;

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

struct SignalRun {
  std::string program;
  int signal;
};

// Test names and failure messages show the program and the signal, not the bytes of the struct.
void PrintTo(const SignalRun& run, std::ostream* out) {
  const char* name = sigabbrev_np(run.signal);
  *out << run.program << " " << (name ? name : "signal " + std::to_string(run.signal));
}

// A program ended by a signal while it has the terminal in raw mode: every signal whose default
// action ends a process, sent from outside, the real-time ones included.
class EndingSignal : public ::testing::TestWithParam<SignalRun> {};

TEST_P(EndingSignal, HandsTheTerminalBackAndEndsAsTheSignalWould) {
  const SignalRun run = GetParam();
  testfiles::ScratchDir dir;
  const std::string transcript = dir.path() + "/transcript";
  PtySession s(sh("trap : INT TERM HUP QUIT; read before; REALMODE_TRANSCRIPT=" + transcript + " " +
                  run.program + "; echo \"status:$?\"; read after"));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  // Raw mode comes at the start, the keyboard flags once the program first reads keys: the signal
  // is sent once both are in force, so that there is something to pop.
  ASSERT_TRUE(s.wait_for([&] { return s.output().find("\x1b[>1u") != std::string::npos; }))
      << s.output();
  const pid_t program = child_of(s.pid());
  ASSERT_GT(program, 0);
  ASSERT_EQ(kill(program, run.signal), 0);
  ASSERT_TRUE(s.wait_for_text("status:" + std::to_string(128 + run.signal))) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  // Each of these programs reads keys, so it pushes the keyboard flags; they are popped again.
  const size_t pushed = count_of(s.output(), "\x1b[>1u");
  EXPECT_GT(pushed, 0u);
  EXPECT_EQ(pushed, count_of(s.output(), "\x1b[<u")) << s.output();
  const std::string why =
      run.signal == SIGINT ? "broken off by Ctrl-C" : "ended by signal " + std::to_string(run.signal);
  EXPECT_NE(read_file(transcript)
                .find(": " + why + "\nexit status: " + std::to_string(128 + run.signal) + "\n"),
            std::string::npos)
      << read_file(transcript);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, EndingSignal,
    ::testing::Values(SignalRun{kWashcycle, SIGTERM}, SignalRun{kWashcycle, SIGHUP},
                      SignalRun{kWashcycle, SIGQUIT}, SignalRun{kWashcycle, SIGINT},
                      SignalRun{kKeycode, SIGTERM}, SignalRun{kKeycode, SIGHUP},
                      SignalRun{kKeyecho, SIGQUIT}, SignalRun{kKeyecho, SIGINT},
                      SignalRun{kWashcycle, SIGUSR1}, SignalRun{kKeycode, SIGUSR2},
                      SignalRun{kKeyecho, SIGXCPU}, SignalRun{kWashcycle, SIGVTALRM},
                      SignalRun{kKeycode, SIGPROF}, SignalRun{kKeyecho, SIGPWR},
                      SignalRun{kWashcycle, SIGABRT}, SignalRun{kKeycode, SIGSEGV},
                      SignalRun{kKeyecho, SIGRTMIN + 3},
                      // The tick timer's signal (SIGRTMIN) and SIGALRM are no ticks from outside:
                      // washcycle hooks the tick, so its timer runs meanwhile.
                      SignalRun{kKeyecho, SIGALRM}, SignalRun{kWashcycle, SIGALRM},
                      SignalRun{kKeycode, SIGRTMIN}, SignalRun{kWashcycle, SIGRTMIN}),
    [](const ::testing::TestParamInfo<SignalRun>& run) {
      const std::string& p = run.param.program;
      const char* name = sigabbrev_np(run.param.signal);
      return p.substr(p.rfind('/') + 1) + "_" +
             (name ? std::string(name) : "RT" + std::to_string(run.param.signal));
    });

// A fault in the program itself: the terminal is put back as it was found, the keyboard flags
// popped, and the process dies by the fault's signal as it would have.
TEST(Fault, PutsTheTerminalBackAndDiesByItsSignal) {
  const SignalRun faults[] = {
      {"segv", SIGSEGV}, {"ill", SIGILL}, {"abort", SIGABRT}, {"fpe", SIGFPE}, {"bus", SIGBUS}};
  for (const SignalRun& fault : faults) {
    SCOPED_TRACE(fault.program);
    // No core files: the shell of the test runs in the build tree.
    PtySession s(sh("ulimit -c 0; read before; " + kFaultProbe + " " + fault.program +
                    "; echo \"status:$?\"; read after"));
    ASSERT_TRUE(s.wait_cooked());
    const struct termios before = s.termios();
    ASSERT_TRUE(s.send("\r"));
    ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
    ASSERT_TRUE(s.send("x"));
    ASSERT_TRUE(s.wait_for_text("status:" + std::to_string(128 + fault.signal))) << s.screen_dump();
    EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
    const size_t pushed = count_of(s.output(), "\x1b[>1u");
    EXPECT_GT(pushed, 0u);
    EXPECT_EQ(pushed, count_of(s.output(), "\x1b[<u")) << s.output();
  }
}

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

// Types a and waits until the program shows its code, 97, in `row`.
void shows_a(PtySession& s, int row) {
  ASSERT_TRUE(s.send("a"));
  ASSERT_TRUE(s.wait_for([&] { return s.row(row) == " 97"; })) << s.screen_dump();
}

// One way a program gives the terminal back, and what the terminal shows once it has.
struct WayOut {
  const char* name;
  std::string program;
  std::function<void(PtySession&)> leave;  // from the program reading keys to the terminal back
  std::string shown;                       // shown where the terminal is back
  bool leaves_screen;                      // the program's screen is left, its colours reset
  bool job_control = false;                // run from a shell with job control, so it may stop
};

void PrintTo(const WayOut& way, std::ostream* out) {
  *out << way.name;
}

// Every way out leaves the terminal's modes as they were found, with the kitty flag popped as
// often as it was pushed; all but the console line leave the screen: the colours reset and the
// cursor at the start of a line of its own, where the shell's text then begins.
class WaysOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(WaysOut, LeaveTheTerminalAsItWasFound) {
  const WayOut& way = GetParam();
  // The shell catches the ending signals for itself, so that it lives on to report. Job control
  // lets a program stop (the kernel ignores SIGTSTP in an orphaned process group).
  const std::string script =
      "trap : INT TERM; read before; " + way.program + "; echo \"status:$?\"; read after";
  PtySession s(way.job_control
                   ? std::vector<std::string>{"/bin/bash", "--norc", "-c", "set -m; " + script}
                   : sh(script));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for([&] { return s.output().find("\x1b[>1u") != std::string::npos; }))
      << "the program reads keys, so it asks for the kitty flag";
  const pid_t program = child_of(s.pid());
  ASSERT_GT(program, 0);
  way.leave(s);
  ASSERT_TRUE(s.wait_for_text(way.shown)) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  EXPECT_EQ(count_of(s.output(), "\x1b[>1u"), count_of(s.output(), "\x1b[<u")) << s.output();
  if (way.leaves_screen) {
    const std::string& out = s.output();
    const size_t reset = out.rfind("\x1b[0m"), coloured = out.rfind("\x1b[0;");
    ASSERT_NE(reset, std::string::npos);
    if (coloured != std::string::npos) {
      EXPECT_GT(reset, coloured) << "the program's colours stay";
    }
    for (int r = 0; r < s.size().first; ++r) {
      if (s.row(r).find(way.shown) != std::string::npos) {
        EXPECT_EQ(s.row(r).rfind(way.shown, 0), 0u) << s.screen_dump();
      }
    }
  }
  kill(program, SIGKILL);  // a program left stopped, or waiting for its line
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WaysOut,
    ::testing::Values(
        WayOut{"keycode_ends_on_esc", kKeycode,
               [](PtySession& s) {
                 shows_a(s, 0);
                 ASSERT_TRUE(s.send("\x1b"));
               },
               "status:0", true},
        WayOut{"keyecho_ended_by_sigterm", kKeyecho,
               [](PtySession& s) {
                 shows_a(s, 1);
                 ASSERT_EQ(kill(child_of(s.pid()), SIGTERM), 0);
               },
               "status:143", true},
        WayOut{"keyecho_suspended", kKeyecho,
               [](PtySession& s) {
                 shows_a(s, 1);
                 ASSERT_EQ(kill(child_of(s.pid()), SIGTSTP), 0);
               },
               "status:148", true, /*job_control=*/true},
        WayOut{"washcycle_breaks_on_ctrl_c", kWashcycle,
               [](PtySession& s) {
                 ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
                 ASSERT_TRUE(s.send("\x03"));
               },
               "status:130", true},
        // The final line is typed in the terminal's own modes; washcycle waits for it meanwhile.
        WayOut{"washcycle_reads_its_final_line", kWashcycle,
               [](PtySession& s) {
                 ASSERT_TRUE(s.wait_for_text("konec", 15s)) << s.screen_dump();
                 ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
               },
               "konec", false}),
    [](const ::testing::TestParamInfo<WayOut>& way) { return std::string(way.param.name); });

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

// A terminal whose output is stopped (flow control) takes none of the program's output for a
// while: what the program writes meanwhile waits and goes out once it takes output again, keys
// typed meanwhile are answered and a resize meanwhile redraws; a signal meanwhile still ends the
// program, with the terminal handed back as it was found.
// The CPU time process `pid` has taken, in clock ticks (utime + stime from /proc).
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));  // comm may hold spaces
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(OutputHeld, GoesOutWholeOnceTheTerminalTakesItAgain) {
  PtySession s(sh(kKeycode + "; echo status:$?"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  shows_a(s, 0);
  s.hold_output(true);
  const size_t held_at = s.output().size();
  const pid_t program = child_of(s.pid());
  const long cpu_before = cpu_ticks(program);
  ASSERT_TRUE(s.send("bcd"));
  s.resize(30, 100);
  s.read_for(300ms);
  EXPECT_EQ(s.output().size(), held_at) << "output came while the terminal held it";
  // It sleeps until the terminal takes output again, rather than trying all the while.
  EXPECT_LT(cpu_ticks(program) - cpu_before, sysconf(_SC_CLK_TCK) / 10);
  s.hold_output(false);
  // The screen is drawn as it stands when the program waits, so the last key's code is what shows;
  // the resize's redraw comes once the output held has gone.
  ASSERT_TRUE(s.wait_for([&] {
    return s.row(0) == "100" && s.output().find("\x1b[2J", held_at) != std::string::npos;
  })) << s.screen_dump()
      << "\nredrawn: " << (s.output().find("\x1b[2J", held_at) != std::string::npos);
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
}

// A resize that comes while the program waits for the terminal to take its output is not lost:
// its redraw follows once the output held has gone, with no key needed to wake the program.
TEST(OutputHeld, AResizeMeanwhileIsRedrawnOnceTheOutputHasGone) {
  PtySession s(sh(kKeycode + "; echo status:$?"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  shows_a(s, 0);
  s.hold_output(true);
  const size_t held_at = s.output().size();
  ASSERT_TRUE(s.send("b"));
  s.read_for(200ms);  // keycode has drawn 98 and waits for the terminal to take it
  s.resize(30, 100);
  s.read_for(200ms);
  s.hold_output(false);
  ASSERT_TRUE(s.wait_for([&] {
    return s.row(0) == " 98" && s.output().find("\x1b[2J", held_at) != std::string::npos;
  })) << s.screen_dump()
      << "\nredrawn: " << (s.output().find("\x1b[2J", held_at) != std::string::npos);
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
}

TEST(OutputHeld, ASignalStillEndsTheProgram) {
  PtySession s(sh("trap : TERM; read before; " + kKeycode + "; echo status:$?"));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  shows_a(s, 0);
  s.hold_output(true);
  ASSERT_TRUE(s.send("b"));
  s.read_for(200ms);
  ASSERT_EQ(kill(child_of(s.pid()), SIGTERM), 0);
  // The way out gives a terminal that takes nothing a bounded time, and goes on without it.
  ASSERT_TRUE(s.wait_cooked(5s)) << s.screen_dump();
  s.hold_output(false);
  ASSERT_TRUE(s.wait_for_text("status:143")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
}

// Started with no controlling terminal (setsid) from a terminal, a program takes the terminal that
// its standard input and output are as the PC's keyboard and screen: washcycle's lines are shown,
// ESC pauses it, and its last line is read there.
TEST(NoControllingTerminal, WashcycleShowsItsLinesPausesOnEscAndReadsItsLastLine) {
  PtySession s(sh("read before; setsid -w " + kWashcycle + "; echo \"status:$?\"; read after"));
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("proces zastaven")) << s.screen_dump();
  ASSERT_TRUE(s.send("x"));
  ASSERT_TRUE(s.wait_for_text("konec", 15s)) << s.screen_dump();
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
}

TEST(NoControllingTerminal, TickraceDrawsItsClocksAndAKeyEndsIt) {
  testfiles::ScratchDir dir;
  e2e::Options options;
  options.env = {"XDG_RUNTIME_DIR=" + dir.path()};
  PtySession s(sh("setsid -w " + kTickrace + "; echo \"status:$?\"; read after"), options);
  ASSERT_TRUE(s.wait_for([&] { return s.row(9).find(':') == 11; })) << s.screen_dump();
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("q"));
  ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
}

// Standard output on another terminal: what washcycle writes through DOS goes there, as it is
// written, and nothing of it to the terminal it runs in, which still gives it its keys and line.
TEST(OtherTerminal, StandardOutputOnAnotherTerminalIsWrittenThere) {
  const int other = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(grantpt(other), 0);
  ASSERT_EQ(unlockpt(other), 0);
  const std::string name = ptsname(other);
  const int other_slave = open(name.c_str(), O_RDWR | O_NOCTTY);  // keeps it open meanwhile
  ASSERT_GE(other_slave, 0);
  struct termios modes {};
  ASSERT_EQ(tcgetattr(other_slave, &modes), 0);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the bytes as written
  ASSERT_EQ(tcsetattr(other_slave, TCSANOW, &modes), 0);
  PtySession s(sh(kWashcycle + " > " + name + "; echo \"status:$?\""));
  std::string shown;
  const auto read_other = [&] {
    char buffer[512];
    for (ssize_t n; (n = read(other, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  };
  fcntl(other, F_SETFL, O_NONBLOCK);
  ASSERT_TRUE(s.wait_for(
      [&] {
        read_other();
        return shown.find("konec") != std::string::npos;
      },
      15s))
      << shown;
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
  EXPECT_EQ(shown, "napoustim vodu\r\n>\r\n<\r\n>\r\n<\r\nvypoustim vodu\r\nkonec\r\n");
  EXPECT_FALSE(s.contains("napoustim")) << s.screen_dump();
  close(other_slave);
  close(other);
}

// A terminal that cannot be opened for want of a descriptor is said to be that, not missing.
TEST(NoDescriptorLeft, TheKeyboardsCauseIsNamed) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check memory";
#endif
  testfiles::ScratchDir dir;
  // The trace takes the last descriptor the limit leaves.
  PtySession s(sh("ulimit -n 4; REALMODE_TRACE=" + dir.path() + "/trace " + kKeycode +
                  "; echo \"status:$?\""));
  ASSERT_TRUE(s.wait_for_text("status:1")) << s.screen_dump();
  EXPECT_NE(s.output().find("realmode: no keyboard: cannot open the terminal to read keys from: "
                            "/dev/tty: Too many open files\r\n"),
            std::string::npos)
      << s.screen_dump();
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
  testfiles::ScratchDir scratch;
  const std::string dir = scratch.path();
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
// `out_fd` (or closed when -1), standard error into `err_path`, the "NAME=value" entries of `env`
// added to its environment and files limited to `file_size_limit` bytes.
int run_without_terminal(const std::string& program, int out_fd, const std::string& err_path,
                         const std::vector<std::string>& env = {},
                         rlim_t file_size_limit = RLIM_INFINITY) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    const rlimit limit{file_size_limit, file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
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

struct NoTerminal : ::testing::Test {
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir.c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  testfiles::ScratchDir scratch;
  std::string dir = scratch.path();
};

TEST_F(NoTerminal, KeyProgramsStopWithAMessageInsteadOfWaitingForever) {
  for (const std::string& program : {kKeyecho, kKeycode}) {
    const int status = run_without_terminal(program, -1, dir + "/err");
    ASSERT_TRUE(WIFEXITED(status)) << program;
    EXPECT_NE(WEXITSTATUS(status), 0) << program;
    const std::string err = read_file(dir + "/err");
    EXPECT_NE(err.find("realmode: no keyboard: there is no terminal to read keys from (/dev/tty: "
                       "No such device or address)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// The transcript without its first line, which names the machine.
std::string without_machine(const std::string& transcript) {
  return transcript.substr(std::min(transcript.size(), transcript.find('\n') + 1));
}

// The run ends for want of a keyboard, and says so: the transcript names the reason with the status
// the shell sees, and the recording replays to the same end, its message included.
TEST_F(NoTerminal, ARunWithoutAKeyboardEndsForThatReasonAndReplaysSo) {
  const std::string host = dir + "/host.txt", script = dir + "/run.script";
  const std::string replayed = dir + "/replayed.txt";
  for (const std::string& program : {kKeyecho, kKeycode}) {
    SCOPED_TRACE(program);
    int status = run_without_terminal(program, -1, dir + "/err",
                                      {"REALMODE_TRANSCRIPT=" + host, "REALMODE_RECORD=" + script});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string on_host = read_file(host);
    EXPECT_NE(on_host.find(": waiting for a key, no keyboard\nexit status: 1\n"), std::string::npos)
        << on_host;
    EXPECT_NE(read_file(script).find(" no-keyboard at "), std::string::npos) << read_file(script);

    status = run_without_terminal(program, -1, dir + "/err",
                                  {"REALMODE_VM=" + script, "REALMODE_TRANSCRIPT=" + replayed});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(without_machine(read_file(replayed)), without_machine(on_host));
    const std::string err = read_file(dir + "/err");
    EXPECT_NE(err.find("no keyboard"), std::string::npos) << err;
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

// A trace past the file-size limit: the writes fail (no SIGXFSZ ends the program), the program
// runs to its end with its own status, and the trace's loss is said once.
TEST_F(NoTerminal, AFileSizeLimitLosesTraceTextAndThatIsSaid) {
  const std::string trace = dir + "/trace";
  const int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int status = run_without_terminal(kWashcycle, out, dir + "/err",
                                          {"REALMODE_TRACE=" + trace}, /*file_size_limit=*/512);
  close(out);
  ASSERT_TRUE(WIFEXITED(status)) << "died by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir + "/err"), "realmode: could not write all of the trace to " + trace +
                                         " (REALMODE_TRACE): File too large\n");
  EXPECT_EQ(read_file(dir + "/out"),
            "napoustim vodu\r\n>\r\n<\r\n>\r\n<\r\nvypoustim vodu\r\nkonec\r\n");
}

// What could not be written is not recorded as written.
TEST_F(NoTerminal, ATranscriptHoldsNoWriteThatWentNowhere) {
  const std::string transcript = dir + "/transcript";
  const int full = open("/dev/full", O_WRONLY);
  const int status =
      run_without_terminal(kWashcycle, full, dir + "/err", {"REALMODE_TRANSCRIPT=" + transcript});
  close(full);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string text = read_file(transcript);
  EXPECT_EQ(text.find("write @"), std::string::npos) << text;
  EXPECT_NE(text.find("\nfile: \"\"\n"), std::string::npos) << text;
}

// The virtual machine's transcript where it cannot be written: on standard output, a pipe whose
// reader has gone, or a file past the file-size limit. Neither SIGPIPE nor SIGXFSZ kills the
// program; it keeps its own status, and the loss is said once at the end.
TEST_F(NoTerminal, TheVirtualMachinesTranscriptLostIsSaidOnceWithTheProgramsStatus) {
  testfiles::ScratchDir scripts;
  const std::string script = scripts.write("run.vm", "clock 10:00:00\nkey 5 x\nkey 9 esc\n");
  const std::string transcript = dir + "/transcript";
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // the reader has gone
  struct Case {
    const char* what;
    int out_fd;
    std::vector<std::string> env;
    rlim_t file_size_limit;
    std::string said;
  };
  // A limit of 512 bytes: the transcript's 2 KB pass it, the one line on standard error (a file
  // too) does not.
  const Case cases[] = {
      {"a pipe whose reader has gone",
       pipe_fds[1],
       {"REALMODE_VM=" + script},
       RLIM_INFINITY,
       "realmode: could not write all of the transcript to standard output: Broken pipe\n"},
      {"a file past the file-size limit",
       -1,
       {"REALMODE_VM=" + script, "REALMODE_TRANSCRIPT=" + transcript},
       512,
       "realmode: could not write all of the transcript to " + transcript +
           " (REALMODE_TRANSCRIPT): File too large\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status =
        run_without_terminal(kKeycode, c.out_fd, dir + "/err", c.env, c.file_size_limit);
    ASSERT_TRUE(WIFEXITED(status)) << "died by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(dir + "/err"), c.said);
  }
  close(pipe_fds[1]);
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
