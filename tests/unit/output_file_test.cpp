// The files a run writes: what they hold, the descriptor they close however they end, and the
// report of text that could not be written.
#include "pc/watch/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "pc/watch/same_file.h"
#include "tests/scratch_files.h"

namespace pc {
namespace {

using testfiles::read_file;

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// What `fn` writes on standard error.
std::string stderr_of(const std::function<void()>& fn) {
  char path[] = "/tmp/realmode-stderr-XXXXXX";
  const int capture = mkstemp(path);
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  fn();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(capture);
  const std::string text = read_file(path);
  unlink(path);
  return text;
}

struct OutputFileTest : ::testing::Test {
  void SetUp() override { ASSERT_FALSE(dir.empty()); }
  testfiles::ScratchDir scratch;
  const std::string dir = scratch.path();
};

TEST_F(OutputFileTest, HoldsWhatWasAppendedAndLosesNothing) {
  const std::string path = dir + "/out";
  {
    std::string error;
    OutputFile f(path.c_str(), "the test file", error);
    ASSERT_TRUE(f.open()) << error;
    f.append("one\n");
    f.append("two\n");
    f.flush();
    EXPECT_EQ(read_file(path), "one\ntwo\n");
    f.append("three\n");  // held until the file goes
    EXPECT_EQ(f.lost(), 0);
    EXPECT_EQ(stderr_of([&] { f.report_loss(); }), "");
  }
  EXPECT_EQ(read_file(path), "one\ntwo\nthree\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OutputFileTest, AWriteThatFailsKeepsItsErrorAndIsReportedOnce) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write here, as on the host
  // A FIFO whose one reader goes away once the file is open.
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int error;
    const char* says;
  };
  const Case cases[] = {
      {"/dev/full", ENOSPC, "No space left on device"},
      {fifo, EPIPE, "Broken pipe"},
  };
  for (const Case& c : cases) {
    const int reader = c.path == fifo ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    std::string error;
    OutputFile f(c.path.c_str(), "the trace to " + c.path + " (REALMODE_TRACE)", error);
    ASSERT_TRUE(f.open()) << c.path << ": " << error;
    if (reader >= 0) close(reader);
    f.append("a line\n");
    f.flush();
    f.append("another\n");
    f.flush();
    EXPECT_EQ(f.lost(), c.error) << c.path;
    EXPECT_EQ(stderr_of([&] { f.report_loss(); }),
              "realmode: could not write all of the trace to " + c.path +
                  " (REALMODE_TRACE): " + c.says + "\n");
    EXPECT_EQ(stderr_of([&] { f.report_loss(); }), "") << "said twice";
  }
}

TEST_F(OutputFileTest, EveryWayOfOpeningLeavesNoDescriptorBehind) {
  // A symbolic link, a directory, a socket, another user's file (where we may hand one over), a
  // file written whole, standard output.
  const std::string link = dir + "/link", target = dir + "/target";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string socket_path = dir + "/socket";
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string foreign = dir + "/foreign";
  std::ofstream(foreign) << "theirs";
  const bool have_foreign = chown(foreign.c_str(), 65534, 65534) == 0;

  struct Case {
    std::string path;  // empty: standard output
    bool opens;
    std::string error;
  };
  std::vector<Case> cases = {
      {link, false, "it is a symbolic link"},
      {dir, false, "Is a directory"},
      {socket_path, false, "No such device or address"},
      {dir + "/written", true, ""},
      {"", true, ""},
  };
  if (have_foreign) cases.push_back({foreign, false, "it belongs to someone else"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.empty() ? "standard output" : c.path);
    const size_t before = open_descriptors();
    {
      std::string error;
      std::unique_ptr<OutputFile> f =
          c.path.empty() ? std::make_unique<OutputFile>("the transcript to standard output")
                         : std::make_unique<OutputFile>(c.path.c_str(), "a file", error);
      EXPECT_EQ(f->open(), c.opens);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(open_descriptors(), before + (c.opens ? 1 : 0));
    }
    EXPECT_EQ(open_descriptors(), before);
  }
  if (have_foreign) {
    EXPECT_EQ(read_file(foreign), "theirs");  // left as it was
  }
  close(sock);
}

// Opening a file checks it and changes nothing: an existing file keeps its text and its mode until
// the run takes it (empty_for_run), and a refused run takes away only a file its open made.
TEST_F(OutputFileTest, NothingChangesBeforeTheRunTakesTheFile) {
  const std::string old = dir + "/old", made = dir + "/made";
  std::ofstream(old) << "an earlier run's";
  ASSERT_EQ(chmod(old.c_str(), 0644), 0);
  const auto mode = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  std::string error;
  {
    OutputFile kept(old.c_str(), "a file", error);
    OutputFile fresh(made.c_str(), "a file", error);
    ASSERT_TRUE(kept.open() && fresh.open()) << error;
    EXPECT_EQ(read_file(old), "an earlier run's");
    EXPECT_EQ(mode(old), 0644u);
    EXPECT_EQ(mode(made), 0600u);
    kept.discard();
    fresh.discard();
    EXPECT_FALSE(kept.open());
  }
  EXPECT_EQ(read_file(old), "an earlier run's") << "discarded, and left as it was";
  EXPECT_EQ(mode(old), 0644u);
  EXPECT_FALSE(std::filesystem::exists(made)) << "made by the open, and taken away";
  {
    OutputFile kept(old.c_str(), "a file", error);
    OutputFile fresh(made.c_str(), "a file", error);
    ASSERT_TRUE(kept.empty_for_run(error) && fresh.empty_for_run(error)) << error;
    kept.append("this run's");
    fresh.discard();  // taken for the run: it stays
  }
  EXPECT_EQ(read_file(old), "this run's");
  EXPECT_EQ(mode(old), 0600u);
  EXPECT_TRUE(std::filesystem::exists(made));
}

TEST(NamedDescriptor, IsTheNumberThatStandardOutputErrorOrDevFdName) {
  struct Case {
    const char* path;
    int fd;
  };
  for (const Case c :
       {Case{"/dev/stdout", 1}, Case{"/dev/stderr", 2}, Case{"/dev/fd/0", 0}, Case{"/dev/fd/1", 1},
        Case{"/dev/fd/63", 63}, Case{"/dev/fd/01", -1}, Case{"/dev/fd/", -1},
        Case{"/dev/fd/1x", -1}, Case{"/dev/fd/-1", -1}, Case{"/dev/fd/+1", -1},
        Case{"/dev/fd/12345678901", -1}, Case{"/dev/stdin", -1}, Case{"/proc/self/fd/1", -1},
        Case{"dev/stdout", -1}, Case{"/dev/stdout/", -1}}) {
    EXPECT_EQ(named_descriptor(c.path), c.fd) << c.path;
  }
}

// The file a named descriptor holds: the same as its path's, where it has one.
TEST_F(OutputFileTest, ANamedDescriptorIsTheFileItHolds) {
  const std::string path = dir + "/held";
  const int held = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  const std::string named = "/dev/fd/" + std::to_string(held);
  EXPECT_TRUE(same_file(identify_file(named.c_str()), identify_file(path.c_str())));
  close(held);
  EXPECT_FALSE(same_file(identify_file(named.c_str()), identify_file(path.c_str())))
      << "a descriptor not open is no file";
}

}  // namespace
}  // namespace pc
