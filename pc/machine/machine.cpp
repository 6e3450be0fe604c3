#include "pc/machine/machine.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pc/devices/vector_table.h"
#include "pc/machine/watch.h"

namespace pc {
namespace {

Machine* the_machine = nullptr;
int ending_signal = 0;
std::array<void (*)(), 4> power_off_work{};

// Runs at exit, after the program's own exit work: the machine goes down last.
void power_off_at_exit(int status, void*) {
  Machine& m = *the_machine;
  m.powering_off = true;
  for (auto fn : power_off_work) {
    if (fn) fn();
  }
  m.backend->ending();
  if (m.watch) watch_end(m, RunEnd{status, ending_signal, "", false});
  m.backend->power_off(status, ending_signal);
}

int bcd_value(uint8_t b) {
  return (b >> 4) * 10 + (b & 0x0F);
}

// The BIOS's start-up: its tick count follows the real-time clock's time since midnight.
void set_tick_count_from_rtc(Machine& m) {
  uint8_t hours = 0, minutes = 0, seconds = 0;
  m.backend->rtc_time(hours, minutes, seconds);
  const int64_t since_midnight =
      bcd_value(hours) * 3600 + bcd_value(minutes) * 60 + bcd_value(seconds);
  // Rounded up, so that DOS's clock, worked out from the count, reads the clock's second at once.
  const int64_t ticks = (since_midnight * kTimerInputHz + kStandardCount - 1) / kStandardCount;
  m.timer.bios_ticks.store(static_cast<uint32_t>(ticks % kTicksPerDay));
}

}  // namespace

Machine& machine() {
  if (the_machine) return *the_machine;
  static Machine m;
  const char* script = std::getenv("REALMODE_VM");
  const bool virtual_machine = script && *script;
  // Before the backend takes the terminal: a file that cannot be written ends the program here.
  std::unique_ptr<Watch> watch = watch_open(virtual_machine);
  m.backend = virtual_machine ? make_virtual_backend(script) : make_host_backend();
  if (!m.backend) std::_Exit(2);
  the_machine = &m;
  vectors_reset();
  m.timer.epoch_ns = m.backend->now_ns();
  m.start_ns = m.timer.epoch_ns;
  set_tick_count_from_rtc(m);
  m.backend->power_on(m);
  m.ticks_at_start = m.timer.delivered.load();
  m.tick_vector_at_start = vector_get(0x1C);
  m.watch = watch.release();  // kept to the end of the process
  if (m.watch) watch_power_on(m);
  on_exit(power_off_at_exit, nullptr);
  return m;
}

void sync_ticks() {
  Machine& m = machine();
  m.backend->hold_ticks();
  timer_deliver(m.timer, m.backend->now_ns());
  m.backend->release_ticks();
}

void terminate_program(int signal) {
  Machine& m = machine();
  m.backend->hold_ticks();
  // DOS would leave a hooked tick vector leading into a program that is gone; give it back.
  if (!(vector_get(0x1C) == m.tick_vector_at_start)) vector_set(0x1C, m.tick_vector_at_start);
  ending_signal = signal;
  std::exit(128 + signal);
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

void fill_keyboard() {
  Machine& m = machine();
  // Only an empty buffer takes a keystroke in: the rest stay queued at the terminal, where the next
  // program finds them if this one never reads them.
  if (!keyboard_empty(m.keyboard)) return;
  if (auto code = m.backend->fetch_key()) {
    keyboard_put(m.keyboard, *code);
    if (m.watch) watch_key(m, m.backend->key_bytes(), *code);
  }
}

}  // namespace pc
