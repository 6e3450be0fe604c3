/*
 * Passes the question to the backend, or to wait_plainly before power_on sets one.
 */
#include "pc/machine/may_retry.h"

#include "pc/machine/machine.h"
#include "pc/posix/write_all.h"

namespace pc {

bool may_retry(int fd, int error) {
  Backend* backend = machine().backend;
  return backend ? backend->may_retry(fd, error) : wait_plainly(fd, error);
}

}  // namespace pc
