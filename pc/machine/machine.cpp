#include "pc/machine/machine.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "pc/devices/rtc.h"
#include "pc/devices/vector_table.h"

namespace pc {
namespace {

// At namespace scope, set up before main: reaching it costs no guard, also in a tick handler.
Machine the_machine;
std::array<void (*)(), 4> exit_work{};

// The machine goes down under a run that has ended, with no tick from here on, in three phases:
// 1. before the last look: where the program exited rather than being stopped in its run, its
//    exit work, and the backend's (an answer the terminal owes read, a recording's end tick);
//    then what watches the run takes its last look;
// 2. the backend gives back what it took (the terminal), and then what could not be kept is said
//    (a timer count, a file that lost text);
// 3. where a signal ends the run, the process dies by it.
void shut_down(Machine& m, const RunEnd& end) {
  m.shutting_down = true;
  hold_ticks();
  if (m.tick_source) m.tick_source->disarm();
  if (!end.running()) {
    for (auto fn : exit_work) {
      if (fn) fn();
    }
    m.backend->before_last_look(end);
  }
  if (m.observer) {
    const std::vector<uint8_t> keys = m.backend->keys_decoded();
    tell_timed(m, Ended{end, keys, m.backend->input_left_unread()});
  }
  m.backend->give_back(end);
  tell(m, LossesToReport{});
  if (end.signal != 0) m.backend->die_by(end.signal);
}

// Runs at exit, after the program's own exit work: the machine goes down last. A run the platform
// stopped has its end already; any other exit is the program's return.
void shut_down_at_exit(int status, void*) {
  Machine& m = machine();
  shut_down(m, m.end ? *m.end : RunEnd{EndReason::returned, status, 0});
}

// Has the machine go down at exit with the status the program exits with. glibc's on_exit hands
// the handler that status; emscripten's C library has no on_exit, but its exit, from the C side
// and on main's return alike, sets EXITSTATUS before it runs the atexit handlers.
void shut_down_at_exit_of_the_program() {
#ifdef __EMSCRIPTEN__
  std::atexit([] { shut_down_at_exit(EM_ASM_INT({ return EXITSTATUS; }), nullptr); });
#else
  on_exit(shut_down_at_exit, nullptr);
#endif
}

// The BIOS's start-up: its tick count follows the time of day at power-on, to the millisecond, so
// that at the standard rate DOS's clock keeps pace with the real-time clock from the first tick.
// A real-time clock a script fixes is what it reads, in whole seconds.
void set_tick_count_from_clock(Machine& m) {
  const std::optional<RtcBytes> fixed = m.backend->rtc_fixed();
  m.timer.bios_ticks.store(ticks_since_midnight(fixed ? rtc_ms(*fixed) : m.start_wall_ms));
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
  const Backend::Facts& facts = m.backend->facts();
  const int64_t ms = m.start_wall_ms;
  return PowerOn{.program = program,
                 .arguments = m.arguments,
                 .machine = facts.name,
                 .hours = static_cast<int>(ms / 3'600'000 % 24),
                 .minutes = static_cast<int>(ms / 60'000 % 60),
                 .seconds = static_cast<int>(ms / 1000 % 60),
                 .millis = facts.start_millis_known ? static_cast<int>(ms % 1000) : -1,
                 .count = m.timer.count,
                 .bios_ticks = m.timer.bios_ticks.load(),
                 .stdout_console = facts.stdout_console,
                 .stdin_console = facts.stdin_console,
                 .console_line_from_keys = facts.console_line_from_keys};
}

// Raises IRQ 0 for every tick due now, with ticks held (or in the tick source's handler), and
// counts those the program's handler took.
void raise_ticks_due(Machine& m) {
  m.raising_ticks = 1;
  const bool hooked = tick_vector_hooked();
  const uint64_t raised = timer_deliver(m.timer, machine_ns(m));
  if (raised != 0) {
    if (hooked) m.handler_ticks.store(m.handler_ticks.load() + raised);
    m.next_tick_ns.store(timer_moment(m.timer, m.timer.delivered.load() + 1));
  }
  m.raising_ticks = 0;
}

// A key reaches the machine: once DOS checks for breaks, Ctrl-C ends the run as SIGINT would,
// taken first where it was only peeked at, so that it is not left for the next program.
void key_arrives(Machine& m, uint8_t code, bool taken) {
  if (code != 3 || !m.break_enabled) return;
  if (!taken) m.backend->take_key();
  stop_program(run_end(EndReason::signal, SIGINT));
}

// A keystroke the backend has is taken into the BIOS buffer: the break, if it is one, and what
// watches the run told. False where the backend has none.
bool take_in_key(Machine& m) {
  const std::optional<Key> key = m.backend->take_key();
  if (!key) return false;
  key_arrives(m, key->code, /*taken=*/true);
  keyboard_put(m.keyboard, key->code);
  tell_timed(m, KeyTaken{key->bytes, key->code});
  return true;
}

// Where keys come by the keyboard's interrupt, IRQ 1 for each the backend has, as long as the BIOS
// buffer has room: the rest wait outside it, in order, nothing lost. Not while the machine is held
// (but in a call a step lets go), nor inside a raised tick or while the program holds interrupts
// off (CLI).
void keyboard_interrupts(Machine& m, bool held_off) {
  if (!m.backend->facts().keys_by_interrupt || held_off) return;
  if (m.time.held() && !m.time.stepping()) return;
  while (!keyboard_full(m.keyboard) && take_in_key(m)) {
  }
}

// The program stands here while the machine is held, at the start of a service call (`at_call`)
// unless a step lets it make that call, inside one that waits unless it is the call a step let go
// (or the next, where the machine was held in the wait). Ticks a step makes due are raised where
// the main flow raises them (`raise`: no tick source, and the program does not hold them off), so
// that a tick stepped reaches the program's handler at once; so is one that fell due by the moment
// the machine was held, before the machine is shown held.
void stand_while_held(Machine& m, bool at_call, bool raise) {
  for (bool told = false;; told = true) {
    if (m.shutting_down || (at_call ? m.time.take_call() : m.time.in_call_allowed())) return;
    if (raise) {
      hold_ticks();
      raise_ticks_due(m);
      release_ticks();
    }
    // What watches the run is told as before any wait, so that it shows all it has.
    if (!told) tell(m, WaitBegins{Waiting::key_or_tick});
    m.backend->while_held();
  }
}

// The machine's time is about to change how it follows the clock: the moment it leaves full speed,
// the wall clock as it stands is kept, which the machine's clocks count on from.
void leave_full_speed(Machine& m, int64_t now_ns) {
  if (m.time.left_full_speed()) return;
  m.wall_base_ms = m.backend->wall_ms();
  m.wall_base_ns = now_ns;
}

}  // namespace

Machine& machine() {
  return the_machine;
}

int64_t machine_wall_ms(const Machine& m) {
  if (!m.time.left_full_speed()) return m.backend->wall_ms();
  const int64_t since_ns = machine_ns(m) - m.wall_base_ns;
  int64_t since_ms = since_ns / 1'000'000;
  if (since_ns % 1'000'000 < 0) --since_ms;  // toward the past, as the ticks count
  const int64_t ms = m.wall_base_ms + since_ms;
  return (ms % kMsPerDay + kMsPerDay) % kMsPerDay;
}

void hold_machine() {
  Machine& m = machine();
  const int64_t clock = m.backend->clock_ns();
  const int64_t now = machine_time_of(m, clock);
  leave_full_speed(m, now);
  m.time.hold(clock, now);
  ticks_changed();
}

void run_machine(Speed speed) {
  Machine& m = machine();
  const int64_t clock = m.backend->clock_ns();
  const int64_t now = machine_time_of(m, clock);
  if (!speed.full()) leave_full_speed(m, now);
  m.time.run(clock, now, speed);
  ticks_changed();
}

void step_tick() {
  Machine& m = machine();
  if (!m.time.held()) return;
  m.time.step_to(timer_moment(m.timer, m.timer.delivered.load() + 1));
  ticks_changed();
}

void Backend::break_point() {
  hold_machine();
}

void break_at(BreakKind kind) {
  Machine& m = machine();
  if (!m.breaks.on(kind) || m.shutting_down) return;
  m.broke = kind;
  m.backend->break_point();
}

void step_call() {
  Machine& m = machine();
  if (m.time.held()) m.time.allow_calls(1);
}

void report_ticks(Machine& m) {
  const uint64_t raised = ticks_since_start(m);
  if (raised > m.ticks_observed) report_new_ticks(m, raised);
}

void power_on(Backend* backend, std::unique_ptr<Observer> observer, std::string_view program,
              std::vector<std::string> arguments) {
  Machine& m = machine();
  m.backend = backend;
  m.tick_source = backend->tick_source();
  m.arguments = std::move(arguments);
  vectors_reset();
  const Backend::Facts& facts = backend->facts();
  m.screen.owned = facts.screen_whole;
  m.timer.epoch_ns = machine_ns(m);
  m.timer.count = facts.start_count;
  m.start_ns = m.timer.epoch_ns;
  m.start_wall_ms = machine_wall_ms(m);
  set_tick_count_from_clock(m);
  if (facts.start_bios_ticks) m.timer.bios_ticks.store(*facts.start_bios_ticks);
  // The timer goes on as the last program left it, until the machine restarts.
  if (std::optional<KeptTimer> kept = m.backend->load_timer()) {
    kept->loaded_ns = machine_time_of(m, kept->loaded_ns);
    timer_resume(m.timer, *kept, machine_ns(m));
  }
  m.ticks_at_start = m.timer.delivered.load();
  m.next_tick_ns.store(timer_moment(m.timer, m.ticks_at_start + 1));
  m.tick_vector_at_start = vector_get(kTickVector);
  m.observer = observer.release();  // kept to the end of the process
  tell(m, power_on_event(m, program));
  shut_down_at_exit_of_the_program();
}

void hold_ticks() {
  Machine& m = machine();
  if (m.tick_holds++ == 0 && m.tick_source) m.tick_source->hold();
}

void release_ticks() {
  Machine& m = machine();
  if (--m.tick_holds == 0 && m.tick_source) m.tick_source->release();
}

void sync_ticks() {
  hold_ticks();
  raise_ticks_due(machine());
  release_ticks();
}

void ticks_changed() {
  Machine& m = machine();
  hold_ticks();
  m.next_tick_ns.store(timer_moment(m.timer, m.timer.delivered.load() + 1));
  if (m.tick_source) {
    const int64_t moment = clock_moment(m, m.next_tick_ns.load());
    if (tick_vector_hooked() && moment != INT64_MAX) {
      m.tick_source->arm(moment);
    } else {
      m.tick_source->disarm();
    }
  }
  release_ticks();
}

int64_t tick_interrupt() {
  Machine& m = machine();
  raise_ticks_due(m);
  if (!tick_vector_hooked()) return INT64_MAX;
  return clock_moment(m, timer_moment(m.timer, m.timer.delivered.load() + 1));  // INT64_MAX: held
}

void safe_point() {
  Machine& m = machine();
  if (m.shutting_down) return;
  m.backend->safe_point();
  if (m.time.held()) [[unlikely]]
    stand_while_held(m, /*at_call=*/true, !m.tick_source && m.tick_holds == 0);
  if (m.backend->facts().keys_by_interrupt)
    keyboard_interrupts(m, in_raised_tick() || m.tick_holds != 0);
  // Without a tick source the main flow raises the ticks, here and in its waits.
  if (!m.tick_source && m.tick_holds == 0 && machine_ns(m) >= m.next_tick_ns.load()) sync_ticks();
}

void wait_for(Waiting what) {
  Machine& m = machine();
  if (m.time.held()) stand_while_held(m, /*at_call=*/false, !m.tick_source);
  keyboard_interrupts(m, in_raised_tick());
  hold_ticks();
  raise_ticks_due(m);
  if (peek_key()) return release_ticks();
  const uint64_t delivered = m.timer.delivered.load();
  if (what == Waiting::key_or_tick && delivered != m.ticks_seen) {
    // A tick came since the program last looked: it gets its pass before anyone sleeps, and what
    // it drew meanwhile is shown.
    m.ticks_seen = delivered;
    release_ticks();
    m.backend->present();
    return;
  }
  // A tick ends the wait of a program that polls; so it does any wait where the main flow raises
  // the ticks itself.
  int64_t deadline = INT64_MAX;
  if (what == Waiting::key_or_tick || !m.tick_source)
    deadline = clock_moment(m, timer_moment(m.timer, delivered + 1));
  // A call a step let go while the machine is held has no tick to wait for: a poll ends at once.
  if (!(m.time.held() && what == Waiting::key_or_tick)) m.backend->wait(what, deadline);
  // Held during the wait, the program looks at no key until the machine goes on.
  if (m.time.held()) stand_while_held(m, /*at_call=*/false, !m.tick_source);
  keyboard_interrupts(m, in_raised_tick());
  raise_ticks_due(m);
  m.ticks_seen = m.timer.delivered.load();
  release_ticks();
  // A key that fell due in the wait is the break, if it is one, at once.
  peek_key();
}

std::optional<Key> peek_key() {
  Machine& m = machine();
  const std::optional<Key> key = m.backend->peek_key();
  if (key) key_arrives(m, key->code, /*taken=*/false);
  return key;
}

void fill_keyboard() {
  Machine& m = machine();
  // Only an empty buffer takes a keystroke in: the rest stay queued at the terminal, where the next
  // program finds them if this one never reads them.
  if (keyboard_empty(m.keyboard)) take_in_key(m);
}

void stop_program(const RunEnd& end) {
  Machine& m = machine();
  hold_ticks();
  m.end = end;
  if (end.running()) {
    shut_down(m, end);
    std::_Exit(0);
  }
  // DOS would leave a hooked tick vector leading into a program that is gone; give it back.
  if (!(vector_get(kTickVector) == m.tick_vector_at_start))
    vector_set(kTickVector, m.tick_vector_at_start);
  // With no keyboard at all a wait for a keystroke would never end: the user is told why it ends.
  if (end.reason == EndReason::no_keyboard) {
    const std::string why = m.backend->keyboard_missing().value_or("there is no keyboard");
    std::fprintf(stderr, "realmode: no keyboard: %s\n", why.c_str());
  }
  std::exit(end.status);
}

void at_program_exit(void (*fn)()) {
  for (auto& slot : exit_work) {
    if (slot == fn) return;
    if (!slot) {
      slot = fn;
      return;
    }
  }
}

}  // namespace pc
