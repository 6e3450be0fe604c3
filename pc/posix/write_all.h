// Writing all of some bytes to a descriptor, as many writes as it takes: the one loop for the files
// a run writes, redirected standard output and the state the host keeps.
#pragma once

#include <cstddef>
#include <string_view>

namespace pc {

// Whether a read or write of `fd` that a signal cut short (`error` EINTR) or that would block
// (EAGAIN) is to be tried again; it may wait for `fd` first. Whoever writes names the rule: the
// machine's is pc/machine/may_retry.h.
using RetryRule = bool (*)(int fd, int error);

// The plain way on with a read or write that a signal cut short (EINTR: tried again at once) or
// that would block (EAGAIN: tried again once `fd` takes more), for whoever hears no signals of its
// own. Always true.
bool wait_plainly(int fd, int error);

// Writes `bytes` to `fd`, going on after a signal cuts a write short (EINTR, or part of the bytes
// taken by a descriptor that waits) and, on a descriptor that does not wait, once it takes more,
// for as long as `may_retry` says. Returns how many went out; `error` is then the errno of the
// write that stopped short (ENOSPC for one that took nothing, EINTR for one given up after part of
// it), or 0 where all went out. `waiting`, where given, is called before each wait for `fd`.
size_t write_all(int fd, std::string_view bytes, int& error, RetryRule may_retry,
                 void (*waiting)() = nullptr);

// A descriptor of its own for writing to `fd` where `fd` is a pipe, a FIFO or a terminal: opened
// anew without waiting (O_NONBLOCK), so that a write its reader will not take waits in write_all,
// where signals are heard, while whoever shares `fd` keeps its flags. -1 for a file, which never
// waits, or where it cannot be opened anew.
int reopen_without_waiting(int fd);

}  // namespace pc
