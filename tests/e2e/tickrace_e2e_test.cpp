// tickrace on the host: the clocks at their cells, the key left for the next program, and a timer
// count that outlives the program, or says why it could not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "pty_session.h"
#include "tests/scratch_files.h"

namespace {

using e2e::count_of;
using e2e::PtySession;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kTickrace = TICKRACE_BIN;
const std::string kWashcycle = WASHCYCLE_BIN;

std::vector<std::string> sh(const std::string& script) {
  return {"/bin/sh", "-c", script};
}

// A machine of the test's own, so that no test touches the user's timer state.
struct TickraceHost : ::testing::Test {
  void SetUp() override { options.env = {"XDG_RUNTIME_DIR=" + dir}; }
  testfiles::ScratchDir scratch;
  std::string dir = scratch.path();
  e2e::Options options;
};

// Columns 10 to 17 (from 1) of a row (from 1).
std::string clock_at(const PtySession& s, int row) {
  std::string text;
  for (int c = 9; c <= 16; ++c) text += s.cell(row - 1, c);
  return text;
}

int seconds_of_day(const std::string& hh_mm_ss) {
  return std::stoi(hh_mm_ss.substr(0, 2)) * 3600 + std::stoi(hh_mm_ss.substr(3, 2)) * 60 +
         std::stoi(hh_mm_ss.substr(6, 2));
}

int local_seconds_of_day() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

TEST_F(TickraceHost, ShowsTheLocalTimeOnBothLinesAndLeavesTheKeyForTheNextProgram) {
  PtySession s(sh("read before; " + kTickrace + "; read -r key; echo \"next:[$key]\"; read after"),
               options);
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for([&] { return clock_at(s, 10).find(':') == 2; })) << s.screen_dump();
  ASSERT_TRUE(s.wait_raw());
  const int now = local_seconds_of_day();
  const int rtc = seconds_of_day(clock_at(s, 9));
  const int dos = seconds_of_day(clock_at(s, 10));
  EXPECT_LE(std::abs(rtc - now) % 86399, 1) << s.screen_dump();
  EXPECT_LE(std::abs(dos - now) % 86399, 1) << s.screen_dump();
  EXPECT_EQ(s.row(7), "") << "nothing but the two clocks";
  EXPECT_EQ(s.row(10), "");
  ASSERT_TRUE(s.send("q"));
  ASSERT_TRUE(s.wait_cooked()) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_for_text("next:[q]")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  // tickrace only looks whether a key waits: the kitty flag, which would encode the key it leaves
  // for the shell, is never asked for.
  EXPECT_EQ(s.output().find("\x1b[>1u"), std::string::npos);
}

// The BIOS's tick count at `ms` after midnight: the first tick at or after that moment, 65 536 000
// input clocks × milliseconds a tick.
int64_t first_tick_at(int64_t ms) {
  return (ms * 1193182 + 65536000 - 1) / 65536000 % 0x1800B0;
}

// What a recording of tickrace, ended by a key, says of its start: the wall clock the host read,
// in milliseconds since midnight, and the tick count the machine started from.
struct RecordedStart {
  std::string script;
  int64_t clock_ms = -1;
  int64_t ticks = -1;
};

void record_a_start(const e2e::Options& options, const std::string& dir, RecordedStart& out) {
  const std::string recording = dir + "/run.script";
  e2e::Options here = options;
  here.env.push_back("REALMODE_RECORD=" + recording);
  PtySession s({kTickrace}, here);
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("a"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
  out.script = testfiles::read_file(recording);
  const size_t clock = out.script.find("\nclock ");
  const size_t tickcount = out.script.find("\ntickcount ");
  ASSERT_NE(clock, std::string::npos) << out.script;
  ASSERT_NE(tickcount, std::string::npos) << out.script;
  const std::string hh_mm_ss_mmm = out.script.substr(clock + 7, 12);
  ASSERT_EQ(hh_mm_ss_mmm[8], '.') << out.script;
  out.clock_ms = int64_t{seconds_of_day(hh_mm_ss_mmm)} * 1000 + std::stoi(hh_mm_ss_mmm.substr(9));
  out.ticks = std::stoll(out.script.substr(tickcount + 11));
}

// A fresh machine's tick count follows the wall clock that the host read at its start, milliseconds
// and all: the recording names both.
TEST_F(TickraceHost, AFreshMachinesTickCountFollowsItsStartClockToTheMillisecond) {
  RecordedStart start;
  record_a_start(options, dir, start);
  if (HasFatalFailure()) return;
  EXPECT_EQ(start.ticks, first_tick_at(start.clock_ms)) << start.script;
}

// How long a washcycle traced to `trace` took from its first line to its last, by the machine's
// clock as the trace has it (its first column, in milliseconds), which no load on the machine that
// reads the terminal can delay; -1 where either line is missing.
double washcycle_seconds(const std::string& trace) {
  const std::string text = testfiles::read_file(trace);
  const auto ms_of = [&text](const std::string& written) {
    const size_t at = text.find("\"" + written + "\\r\\n\"");
    if (at == std::string::npos) return -1.0;
    const size_t line = text.rfind('\n', at);
    return std::stod(text.substr(line == std::string::npos ? 0 : line + 1));
  };
  const double first = ms_of("napoustim vodu"), last = ms_of("konec");
  return first < 0 || last < 0 ? -1 : (last - first) / 1000;
}

TEST_F(TickraceHost, ACountLeftBehindSpeedsUpTheNextProgramUntilZeroRestoresTheStandardRate) {
  // Each washcycle is traced to a file of its own, and the shell says when it has ended and then
  // waits until the test has seen that.
  const auto washcycle = [&](const std::string& name) {
    return "REALMODE_TRACE=" + dir + "/" + name + ".trace " + kWashcycle +
           " < /dev/null; echo \"ended:" + name + "\"; read seen; ";
  };
  PtySession s(
      sh(kTickrace + " 32768; " + washcycle("fast") + kTickrace + " 0; " + washcycle("standard")),
      options);
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("a"));
  ASSERT_TRUE(s.wait_for_text("ended:fast", 20s)) << s.screen_dump();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  ASSERT_TRUE(s.send("b"));
  ASSERT_TRUE(s.wait_for_text("ended:standard", 20s)) << s.screen_dump();
  const double fast = washcycle_seconds(dir + "/fast.trace");
  const double standard = washcycle_seconds(dir + "/standard.trace");
  // 90 ticks: about 2.47 s at twice the rate, 4.94 s at the standard one.
  EXPECT_GT(fast, 2.0);
  EXPECT_LT(fast, 3.7);
  EXPECT_GT(standard, 4.3);
  EXPECT_LT(standard, 6.0);
}

