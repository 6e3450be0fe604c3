// The host machine: the controlling terminal is the PC's keyboard and screen, CLOCK_MONOTONIC its
// clock, and a POSIX timer signal on the program's thread its timer interrupt.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/vector_table.h"
#include "pc/host/keydecoder.h"
#include "pc/host/machine_state.h"
#include "pc/host/terminal_view.h"
#include "pc/machine/backend.h"
#include "pc/machine/machine.h"
#include "pc/machine/watch.h"

namespace pc {
namespace {

constexpr int kTickSignal = SIGALRM;
// Signals that the main flow acts on between its own steps (at a safe point, or when a wait ends):
// their handlers only note them.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kTerminalSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

// After the ticks of one wake-up have been raised, the main flow has at least this long before the
// next. At counts the host cannot serve one tick at a time (below about 120, over 10 000 ticks a
// second), ticks then come in batches of all those due, and the program still runs.
constexpr int64_t kMinTickGapNs = 100'000;

volatile sig_atomic_t pending_any = 0;  // one of the below is set
volatile sig_atomic_t pending_end = 0;  // the signal that ends the program
volatile sig_atomic_t pending_stop = 0;
volatile sig_atomic_t pending_continue = 0;
volatile sig_atomic_t pending_resize = 0;

void on_noted_signal(int sig) {
  switch (sig) {
    case SIGTSTP: pending_stop = 1; break;
    case SIGCONT: pending_continue = 1; break;
    case SIGWINCH: pending_resize = 1; break;
    default:
      if (pending_end == 0) pending_end = sig;
      break;
  }
  pending_any = 1;
}

// The kitty keyboard protocol's "disambiguate" flag: where a terminal has it, a lone ESC comes as
// CSI 27 u at once instead of after a wait. Terminals without it ignore both sequences. It also
// sends Ctrl-C as CSI 99;5u rather than as SIGINT (the decoded Ctrl-C is the break then), and it
// would encode a key that a program leaves unread for the next one: so it is pushed only once a
// program reads keys, never for one that only looks whether a key waits.
constexpr const char* kPushDisambiguate = "\x1b[>1u";
constexpr const char* kPopKeyboardFlags = "\x1b[<u";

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

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

timespec to_timespec(int64_t ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return ts;
}

uint8_t to_bcd(int v) {
  return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

class Host;
Host* the_host = nullptr;

class Host final : public Backend {
 public:
  Host() : decoder_(std::getenv("TERM")) {
    the_host = this;
    occupy_closed_standard_fds();
    stdout_console_ = isatty(STDOUT_FILENO) == 1;
    stdin_console_ = isatty(STDIN_FILENO) == 1;
    // A descriptor of our own, so that non-blocking reads do not change the shell's descriptors.
    tty_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (tty_ >= 0 && tcgetattr(tty_, &saved_) != 0) {
      close(tty_);
      tty_ = -1;
    }
    read_size();
    install_signals();
  }

  // The keyboard is taken at once: keys typed from here on are the program's, unechoed, and the
  // first pass of a program's loop finds the terminal ready. The timer goes on as the last program
  // left it, until the machine restarts.
  void power_on(Machine& m) override {
    enter_raw(/*reading_keys=*/false);
    TimerState state;
    if (!load_timer_state(state)) return;
    Timer& t = m.timer;
    t.count = state.count;
    t.epoch_ns = state.epoch_ns;
    t.epoch_ticks = 0;
    const uint64_t since = timer_due(t, monotonic_ns());
    t.delivered.store(since);
    t.bios_ticks.store(static_cast<uint32_t>((state.bios_ticks + since) % kTicksPerDay));
  }

  void timer_loaded(const Timer& t) override {
    save_timer_state(TimerState{t.count, t.epoch_ns, t.bios_ticks.load()});
    ticks_changed();
  }

  int64_t now_ns() override { return monotonic_ns(); }

  void hold_ticks() override {
    if (holds_++ == 0) sigprocmask(SIG_BLOCK, &tick_set_, nullptr);
  }

  void release_ticks() override {
    if (--holds_ == 0) sigprocmask(SIG_UNBLOCK, &tick_set_, nullptr);
  }

  void ticks_changed() override {
    hold_ticks();
    arm_next_tick();
    release_ticks();
  }

  void break_checking() override {
    break_ = true;
    if (raw_) apply_raw();  // ISIG: Ctrl-C is the terminal's SIGINT now
  }

  void safe_point() override {
    if (pending_any && !in_tick_) take_signals();
  }

  void start_clock(int& hours, int& minutes, int& seconds, int& millis) override {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    hours = local.tm_hour;
    minutes = local.tm_min;
    seconds = std::min(local.tm_sec, 59);
    millis = static_cast<int>(now.tv_nsec / 1'000'000);
  }

  void rtc_time(uint8_t& hours, uint8_t& minutes, uint8_t& seconds) override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    hours = to_bcd(local.tm_hour);
    minutes = to_bcd(local.tm_min);
    seconds = to_bcd(std::min(local.tm_sec, 59));
  }

  std::optional<uint8_t> fetch_key() override {
    if (tty_ < 0) return std::nullopt;
    enter_raw(/*reading_keys=*/true);
    std::optional<uint8_t> key = decoder_.next();
    // One byte per read: whatever is not needed for this keystroke stays in the terminal's queue.
    while (!key) {
      uint8_t byte;
      const ssize_t n = read(tty_, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        lose_terminal();  // a hung-up terminal reads as end of file or EIO
        take_signals();
        return std::nullopt;
      }
      if (n < 0) break;  // nothing more queued
      decoder_.push(byte);
      key_bytes_ += static_cast<char>(byte);
      last_byte_ns_ = monotonic_ns();
      key = decoder_.next();
      // Bytes queued before the program took the keyboard were typed before it started: no byte of
      // theirs is still on its way, so the last of them ends a sequence (a lone ESC is the ESC
      // key).
      if (typed_ahead_ > 0 && --typed_ahead_ == 0 && !key && decoder_.pending())
        key = decoder_.force();
    }
    if (!key && decoder_.pending() && monotonic_ns() >= escape_deadline()) key = decoder_.force();
    // Under the kitty flag Ctrl-C comes as a key; once DOS checks for breaks it is one all the
    // same.
    if (key == 3 && break_) terminate_program(SIGINT);
    // The bytes read since the last keystroke made this one; a token of several keys gives its
    // bytes to each.
    if (key && !key_bytes_.empty()) {
      last_key_bytes_ = key_bytes_;
      key_bytes_.clear();
    }
    return key;
  }

  std::string_view key_bytes() const override { return last_key_bytes_; }

  std::vector<uint8_t> keys_held() const override {
    const auto queued = decoder_.queued();
    return {queued.begin(), queued.end()};
  }

  bool input_held() override {
    int bytes = 0;
    return tty_ >= 0 && (decoder_.pending() || (ioctl(tty_, FIONREAD, &bytes) == 0 && bytes > 0));
  }

  bool keyboard_present() override { return tty_ >= 0; }

  bool input_waiting(bool console) override {
    int bytes = 0;
    if (!console) return ioctl(STDIN_FILENO, FIONREAD, &bytes) == 0 && bytes > 0;
    if (tty_ < 0) return false;
    // Bytes stay at the terminal: a key that ends a poll is left for the next program.
    enter_raw(/*reading_keys=*/false);
    if (decoder_.pending()) return true;
    if (ioctl(tty_, FIONREAD, &bytes) != 0) {
      lose_terminal();
      take_signals();
      return false;
    }
    return bytes > 0;
  }

  void idle(Wake wake) override {
    take_signals();
    present();
    if (tty_ >= 0) enter_raw(/*reading_keys=*/false);
    Machine& m = machine();
    hold_ticks();
    timer_deliver(m.timer, monotonic_ns());
    const uint64_t delivered = m.timer.delivered.load();
    if (wake == Wake::key_or_tick && delivered != ticks_seen_) {
      // A tick came since the program last looked: it must get a pass before anyone sleeps.
      ticks_seen_ = delivered;
      release_ticks();
      return;
    }
    int64_t deadline = INT64_MAX;
    if (wake == Wake::key_or_tick) deadline = timer_moment(m.timer, delivered + 1);
    if (decoder_.pending()) deadline = std::min(deadline, escape_deadline());
    pollfd fd{tty_, POLLIN, 0};
    wait(&fd, tty_ >= 0 ? 1 : 0, deadline);
    if (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      lose_terminal();
      take_signals();
    }
    timer_deliver(m.timer, monotonic_ns());
    ticks_seen_ = m.timer.delivered.load();
    release_ticks();
  }

  // Drawn once before the program next waits: one write for all the calls of a keystroke.
  void screen_changed(const Screen& s) override {
    if (s.owned) screen_dirty_ = true;
  }

  void present() override {
    if (tty_ < 0) return;
    if (screen_dirty_) view_update(view_, machine().screen, out_);
    screen_dirty_ = false;
    flush();
  }

  void teletype_shown(const Screen&, uint8_t byte) override {
    if (tty_ >= 0) view_teletype(view_, byte, out_);
  }

  bool stdout_is_console() override { return stdout_console_; }
  bool stdin_is_console() override { return stdin_console_; }

  bool write_stdout(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const ssize_t n = write(STDOUT_FILENO, data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd fd{STDOUT_FILENO, POLLOUT, 0};
        wait(&fd, 1, INT64_MAX);
      } else if (n < 0 && errno == EINTR) {
        take_signals();
        if (pending_end != 0) return false;  // on the way out already: the rest is lost
      } else {
        return false;  // a closed pipe, a full disk: the bytes are lost
      }
    }
    return true;
  }

