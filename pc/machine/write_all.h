// Writing all of some bytes to a descriptor, as many writes as it takes: the one loop for the files
// a run writes and the state the host keeps.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace pc {

// Writes `bytes` to `fd`, going on after a signal cuts a write short. Returns how many went out;
// `error` is then the errno of the write that stopped short (ENOSPC for one that took nothing), or
// 0 where all went out.
inline size_t write_all(int fd, std::string_view bytes, int& error) {
  size_t done = 0;
  error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
  }
  return done;
}

}  // namespace pc
