// The paced replay. The virtual machine's clock jumps to the next tick whenever the program waits,
// and in a recording wherever the recording says; here each jump waits for the page's clock. The
// virtual machine does what it does at the terminal, call for call, so the transcript is the same:
// the pacing only adds waits, between its calls.
#include "pc/web/replay.h"

#include <emscripten.h>

#include <csignal>

#include "pc/machine/machine.h"
#include "pc/web/page.h"
#include "pc/web/page_view.h"

namespace pc {
namespace {

// A pause is waited out in sleeps this long at most; resuming wakes the sleep at once.
constexpr double kPausedWaitMs = 1000;

class Replay final : public Pacer {
 public:
  // The page's clock starts with the machine's, at 0.
  Replay() : started_ms_(emscripten_get_now()) {}

  void at_safe_point() override { pace(kRunning); }

  void after_jump(Waiting what) override {
    pace(what == Waiting::key ? kWaitingKey : what == Waiting::line ? kWaitingLine : kRunning);
  }

  void ended(const RunEnd& end) override { view_.show_end(machine(), end); }

 private:
  // Milliseconds of the page's clock since power-on, less the time the page held the replay.
  double played_ms() const { return emscripten_get_now() - started_ms_ - page::replay_paused_ms(); }

  // Waits, drawing, while the machine's clock is ahead of the page's or the page holds the replay
  // paused; then gives the page its turn where it is due. The page's Stop ends the run as SIGTERM
  // would, as it does a live one.
  void pace(const char* doing) {
    const Machine& m = machine();
    view_.changed();
    for (;;) {
      if (page::stop_asked()) stop_program(run_end(EndReason::signal, SIGTERM));
      const bool paused = page::replay_paused();
      const double ahead_ms = static_cast<double>(machine_ns(m)) / 1e6 - played_ms();
      if (!paused && ahead_ms <= 0) break;
      // The page sees the machine as the pause holds it, whatever the frame.
      if (paused) {
        view_.draw_now(m, kPaused);
        page::sleep(kPausedWaitMs);
        continue;
      }
      view_.draw(m, doing);
      page::sleep(ahead_ms);
    }
    view_.turn(m, doing);
  }

  static constexpr const char* kRunning = "running";
  static constexpr const char* kWaitingKey = "waiting for a key";
  static constexpr const char* kWaitingLine = "waiting for a line";
  static constexpr const char* kPaused = "paused";

  const double started_ms_;
  PageView view_;
};

}  // namespace

std::unique_ptr<Pacer> make_replay_pacer() {
  return std::make_unique<Replay>();
}

}  // namespace pc
