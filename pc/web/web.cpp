// The web backend. The program runs on the page's one thread, so ticks are raised in its main flow
// as the virtual machine raises them: at safe points and whenever it waits, every tick due by the
// browser's clock, once and in order. A wait gives the page the thread (an Asyncify sleep) until a
// key, the next tick's moment, or at once where the program has kept the page waiting too long.
#include "pc/web/web.h"

#include <emscripten.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <vector>

#include "pc/devices/bcd.h"
#include "pc/devices/cp437.h"
#include "pc/devices/vector_table.h"
#include "pc/machine/console_line.h"
#include "pc/machine/machine.h"
#include "pc/web/page.h"
#include "pc/web/page_view.h"

namespace pc {
namespace {

constexpr int64_t kDayMs = 86'400'000;

// The BIOS tick count a kept state gives, or the one the BIOS set from the real-time clock at
// start-up where the kept one would read behind it: DOS's clock keeps pace with the real-time
// clock or runs ahead, never behind. Round the clock, a count that reads more than half a day
// ahead reads behind (a state kept in another time zone, or edited).
uint32_t not_behind(uint32_t kept, uint32_t from_clock) {
  const uint32_t ahead = (kept + kTicksPerDay - from_clock) % kTicksPerDay;
  return ahead <= kTicksPerDay / 2 ? kept : from_clock;
}

class Web final : public Backend {
 public:
  Web() : own_start_ms_(page::start_time_ms()) {}

  // The page's screen is the program's own from power-on. A count a program loaded stays, as on
  // a PC, until the page restarts the machine; it has gone on counting since. A machine whose
  // clock the page sets is a fresh one.
  void power_on(Machine& m) override {
    m.screen.owned = true;
    if (own_start_ms_ >= 0) return;
    uint32_t count = 0, bios = 0;
    double loaded = 0;
    if (!page::load_timer(count, loaded, bios)) return;
    Timer& t = m.timer;
    t.count = count;
    const double ago_ms = page::wall_ms() - loaded;
    t.epoch_ns = now_ns() - static_cast<int64_t>((ago_ms > 0 ? ago_ms : 0) * 1e6);
    t.epoch_ticks = 0;
    const uint64_t since = timer_due(t, now_ns());
    t.delivered.store(since);
    t.bios_ticks.store(not_behind(static_cast<uint32_t>((bios + since) % kTicksPerDay),
                                  t.bios_ticks.load()));
  }

  // Kept for the next program, but not from a machine whose clock the page sets.
  void timer_loaded(const Timer& t) override {
    if (own_start_ms_ >= 0) return;
    const double loaded = page::wall_ms() - static_cast<double>(now_ns() - t.epoch_ns) / 1e6;
    page::save_timer(t.count, loaded, t.bios_ticks.load());
  }

  int64_t now_ns() override { return static_cast<int64_t>(emscripten_get_now() * 1e6); }
  void hold_ticks() override { ++holds_; }
  void release_ticks() override { --holds_; }
  void ticks_changed() override {}
  void break_checking() override {}
  std::string_view name() const override { return "browser"; }

  void safe_point() override {
    stop_if_asked();
    deliver();
  }

  void rtc_time(uint8_t& hours, uint8_t& minutes, uint8_t& seconds) override {
    const int64_t t = local_ms() / 1000;
    hours = to_bcd(static_cast<int>(t / 3600 % 24));
    minutes = to_bcd(static_cast<int>(t / 60 % 60));
    seconds = to_bcd(static_cast<int>(t % 60));
  }

