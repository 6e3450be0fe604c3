// The host backend joins the terminal (pc/host/terminal.h), its keyboard (key_reader.h), the
// signals (signals.h) and the tick source (tick_source.h), and acts on what comes from outside at
// the machine's safe points and waits.
#include "pc/host/host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>

#include "pc/host/key_reader.h"
#include "pc/host/machine_state.h"
#include "pc/host/signals.h"
#include "pc/host/terminal.h"
#include "pc/host/terminal_line.h"
#include "pc/host/tick_source.h"
#include "pc/machine/host_clock.h"
#include "pc/machine/machine.h"
#include "pc/machine/unique_fd.h"
#include "pc/machine/write_all.h"

namespace pc {
namespace {

// Once a signal ends the program, output that a reader has not taken (a FIFO, a pipe, another
// terminal) gets this long in all to go, so that a reader still reading gets the end of it and one
// that has stopped cannot hold the program.
constexpr int64_t kEndingOutputGraceNs = 250'000'000;

// A closed standard descriptor would be handed to the next file opened, and a program's output
// would land there. /dev/null takes the place: what goes to a closed output is lost either way.
void occupy_closed_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

// Standard output as the host writes it where it is a pipe, a FIFO or another terminal: a
// descriptor of its own, opened anew and without waiting (reopen_without_waiting), so that a write
// its reader will not take waits where signals are heard, while the shell's descriptor keeps its
// flags. None (standard output written as it is) for a file, or where it cannot be opened.
UniqueFd open_own_stdout() {
  return UniqueFd(reopen_without_waiting(STDOUT_FILENO));
}

class Host final : public Backend {
 public:
  Host() : terminal_(machine().screen), tick_source_(signals_), key_reader_(terminal_, &heard) {
    signals_.on_fault_restore(&Terminal::restore_after_fault);
    struct stat st;
    facts_.name = "host";
    facts_.stdout_console = terminal_.is(STDOUT_FILENO);
    facts_.stdin_console = terminal_.is(STDIN_FILENO);
    facts_.stdout_device =
        facts_.stdout_console || (fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode));
    if (!facts_.stdout_console) own_stdout_ = open_own_stdout();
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

  // The local time of day at each call, so that a clock stepped meanwhile shows at once; a leap
  // second reads as :59.
  int64_t wall_ms() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return ((int64_t{local.tm_hour} * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 +
           now.tv_nsec / 1'000'000;
  }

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
  bool input_left_unread() override { return key_reader_.input_pending(); }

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
  bool redirected_input_waiting() override {
    int bytes = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &bytes) == 0 && bytes > 0;
  }

  void screen_changed() override { terminal_.screen_changed(); }
  void present() override {
    terminal_.present();
    send_blocked();
  }
  void teletype_shown(uint8_t byte) override { terminal_.teletype(byte); }

  // Standard output and input are the console where they are the keyboard's terminal; another
  // terminal, a file or a pipe is written and read through its own descriptor. A write that its
  // reader does not take waits for it (may_retry), and what watches the run is told of the wait.
  // A closed pipe, a full disk, or a reader that has not taken the bytes once a signal ends the
  // program: the rest is lost, and the program acts on the signal at its next call.
  bool write_stdout(const uint8_t* data, size_t size) override {
    int error = 0;
    write_all(own_stdout_ ? own_stdout_.get() : STDOUT_FILENO,
              std::string_view(reinterpret_cast<const char*>(data), size), error,
              [] { tell(machine(), WaitBegins{Waiting::output}); });
    return error == 0;
  }

  // Output that would block waits for its descriptor with the signals heard, and never acts on
  // them here: this may be inside what watches the run, in the middle of its own write. What is
  // noted is acted on at the next call or wait; an ending signal gives the output the end's grace.
  bool may_retry(int fd, int error) override {
    if (error != EAGAIN) return signals_.ending_signal() == 0;
    for (;;) {
      signals_.take_notes();
      if (signals_.ending_signal() != 0) return writable_while_ending(fd);
      pollfd p{fd, POLLOUT, 0};
      signals_.sleep(&p, 1, INT64_MAX);
      if (p.revents != 0) return true;  // writable, or an error the write will say
    }
  }

  size_t read_stdin(uint8_t* data, size_t size) override {
    for (;;) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      sleep(Waiting::input, &fd, 1, INT64_MAX);
      const ssize_t n = read(STDIN_FILENO, data, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR && errno != EAGAIN) return 0;
    }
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
  // waited for, signals acted on meanwhile (an ending one ends the program from here).
  void send_blocked() {
    // On the way out the terminal is given a bounded time for what it holds (Terminal::give_back).
    if (signals_.ending_signal() != 0) return;
    while (terminal_.output_blocked()) {
      pollfd fd{terminal_.fd(), POLLOUT, 0};
      sleep(Waiting::output, &fd, 1, INT64_MAX);
      terminal_.send_rest();
    }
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
    return key_reader_.read_owed(why, [this, allowed](int fd, int64_t deadline) {
      signals_.take_notes();
      if (signals_.ending_count() > allowed) return false;
      pollfd p{fd, POLLIN, 0};
      signals_.sleep(&p, 1, deadline, /*woken_by_notes=*/allowed == 0);
      return signals_.ending_count() <= allowed;
    });
  }

  // Waits for `fd` to take more once a signal ends the run: until the grace of the end, shared by
  // all the output that waits, or a second ending signal. False where the output is given up.
  bool writable_while_ending(int fd) {
    if (ending_output_deadline_ == 0)
      ending_output_deadline_ = host_clock_ns() + kEndingOutputGraceNs;
    for (;;) {
      if (signals_.ending_count() > 1 || host_clock_ns() >= ending_output_deadline_) return false;
      pollfd p{fd, POLLOUT, 0};
      signals_.sleep(&p, 1, ending_output_deadline_, /*woken_by_notes=*/false);
      if (p.revents != 0) return true;
    }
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
  UniqueFd own_stdout_;                 // standard output opened anew, where it can wait
  int64_t ending_output_deadline_ = 0;  // once a signal ends the run: when waiting output is lost
  bool keyboard_taken_ = false;         // by the first safe point
  bool ended_ = false;                  // the end has read what was owed

  std::optional<SaveFailure> save_failure_;  // the first timer state that could not be kept
};

}  // namespace

Backend* make_host_backend() {
  occupy_closed_standard_fds();
  try {
    return new Host();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "realmode: cannot start: %s\n", e.what());
    return nullptr;
  }
}

}  // namespace pc
