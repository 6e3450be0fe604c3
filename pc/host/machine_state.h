// The machine's timer state, kept between programs as the PC keeps it between them: a count left
// behind by one program changes the tick rate for every later one, until the machine restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "pc/devices/timer.h"
#include "pc/posix/host_clock.h"

namespace pc {

struct TimerState {
  uint32_t count = kStandardCount;  // channel 0's count, 1 … 65536
  int64_t epoch_ns = 0;             // CLOCK_MONOTONIC when it was loaded (this boot)
  uint32_t bios_ticks = 0;          // the BIOS tick count at that moment
};

// Why a state could not be kept: the path that failed to be made, opened, locked, written or
// renamed, and its errno. A directory that is not safe to keep state in fails with ENOTDIR (not a
// directory), ELOOP (a link) or EPERM (someone else's, or open to others), and `why` then says
// what is wrong with it where its errno would not: a link, its owner, or its mode.
struct SaveFailure {
  SaveFailure() = default;
  SaveFailure(std::string path_failed, int errno_value, std::string why_not = {})
      : path(std::move(path_failed)), error(errno_value), why(std::move(why_not)) {}

  std::string path;
  int error = 0;
  std::string why;  // "its mode 0755 lets others in (it must be 0700)"; empty: the errno says it
};

// The directory that holds the state: $XDG_RUNTIME_DIR/realmode, or /tmp/realmode-<uid> where
// XDG_RUNTIME_DIR is unset. It is created with mode 0700 if missing. Empty when it cannot be made
// or made safe: not a directory of ours, a link, or open to others; `failure`, where given, then
// says why.
std::string machine_state_dir(SaveFailure* failure = nullptr);

// Reads the state left since this boot. False for a fresh machine: no file, a file from before the
// last restart, one whose count or load moment kept_timer_valid (pc/devices/timer.h) refuses (a
// moment later than now_ns on CLOCK_MONOTONIC), or one that is damaged, a link, someone else's or
// open to others.
bool load_timer_state(TimerState& state, int64_t now_ns = host_clock_ns());

// Replaces the state in one step (a temporary file renamed over it), locked against another
// program doing the same. Never writes through a link; a failure leaves the old state. Returns the
// first step that failed, or nothing when the state was kept.
std::optional<SaveFailure> save_timer_state(const TimerState& state);

// The line that tells the user a state could not be kept, ending in a newline: the path, and
// `why` or else the errno's text.
std::string save_failure_message(const SaveFailure& failure);

}  // namespace pc
