/*
 * Gathers text in a buffer and writes it to a descriptor in batches, so that frequent small
 * appends cost few system calls. No timer runs here: age is checked only inside append and
 * flush_if_due, so held text stays put until one of them, flush or the destructor is called.
 */
#include "pc/machine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/machine/host_clock.h"

namespace pc {
namespace {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr int64_t kFlushAfterNs = 20'000'000;

}  // namespace

OutputFile::OutputFile(const char* path, std::string& error) {
  // O_NONBLOCK only for the open: a FIFO nobody reads would otherwise hang it.
  const int fd =
      ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) {
    error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return;
  }
  // The open leaves out O_TRUNC, so a file is emptied only once its descriptor has proved to be a
  // regular file of this user's.
  if (S_ISREG(st.st_mode)) {
    if (st.st_uid != geteuid()) {
      error = "it belongs to someone else";
      ::close(fd);
      return;
    }
    // The mode given to open counts only for a new file: an existing 0644 one (0644 & 077 = 044)
    // is narrowed here.
    if (ftruncate(fd, 0) != 0 || ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
      error = std::strerror(errno);
      ::close(fd);
      return;
    }
  } else if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    error = "it is not a file";
    ::close(fd);
    return;
  }
  // Blocking again, since flush would drop text on the EAGAIN of a slow reader.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  owned_ = true;
  flushed_ns_ = host_clock_ns();
}

// owned_ stays false, so the destructor leaves standard output open.
OutputFile::OutputFile() : fd_(STDOUT_FILENO), flushed_ns_(host_clock_ns()) {}

OutputFile::~OutputFile() {
  flush();
  if (owned_) ::close(fd_);
}

void OutputFile::append(std::string_view text) {
  buffer_ += text;
  if (buffer_.size() >= kBufferBytes) flush();
  flush_if_due();
}

void OutputFile::flush_if_due() {
  if (!buffer_.empty() && host_clock_ns() - flushed_ns_ >= kFlushAfterNs) flush();
}

// A short write goes on from `done`; whatever the outcome, the buffer ends empty and nothing is
// retried.
void OutputFile::flush() {
  size_t done = 0;
  while (fd_ >= 0 && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;  // a full disk: what could not be written is lost
    }
  }
  buffer_.clear();
  flushed_ns_ = host_clock_ns();
}

}  // namespace pc
