// The host backend joins the terminal (pc/host/terminal.h), its keyboard (key_reader.h), the
// signals (signals.h), the tick source (tick_source.h) and the standard streams (std_streams.h),
// and acts on what comes from outside at the machine's safe points and waits.
#include "pc/host/host.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

#include "pc/host/machine_state.h"
#include "pc/host/signals.h"
#include "pc/host/std_streams.h"
#include "pc/host/terminal.h"
#include "pc/host/terminal_line.h"
#include "pc/host/tick_source.h"
#include "pc/keys/key_reader.h"
#include "pc/machine/machine.h"
#include "pc/posix/host_clock.h"

namespace pc {
namespace {

class Host final : public Backend {
 public:
  // Standard output and input are the console where they are the keyboard's terminal; another
  // terminal, a file or a pipe is written and read through its own descriptor.
  Host()
      : terminal_(machine().screen),
        tick_source_(signals_),
        key_reader_(terminal_, &heard),
        streams_(terminal_.is(STDOUT_FILENO)) {
    signals_.on_fault_restore(&Terminal::restore_after_fault);
    struct stat st;
    facts_.name = "host";
    facts_.stdout_console = terminal_.is(STDOUT_FILENO);
    facts_.stdin_console = terminal_.is(STDIN_FILENO);
    facts_.stdout_device =
        facts_.stdout_console || (fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode));
  }

  // The state file, on CLOCK_MONOTONIC. A count that cannot be kept ends with this program; that
  // is said at the end, once the terminal is the shell's again.
  std::optional<KeptTimer> load_timer() override {
    TimerState state;
    if (!load_timer_state(state)) return std::nullopt;
    return KeptTimer{state.count, state.bios_ticks, state.epoch_ns};
  }
  void keep_timer(const KeptTimer& kept) override {
    auto failure = save_timer_state(TimerState{kept.count, kept.loaded_ns, kept.bios_ticks});
    if (failure && !save_failure_) save_failure_ = std::move(failure);
  }

  int64_t clock_ns() override { return host_clock_ns(); }

  // Read at each call, so that a wall clock stepped meanwhile shows at once.
  int64_t wall_ms() override { return host_wall_ms(); }

  TickSource* tick_source() override { return &tick_source_; }
  void check_breaks_from_now() override { terminal_.check_breaks(); }

  // The first takes the keyboard: keys typed from here on are the program's, unechoed, and the
  // first pass of a program's loop finds the terminal ready. Inside a raised tick the main flow may
  // be half way through a step: what is noted waits.
  void safe_point() override {
    if (!keyboard_taken_) {
      keyboard_taken_ = true;
      key_reader_.enter(/*reading_keys=*/false);
      send_blocked();
    }
    if ((signals_.noted() || terminal_.lost()) && !in_raised_tick()) act_on_signals();
  }

  // The terminal in raw mode without the kitty flag for the wait (a key that ends a poll is left
  // for the next program), and until a key, a lost terminal, the deadline or the key stream's own
  // (a lone ESC decided as it stands).
  void wait(Waiting what, int64_t deadline) override {
    act_on_signals();
    present();
    key_reader_.enter(/*reading_keys=*/false);
    send_blocked();
    pollfd fd{terminal_.fd(), POLLIN, 0};
    sleep(what, &fd, terminal_.open() ? 1 : 0, std::min(deadline, key_reader_.next_deadline()));
    if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) lose_terminal();
  }

  // Under the kitty flag, or at a terminal that is not the controlling one, Ctrl-C comes as a key
  // rather than as SIGINT.
  std::optional<Key> take_key() override {
    const KeyReader::Next next = key_reader_.next();
    if (next.lost) lose_terminal();
    send_blocked();  // a question asked
    if (!next.key) return std::nullopt;
    return Key{*next.key, key_reader_.key_bytes()};
  }
  // A key decoded already; the terminal is not read for one, so that a key that ends a poll stays
  // there for the next program.
  std::optional<Key> peek_key() override {
    const std::optional<uint8_t> code = key_reader_.first_decoded();
    if (!code) return std::nullopt;
    return Key{*code, {}};
  }

