#include "pc/watch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pc/machine/host_clock.h"
#include "pc/machine/write_all.h"

namespace pc {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr int64_t kFlushAfterNs = 20'000'000;

}  // namespace

OutputFile::OutputFile(const char* path, std::string name, std::string& error)
    : name_(std::move(name)) {
  // O_NONBLOCK, kept after the open: a FIFO nobody reads would otherwise hang the open, and a
  // write to a FIFO or a terminal that takes nothing more waits where the backend hears signals
  // (write_all), so that a reader who stops reading cannot keep the program from ending.
  UniqueFd fd(
      ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (!fd) {
    error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    error = std::strerror(errno);
    return;
  }
  if (S_ISREG(st.st_mode)) {
    if (st.st_uid != geteuid()) {
      error = "it belongs to someone else";
      return;
    }
    if (ftruncate(fd.get(), 0) != 0 || ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0600) != 0)) {
      error = std::strerror(errno);
      return;
    }
  } else if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    error = "it is not a file";
    return;
  }
  fd_ = std::move(fd);
  flushed_ns_ = host_clock_ns();
}

namespace {

// A descriptor of its own for standard output, so that every OutputFile closes what it holds.
// emscripten's file system cannot duplicate a standard stream (it opens the stream's path again,
// and those have none): there the file holds standard output itself, which on the virtual machine
// nothing else writes to.
int standard_output() {
#ifdef __EMSCRIPTEN__
  return STDOUT_FILENO;
#else
  return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
#endif
}

}  // namespace

OutputFile::OutputFile(std::string name)
    : fd_(standard_output()), name_(std::move(name)), flushed_ns_(host_clock_ns()) {
  if (!fd_) lost_ = errno;  // standard output is closed: nothing written there can arrive
}

OutputFile::~OutputFile() {
  flush();
}

void OutputFile::append(std::string_view text) {
  buffer_ += text;
  if (buffer_.size() >= kBufferBytes) flush();
  flush_if_due();
}

void OutputFile::flush_if_due() {
  if (!buffer_.empty() && host_clock_ns() - flushed_ns_ >= kFlushAfterNs) flush();
}

void OutputFile::flush() {
  int error = 0;
  if (fd_) write_all(fd_.get(), buffer_, error);
  if (error != 0 && lost_ == 0) lost_ = error;
  buffer_.clear();
  flushed_ns_ = host_clock_ns();
}

void OutputFile::report_loss() {
  if (lost_ == 0 || reported_) return;
  reported_ = true;
  std::fprintf(stderr, "realmode: could not write all of %s: %s\n", name_.c_str(),
               std::strerror(lost_));
}

}  // namespace pc