// A count the machine cannot keep: tickrace still ends with status 0 and says so in one line below
// its screen once the terminal is the shell's again, and the next tickrace, which says nothing,
// finds a freshly started machine.
TEST_F(TickraceHost, ACountThatCannotBeKeptIsSaidOnceAndTheNextProgramFindsAFreshMachine) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::string runtime_dir;     // XDG_RUNTIME_DIR
    std::function<void()> make;  // makes it so
    std::string failed;          // the path the line names
    std::string why;             // and its strerror
    bool read_only = false;      // the directory is not writable
  };
  const Case cases[] = {
      {"XDG_RUNTIME_DIR a file", dir + "/file", [&] { std::ofstream(dir + "/file") << "x"; },
       dir + "/file/realmode", "Not a directory"},
      {"XDG_RUNTIME_DIR missing", dir + "/missing", [] {}, dir + "/missing/realmode",
       "No such file or directory"},
      {"the state directory not writable", dir + "/ro",
       [&] {
         fs::create_directories(dir + "/ro/realmode");
         chmod((dir + "/ro/realmode").c_str(), 0500);
       },
       dir + "/ro/realmode/machine.lock", "Permission denied", true},
      {"the state a directory", dir + "/dirs",
       [&] {
         fs::create_directories(dir + "/dirs/realmode/machine");
         chmod((dir + "/dirs/realmode").c_str(), 0700);
       },
       dir + "/dirs/realmode/machine", "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const std::string transcript = dir + "/next.transcript";
    e2e::Options here;
    here.env = {"XDG_RUNTIME_DIR=" + c.runtime_dir};
    // The key that ends the first tickrace waits for the shell, which reads it with the line the
    // test sends once it has read the screen.
    std::vector<std::string> argv =
        sh(kTickrace + " 20000; echo \"status:$?\"; read -r key; " +
           "REALMODE_TRANSCRIPT=" + transcript + " " + kTickrace + "; echo \"next:$?\"");
    // Root writes where the mode says it may not; without that power it is refused as anyone is.
    if (c.read_only && geteuid() == 0) {
      argv.insert(argv.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search"});
    }
    PtySession s(argv, here);
    ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
    ASSERT_TRUE(s.send("a"));
    ASSERT_TRUE(s.wait_for_text("status:0")) << s.screen_dump();
    // The program's screen as it left it; the line from the first column of the row below it,
    // wrapped at the terminal's width.
    EXPECT_EQ(clock_at(s, 10).find(':'), 2u) << s.screen_dump();
    std::string said;
    for (int r = 10; r < 25 && s.row(r).rfind("status:", 0) != 0; ++r) said += s.row(r);
    EXPECT_EQ(said, "realmode: could not keep the timer count in " + c.failed + ": " + c.why)
        << s.screen_dump();
    ASSERT_TRUE(s.send("\r"));
    ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
    ASSERT_TRUE(s.send("b"));
    ASSERT_TRUE(s.wait_for_text("next:0")) << s.screen_dump();
    EXPECT_EQ(count_of(s.output(), "\nrealmode: "), 1u) << "one line, from the first run alone";
    const std::string next = testfiles::read_file(transcript);
    EXPECT_NE(next.find("\ntimer count: 65536\n"), std::string::npos) << next;
  }
}

// This boot's identity, as the kept state names it.
std::string boot_id() {
  std::string id = testfiles::read_file("/proc/sys/kernel/random/boot_id");
  return id.substr(0, id.find('\n'));
}

// A kept state that says it was loaded at a moment yet to come on this boot's clock, with a tick
// count of two seconds past midnight, is not taken up: the machine starts fresh, and its DOS clock
// shows the time of day, as the real-time clock does, and runs.
TEST_F(TickraceHost, AStateLoadedAtAMomentYetToComeStartsAFreshMachine) {
  namespace fs = std::filesystem;
  fs::create_directory(dir + "/realmode");
  chmod((dir + "/realmode").c_str(), 0700);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t hour_from_now = (int64_t{now.tv_sec} + 3600) * 1'000'000'000 + now.tv_nsec;
  const std::string state = dir + "/realmode/machine";
  std::ofstream(state) << "realmode machine 1\nboot " << boot_id() << "\ncount 65536\nepoch_ns "
                       << hour_from_now << "\nbios_ticks 36\n";
  chmod(state.c_str(), 0600);
  PtySession s({kTickrace}, options);
  ASSERT_TRUE(s.wait_for([&] { return clock_at(s, 10).find(':') == 2; })) << s.screen_dump();
  const std::string first = clock_at(s, 10);
  const int rtc = seconds_of_day(clock_at(s, 9));
  const int dos = seconds_of_day(first);
  EXPECT_LE(std::abs(rtc - local_seconds_of_day()) % 86399, 1) << s.screen_dump();
  EXPECT_LE(std::abs(dos - rtc) % 86399, 1) << s.screen_dump();
  // And the ticks come: the DOS clock moves on within a few seconds.
  EXPECT_TRUE(s.wait_for([&] { return clock_at(s, 10) != first; }, 5s)) << s.screen_dump();
  ASSERT_TRUE(s.send("q"));
  ASSERT_TRUE(s.wait_exit()) << s.screen_dump();
}

// The tick count a kept state gives, as a recording of the next run names it: taken up where it
// reads ahead of the real-time clock, and where it reads behind it (a state kept in another time
// zone, or edited) the count the BIOS sets from the clock, so that DOS's clock never starts
// behind the real-time clock.
TEST_F(TickraceHost, AKeptTickCountThatReadsBehindTheClockStartsFromTheClock) {
  namespace fs = std::filesystem;
  constexpr int64_t kDay = 0x1800B0, kHour = 65543;
  struct Case {
    const char* what;
    int64_t ahead;  // ticks the kept count reads ahead of the clock at the start
    bool kept;
  };
  for (const Case c :
       {Case{"ten minutes ahead", kHour / 6, true}, Case{"an hour behind", -kHour, false}}) {
    SCOPED_TRACE(c.what);
    fs::create_directories(dir + "/realmode");
    chmod((dir + "/realmode").c_str(), 0700);
    timespec mono{}, wall{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &wall);
    std::tm local{};
    localtime_r(&wall.tv_sec, &local);
    const int64_t ms = ((int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                       wall.tv_nsec / 1'000'000;
    const int64_t from_clock = first_tick_at(ms);
    const int64_t kept = ((from_clock + c.ahead) % kDay + kDay) % kDay;
    // Loaded a second ago, at the standard count: 18 ticks or a few more since, by the start.
    const int64_t second_ago = (int64_t{mono.tv_sec} - 1) * 1'000'000'000 + mono.tv_nsec;
    const std::string state = dir + "/realmode/machine";
    std::ofstream(state) << "realmode machine 1\nboot " << boot_id() << "\ncount 65536\nepoch_ns "
                         << second_ago << "\nbios_ticks " << kept << "\n";
    chmod(state.c_str(), 0600);
    RecordedStart start;
    record_a_start(options, dir, start);
    if (HasFatalFailure()) return;
    if (c.kept) {
      const int64_t since = ((start.ticks - kept) % kDay + kDay) % kDay;
      EXPECT_GE(since, 18) << start.script;
      EXPECT_LE(since, 25) << start.script;
    } else {
      EXPECT_EQ(start.ticks, first_tick_at(start.clock_ms)) << start.script;
    }
  }
}

// Another program holds the machine's lock while this one keeps its count: the wait for it still
// ends by SIGTERM, with the terminal as it was and the count that could not be kept said once.
TEST_F(TickraceHost, AWaitForTheMachinesLockEndsBySigterm) {
  namespace fs = std::filesystem;
  fs::create_directory(dir + "/realmode");
  chmod((dir + "/realmode").c_str(), 0700);
  const std::string lock_path = dir + "/realmode/machine.lock";
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  PtySession s(sh("trap : TERM; read before; " + kTickrace + " 1000; echo \"status:$?\"; read after"),
               options);
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  const pid_t program = e2e::child_of(s.pid());
  ASSERT_GT(program, 0);
  s.read_for(300ms);  // at the count's load, waiting for the lock
  ASSERT_FALSE(e2e::process_ended(program)) << s.screen_dump();
  ASSERT_EQ(kill(program, SIGTERM), 0);
  EXPECT_TRUE(e2e::ends_within(program, 10s)) << "still waiting for the lock";
  close(lock);
  ASSERT_TRUE(s.wait_for_text("status:143")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  EXPECT_EQ(count_of(s.output(), "realmode: could not keep the timer count in " + lock_path), 1u)
      << s.output();
}

}  // namespace
