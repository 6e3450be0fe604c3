// The machine's rule for a read or write that a signal cut short or that would block, for every
// write of a run (the files it writes, redirected output, the state the host keeps).
#pragma once

namespace pc {

// Whether a read or write of `fd` that a signal cut short (`error` EINTR) or that would block
// (EAGAIN) is to be tried again: the machine's backend decides (Backend::may_retry), and without
// one it is, at once after EINTR and once `fd` takes more after EAGAIN.
bool may_retry(int fd, int error);

}  // namespace pc
