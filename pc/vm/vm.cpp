// The virtual machine: a scripted keyboard, a virtual clock that jumps to the next event whenever
// the program waits, and a transcript of the run at the end. Deterministic, for tests. A script
// recorded on the host is replayed call for call: its inputs come at the service calls they came
// in there, and the clock moves only where the recording says.
#include "pc/vm/vm.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/devices/rtc.h"
#include "pc/machine/machine.h"
#include "pc/script/vm_script.h"

namespace pc {
namespace {

class VirtualMachine final : public Backend {
 public:
  VirtualMachine(Script script, std::unique_ptr<Pacer> pacer)
      : script_(std::move(script)), pacer_(std::move(pacer)) {
    facts_.name = "virtual";
    facts_.stdout_console = script_.stdout_console;
    facts_.stdin_console = script_.stdin_console;
    facts_.stdout_device = script_.stdout_console;
    facts_.console_line_from_keys = true;
    facts_.start_millis_known = script_.millis >= 0;
    facts_.screen_whole = true;  // shown whole in the transcript
    facts_.start_count = script_.count;
    // A script's `tickcount` is the count itself (a recorded run's, as it was on the host).
    if (script_.tick_count_set) facts_.start_bios_ticks = script_.tick_count;
    start_ms_ = (int64_t{script_.hours} * 3600 + script_.minutes * 60 + script_.seconds) * 1000 +
                (script_.millis > 0 ? script_.millis : 0);
  }

  int64_t clock_ns() override { return now_; }
  // The wall clock runs on from the script's `clock` with the virtual clock.
  int64_t wall_ms() override { return (start_ms_ + now_ / 1'000'000) % kMsPerDay; }
  // A recorded reading of the clock in force, or the bytes `rtc` fixes for the whole run.
  std::optional<RtcBytes> rtc_fixed() override {
    const uint8_t* fixed = rtc_ ? rtc_->bytes : script_.rtc_fixed ? script_.rtc_bytes : nullptr;
    if (!fixed) return std::nullopt;
    return RtcBytes{fixed[0], fixed[1], fixed[2]};
  }

  // A recorded run's inputs for this call, then the pacer's turn, outside the ticks.
  void safe_point() override {
    if (script_.recorded) recorded_inputs(machine().calls);
    if (pacer_ && !in_raised_tick()) pacer_->at_safe_point();
  }

  std::optional<Key> peek_key() override {
    if (!due(KeyKind::key)) return std::nullopt;
    return Key{script_.keys[next_key_].code, {}};
  }
  std::optional<Key> take_key() override {
    if (!due(KeyKind::key)) return std::nullopt;
    return Key{script_.keys[next_key_++].code, {}};
  }
  // The script's eof, where the console's line is read.
  bool console_input_ends() override {
    if (!due(KeyKind::eof)) return false;
    ++next_key_;
    return true;
  }
  // Input that waits at the terminal and is never read, or the end of the console's input.
  bool console_input_waiting() override { return key_due() && !due(KeyKind::key); }

  // Every key the script has left is unread, due or not.
  std::vector<uint8_t> keys_decoded() override {
    std::vector<uint8_t> codes;
    for (size_t i = next_key_; i < script_.keys.size(); ++i) {
      if (script_.keys[i].kind == KeyKind::key) codes.push_back(script_.keys[i].code);
    }
    return codes;
  }

  bool input_left_unread() override {
    for (size_t i = next_key_; i < script_.keys.size(); ++i) {
      if (script_.keys[i].kind != KeyKind::eof) return true;
    }
    return false;
  }

  bool redirected_input_waiting() override { return stdin_used_ < script_.stdin_text.size(); }

