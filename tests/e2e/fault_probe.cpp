// fault_probe: a program that takes the keyboard as the others do (it waits in the BIOS for a key)
// and then faults as its argument says, for the tests of what a fault leaves of the terminal:
//
//   segv    writes through a null pointer
//   ill     runs an undefined instruction
//   abort   calls abort()
//   fpe     raises SIGFPE, as a division by zero would
//   bus     raises SIGBUS
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "pc/regs.h"

namespace {

// Out of sight of the optimiser and of the sanitizers, so that the write really happens and
// faults.
[[gnu::noinline]] int* nowhere() {
  static int* volatile none = nullptr;
  return none;
}

[[gnu::noinline, gnu::no_sanitize("undefined", "address")]] void write_nowhere() {
  *nowhere() = 1;
}

}  // namespace

int main(int argc, char** argv) {
  pc::Regs r;
  r.ah = 0x00;
  pc::intr(0x16, r);  // read keystroke: the terminal is raw, the keyboard flags pushed
  const char* fault = argc > 1 ? argv[1] : "";
  if (std::strcmp(fault, "segv") == 0) write_nowhere();
  if (std::strcmp(fault, "ill") == 0) __builtin_trap();
  if (std::strcmp(fault, "abort") == 0) std::abort();
  if (std::strcmp(fault, "fpe") == 0) std::raise(SIGFPE);
  if (std::strcmp(fault, "bus") == 0) std::raise(SIGBUS);
  return 0;
}
