#include "pc/watch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pc/machine/may_retry.h"
#include "pc/posix/host_clock.h"
#include "pc/posix/write_all.h"
#include "pc/watch/same_file.h"

namespace pc {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr int64_t kFlushAfterNs = 20'000'000;

// A descriptor of its own for `fd`, above the standard three, so that every OutputFile closes what
// it holds and none stands where a standard descriptor was closed. emscripten's file system cannot
// duplicate a standard stream (it opens the stream's path again, and those have none): there the
// file holds the descriptor itself, which on the virtual machine nothing else writes to.
#ifdef __EMSCRIPTEN__
constexpr bool kOwnCopies = false;
#else
constexpr bool kOwnCopies = true;
#endif

int own_copy(int fd) {
#ifdef __EMSCRIPTEN__
  return fd;
#else
  return fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
#endif
}

// Moves `fd` above the standard three where the open put it in the place of a closed one, which
// the program's own output would reach. False, with `fd` as it was, where no copy can be made.
bool keep_off_the_standard_places(UniqueFd& fd) {
  // emscripten keeps a file's own descriptors apart from the standard streams (own_copy).
  if (!kOwnCopies) return true;
  if (fd.get() <= STDERR_FILENO) {
    UniqueFd moved(own_copy(fd.get()));
    if (!moved) return false;
    fd = std::move(moved);
  }
  return true;
}

// A descriptor of its own for writing to `fd`: where it is a pipe, a FIFO or a terminal, opened
// anew without waiting (reopen_without_waiting), as the files the run opens by path are; else a
// copy. Above the standard three either way.
UniqueFd own_writing_copy(int fd) {
  UniqueFd fresh(reopen_without_waiting(fd));
  if (fresh && keep_off_the_standard_places(fresh)) return fresh;
  return UniqueFd(own_copy(fd));
}

// Opens `path` for writing, never through a link; `made` tells whether this open made the file.
UniqueFd open_path(const char* path, bool& made) {
  // O_NONBLOCK, kept after the open: a FIFO nobody reads would otherwise hang the open, and a
  // write to a FIFO or a terminal that takes nothing more waits where the backend hears signals
  // (write_all), so that a reader who stops reading cannot keep the program from ending.
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  made = false;
  for (int tries = 0; tries < 2; ++tries) {
    UniqueFd fd(::open(path, kFlags));
    if (fd || errno != ENOENT) return fd;
    // Made here, so that a refused run can take it away again; one made meanwhile by someone
    // else is opened as it is, on the next try.
    fd = UniqueFd(::open(path, kFlags | O_CREAT | O_EXCL, 0600));
    if (fd) {
      made = true;
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  return UniqueFd(::open(path, kFlags));
}

}  // namespace

OutputFile::OutputFile(const char* path, std::string name, std::string& error)
    : name_(std::move(name)) {
  if (const int named = named_descriptor(path); named >= 0) {
    const int flags = fcntl(named, F_GETFL);
    if (flags < 0) {
      error = std::strerror(errno);
    } else if ((flags & O_ACCMODE) == O_RDONLY) {
      error = "it is not open for writing";
    } else if (UniqueFd fd = own_writing_copy(named); !fd) {
      error = std::strerror(errno);
    } else {
      fd_ = std::move(fd);
      flushed_ns_ = host_clock_ns();
    }
    return;
  }
  bool made = false;
  fd_ = open_path(path, made);
  if (!fd_) {
    error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return;
  }
  if (made) made_ = path;
  struct stat st;
  if (!keep_off_the_standard_places(fd_) || fstat(fd_.get(), &st) != 0) {
    error = std::strerror(errno);
  } else if (S_ISREG(st.st_mode) && st.st_uid != geteuid()) {
    error = "it belongs to someone else";
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    error = "it is not a file";
  }
  if (!error.empty()) {
    discard();
    return;
  }
  to_empty_ = S_ISREG(st.st_mode) && !made;
  to_close_ = S_ISREG(st.st_mode) && (st.st_mode & 077) != 0;
  flushed_ns_ = host_clock_ns();
}

bool OutputFile::empty_for_run(std::string& error) {
  if (!fd_) return false;
  if ((to_empty_ && ftruncate(fd_.get(), 0) != 0) || (to_close_ && fchmod(fd_.get(), 0600) != 0)) {
    error = std::strerror(errno);
    fd_.reset();
    return false;
  }
  to_empty_ = to_close_ = false;
  made_.clear();
  return true;
}

void OutputFile::discard() {
  // Only the file this open made: where something else stands at the path now, it stays.
  struct stat ours, there;
  if (!made_.empty() && fd_ && fstat(fd_.get(), &ours) == 0 && lstat(made_.c_str(), &there) == 0 &&
      ours.st_dev == there.st_dev && ours.st_ino == there.st_ino)
    unlink(made_.c_str());
  made_.clear();
  buffer_.clear();
  fd_.reset();
}

OutputFile::OutputFile(std::string name)
    : fd_(own_copy(STDOUT_FILENO)), name_(std::move(name)), flushed_ns_(host_clock_ns()) {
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
  if (fd_) write_all(fd_.get(), buffer_, error, may_retry);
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
