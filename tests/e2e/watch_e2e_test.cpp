// Watching a run on the host: its transcript, its recording, and the recording replayed on the
// virtual machine, which must give the same transcript; and files that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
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

extern char** environ;

namespace {

using e2e::PtySession;
using namespace std::chrono_literals;

const std::string kWashcycle = WASHCYCLE_BIN;
const std::string kTickrace = TICKRACE_BIN;
const std::string kKeyecho = KEYECHO_BIN;
const std::string kKeycode = KEYCODE_BIN;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The transcript without its first line, which names the machine.
std::string without_machine(const std::string& transcript) {
  EXPECT_EQ(transcript.rfind("machine: ", 0), 0u) << transcript;
  return transcript.substr(transcript.find('\n') + 1);
}

struct Watched : ::testing::Test {
  void SetUp() override {
    char tmpl[] = "/tmp/realmode-watch-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Runs argv on the virtual machine with `script`, outside any terminal; its transcript.
  std::string replay(std::vector<std::string> argv, const std::string& script) {
    const std::string transcript = dir + "/replayed.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("REALMODE_VM=" + script);
    env.push_back("REALMODE_TRANSCRIPT=" + transcript);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, cargv[0], &files, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    waitpid(pid, &status, 0);  // how it ended is in its transcript
    return read_file(transcript);
  }

  // Runs argv on the host in a pty with its transcript and recording kept, driving it with
  // `drive`; then replays the recording and compares the two transcripts.
  void record_and_replay(const std::vector<std::string>& argv,
                         const std::function<void(PtySession&)>& drive) {
    const std::string host = dir + "/host.txt", script = dir + "/run.script";
    e2e::Options options;
    options.env = {"REALMODE_TRANSCRIPT=" + host, "REALMODE_RECORD=" + script};
    {
      PtySession s(argv, options);
      drive(s);
      ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    }
    const std::string recorded = read_file(script);
    const std::string on_host = read_file(host);
    ASSERT_FALSE(on_host.empty());
    // The recording's heading names the machine it was made on; it names the program and its
    // arguments, each quoted.
    const std::string name = argv[0].substr(argv[0].rfind('/') + 1);
    EXPECT_EQ(recorded.rfind("# realmode: a run of " + name +
                                 " on the host machine, recorded for the virtual machine\n",
                             0),
              0u)
        << recorded;
    std::string program = "\nprogram " + name;
    for (size_t i = 1; i < argv.size(); ++i) program += " \"" + argv[i] + "\"";
    EXPECT_NE(recorded.find(program + "\n"), std::string::npos) << recorded;
    EXPECT_EQ(on_host.rfind("machine: host\n", 0), 0u) << on_host;
    EXPECT_EQ(without_machine(replay(argv, script)), without_machine(on_host)) << "the recording:\n"
                                                                               << recorded;
  }

  std::string dir;
};

// Columns 10 to 17 (from 1) of row 10 (from 1) hold the DOS clock.
bool dos_clock_shown(const PtySession& s) {
  return s.cell(9, 11) == ":" && s.cell(9, 14) == ":";
}

// Drives washcycle through a run with a pause: ESC a moment in, x a moment later, and a line at
// its last read.
void pause_and_resume(PtySession& s) {
  ASSERT_TRUE(s.wait_for_text("napoustim vodu")) << s.screen_dump();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_for_text("proces zastaven")) << s.screen_dump();
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(s.send("x"));
  ASSERT_TRUE(s.wait_for_text("konec", 10s)) << s.screen_dump();
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("ok\r"));
}

TEST_F(Watched, WashcyclePausedAndResumedReplaysWriteForWrite) {
  record_and_replay({kWashcycle}, pause_and_resume);
}

// A signal sent to the program ends it as that signal, SIGHUP too while its terminal is still
// there; the replay ends by it in the same call.
TEST_F(Watched, WashcycleEndedBySignalsReplaysToTheSameEnd) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    record_and_replay({kWashcycle}, [&](PtySession& s) {
      ASSERT_TRUE(s.wait_for_text(">", 5s)) << s.screen_dump();
      ASSERT_EQ(kill(s.pid(), signal), 0);
    });
    const std::string on_host = read_file(dir + "/host.txt");
    EXPECT_NE(on_host.find(": ended by signal " + std::to_string(signal) + "\n"), std::string::npos)
        << on_host;
    EXPECT_NE(read_file(dir + "/run.script").find(" signal " + std::to_string(signal) + " at "),
              std::string::npos);
  }
}