  size_t read_stdin(uint8_t* data, size_t size) override {
    for (;;) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      wait(&fd, 1, INT64_MAX);
      const ssize_t n = read(STDIN_FILENO, data, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR && errno != EAGAIN) return 0;
    }
  }

  size_t read_console_line(uint8_t* data, size_t size) override {
    // The terminal's own line editing, with echo: cooked mode for as long as the line takes.
    present();
    leave_raw();
    size_t got = 0;
    for (;;) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      wait(&fd, 1, INT64_MAX);
      uint8_t chunk[256];
      const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // Ctrl-D ends the input; a terminal that went away ends the program.
        if (tty_ >= 0 && terminal_hung_up()) {
          lose_terminal();
          take_signals();
        }
        echoed(data, got);
        return got;
      }
      for (ssize_t i = 0; i < n; ++i) {
        // DOS ends a console line with CR LF; what does not fit is dropped, not left behind.
        if (chunk[i] == '\n') {
          if (got + 2 <= size) {
            data[got++] = '\r';
            data[got++] = '\n';
          }
          echoed(data, got);
          return got;
        }
        if (got + 2 < size) data[got++] = chunk[i];
      }
    }
  }

  void power_off(int, int signal) override {
    hold_ticks();
    disarm();
    if (tty_ >= 0) {
      if (screen_dirty_) view_update(view_, machine().screen, out_);
      view_leave(view_, machine().screen, out_);
      flush(/*leaving=*/true);
      leave_raw();
    }
    if (signal != 0) {
      // End as the signal would have ended us, now that the terminal is back as it was.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigaction(signal, &dfl, nullptr);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, signal);
      sigprocmask(SIG_UNBLOCK, &set, nullptr);
      raise(signal);
    }
  }

 private:
  void install_signals() {
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not the end of the program

    sigemptyset(&tick_set_);
    sigaddset(&tick_set_, kTickSignal);
    struct sigaction tick {};
    tick.sa_handler = &Host::on_tick;
    tick.sa_flags = SA_RESTART;
    sigemptyset(&tick.sa_mask);
    sigaction(kTickSignal, &tick, nullptr);

    // Noted at any time, acted on by the main flow between its own steps.
    struct sigaction on {};
    // No SA_RESTART: a write blocked on a pipe nobody reads must return, so the signal is acted on.
    on.sa_handler = on_noted_signal;
    sigfillset(&on.sa_mask);
    for (int sig : kEndingSignals) sigaction(sig, &on, nullptr);
    for (int sig : kTerminalSignals) sigaction(sig, &on, nullptr);
    sigprocmask(SIG_BLOCK, nullptr, &wait_mask_);
    sigdelset(&wait_mask_, kTickSignal);

    sigevent ev{};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = kTickSignal;
    ev._sigev_un._tid = gettid();  // the program's own thread, wherever its main flow is
    timer_ok_ = timer_create(CLOCK_MONOTONIC, &ev, &timer_) == 0;
  }

  // IRQ 0 from the host: raise every tick that is due, then sleep until the next one, or for the
  // least gap that leaves the main flow its share.
  static void on_tick(int) {
    const int saved = errno;
    the_host->in_tick_ = true;
    timer_deliver(machine().timer, monotonic_ns());
    the_host->arm_next_tick(monotonic_ns() + kMinTickGapNs);
    the_host->in_tick_ = false;
    errno = saved;
  }

  // The timer signal is needed only while a handler of the program's hooks the tick: otherwise
  // nothing runs on a tick, and the count is brought up to date whenever it is looked at.
  void arm_next_tick(int64_t not_before = 0) {
    if (!timer_ok_) return;
    if (vector_get(0x1C) == kBiosDummyHandler) return disarm();
    const Timer& t = machine().timer;
    itimerspec when{};
    when.it_value = to_timespec(std::max(timer_moment(t, t.delivered.load() + 1), not_before));
    timer_settime(timer_, TIMER_ABSTIME, &when, nullptr);
  }

  void disarm() {
    if (!timer_ok_) return;
    itimerspec off{};
    timer_settime(timer_, 0, &off, nullptr);
  }

  // Sleeps until a descriptor is ready or the deadline (machine time) passes, taking the tick and
  // ending signals meanwhile. An ending signal ends the program from here.
  void wait(pollfd* fds, int count, int64_t deadline) {
    if (Machine& m = machine(); m.watch) watch_flush(m);
    timespec timeout{};
    timespec* limit = nullptr;
    if (deadline != INT64_MAX) {
      timeout = to_timespec(std::max<int64_t>(0, deadline - monotonic_ns()));
      limit = &timeout;
    }
    ppoll(fds, static_cast<nfds_t>(count), limit, &wait_mask_);
    take_signals();
  }

  void take_signals() {
    if (machine().powering_off) return;
    if (!pending_any || flushing_) {
      // What follows redraws, which must not start inside a flush; ending is safe anywhere.
      if (pending_end != 0) terminate_program(pending_end);
      return;
    }
    pending_any = 0;  // cleared first: a signal from here on sets it again
    if (pending_end != 0) terminate_program(pending_end);
    if (pending_stop) {
      pending_stop = 0;
      suspend();
    }
    if (pending_continue || pending_resize) {
      pending_continue = 0;
      pending_resize = 0;
      read_size();
      if (raw_) apply_raw();  // the shell may have set its own modes while we were stopped
      redraw();
    }
  }

  // Ctrl-Z or SIGTSTP: the terminal goes back as it was found, then the process stops. On SIGCONT
  // the program's mode comes back and its screen is drawn again.
  void suspend() {
    const bool was_raw = raw_;
    const bool was_disambiguating = disambiguating_;
    if (tty_ >= 0) {
      present();
      view_leave(view_, machine().screen, out_);
      leave_raw();
    }
    struct sigaction dfl {
    }, ours{};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &dfl, &ours);
    raise(SIGTSTP);  // stopped here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
    if (was_raw) enter_raw(was_disambiguating);
    redraw();
  }

  void redraw() {
    if (tty_ < 0) return;
    const bool drawn = view_.drawn;
    view_invalidate(view_);
    if (drawn) view_update(view_, machine().screen, out_);
    flush();
  }

  int64_t escape_deadline() const {
    return last_byte_ns_ + static_cast<int64_t>(decoder_.wait_ms()) * 1'000'000;
  }

  void apply_raw() {
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | PARMRK);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    if (break_) {
      // Ctrl-C is DOS's break; Ctrl-Z and Ctrl-\ stay keys (26, 28) as on the PC.
      raw.c_lflag |= ISIG;
      raw.c_cc[VSUSP] = _POSIX_VDISABLE;
      raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    } else {
      raw.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: keys typed ahead stay queued.
    tcsetattr(tty_, TCSANOW, &raw);
  }

  // Takes the keyboard: raw mode, and the kitty flag once keys are read. Whatever the terminal has
  // queued by then was typed before the program took it.
  void enter_raw(bool reading_keys) {
    if (tty_ < 0) return;
    if (!raw_) {
      apply_raw();
      raw_ = true;
      int queued = 0;
      typed_ahead_ = ioctl(tty_, FIONREAD, &queued) == 0 ? queued : 0;
    }
    if (reading_keys && !disambiguating_) {
      out_ += kPushDisambiguate;
      disambiguating_ = true;
      flush();
    }
  }

  void leave_raw() {
    if (!raw_ || tty_ < 0) return;
    stop_disambiguating();
    flush(/*leaving=*/true);
    tcsetattr(tty_, TCSANOW, &saved_);
    raw_ = false;
  }

  void stop_disambiguating() {
    if (!disambiguating_) return;
    out_ += kPopKeyboardFlags;
    disambiguating_ = false;
  }

  // The terminal echoed a console line as it was typed: the machine's screen takes it in too, as
  // DOS's echo would have put it there, and the view knows where the terminal's cursor went.
  void echoed(const uint8_t* line, size_t size) {
    Screen& screen = machine().screen;
    for (size_t i = 0; i < size; ++i) {
      screen_teletype(screen, line[i]);
      if (line[i] == '\r') {
        view_.inline_col = 0;
      } else if (line[i] != '\n') {
        view_.inline_col = (view_.inline_col + 1) % kScreenCols;
      }
    }
    if (screen.owned) {
      view_invalidate(view_);  // the echo went over the program's screen
      screen_dirty_ = true;
    }
  }

  // The terminal went away: the program ends as on SIGHUP, at the next point the main flow acts.
  void lose_terminal() {
    if (tty_ < 0) return;
    close(tty_);
    tty_ = -1;
    raw_ = false;
    disambiguating_ = false;
    if (pending_end == 0) pending_end = SIGHUP;
    pending_any = 1;
  }

  bool terminal_hung_up() const {
    pollfd fd{tty_, POLLIN, 0};
    return poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  void read_size() {
    winsize ws{};
    if (tty_ >= 0 && ioctl(tty_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      view_.rows = ws.ws_row;
      view_.cols = ws.ws_col;
    }
  }

  // Sends what the view gathered. On the way out the terminal gets a bounded time to take it.
  void flush(bool leaving = false) {
    int stalls = 0;
    flushing_ = true;
    while (!out_.empty() && tty_ >= 0) {
      const ssize_t n = write(tty_, out_.data(), out_.size());
      if (n > 0) {
        out_.erase(0, static_cast<size_t>(n));  // what went out never goes out twice
      } else if (n < 0 && errno == EAGAIN) {
        pollfd fd{tty_, POLLOUT, 0};
        if (leaving) {
          if (++stalls > 10 || poll(&fd, 1, 20) <= 0) break;
        } else {
          wait(&fd, 1, INT64_MAX);
        }
      } else if (n < 0 && errno != EINTR) {
        if (errno == EIO) lose_terminal();
        break;
      } else if (n == 0) {
        break;
      }
    }
    out_.clear();
    flushing_ = false;
  }

  KeyDecoder decoder_;
  TerminalView view_;
  std::string out_;
  int tty_ = -1;
  termios saved_{};
  bool raw_ = false;
  bool flushing_ = false;
  bool disambiguating_ = false;  // the kitty flag is pushed
  bool screen_dirty_ = false;    // changed since last drawn
  bool break_ = false;
  bool stdout_console_ = false;
  bool stdin_console_ = false;
  int64_t last_byte_ns_ = 0;
  std::string key_bytes_;              // read since the last keystroke was made out
  std::string last_key_bytes_;         // those of the last keystroke
  int typed_ahead_ = 0;                // bytes queued before the keyboard was taken, not yet read
  volatile sig_atomic_t in_tick_ = 0;  // the tick signal's handler is running
  uint64_t ticks_seen_ = UINT64_MAX;   // none yet: the first poll returns at once
  int holds_ = 0;
  sigset_t tick_set_{};
  sigset_t wait_mask_{};
  timer_t timer_{};
  bool timer_ok_ = false;
};

}  // namespace

Backend* make_host_backend() {
  try {
    return new Host();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "realmode: cannot start: %s\n", e.what());
    return nullptr;
  }
}

}  // namespace pc