  std::vector<uint8_t> keys_decoded() override { return key_reader_.keys_decoded(); }
  bool input_left_unread() override { return key_reader_.bytes_not_yet_keys(); }

  std::optional<std::string> keyboard_missing() override {
    if (terminal_.open()) return std::nullopt;
    const std::string none = "there is no terminal to read keys from";
    const std::string& why = terminal_.absence();
    if (why.empty()) return none;
    // ENXIO: no controlling terminal, and neither standard handle is a terminal.
    if (terminal_.absence_errno() == ENXIO) return none + " (" + why + ")";
    return "cannot open the terminal to read keys from: " + why;
  }

  bool console_input_waiting() override {
    const KeyReader::Look look = key_reader_.waiting();
    if (look.lost) lose_terminal();
    send_blocked();
    return look.waiting;
  }
  bool redirected_input_waiting() override { return StdStreams::input_waiting(); }

  void screen_changed() override { terminal_.screen_changed(); }
  void present() override {
    terminal_.present();
    send_blocked();
  }
  void teletype_shown(uint8_t byte) override { terminal_.teletype(byte); }

  // A write its reader does not take waits for it (may_retry), and what watches the run is told
  // of the wait; where the rest is lost, the program acts on the signal that ended it at its next
  // call.
  bool write_stdout(const uint8_t* data, size_t size) override {
    return streams_.write(data, size, [] { tell(machine(), WaitBegins{Waiting::output}); });
  }
  bool may_retry(int fd, int error) override { return signals_.may_retry(fd, error); }
  size_t read_stdin(uint8_t* data, size_t size) override {
    return streams_.read(data, size,
                         [this](pollfd& fd) { sleep(Waiting::input, &fd, 1, INT64_MAX); });
  }

  // The terminal's own line editing, with echo: the terminal is given back for as long as the
  // line takes, and taken again when the program next reads keys or waits. Keys typed before an
  // answer the terminal still owed were read with it: the line begins with them.
  size_t read_console_line(uint8_t* data, size_t size) override {
    const std::string typed = leave(Leaving::console_line);
    // The bytes typed before the line, echoed as the terminal would have echoed them, go before
    // anything the terminal's own echo shows.
    terminal_.echo(typed);
    send_blocked();
    const TerminalLine line = read_terminal_line(terminal_, typed, data, size, [this](pollfd& fd) {
      sleep(Waiting::line, &fd, 1, INT64_MAX);
    });
    if (line.lost) lose_terminal();
    return line.size;
  }

  // The host's exchanges with its terminal go to the trace only: they are no part of the PC.
  static void heard(const HostExchange& x) { tell_timed(machine(), x); }

  // At the end the answer owed is read before what watches the run takes its last look at the
  // input left; then the terminal is given back, and a count that could not be kept said.
  void before_last_look(const RunEnd&) override { read_owed(Leaving::end); }

  void give_back(const RunEnd& end) override {
    leave(end.signal != 0 ? Leaving::signal : Leaving::end);
    if (save_failure_) std::fputs(save_failure_message(*save_failure_).c_str(), stderr);
  }

  // The end as the signal would have ended us, now that the terminal is back as it was.
  void die_by(int signal) override { signals_.die_by(signal); }

 private:
  // Output the terminal would not take yet is sent before the program goes on: the terminal is
  // waited for, signals acted on meanwhile (an ending one ends the program from here). A suspend
  // or a resize noted while it waited could not be acted on then: it is, once the output has gone,
  // since nothing else may come to wake the program for it.
  void send_blocked() {
    // On the way out the terminal is given a bounded time for what it holds (Terminal::give_back).
    if (signals_.ending_signal() != 0) return;
    bool waited = false;
    while (terminal_.output_blocked()) {
      pollfd fd{terminal_.fd(), POLLOUT, 0};
      sleep(Waiting::output, &fd, 1, INT64_MAX);
      terminal_.send_rest();
      waited = true;
    }
    if (waited) act_on_signals();
  }

