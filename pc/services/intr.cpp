// The services' entry: every software interrupt and port access a program makes comes in here, and
// the first of them powers the machine on.
#include <cstdlib>
#include <memory>

#include "pc/host/host.h"
#include "pc/machine/machine.h"
#include "pc/machine/watch.h"
#include "pc/ports.h"
#include "pc/regs.h"
#include "pc/services/services.h"
#include "pc/vm/vm.h"

namespace pc {

namespace {

// The backend the environment chooses: REALMODE_VM names a script for the virtual machine;
// otherwise the host's terminal. What watches the run is opened first, before the backend takes
// the terminal: a file that cannot be written stops the program here, as does a backend that
// cannot start (exit status 2, with a line on standard error), before any run has begun.
[[gnu::noinline]] void start_machine() {
  const char* script = std::getenv("REALMODE_VM");
  if (script && !*script) script = nullptr;
  std::unique_ptr<Watch> watch = watch_open(script);
  Backend* backend = script ? make_virtual_backend(script) : make_host_backend();
  if (!backend) std::_Exit(2);
  power_on(backend, std::move(watch));
}

void dispatch(uint8_t number, Regs& r) {
  switch (number) {
    case 0x10: bios_video(r); break;
    case 0x16: bios_keyboard(r); break;
    case 0x1A: bios_clock(r); break;
    case 0x21: dos(r); break;
    default: break;  // every other vector leads to the BIOS's bare IRET
  }
}

// Every call starts here: counted, and a point at which the backend may act on the outside.
Machine& begin_call() {
  Machine& m = machine();
  if (!m.backend) [[unlikely]] start_machine();
  ++m.calls;
  m.backend->safe_point();
  if (m.watch) watch_call(m);
  return m;
}

}  // namespace

void intr(uint8_t number, Regs& r) {
  Machine& m = begin_call();
  if (!m.watch) return dispatch(number, r);
  const Regs in = r;
  dispatch(number, r);
  watch_interrupt(m, number, in, r);
}

void outp(uint16_t port, uint8_t value) {
  Machine& m = begin_call();
  m.backend->hold_ticks();
  const bool loaded = timer_port_write(m.timer, port, value, m.backend->now_ns());
  m.backend->release_ticks();
  if (loaded) m.backend->timer_loaded(m.timer);
  if (m.watch) watch_port(m, port, value, loaded);
}

uint8_t inp(uint16_t) {
  begin_call();
  return 0xFF;
}

}  // namespace pc
