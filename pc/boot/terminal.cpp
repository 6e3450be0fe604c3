// The terminal build's start: REALMODE_VM names a script for the virtual machine; otherwise the
// machine is the host's terminal. What watches the run is opened first, before the backend takes
// the terminal: a file that cannot be written stops the program here, as does a backend that
// cannot start (exit status 2, with a line on standard error), before any run has begun.
#include <errno.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "pc/boot/command_line.h"
#include "pc/host/host.h"
#include "pc/machine/machine.h"
#include "pc/vm/vm.h"
#include "pc/watch/watch.h"

namespace pc {

[[gnu::noinline]] void start_machine() {
  // On either machine a write to a pipe or FIFO whose reader has gone (SIGPIPE) or past the file
  // size limit (SIGXFSZ) fails instead of killing the program: the file that lost text says so
  // once at the end, and the program keeps its own status.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  const char* script = std::getenv("REALMODE_VM");
  if (script && !*script) script = nullptr;
  std::unique_ptr<Observer> watch = watch_open(script);
  Backend* backend = script ? make_virtual_backend(script) : make_host_backend();
  if (!backend) std::_Exit(2);
  power_on(backend, std::move(watch), program_invocation_short_name, command_line_arguments());
}

}  // namespace pc
