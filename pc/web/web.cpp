// The web backend. The program runs on the page's one thread, so ticks are raised in its main flow
// as the virtual machine raises them: at safe points and whenever it waits, every tick due by the
// browser's clock, once and in order. A wait gives the page the thread (an Asyncify sleep) until a
// key, the next tick's moment, or at once where the program has kept the page waiting too long.
#include "pc/web/web.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <vector>

#include "pc/devices/cp437.h"
#include "pc/devices/rtc.h"
#include "pc/machine/machine.h"
#include "pc/web/page.h"
#include "pc/web/page_view.h"
#include "pc/web/replay.h"

namespace pc {
namespace {

class Web final : public Backend {
 public:
  Web() : own_start_ms_(page::start_time_ms()) {
    facts_.name = "browser";
    facts_.console_line_from_keys = true;
    facts_.screen_whole = true;
    facts_.keys_by_interrupt = true;
  }

  // A count a program loaded stays, as on a PC, until the page restarts the machine; it has gone on
  // counting since, by the wall clock. A machine whose clock the page sets is a fresh one, and
  // keeps nothing.
  std::optional<KeptTimer> load_timer() override {
    uint32_t count = 0, bios = 0;
    double loaded = 0;
    if (own_start_ms_ >= 0 || !page::load_timer(count, loaded, bios)) return std::nullopt;
    const double ago_ms = page::wall_ms() - loaded;
    return KeptTimer{count, bios,
                     clock_ns() - static_cast<int64_t>((ago_ms > 0 ? ago_ms : 0) * 1e6)};
  }
  void keep_timer(const KeptTimer& kept) override {
    if (own_start_ms_ >= 0) return;
    const double ago_ms = static_cast<double>(clock_ns() - kept.loaded_ns) / 1e6;
    page::save_timer(kept.count, page::wall_ms() - ago_ms, kept.bios_ticks);
  }

  int64_t clock_ns() override { return static_cast<int64_t>(emscripten_get_now() * 1e6); }

  // The local time of day: the browser's, or, where the page sets the machine's own (time=), the
  // browser's offset by what it was at the first reading, which is power-on's. Only the time of
  // day is offset: the ticks follow the browser's monotonic clock all the same.
  int64_t wall_ms() override {
    const double browser_ms = page::local_time_ms();
    if (!offset_ms_) offset_ms_ = own_start_ms_ >= 0 ? own_start_ms_ - browser_ms : 0;
    const auto ms = static_cast<int64_t>(std::floor(browser_ms + *offset_ms_));
    return (ms % kMsPerDay + kMsPerDay) % kMsPerDay;
  }

  // The page gets the thread where it has waited a turn, and its Stop is acted on; not inside a
  // raised tick, where the main flow may be half way through a step.
  void safe_point() override {
    doing_ = kRunning;
    if (in_raised_tick()) return;
    stop_if_asked();
    view_.turn(machine(), doing_);
  }

  // The page has the thread until the deadline (the next tick) or a key; the screen and the
  // panel are drawn first, saying what the program waits for.
  void wait(Waiting what, int64_t deadline) override {
    stop_if_asked();
    doing_ = what == Waiting::key ? kWaitingKey : what == Waiting::line ? kWaitingLine : kRunning;
    draw();
    // What the watch holds goes to the page before it has the thread, as on the host: the trace
    // of the calls up to this wait is shown with the screen they drew.
    tell(machine(), WaitBegins{what});
    // A held machine's next tick never falls due: the page wakes the program when that changes.
    const double wait_ms = std::min(static_cast<double>(deadline - clock_ns()) / 1e6, kHeldWaitMs);
    page::sleep(wait_ms > 0 ? wait_ms : 0);
    stop_if_asked();
  }

