// The one write loop: a descriptor that would block is waited for as the machine's backend says,
// and given up where it says so, with what went out counted; so is a write a signal cuts short.
#include "pc/posix/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine/machine.h"
#include "pc/machine/may_retry.h"

namespace {

int waits_told = 0;  // how often write_all told its caller it waits

// A backend that only answers may_retry, through `answer`, and notes each question.
class RetryBackend final : public pc::Backend {
 public:
  std::function<bool(int fd, int error)> answer;
  std::vector<int> asked;  // the error of each question

  bool may_retry(int fd, int error) override {
    asked.push_back(error);
    return answer(fd, error);
  }

  int64_t clock_ns() override { return 0; }
  int64_t wall_ms() override { return 0; }
  void wait(pc::Waiting, int64_t) override {}
  std::optional<pc::Key> peek_key() override { return std::nullopt; }
  std::optional<pc::Key> take_key() override { return std::nullopt; }
};

// A pipe that does not wait, filled until its writer would block; the backend the test gives is the
// machine's while it lasts.
class FullPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string block(4096, 'x');
    while (write(fds_[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    saved_ = pc::machine().backend;
    pc::machine().backend = &backend_;
  }
  void TearDown() override {
    pc::machine().backend = saved_;
    close(fds_[0]);
    close(fds_[1]);
  }
  // Empties the pipe: its reader has read everything.
  void read_everything() {
    char buffer[4096];
    while (read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }

  int fds_[2] = {-1, -1};
  RetryBackend backend_;
  pc::Backend* saved_ = nullptr;
};

TEST_F(FullPipe, AWriteThatWouldBlockIsGivenUpWhereTheBackendSaysSo) {
  backend_.answer = [](int, int) { return false; };
  int error = 0;
  const std::string text(100, 'y');
  EXPECT_EQ(pc::write_all(fds_[1], text, error, pc::may_retry), 0u);
  EXPECT_EQ(error, EAGAIN);
  EXPECT_EQ(backend_.asked, std::vector<int>{EAGAIN});
}

TEST_F(FullPipe, AWriteThatWouldBlockGoesOnOnceTheBackendHasWaited) {
  backend_.answer = [this](int fd, int) {
    EXPECT_EQ(fd, fds_[1]);
    read_everything();  // the reader took what the pipe held meanwhile
    return true;
  };
  waits_told = 0;
  int error = 0;
  const std::string text(100, 'y');
  EXPECT_EQ(pc::write_all(fds_[1], text, error, pc::may_retry, [] { ++waits_told; }), text.size());
  EXPECT_EQ(error, 0);
  EXPECT_EQ(backend_.asked, std::vector<int>{EAGAIN});
  EXPECT_EQ(waits_told, 1) << "whoever writes is told before each wait";
}

TEST_F(FullPipe, AFailedWriteIsNoQuestion) {
  backend_.answer = [](int, int) { return true; };
  close(fds_[0]);
  fds_[0] = -1;
  int error = 0;
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write here, as in the programs
  EXPECT_EQ(pc::write_all(fds_[1], "text", error, pc::may_retry), 0u);
  EXPECT_EQ(error, EPIPE);
  EXPECT_TRUE(backend_.asked.empty());
}

// A descriptor that waits (a pipe without O_NONBLOCK) whose write a signal cuts short after part
// of the bytes: the backend is asked as after EINTR, and where it says no the write stops there.
TEST(BlockingPipe, AWriteASignalCutsShortIsAQuestionAsAfterEintr) {
  const pid_t pid = fork();
  if (pid == 0) {
    int fds[2];
    if (pipe(fds) != 0) _exit(10);
    RetryBackend backend;
    backend.answer = [](int, int) { return false; };  // a signal that ends the program was noted
    pc::machine().backend = &backend;
    struct sigaction on {};
    on.sa_handler = [](int) {};  // no SA_RESTART: the write returns what it took
    sigaction(SIGALRM, &on, nullptr);
    const itimerval once{{0, 0}, {0, 100'000}};
    setitimer(ITIMER_REAL, &once, nullptr);
    const std::string text(1 << 20, 'z');  // more than the pipe holds: the write waits
    int error = 0;
    const size_t done = pc::write_all(fds[1], text, error, pc::may_retry);
    const bool stopped = done > 0 && done < text.size() && error == EINTR;
    _exit(stopped && backend.asked == std::vector<int>{EINTR} ? 0 : 1);
  }
  // A write that went on waiting would never end; this bound only tells that from a slow machine.
  int status = -1;
  for (int waited_ms = 0; waited_ms < 20'000 && waitpid(pid, &status, WNOHANG) == 0; ++waited_ms)
    usleep(1000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the write went on after the signal";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
