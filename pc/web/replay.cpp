// The paced replay. The virtual machine's clock jumps to the next tick whenever the program waits,
// and in a recording wherever the recording says; here each jump waits for the page's clock. The
// virtual machine does what it does at the terminal, call for call, so the transcript is the same:
// the pacing only adds waits, between its calls.
#include "pc/web/replay.h"

#include <emscripten.h>

#include <algorithm>
#include <csignal>

#include "pc/machine/machine.h"
#include "pc/web/page.h"
#include "pc/web/page_view.h"

namespace pc {
namespace {

// A pause is waited out in sleeps this long at most; the page wakes the sleep at once when its
// controls change.
constexpr double kPausedWaitMs = 1000;

class Replay;
Replay* the_replay = nullptr;  // the one the page runs, for its controls

class Replay final : public Pacer {
 public:
  // The page's clock starts with the machine's, at 0.
  Replay() : started_ms_(emscripten_get_now()) { the_replay = this; }
  ~Replay() override { the_replay = nullptr; }

  void at_safe_point() override { pace(kRunning, /*at_call=*/true); }

  void after_jump(Waiting what) override {
    pace(what == Waiting::key ? kWaitingKey : what == Waiting::line ? kWaitingLine : kRunning,
         /*at_call=*/false);
  }

  void ended(const RunEnd& end) override { view_.show_end(machine(), end); }

  void hold() override { control(TimeCommand::hold, Speed{}); }

  // The page's controls: the replay's time goes on from where it stands, which is the machine's
  // where the replay's has run ahead of it (as fast as it goes, it always has).
  void control(TimeCommand what, Speed speed) {
    const Machine& m = machine();
    const int64_t now = page_ns();
    const int64_t at = std::min(time_.time_of(now), machine_ns(m));
    switch (what) {
      case TimeCommand::run: return time_.run(now, at, speed);
      case TimeCommand::hold: return time_.hold(now, at);
      case TimeCommand::step_tick:
        return time_.step_to(timer_moment(m.timer, m.timer.delivered.load() + 1));
      case TimeCommand::step_call: return time_.allow_calls(1);
    }
  }

 private:
  // Nanoseconds of the page's clock since power-on.
  int64_t page_ns() const {
    return static_cast<int64_t>((emscripten_get_now() - started_ms_) * 1e6);
  }

  // Waits, drawing, while the machine's clock is ahead of the replay's time; then gives the page
  // its turn where it is due. Held, the program stands at each service call (`at_call`) unless a
  // step lets one go or its clock has yet to reach a tick stepped to, and after each jump of its
  // clock beyond that. The page's Stop ends the run as SIGTERM would, as it does a live one.
  void pace(const char* doing, bool at_call) {
    const Machine& m = machine();
    view_.changed();
    for (bool told = false;;) {
      if (page::stop_asked()) stop_program(run_end(EndReason::signal, SIGTERM));
      const int64_t now = page_ns();
      const int64_t played = time_.time_of(now);
      const int64_t machine_now = machine_ns(m);
      if (time_.held()) {
        if (at_call ? machine_now < played || time_.take_call() : machine_now <= played) break;
        // What watches the run shows all it has, as before a wait; the page sees the machine as
        // the pause holds it, whatever the frame, and is told of a break point that held it.
        if (!told) tell(machine(), WaitBegins{Waiting::key_or_tick});
        told = true;
        view_.draw_now(m, kPaused);
        tell_break_point(machine());
        page::sleep(kPausedWaitMs);
        continue;
      }
      if (machine_now <= played) break;
      view_.draw(m, doing);
      // The trace of the calls played so far goes to the page with the screen they drew.
      tell(machine(), WaitBegins{Waiting::key_or_tick});
      page::sleep(static_cast<double>(time_.moment_of(machine_now) - now) / 1e6);
    }
    view_.turn(m, doing);
  }

  static constexpr const char* kRunning = "running";
  static constexpr const char* kWaitingKey = "waiting for a key";
  static constexpr const char* kWaitingLine = "waiting for a line";
  static constexpr const char* kPaused = "paused";

  const double started_ms_;
  TimeControl time_;  // the replay's time on the page's clock since power-on
  PageView view_;
};

}  // namespace

std::unique_ptr<Pacer> make_replay_pacer() {
  return std::make_unique<Replay>();
}

bool replay_time(TimeCommand what, Speed speed) {
  if (!the_replay) return false;
  the_replay->control(what, speed);
  return true;
}

}  // namespace pc