// A closed terminal ends the run for that reason, not as a signal would: the transcript names it,
// with SIGHUP's status, and the replay ends there the same way.
TEST_F(Watched, WashcycleWhoseTerminalGoesAwayReplaysToTheSameEnd) {
  record_and_replay({kWashcycle}, [](PtySession& s) {
    ASSERT_TRUE(s.wait_for_text(">", 5s)) << s.screen_dump();
    s.hang_up();
  });
  const std::string on_host = read_file(dir + "/host.txt");
  EXPECT_NE(on_host.find(": the terminal went away\nexit status: 129\n"), std::string::npos)
      << on_host;
  EXPECT_NE(read_file(dir + "/run.script").find(" lost-terminal at "), std::string::npos);
}

TEST_F(Watched, KeyechoAndKeycodeReplayKeyForKey) {
  const std::vector<std::string> keys = {"a", "\x1bOP", "\xc3\xa9", "\x1b[A", "7", "\x1b"};
  for (const std::string& program : {kKeyecho, kKeycode}) {
    SCOPED_TRACE(program);
    record_and_replay({program}, [&](PtySession& s) {
      ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
      for (const std::string& key : keys) {
        std::this_thread::sleep_for(60ms);
        ASSERT_TRUE(s.send(key));
      }
    });
  }
}

TEST_F(Watched, TickraceAtTwiceTheRateReplaysPassForPass) {
  record_and_replay({kTickrace, "32768"}, [](PtySession& s) {
    ASSERT_TRUE(s.wait_for([&] { return dos_clock_shown(s); })) << s.screen_dump();
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(s.send("q"));
  });
  // The key that ended it waits for the next program, on the host and in the replay alike.
  EXPECT_NE(read_file(dir + "/host.txt").find("terminal input waiting: yes"), std::string::npos);
}

// The transcript is written as the run goes, so that a run of any length keeps little of it: its
// writes are in the file while the program still runs, on the host and on the virtual machine.
TEST_F(Watched, TheTranscriptHoldsTheWritesBeforeTheRunEnds) {
  const std::string script = dir + "/long.script";
  std::ofstream(script) << "limit 100000000\n";  // far longer than the test waits
  for (const bool on_vm : {false, true}) {
    SCOPED_TRACE(on_vm ? "virtual machine" : "host");
    const std::string transcript = dir + (on_vm ? "/vm.txt" : "/host.txt");
    e2e::Options options;
    options.env = {"REALMODE_TRANSCRIPT=" + transcript};
    if (on_vm) options.env.push_back("REALMODE_VM=" + script);
    PtySession s({kTickrace}, options);
    const auto written = [&] {
      return read_file(transcript).find("\nwrite @") != std::string::npos;
    };
    ASSERT_TRUE(s.wait_for(written)) << read_file(transcript).substr(0, 2000);
    EXPECT_FALSE(s.exited());
    EXPECT_EQ(read_file(transcript).find("\nend @"), std::string::npos);
    if (on_vm) continue;  // the session kills it
    ASSERT_TRUE(s.send("q"));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
    const std::string text = read_file(transcript);
    EXPECT_EQ(text.rfind("machine: host\n", 0), 0u);
    EXPECT_NE(text.find("\nend @"), std::string::npos);
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, 3), "24|")
        << "the screen's last row ends it";
  }
}

size_t lines_with(const std::string& text, const std::string& what) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.find(what) != std::string::npos;
  return n;
}

