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

#include "pc/devices/bcd.h"
#include "pc/machine/console_line.h"
#include "pc/machine/machine.h"
#include "pc/vm/vm_script.h"

namespace pc {
namespace {

class VirtualMachine final : public Backend {
 public:
  explicit VirtualMachine(Script script) : script_(std::move(script)) {}

  // A script's `tickcount` is the count itself (a recorded run's, as it was on the host). A clock
  // fixed by `rtc` is what the BIOS's start-up reads, in whole seconds: its bytes give the count,
  // rounded up to the tick, whatever `clock` says.
  void power_on(Machine& m) override {
    m.timer.count = script_.count;
    if (script_.tick_count_set) {
      m.timer.bios_ticks.store(script_.tick_count);
    } else if (script_.rtc_fixed) {
      const uint8_t* rtc = script_.rtc_bytes;
      const int64_t seconds = bcd_value(rtc[0]) * 3600 + bcd_value(rtc[1]) * 60 + bcd_value(rtc[2]);
      m.timer.bios_ticks.store(ticks_since_midnight(seconds * 1000));
    }
    m.screen.owned = true;  // the virtual screen is shown whole in the transcript
  }

  int64_t now_ns() override { return now_; }
  void hold_ticks() override {}
  void release_ticks() override {}
  void ticks_changed() override {}
  void break_checking() override {}
  std::string_view name() const override { return "virtual"; }

  // A recorded run's inputs for this call: the clock moved on, the real-time clock read anew, or
  // the run ended there in it (by a signal, for want of a keyboard, a lost terminal).
  void safe_point() override {
    if (!script_.recorded || machine().powering_off) return;
    const uint64_t call = machine().calls;
    if (call > script_.last_call) end_run(run_end(EndReason::recording_ends));
    while (next_ticks_ < script_.ticks.size() && script_.ticks[next_ticks_].call <= call)
      advance_to(script_.ticks[next_ticks_++].tick);
    while (next_rtc_ < script_.rtc.size() && script_.rtc[next_rtc_].call <= call)
      rtc_ = &script_.rtc[next_rtc_++];
    if (script_.has_end && script_.end_reason != EndReason::returned && call >= script_.end_call) {
      advance_to(script_.end_tick);
      end_run(run_end(script_.end_reason, script_.end_signal));
    }
  }

  void rtc_time(uint8_t& hours, uint8_t& minutes, uint8_t& seconds) override {
    const uint8_t* fixed = rtc_ ? rtc_->bytes : script_.rtc_fixed ? script_.rtc_bytes : nullptr;
    if (fixed) {
      hours = fixed[0];
      minutes = fixed[1];
      seconds = fixed[2];
      return;
    }
    const int64_t start_ms =
        (script_.hours * 3600 + script_.minutes * 60 + script_.seconds) * 1000 +
        (script_.millis > 0 ? script_.millis : 0);
    const int64_t t = (start_ms + now_ / 1'000'000) / 1000 % 86400;
    hours = to_bcd(static_cast<int>(t / 3600));
    minutes = to_bcd(static_cast<int>(t / 60 % 60));
    seconds = to_bcd(static_cast<int>(t % 60));
  }

  void start_clock(int& hours, int& minutes, int& seconds, int& millis) override {
    hours = script_.hours;
    minutes = script_.minutes;
    seconds = script_.seconds;
    millis = script_.millis;
  }

  std::optional<uint8_t> fetch_key() override {
    if (!key_due() || script_.keys[next_key_].kind != KeyKind::key) return std::nullopt;
    return script_.keys[next_key_++].code;
  }

  std::vector<uint8_t> keys_decoded() const override {
    std::vector<uint8_t> codes;
    for (size_t i = next_key_; i < script_.keys.size(); ++i) {
      if (script_.keys[i].kind == KeyKind::key) codes.push_back(script_.keys[i].code);
    }
    return codes;
  }

  bool input_pending() override {
    for (size_t i = next_key_; i < script_.keys.size(); ++i) {
      if (script_.keys[i].kind != KeyKind::eof) return true;
    }
    return false;
  }

  bool keyboard_present() override { return true; }