  // The clock jumps to the deadline, the next tick's moment, unless something due in the script
  // ends the wait first; or the run is stopped where the program would wait for ever. A recording
  // moves the clock only at the calls it names: nothing more comes in this one.
  void wait(Waiting what, int64_t deadline) override {
    if (key_due()) return;
    const bool for_key = what != Waiting::key_or_tick;
    if (script_.recorded) {
      if (for_key) stop_program(run_end(EndReason::recording_ends));
      return;
    }
    if (for_key && next_key_ == script_.keys.size()) stop_program(run_end(EndReason::no_keys_left));
    if (machine().timer.delivered.load() >= script_.limit)
      stop_program(run_end(EndReason::tick_limit));
    now_ = deadline;
    if (pacer_ && !in_raised_tick()) pacer_->after_jump(what);
  }

  // A break point holds the page's replay; a script run at the terminal sets none.
  void break_point() override {
    if (pacer_) pacer_->hold();
  }

  size_t read_stdin(uint8_t* data, size_t size) override {
    size_t n = 0;
    while (n < size && stdin_used_ < script_.stdin_text.size()) {
      data[n++] = static_cast<uint8_t>(script_.stdin_text[stdin_used_++]);
    }
    return n;
  }

  // A recorded run ends at the tick it ended at there.
  void before_last_look(const RunEnd&) override {
    if (script_.recorded && script_.has_end) advance_to(script_.end_tick);
  }

  void give_back(const RunEnd& end) override {
    if (pacer_) pacer_->ended(end);
  }

 private:
  // The inputs a recording gives call `call`: the clock moved on, the real-time clock read anew,
  // or the run ended there in it (by a signal, for want of a keyboard, a lost terminal).
  void recorded_inputs(uint64_t call) {
    if (call > script_.last_call) stop_program(run_end(EndReason::recording_ends));
    while (next_ticks_ < script_.ticks.size() && script_.ticks[next_ticks_].call <= call)
      advance_to(script_.ticks[next_ticks_++].tick);
    while (next_rtc_ < script_.rtc.size() && script_.rtc[next_rtc_].call <= call)
      rtc_ = &script_.rtc[next_rtc_++];
    if (script_.has_end && script_.end_reason != EndReason::returned && call >= script_.end_call) {
      advance_to(script_.end_tick);
      stop_program(run_end(script_.end_reason, script_.end_signal));
    }
  }

  // Whether the script's next input is due: in a recording at its call, else at its tick.
  bool key_due() const {
    if (next_key_ >= script_.keys.size()) return false;
    const ScriptKey& key = script_.keys[next_key_];
    const Machine& m = machine();
    return script_.recorded ? key.call <= m.calls : key.tick <= m.timer.delivered.load();
  }
  // The same, where that input is of `kind`.
  bool due(KeyKind kind) const { return key_due() && script_.keys[next_key_].kind == kind; }

  // Moves the clock on to tick `tick`, raising every tick up to it.
  void advance_to(uint64_t tick) {
    Machine& m = machine();
    if (tick <= m.timer.delivered.load()) return;
    now_ = timer_moment(m.timer, tick);
    sync_ticks();
  }

  Script script_;
  std::unique_ptr<Pacer> pacer_;  // the page's replay, or null
  int64_t start_ms_ = 0;          // the script's clock at start, in milliseconds since midnight
  int64_t now_ = 0;
  size_t next_key_ = 0;
  size_t next_ticks_ = 0;
  size_t next_rtc_ = 0;
  const ScriptRtc* rtc_ = nullptr;  // the recorded clock reading in force
  size_t stdin_used_ = 0;
};

}  // namespace

Backend* make_virtual_backend(const char* script_path, std::string& error,
                              std::unique_ptr<Pacer> pacer) {
  Script script;
  if (!read_script(script_path, script, error)) {
    error = "realmode: " + error;
    return nullptr;
  }
  return new VirtualMachine(std::move(script), std::move(pacer));
}

Backend* make_virtual_backend(const char* script_path) {
  std::string error;
  Backend* backend = make_virtual_backend(script_path, error);
  if (!backend) std::fprintf(stderr, "%s\n", error.c_str());
  return backend;
}

}  // namespace pc
