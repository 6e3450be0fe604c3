/*
 * Carries a program's redirected input and output over the standard descriptors, with write
 * preferring the reopened output that the constructor may have stored.
 */
#include "pc/host/std_streams.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "pc/machine/may_retry.h"
#include "pc/posix/write_all.h"

namespace pc {

void StdStreams::occupy_closed() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      // Going upwards, open takes the lowest free number: with 1 and 2 closed it returns 1, then
      // 2, and closing that would undo the work.
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

StdStreams::StdStreams(bool stdout_console) {
  if (!stdout_console) own_stdout_ = UniqueFd(reopen_without_waiting(STDOUT_FILENO));
}

bool StdStreams::write(const uint8_t* data, size_t size, void (*waiting)()) {
  int error = 0;
  write_all(own_stdout_ ? own_stdout_.get() : STDOUT_FILENO,
            std::string_view(reinterpret_cast<const char*>(data), size), error, may_retry, waiting);
  return error == 0;
}

size_t StdStreams::read(uint8_t* data, size_t size, const std::function<void(pollfd&)>& wait) {
  for (;;) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    wait(fd);
    const ssize_t n = ::read(STDIN_FILENO, data, size);
    if (n >= 0) return static_cast<size_t>(n);
    // An interrupted read, or one that finds the bytes already gone, goes back to wait rather than
    // pass for the end of input.
    if (errno != EINTR && errno != EAGAIN) return 0;
  }
}

bool StdStreams::input_waiting() {
  int bytes = 0;
  // Input at its end counts 0 bytes, so it gives false just as an idle pipe does.
  return ioctl(STDIN_FILENO, FIONREAD, &bytes) == 0 && bytes > 0;
}

}  // namespace pc
