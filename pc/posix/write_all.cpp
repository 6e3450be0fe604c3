/*
 * Pushes bytes through write until all are taken or the caller's retry rule refuses. That rule
 * does any waiting, so the loop itself never polls. reopen_without_waiting supplies descriptors
 * whose full pipe shows as EAGAIN and so reaches the rule.
 */
#include "pc/posix/write_all.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pc {

bool wait_plainly(int fd, int error) {
  if (error != EAGAIN) return true;
  pollfd p{fd, POLLOUT, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

size_t write_all(int fd, std::string_view bytes, int& error, RetryRule may_retry,
                 void (*waiting)()) {
  size_t done = 0;
  error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      // A descriptor that waits takes a write short only where a signal cut it: as after EINTR.
      if (done < bytes.size() && (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0 && !may_retry(fd, EINTR)) {
        error = EINTR;
        break;
      }
      continue;
    }
    // A zero return sets no errno; ENOSPC stands in and ends the loop.
    const int failed = n < 0 ? errno : ENOSPC;
    if (failed == EAGAIN && waiting) waiting();
    if ((failed != EINTR && failed != EAGAIN) || !may_retry(fd, failed)) {
      error = failed;
      break;
    }
  }
  return done;
}

int reopen_without_waiting(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || isatty(fd) == 1)) return -1;
  // Opening through /proc makes a new open file description; dup would share its flags with fd.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

}  // namespace pc
