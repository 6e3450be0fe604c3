// Output that its reader does not take: a FIFO whose reader has stopped reading, as the trace,
// the transcript, the recording or standard output. The program waits for it, and SIGTERM or
// Ctrl-C still ends the program, with the terminal as it was found and the file's loss said once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pty_session.h"
#include "tests/scratch_files.h"

namespace {

using e2e::child_of;
using e2e::count_of;
using e2e::PtySession;
using namespace std::chrono_literals;

const std::string kWashcycle = WASHCYCLE_BIN;
const std::string kTickrace = TICKRACE_BIN;
const std::string kKeyecho = KEYECHO_BIN;

// A FIFO whose reader never reads, made full before the program starts: the program's first write
// to it finds no room, and none ever comes.
class StalledFifo {
 public:
  explicit StalledFifo(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0600) != 0) return;
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    filler_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string block(4096, 'x');
    while (filler_ >= 0 && write(filler_, block.data(), block.size()) > 0) {
    }
  }
  ~StalledFifo() {
    if (reader_ >= 0) close(reader_);
    if (filler_ >= 0) close(filler_);
  }
  StalledFifo(const StalledFifo&) = delete;
  StalledFifo& operator=(const StalledFifo&) = delete;

  bool ready() const { return reader_ >= 0 && filler_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int reader_ = -1;
  int filler_ = -1;
};

struct Stalled {
  const char* name;
  std::string program;   // with its arguments
  const char* variable;  // the variable naming the FIFO, or null for standard output
  const char* what;      // how the loss names the file, or null where none is said
  bool ctrl_c = false;   // ended by Ctrl-C, the terminal's SIGINT, rather than by SIGTERM
  // The variable names the FIFO as /dev/stdout, the program's standard output led there.
  bool as_dev_stdout = false;
};

void PrintTo(const Stalled& c, std::ostream* out) {
  *out << c.name;
}

class StalledOutput : public ::testing::TestWithParam<Stalled> {};

TEST_P(StalledOutput, ASignalEndsTheProgramWithTheTerminalAsItWas) {
  const Stalled& c = GetParam();
  testfiles::ScratchDir dir;
  StalledFifo fifo(dir.path() + "/fifo");
  ASSERT_TRUE(fifo.ready());
  const std::string named = c.as_dev_stdout ? "/dev/stdout" : fifo.path();
  const std::string run = c.variable && !c.as_dev_stdout
                              ? std::string(c.variable) + "=" + named + " " + c.program
                          : c.variable ? std::string(c.variable) + "=" + named + " " + c.program +
                                             " > " + fifo.path()
                                       : c.program + " > " + fifo.path();
  PtySession s({"/bin/sh", "-c",
                "trap : INT TERM; read before; " + run + "; echo \"status:$?\"; read after"});
  ASSERT_TRUE(s.wait_cooked());
  const struct termios before = s.termios();
  ASSERT_TRUE(s.send("\r"));
  ASSERT_TRUE(s.wait_raw()) << s.screen_dump();
  const pid_t program = child_of(s.pid());
  ASSERT_GT(program, 0);
  // Long enough for the program to be waiting for the FIFO: its first write of any kind is due
  // within 20 ms of the start.
  s.read_for(300ms);
  ASSERT_FALSE(e2e::process_ended(program)) << s.screen_dump();
  const auto sent = std::chrono::steady_clock::now();
  if (c.ctrl_c) {
    ASSERT_TRUE(s.send("\x03"));
  } else {
    ASSERT_EQ(kill(program, SIGTERM), 0);
  }
  // A program deaf to the signal would stay for ever; this bound only tells that from a slow one.
  ASSERT_TRUE(e2e::ends_within(program, 10s)) << "still running after the signal\n"
                                              << s.screen_dump();
  const auto took = std::chrono::steady_clock::now() - sent;
  std::printf("%s: ended %.1f ms after the signal\n", c.name,
              std::chrono::duration<double, std::milli>(took).count());
  ASSERT_TRUE(s.wait_for_text(c.ctrl_c ? "status:130" : "status:143")) << s.screen_dump();
  EXPECT_TRUE(e2e::same_termios(before, s.termios())) << e2e::describe_termios(s.termios());
  EXPECT_EQ(count_of(s.output(), "\x1b[>1u"), count_of(s.output(), "\x1b[<u")) << s.output();
  if (c.what) {
    const std::string said = std::string("realmode: could not write all of the ") + c.what +
                             " to " + named + " (" + c.variable +
                             "): Resource temporarily unavailable\r\n";
    EXPECT_EQ(count_of(s.output(), said), 1u) << s.output();
  }
  EXPECT_EQ(count_of(s.output(), "realmode:"), c.what ? 1u : 0u) << s.output();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StalledOutput,
    ::testing::Values(
        Stalled{"transcript_tickrace", kTickrace + " 1", "REALMODE_TRANSCRIPT", "transcript"},
        Stalled{"trace_keyecho", kKeyecho, "REALMODE_TRACE", "trace"},
        Stalled{"trace_tickrace", kTickrace + " 1", "REALMODE_TRACE", "trace"},
        Stalled{"trace_tickrace_ctrl_c", kTickrace + " 1", "REALMODE_TRACE", "trace", true},
        Stalled{"recording_washcycle", kWashcycle, "REALMODE_RECORD", "recording"},
        Stalled{"trace_keyecho_as_dev_stdout", kKeyecho, "REALMODE_TRACE", "trace", false, true},
        Stalled{"stdout_tickrace", kTickrace + " 1", nullptr, nullptr},
        Stalled{"stdout_washcycle", kWashcycle, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<Stalled>& c) { return std::string(c.param.name); });

}  // namespace
