// The paced replay. The virtual machine's clock jumps to the next tick whenever the program waits,
// and in a recording wherever the recording says; here each jump waits for the page's clock. The
// virtual machine does what it does at the terminal, call for call, so the transcript is the same:
// the pacing only adds waits, between its calls.
#include "pc/web/replay.h"

#include <emscripten.h>

#include <csignal>
#include <cstdint>
#include <utility>

#include "pc/devices/vector_table.h"
#include "pc/machine/machine.h"
#include "pc/web/page.h"
#include "pc/web/page_view.h"

namespace pc {
namespace {

// A pause is waited out in sleeps this long at most; resuming wakes the sleep at once.
constexpr double kPausedWaitMs = 1000;

class Replay final : public Backend {
 public:
  explicit Replay(std::unique_ptr<Backend> vm) : vm_(std::move(vm)) {}

  // The page's clock starts with the machine's, at 0.
  void power_on(Machine& m) override {
    vm_->power_on(m);
    started_ms_ = emscripten_get_now();
  }

  int64_t now_ns() override { return vm_->now_ns(); }
  void hold_ticks() override { vm_->hold_ticks(); }
  void release_ticks() override { vm_->release_ticks(); }
  void ticks_changed() override { vm_->ticks_changed(); }
  void timer_loaded(const Timer& t) override { vm_->timer_loaded(t); }
  void break_checking() override { vm_->break_checking(); }
  // The transcript names the virtual machine: it is the one that runs the program.
  std::string_view name() const override { return vm_->name(); }

  // Inside a tick that the virtual machine raises, the call is the handler's: no waiting there.
  void safe_point() override {
    if (depth_ > 0) return vm_->safe_point();
    raising([&] { vm_->safe_point(); });
    pace();
  }

  void rtc_time(uint8_t& hours, uint8_t& minutes, uint8_t& seconds) override {
    vm_->rtc_time(hours, minutes, seconds);
  }
  void start_clock(int& hours, int& minutes, int& seconds, int& millis) override {
    vm_->start_clock(hours, minutes, seconds, millis);
  }

  std::optional<uint8_t> fetch_key() override { return vm_->fetch_key(); }
  std::string_view key_bytes() const override { return vm_->key_bytes(); }
  std::vector<uint8_t> keys_decoded() const override { return vm_->keys_decoded(); }
  bool input_pending() override { return vm_->input_pending(); }
  bool keyboard_present() override { return vm_->keyboard_present(); }
  std::string no_keyboard_cause() const override { return vm_->no_keyboard_cause(); }
  bool input_waiting(bool console) override { return vm_->input_waiting(console); }

  void idle(Wake wake) override {
    if (depth_ > 0) return vm_->idle(wake);
    if (wake == Wake::key) doing_ = kWaitingKey;
    raising([&] { vm_->idle(wake); });
    pace();
    doing_ = kRunning;
  }

  void screen_changed(const Screen& s) override {
    view_.changed();
    vm_->screen_changed(s);
  }
  void present() override {
    if (view_.frame_due()) draw();
  }
  void teletype_shown(const Screen& s, uint8_t byte) override {
    view_.changed();
    vm_->teletype_shown(s, byte);
  }

  bool stdout_is_console() override { return vm_->stdout_is_console(); }
  bool stdin_is_console() override { return vm_->stdin_is_console(); }
  bool stdout_is_device() override { return vm_->stdout_is_device(); }
  bool write_stdout(const uint8_t* data, size_t size) override {
    return vm_->write_stdout(data, size);
  }
  size_t read_stdin(uint8_t* data, size_t size) override { return vm_->read_stdin(data, size); }

  // The virtual machine takes the whole line at once, its clock moved on to its last key: the page
  // catches up after it.
  size_t read_console_line(uint8_t* data, size_t size) override {
    doing_ = kWaitingLine;
    size_t got = 0;
    raising([&] { got = vm_->read_console_line(data, size); });
    view_.changed();
    pace();
    doing_ = kRunning;
    return got;
  }

  // A recording's end moves the clock on to the tick it came at there. The machine is going down
  // in the program's exit, where the page cannot be given the thread: no waiting for that tick.
  void ending() override {
    raising([&] { vm_->ending(); });
  }

  // The page shows the last screen and how the run ended; a run the virtual machine stopped has
  // no exit status (-1), as its transcript says.
  void power_off(const RunEnd& end) override {
    vm_->power_off(end);
    doing_ = "ended";
    view_.draw_now(machine(), handler_ticks_, doing_);
    page::ended(why_ended(end).c_str(), end.running() ? -1 : end.status);
  }
  void end_process(const RunEnd& end) override { vm_->end_process(end); }

 private:
  // Runs `call` on the virtual machine, counting the ticks it raises into the program's handler.
  template <class Call>
  void raising(Call&& call) {
    const bool programs = tick_vector_hooked();
    const uint64_t before = machine().timer.delivered.load();
    ++depth_;
    call();
    --depth_;
    if (programs) handler_ticks_ += machine().timer.delivered.load() - before;
  }

  // Milliseconds of the page's clock since power-on, less the time the page held the replay.
  double played_ms() const { return emscripten_get_now() - started_ms_ - page::replay_paused_ms(); }

  // Waits, drawing, while the machine's clock is ahead of the page's or the page holds the replay
  // paused; then gives the page its turn where it is due.
  void pace() {
    for (;;) {
      stop_if_asked();
      const bool paused = page::replay_paused();
      const double ahead_ms = static_cast<double>(vm_->now_ns()) / 1e6 - played_ms();
      if (!paused && ahead_ms <= 0) break;
      if (paused) {
        // The page sees the machine as the pause holds it, whatever the frame.
        const char* doing = doing_;
        doing_ = kPaused;
        view_.draw_now(machine(), handler_ticks_, doing_);
        page::sleep(kPausedWaitMs);
        doing_ = doing;
        continue;
      }
      draw();
      page::sleep(ahead_ms);
    }
    view_.turn(machine(), handler_ticks_, doing_);
  }

  // The page's Stop ends the run as SIGTERM would, as it does a live one.
  void stop_if_asked() {
    if (!machine().powering_off && page::stop_asked()) end_run(run_end(EndReason::signal, SIGTERM));
  }

  void draw() { view_.draw(machine(), handler_ticks_, doing_); }

  static constexpr const char* kRunning = "running";
  static constexpr const char* kWaitingKey = "waiting for a key";
  static constexpr const char* kWaitingLine = "waiting for a line";
  static constexpr const char* kPaused = "paused";

  std::unique_ptr<Backend> vm_;
  double started_ms_ = 0;
  int depth_ = 0;               // calls into the virtual machine under way (a tick raised in one)
  uint64_t handler_ticks_ = 0;  // ticks raised into the program's handler on vector 1Ch
  const char* doing_ = kRunning;
  PageView view_;
};

}  // namespace

Backend* make_replay_backend(std::unique_ptr<Backend> vm) {
  return new Replay(std::move(vm));
}

}  // namespace pc