TEST_F(Watched, TheTraceOfAPausedWashcycleFitsOnAScreenOrTwo) {
  const std::string trace = dir + "/trace";
  e2e::Options options;
  options.env = {"REALMODE_TRACE=" + trace};
  {
    PtySession s({kWashcycle}, options);
    pause_and_resume(s);
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  }
  const std::string text = read_file(trace);
  // The vector read and set, with the far addresses.
  EXPECT_EQ(lines_with(text, "INT 21h 35h get interrupt vector"), 1u) << text;
  EXPECT_EQ(lines_with(text, "ES:BX=F000:FF53"), 1u) << text;
  EXPECT_EQ(lines_with(text, "DS:DX=1000:0100"), 1u) << text;  // the handler, hooked
  EXPECT_EQ(lines_with(text, "DS:DX=F000:FF53"), 1u) << text;  // and given back
  // The keyboard polls folded, the ticks into the handler in ranges.
  EXPECT_GE(lines_with(text, "check for keystroke → ZF=1"), 2u) << text;
  EXPECT_GE(lines_with(text, "×"), 3u) << text;
  EXPECT_GE(lines_with(text, "into 1000:0100"), 3u) << text;
  // The pause key with the byte the terminal sent and the code it became, then the message.
  EXPECT_EQ(lines_with(text, "1b → code 27"), 1u) << text;
  EXPECT_LT(text.find("1b → code 27"), text.find("proces zastaven")) << text;
  EXPECT_EQ(lines_with(text, "write to handle"), 8u) << text;  // seven phases and the pause
  EXPECT_EQ(lines_with(text, "end"), 1u) << text;
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 90) << text;
}

TEST_F(Watched, TheTraceOfTickraceAtCountOneStaysReadable) {
  const std::string trace = dir + "/trace";
  e2e::Options options;
  options.env = {"REALMODE_TRACE=" + trace};
  {
    PtySession s({kTickrace, "1"}, options);
    ASSERT_TRUE(s.wait_for([&] { return dos_clock_shown(s); })) << s.screen_dump();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(s.send("q"));
    ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  }
  const std::string text = read_file(trace);
  EXPECT_EQ(lines_with(text, "OUT 40h"), 2u) << text;
  EXPECT_EQ(lines_with(text, "count 1 "), 1u) << text;
  EXPECT_GE(lines_with(text, "with changing values"), 1u) << text;
  EXPECT_EQ(lines_with(text, "status of standard input → AL=FF"), 1u) << text;
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 150) << text;
}

// A file that cannot be written, or may not be: one line naming it, exit status 2, and the
// terminal as it was, before the program has done anything.
TEST_F(Watched, AFileThatCannotBeWrittenStopsTheProgramBeforeItStarts) {
  std::filesystem::create_symlink(dir + "/elsewhere", dir + "/link");
  struct Case {
    const char* variable;
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {"REALMODE_TRACE", dir + "/no/such/dir/trace", "No such file or directory"},
      {"REALMODE_RECORD", dir + "/link", "symbolic link"},
      {"REALMODE_TRANSCRIPT", dir, "directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    PtySession s({"/bin/sh", "-c",
                  "read before; " + std::string(c.variable) + "='" + c.path + "' " + kKeycode +
                      "; echo \"status:$?\"; read after"});
    ASSERT_TRUE(s.wait_cooked());
    const struct termios before = s.termios();
    ASSERT_TRUE(s.send("\r"));
    ASSERT_TRUE(s.wait_for_text("status:2")) << s.screen_dump();
    EXPECT_TRUE(e2e::same_termios(before, s.termios()));
    EXPECT_TRUE(s.contains(c.path)) << s.screen_dump();
    EXPECT_TRUE(s.text().find(c.why) != std::string::npos) << s.screen_dump();
    EXPECT_EQ(s.output().find("\x1b["), std::string::npos) << "nothing was sent to the terminal";
    EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
  }
}

TEST_F(Watched, WhatHoldsTheKeysIsPrivate) {
  const std::string trace = dir + "/trace", record = dir + "/record";
  std::ofstream(trace) << "old";
  ::chmod(trace.c_str(), 0644);
  e2e::Options options;
  options.env = {"REALMODE_TRACE=" + trace, "REALMODE_RECORD=" + record};
  PtySession s({kKeycode}, options);
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("\x1b"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  for (const std::string& path : {trace, record}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  EXPECT_EQ(read_file(trace).find("old"), std::string::npos) << "the old trace is replaced";
}

}  // namespace