  // Sleeps until a descriptor is ready or the host clock reaches the deadline, for `what`, taking
  // the tick and ending signals meanwhile. An ending signal ends the program from here.
  void sleep(Waiting what, pollfd* fds, int count, int64_t deadline) {
    tell(machine(), WaitBegins{what});
    signals_.sleep(fds, count, deadline);
    act_on_signals();
  }

  // Every way out of raw mode: an answer the terminal still owes read first, so that nothing of it
  // is left for the shell or for the terminal's own line editing, then the terminal given back.
  // Returns the bytes typed before a console line, read with the answer.
  std::string leave(Leaving why) {
    KeyReader::Owed owed;
    if (why != Leaving::lost && terminal_.raw()) owed = read_owed(why);
    terminal_.give_back(owed.lost ? Leaving::lost : why);
    return std::move(owed.line_start);
  }

  // Reads an answer the terminal still owes: once at the end, whatever that read found. An ending
  // signal cuts the wait short: any, or a second one where a signal ends the run (whose wake-up
  // stays, so that this bounded wait is not woken by it).
  KeyReader::Owed read_owed(Leaving why) {
    if (ended_) return {};
    ended_ = why == Leaving::end;
    const int allowed = signals_.ending_signal() != 0 ? 1 : 0;
    return key_reader_.read_owed(why == Leaving::console_line,
                                 [this, allowed](int fd, int64_t deadline) {
                                   signals_.take_notes();
                                   if (signals_.ending_count() > allowed) return false;
                                   pollfd p{fd, POLLIN, 0};
                                   signals_.sleep(&p, 1, deadline, /*woken_by_notes=*/allowed == 0);
                                   return signals_.ending_count() <= allowed;
                                 });
  }

  // The terminal went away: it is closed, and the run ends for it (as the signals say, where a
  // hang-up's SIGHUP came first).
  void lose_terminal() {
    terminal_.give_back(Leaving::lost);
    act_on_signals();
  }

  // Acts on what came from outside: a signal that ends the program, a terminal that went away, a
  // suspend, a terminal that came back or changed its size.
  void act_on_signals() {
    if (machine().shutting_down) return;
    // Whatever is noted from here on wakes the next wait.
    signals_.take_notes();
    // A hang-up sends SIGHUP: where the terminal is gone, it is the terminal that ended the run.
    if (const int signal = signals_.ending_signal()) {
      const bool gone = signal == SIGHUP && (terminal_.lost() || terminal_.hung_up());
      stop_program(gone ? run_end(EndReason::lost_terminal) : run_end(EndReason::signal, signal));
    }
    if (terminal_.lost()) stop_program(run_end(EndReason::lost_terminal));
    // What follows redraws, which must not start inside a flush; ending is safe anywhere. A
    // suspend or a redraw stays noted meanwhile, for the next safe point.
    if (terminal_.output_blocked()) return;
    if (signals_.consume_stop()) suspend();
    if (signals_.consume_redraw()) {
      terminal_.refresh_modes();
      terminal_.redraw();
      send_blocked();
    }
  }

  // Ctrl-Z or SIGTSTP: the terminal goes back as it was found, then the process stops. On SIGCONT
  // the program's modes come back and its screen is drawn again.
  void suspend() {
    leave(Leaving::suspend);
    signals_.stop_process();
    key_reader_.resume();
    send_blocked();
  }

  // The terminal first: where descriptors run short it is the keyboard, rather than the signals'
  // wake pipe, that gets one.
  Terminal terminal_;
  Signals signals_;
  TimerTickSource tick_source_;
  KeyReader key_reader_;
  StdStreams streams_;
  bool keyboard_taken_ = false;         // by the first safe point
  bool ended_ = false;                  // the end has read what was owed

  std::optional<SaveFailure> save_failure_;  // the first timer state that could not be kept
};

}  // namespace

Backend* make_host_backend() {
  StdStreams::occupy_closed();
  try {
    return new Host();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "realmode: cannot start: %s\n", e.what());
    return nullptr;
  }
}

}  // namespace pc
