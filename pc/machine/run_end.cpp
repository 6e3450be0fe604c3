/*
 * Turns the reason a run ended into its exit status and its wording, and a recorded word back into
 * a reason. Writing and reading both scan kEndWords, so the two directions agree.
 */
#include "pc/machine/run_end.h"

#include <csignal>

namespace pc {

const EndWords& end_words(EndReason reason) {
  for (const EndWords& w : kEndWords) {
    if (w.reason == reason) return w;
  }
  // A reason with no row would read as a return, so a new EndReason needs its row in kEndWords.
  return kEndWords[0];
}

bool host_ends_by(int signal) {
  // glibc's SIGRTMIN and SIGRTMAX on Linux: the C library keeps 32 and 33 for itself.
  constexpr int kFirstRealTime = 34, kLastRealTime = 64;
  constexpr int kEnding[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                             SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2, SIGTERM, SIGSTKFLT, SIGXCPU,
                             SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};
  if (signal >= kFirstRealTime && signal <= kLastRealTime) return true;
  for (const int s : kEnding) {
    if (s == signal) return true;
  }
  return false;
}

std::string why_ended(const RunEnd& end) {
  if (end.reason == EndReason::signal) {
    if (end.signal == SIGINT) return "broken off by Ctrl-C";
    return std::string(end_words(end.reason).said) + " " + std::to_string(end.signal);
  }
  return std::string(end_words(end.reason).said);
}

std::string recorded_end(const RunEnd& end) {
  const std::string_view word = end_words(end.reason).recorded;
  // Tested before the space is added, so an end with no word adds nothing to the line.
  if (word.empty()) return "";
  std::string text = " " + std::string(word);
  if (end.reason == EndReason::signal) text += " " + std::to_string(end.signal);
  return text;
}

std::optional<EndReason> recorded_reason(std::string_view word) {
  for (const EndWords& w : kEndWords) {
    // Four reasons have an empty word, so an empty input must match none, not the first of them.
    if (!w.recorded.empty() && w.recorded == word) return w.reason;
  }
  return std::nullopt;
}

RunEnd run_end(EndReason reason, int signal) {
  switch (reason) {
    // Signal 15 gives status 143 and keeps 15 for the process to end by.
    case EndReason::signal: return {reason, 128 + signal, signal};
    // A terminal that hangs up sends SIGHUP; one found gone ends the program as SIGHUP would.
    case EndReason::lost_terminal: return {reason, 128 + SIGHUP, SIGHUP};
    case EndReason::no_keyboard: return {reason, 1, 0};
    case EndReason::returned:
    case EndReason::no_keys_left:
    case EndReason::tick_limit:
    case EndReason::recording_ends: break;
  }
  return {reason, 0, 0};
}

}  // namespace pc
