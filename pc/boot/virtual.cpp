// The start of a build without the host's terminal: the virtual machine alone, on the script that
// REALMODE_VM names. Without one the program ends at once, saying so (exit status 2).
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pc/boot/command_line.h"
#include "pc/machine/machine.h"
#include "pc/vm/vm.h"
#include "pc/watch/watch.h"

namespace pc {

[[gnu::noinline]] void start_machine() {
  const char* script = std::getenv("REALMODE_VM");
  if (!script || !*script) {
    std::fputs(
        "realmode: this build runs on the virtual machine only: REALMODE_VM names its script\n",
        stderr);
    std::_Exit(2);
  }
  std::unique_ptr<Observer> watch = watch_open(script);
  Backend* backend = make_virtual_backend(script);
  if (!backend) std::_Exit(2);
  power_on(backend, std::move(watch), program_invocation_short_name, command_line_arguments());
}

}  // namespace pc
