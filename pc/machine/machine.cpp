#include "pc/machine/machine.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "pc/devices/vector_table.h"

namespace pc {
namespace {

// At namespace scope, set up before main: reaching it costs no guard, also in a tick handler.
Machine the_machine;
std::array<void (*)(), 4> power_off_work{};

// The machine goes down under a run that has ended: the program's exit work and the backend's
// last step where it exited rather than being stopped, what watches the run, then the backend;
// lost files are reported once the terminal is back, before a signal ends the process.
void power_off(Machine& m, const RunEnd& end) {
  m.powering_off = true;
  if (!end.running()) {
    for (auto fn : power_off_work) {
      if (fn) fn();
    }
    m.backend->ending();
  }
  tell_timed(m, Ended{end});
  m.backend->power_off(end);
  tell(m, LossesToReport{});
  m.backend->end_process(end);
}

// Runs at exit, after the program's own exit work: the machine goes down last. A run the platform
// ended has its end already; any other exit is the program's return.
void power_off_at_exit(int status, void*) {
  Machine& m = machine();
  power_off(m, m.end ? *m.end : RunEnd{EndReason::returned, status, 0});
}

// Has the machine go down at exit with the status the program exits with. glibc's on_exit hands
// the handler that status; emscripten's C library has no on_exit, but its exit, from the C side
// and on main's return alike, sets EXITSTATUS before it runs the atexit handlers.
void register_power_off_at_exit() {
#ifdef __EMSCRIPTEN__
  std::atexit([] { power_off_at_exit(EM_ASM_INT({ return EXITSTATUS; }), nullptr); });
#else
  on_exit(power_off_at_exit, nullptr);
#endif
}

// The BIOS's start-up: its tick count follows the time of day at power-on, to the millisecond, so
// that at the standard rate DOS's clock keeps pace with the real-time clock from the first tick.
void set_tick_count_from_clock(Machine& m) {
  int hours = 0, minutes = 0, seconds = 0, millis = -1;
  m.backend->start_clock(hours, minutes, seconds, millis);
  const int64_t ms = (int64_t{hours} * 3600 + minutes * 60 + seconds) * 1000 + std::max(millis, 0);
  m.timer.bios_ticks.store(ticks_since_midnight(ms));
}

// Ticks raised since the observer was last told, into the handler vector 1Ch holds now: a
// program's, or the BIOS's own (nothing to tell). Out of line, as most calls see no new tick.
[[gnu::noinline]] void report_new_ticks(Machine& m, uint64_t raised) {
  if (tick_vector_hooked())
    m.observer->observe(TicksRaised{m.ticks_observed + 1, raised, vector_get(kTickVector)});
  m.ticks_observed = raised;
}

// How the machine stands at power-on, as the observer is told it.
PowerOn power_on_event(Machine& m, std::string_view program) {
  PowerOn on{.program = program,
             .arguments = m.arguments,
             .machine = m.backend->name(),
             .count = m.timer.count,
             .bios_ticks = m.timer.bios_ticks.load(),
             .stdout_console = m.backend->stdout_is_console(),
             .stdin_console = m.backend->stdin_is_console(),
             .console_line_from_keys = m.backend->console_line_from_keys()};
  m.backend->start_clock(on.hours, on.minutes, on.seconds, on.millis);
  return on;
}

}  // namespace

Machine& machine() {
  return the_machine;
}

void report_ticks(Machine& m) {
  const uint64_t raised = ticks_since_start(m);
  if (raised > m.ticks_observed) report_new_ticks(m, raised);
}

void power_on(Backend* backend, std::unique_ptr<Observer> observer, std::string_view program,
              std::vector<std::string> arguments) {
  Machine& m = machine();
  m.backend = backend;
  m.arguments = std::move(arguments);
  vectors_reset();
  m.timer.epoch_ns = m.backend->now_ns();
  m.start_ns = m.timer.epoch_ns;
  set_tick_count_from_clock(m);
  m.backend->power_on(m);
  m.ticks_at_start = m.timer.delivered.load();
  m.tick_vector_at_start = vector_get(kTickVector);
  m.observer = observer.release();  // kept to the end of the process
  if (m.observer) m.observer->observe(power_on_event(m, program));
  register_power_off_at_exit();
}

void sync_ticks() {
  Machine& m = machine();
  m.backend->hold_ticks();
  timer_deliver(m.timer, m.backend->now_ns());
  m.backend->release_ticks();
}

void end_run(const RunEnd& end) {
  Machine& m = machine();
  m.backend->hold_ticks();
  m.end = end;
  if (end.running()) {
    power_off(m, end);
    std::_Exit(0);
  }
  // DOS would leave a hooked tick vector leading into a program that is gone; give it back.
  if (!(vector_get(kTickVector) == m.tick_vector_at_start))
    vector_set(kTickVector, m.tick_vector_at_start);
  // With no keyboard at all a wait for a keystroke would never end: the user is told why it ends.
  if (end.reason == EndReason::no_keyboard)
    std::fprintf(stderr, "realmode: no keyboard: %s\n", m.backend->no_keyboard_cause().c_str());
  std::exit(end.status);
}

void at_power_off(void (*fn)()) {
  for (auto& slot : power_off_work) {
    if (slot == fn) return;
    if (!slot) {
      slot = fn;
      return;
    }
  }
}

void key_arrives(uint8_t code, const std::function<void()>& taken) {
  if (code != 3 || !machine().break_enabled) return;
  if (taken) taken();
  end_run(run_end(EndReason::signal, SIGINT));
}

void fill_keyboard() {
  Machine& m = machine();
  // Only an empty buffer takes a keystroke in: the rest stay queued at the terminal, where the next
  // program finds them if this one never reads them.
  if (!keyboard_empty(m.keyboard)) return;
  if (auto code = m.backend->fetch_key()) {
    keyboard_put(m.keyboard, *code);
    tell_timed(m, KeyTaken{m.backend->key_bytes(), *code});
  }
}

}  // namespace pc