  // Read once: the BIOS's tick count and anything else that asks see the same moment.
  void start_clock(int& hours, int& minutes, int& seconds, int& millis) override {
    start_local_clock();
    hours = static_cast<int>(started_ms_ / 3'600'000 % 24);
    minutes = static_cast<int>(started_ms_ / 60'000 % 60);
    seconds = static_cast<int>(started_ms_ / 1000 % 60);
    millis = static_cast<int>(started_ms_ % 1000);
  }

  // Once DOS checks for it, Ctrl-C is a break the moment it is taken, as at a terminal.
  std::optional<uint8_t> fetch_key() override {
    const int key = page::take_key();
    if (key < 0) return std::nullopt;
    key_arrives(static_cast<uint8_t>(key));
    return static_cast<uint8_t>(key);
  }

  // The keys typed that the keyboard has not handed over yet, which the transcript counts unread.
  std::vector<uint8_t> keys_decoded() const override { return page::keys_queued(); }
  bool input_pending() override { return page::key_waiting(); }
  bool keyboard_present() override { return true; }
  // DOS's look at standard input checks for Ctrl-C too: one waiting is taken, and breaks.
  bool input_waiting(bool console) override {
    if (!console || !page::key_waiting()) return false;
    key_arrives(static_cast<uint8_t>(page::next_key()), [] { page::take_key(); });
    return true;
  }

  void idle(Wake wake) override {
    Machine& m = machine();
    stop_if_asked();
    deliver();
    const uint64_t delivered = m.timer.delivered.load();
    if (page::key_waiting() || (wake == Wake::key_or_tick && delivered != ticks_seen_)) {
      // Something to look at already: the program gets its pass, the page a turn if it is due.
      ticks_seen_ = delivered;
      view_.turn(machine(), handler_ticks_, doing_);
      return;
    }
    if (wake == Wake::key && doing_ == kRunning) doing_ = kWaitingKey;
    draw();
    const double wait_ms =
        static_cast<double>(timer_moment(m.timer, delivered + 1) - now_ns()) / 1e6;
    page::sleep(wait_ms > 0 ? wait_ms : 0);
    stop_if_asked();
    deliver();
    ticks_seen_ = m.timer.delivered.load();
    if (doing_ == kWaitingKey) doing_ = kRunning;
  }

  void screen_changed(const Screen&) override { view_.changed(); }
  void present() override {
    if (view_.frame_due()) draw();
  }
  void teletype_shown(const Screen&, uint8_t) override { view_.changed(); }

  bool stdout_is_console() override { return true; }
  bool stdin_is_console() override { return true; }
  bool write_stdout(const uint8_t*, size_t) override { return true; }
  size_t read_stdin(uint8_t*, size_t) override { return 0; }

  // DOS's line input at the console: keys echoed through the teletype until Enter, Backspace
  // taking back the last.
  size_t read_console_line(uint8_t* data, size_t size) override {
    Machine& m = machine();
    doing_ = kWaitingLine;
    const size_t got = edit_console_line(data, size, [&]() -> std::optional<uint8_t> {
      view_.changed();  // the key before was echoed
      for (;;) {
        fill_keyboard();
        if (const auto key = keyboard_take(m.keyboard)) return static_cast<uint8_t>(*key & 0xFF);
        idle(Wake::key);
      }
    });
    view_.changed();
    doing_ = kRunning;
    return got;
  }
  bool console_line_from_keys() const override { return true; }

  // The page shows the last screen and how the run ended.
  void power_off(const RunEnd& end) override {
    doing_ = "ended";
    view_.draw_now(machine(), handler_ticks_, doing_);
    page::ended(why_ended(end).c_str(), end.status);
  }

 private:
  // The page's Stop ends the run as SIGTERM would, at a safe point or a wait, outside a tick.
  void stop_if_asked() {
    if (holds_ == 0 && !machine().powering_off && page::stop_asked())
      end_run(run_end(EndReason::signal, SIGTERM));
  }

  // Raises every tick due, unless ticks are held (CLI, or a tick being raised now).
  void deliver() {
    if (holds_ > 0) return;
    ++holds_;
    // Only while the program's own handler holds the vector are the ticks raised its.
    const bool programs = tick_vector_hooked();
    const uint64_t raised = timer_deliver(machine().timer, now_ns());
    if (programs) handler_ticks_ += raised;
    --holds_;
  }

  void draw() { view_.draw(machine(), handler_ticks_, doing_); }

  // The local time at power-on, read once: the browser's, or the one the page sets, from which
  // the machine's local time then runs on by the browser's clock, offset.
  void start_local_clock() {
    if (started_ms_ >= 0) return;
    const double browser_ms = page::local_time_ms();
    started_ms_ = static_cast<int64_t>(own_start_ms_ >= 0 ? own_start_ms_ : browser_ms);
    offset_ms_ = own_start_ms_ >= 0 ? own_start_ms_ - browser_ms : 0;
  }

  // Milliseconds since the machine's local midnight. Only the time of day is offset: the ticks
  // are timed by the machine's own clock (now_ns) all the same.
  int64_t local_ms() {
    start_local_clock();
    const auto ms = static_cast<int64_t>(std::floor(page::local_time_ms() + offset_ms_));
    return (ms % kDayMs + kDayMs) % kDayMs;
  }

  static constexpr const char* kRunning = "running";
  static constexpr const char* kWaitingKey = "waiting for a key";
  static constexpr const char* kWaitingLine = "waiting for a line";

  int holds_ = 0;
  uint64_t handler_ticks_ = 0;  // ticks raised into the program's handler on vector 1Ch
  const char* doing_ = kRunning;
  uint64_t ticks_seen_ = UINT64_MAX;  // none yet: the first poll returns at once
  const double own_start_ms_;         // the time of day the page sets at power-on, or -1
  int64_t started_ms_ = -1;           // the local time at power-on, once read
  double offset_ms_ = 0;              // the machine's local time less the browser's
  PageView view_;
};

}  // namespace

Backend* make_web_backend() {
  return new Web();
}

}  // namespace pc

// For the page, which maps characters typed to the PC's codes: the code page 437 code of a
// Unicode character, or -1.
extern "C" EMSCRIPTEN_KEEPALIVE int realmode_cp437(int c) {
  return pc::cp437::from_unicode(static_cast<char32_t>(c));
}