  bool input_waiting(bool console) override {
    return console ? key_due() : stdin_used_ < script_.stdin_text.size();
  }

  void idle(Wake wake) override {
    if (key_due()) return;
    Machine& m = machine();
    if (script_.recorded) {
      // The clock moves only at the calls the recording names; nothing more comes in this one.
      if (wake == Wake::key) end_run(run_end(EndReason::recording_ends));
      return;
    }
    if (wake == Wake::key_or_tick && m.timer.delivered.load() != ticks_seen_) {
      // As on the host: a program that has not looked since the last tick gets its pass first.
      ticks_seen_ = m.timer.delivered.load();
      return;
    }
    if (wake == Wake::key && next_key_ == script_.keys.size())
      end_run(run_end(EndReason::no_keys_left));
    if (m.timer.delivered.load() >= script_.limit) end_run(run_end(EndReason::tick_limit));
    now_ = timer_moment(m.timer, m.timer.delivered.load() + 1);
    timer_deliver(m.timer, now_);
    ticks_seen_ = m.timer.delivered.load();
  }

  void screen_changed(const Screen&) override {}
  void teletype_shown(const Screen&, uint8_t) override {}

  bool stdout_is_console() override { return script_.stdout_console; }
  bool stdin_is_console() override { return script_.stdin_console; }

  bool write_stdout(const uint8_t*, size_t) override { return true; }

  size_t read_stdin(uint8_t* data, size_t size) override {
    size_t n = 0;
    while (n < size && stdin_used_ < script_.stdin_text.size()) {
      data[n++] = static_cast<uint8_t>(script_.stdin_text[stdin_used_++]);
    }
    return n;
  }

  // DOS's line input at the console: keystrokes echoed through the teletype until Enter, or until
  // the input ends. The virtual screen is the program's own from power-on, so the echo goes to it
  // alone.
  size_t read_console_line(uint8_t* data, size_t size) override {
    Machine& m = machine();
    return edit_console_line(data, size, [&]() -> std::optional<uint8_t> {
      for (;;) {
        fill_keyboard();
        if (const auto key = keyboard_take(m.keyboard)) return static_cast<uint8_t>(*key & 0xFF);
        if (key_due() && script_.keys[next_key_].kind == KeyKind::eof) {
          ++next_key_;
          return std::nullopt;
        }
        idle(Wake::key);
      }
    });
  }

  // A recorded run ends at the tick it ended at there.
  void ending() override {
    if (script_.recorded && script_.has_end) advance_to(script_.end_tick);
  }

  void power_off(const RunEnd&) override {}

 private:
  uint64_t tick() { return machine().timer.delivered.load(); }

  bool key_due() {
    if (next_key_ >= script_.keys.size()) return false;
    const ScriptKey& key = script_.keys[next_key_];
    const bool due = script_.recorded ? key.call <= machine().calls : key.tick <= tick();
    if (due && key.kind == KeyKind::key) key_arrives(key.code, [this] { ++next_key_; });
    return due;
  }

  // Moves the clock on to tick `tick`, raising every tick up to it.
  void advance_to(uint64_t tick) {
    Machine& m = machine();
    if (tick <= m.timer.delivered.load()) return;
    now_ = timer_moment(m.timer, tick);
    timer_deliver(m.timer, now_);
  }

  Script script_;
  int64_t now_ = 0;
  size_t next_key_ = 0;
  size_t next_ticks_ = 0;
  size_t next_rtc_ = 0;
  const ScriptRtc* rtc_ = nullptr;    // the recorded clock reading in force
  uint64_t ticks_seen_ = UINT64_MAX;  // none yet: the first poll returns at once
  size_t stdin_used_ = 0;
};

}  // namespace

Backend* make_virtual_backend(const char* script_path, std::string& error) {
  Script script;
  if (!read_script(script_path, script, error)) {
    error = "realmode: " + error;
    return nullptr;
  }
  return new VirtualMachine(std::move(script));
}

Backend* make_virtual_backend(const char* script_path) {
  std::string error;
  Backend* backend = make_virtual_backend(script_path, error);
  if (!backend) std::fprintf(stderr, "%s\n", error.c_str());
  return backend;
}

}  // namespace pc
