// The host machine: the controlling terminal is the PC's keyboard and screen, CLOCK_MONOTONIC its
// clock, and a POSIX timer signal on the program's thread its timer interrupt.
#pragma once

#include "pc/machine/backend.h"

namespace pc {

// The host backend, or null (with a message) where it cannot start. Standard descriptors that are
// closed are taken by /dev/null first, so that no file opened later lands on one.
Backend* make_host_backend();

}  // namespace pc