  std::optional<Key> peek_key() override {
    const int key = page::next_key();
    if (key < 0) return std::nullopt;
    return Key{static_cast<uint8_t>(key), {}};
  }
  std::optional<Key> take_key() override {
    const int key = page::take_key();
    if (key < 0) return std::nullopt;
    return Key{static_cast<uint8_t>(key), {}};
  }
  // The keys typed that the keyboard has not handed over yet, which the transcript counts unread.
  std::vector<uint8_t> keys_decoded() override { return page::keys_queued(); }
  size_t keys_queued() override { return static_cast<size_t>(page::key_count()); }
  // A key the BIOS buffer took by its interrupt and no program read is left unread as a key at the
  // terminal is: the virtual machine counts a recording's keys so.
  bool input_left_unread() override {
    return page::key_waiting() || !keyboard_empty(machine().keyboard);
  }

  // Held, the page has the thread until it wakes the program (a control, a key) or a while passes,
  // the machine shown as it stands; Stop still ends the run.
  void while_held() override {
    stop_if_asked();
    doing_ = kPaused;
    view_.draw_now(machine(), doing_);
    tell_break_point(machine());
    page::sleep(kHeldWaitMs);
    stop_if_asked();
  }

  void screen_changed() override { view_.changed(); }
  void teletype_shown(uint8_t) override { view_.changed(); }
  void present() override {
    if (view_.frame_due()) draw();
  }

  // The page shows the last screen and how the run ended.
  void give_back(const RunEnd& end) override { view_.show_end(machine(), end); }

 private:
  // The page's Stop ends the run as SIGTERM would, at a safe point or a wait.
  void stop_if_asked() {
    if (!machine().shutting_down && page::stop_asked())
      stop_program(run_end(EndReason::signal, SIGTERM));
  }

  void draw() { view_.draw(machine(), doing_); }

  static constexpr const char* kRunning = "running";
  static constexpr const char* kWaitingKey = "waiting for a key";
  static constexpr const char* kWaitingLine = "waiting for a line";
  static constexpr const char* kPaused = "paused";
  // A held machine sleeps this long at most between looks at its controls (the page wakes it at
  // once), and so does a wait whose deadline never comes.
  static constexpr double kHeldWaitMs = 1000;

  const char* doing_ = kRunning;
  const double own_start_ms_;         // the time of day the page sets at power-on, or -1
  std::optional<double> offset_ms_;   // the machine's local time less the browser's, once read
  PageView view_;
};

}  // namespace

Backend* make_web_backend() {
  return new Web();
}

void control_time(TimeCommand what, int num, int den) {
  const Speed speed{num, den > 0 ? den : 1};
  if (replay_time(what, speed)) return;
  switch (what) {
    case TimeCommand::run:
      if (!speed.fastest()) run_machine(speed);
      return;
    case TimeCommand::hold: return hold_machine();
    case TimeCommand::step_tick: return step_tick();
    case TimeCommand::step_call: return step_call();
  }
}

}  // namespace pc

// The page's controls of the machine's time (control_time), used while the program sleeps: before
// power-on there is nothing to control, and the machine takes them up as it starts.
extern "C" EMSCRIPTEN_KEEPALIVE void realmode_time(int what, int num, int den) {
  if (pc::machine().backend && what >= 0 && what <= 3)
    pc::control_time(static_cast<pc::TimeCommand>(what), num, den);
}

// The page's break points: `kinds` a bit for each BreakKind set (pc/machine/break_points.h), the
// service's interrupt `number` and its function `ah`.
extern "C" EMSCRIPTEN_KEEPALIVE void realmode_break_points(int kinds, int number, int ah) {
  pc::machine().breaks = pc::BreakPoints{static_cast<uint8_t>(kinds), static_cast<uint8_t>(number),
                                         static_cast<uint8_t>(ah)};
}

// For the page, which maps characters typed to the PC's codes: the code page 437 code of a
// Unicode character, or -1.
extern "C" EMSCRIPTEN_KEEPALIVE int realmode_cp437(int c) {
  return pc::cp437::from_unicode(static_cast<char32_t>(c));
}
