// How a run ends: why, and with what exit status. The platform stops a program one way
// (stop_program in machine.h); the transcript, the trace and the recording name the reason, in the
// words of the one table here, which the script reader reads back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

enum class EndReason {
  returned,       // the program returned from main, or called exit
  signal,         // a signal ended it; SIGINT is DOS's break (Ctrl-C)
  no_keyboard,    // it waited for a keystroke with no keyboard attached
  lost_terminal,  // its terminal went away (a hang-up, a read or write that fails with EIO)
  // The virtual machine's own stops, where the program would wait for ever; it is still in its run:
  no_keys_left,    // it waits for a keystroke and the script has none left
  tick_limit,      // the script's tick limit is reached
  recording_ends,  // a replay has reached the last call the recording speaks of
};

struct RunEnd {
  EndReason reason = EndReason::returned;
  int status = 0;  // the exit status the shell sees (128 + the signal where one ends the process)
  int signal = 0;  // the signal the process ends by once the machine is down, or 0

  // Stopped by the virtual machine in the middle of its run: the program never exits.
  bool running() const { return reason >= EndReason::no_keys_left; }
};

// The words of each reason: as the transcript says it, and as a recording writes it after "end
// ticks N" (none for a return, which needs no word, nor for the virtual machine's stops, which are
// never recorded). A signal is said with its number: "ended by signal 15", "signal 15".
struct EndWords {
  EndReason reason;
  std::string_view said;
  std::string_view recorded;
};

inline constexpr EndWords kEndWords[] = {
    {EndReason::returned, "the program returned", ""},
    {EndReason::signal, "ended by signal", "signal"},
    {EndReason::no_keyboard, "waiting for a key, no keyboard", "no-keyboard"},
    {EndReason::lost_terminal, "the terminal went away", "lost-terminal"},
    {EndReason::no_keys_left, "waiting for a key, none left", ""},
    {EndReason::tick_limit, "tick limit reached", ""},
    {EndReason::recording_ends, "the recording ends here", ""},
};

// The words of `reason`.
const EndWords& end_words(EndReason reason);

// Why the run ended, in the transcript's words: "the program returned", "break (Ctrl-C)" for
// SIGINT, "ended by signal 15", "tick limit reached" …
std::string why_ended(const RunEnd& end);

// How a recording says the run ended after "end ticks N": "", " signal 15", " no-keyboard" …
std::string recorded_end(const RunEnd& end);

// The reason a recording's word names ("signal", "no-keyboard", "lost-terminal"), or none.
std::optional<EndReason> recorded_reason(std::string_view word);

// Whether a run on the host can end by `signal`, as the host acts on it and a recording then says
// it ("signal 15"): a signal whose default action ends the process (SIGINT, SIGTERM, SIGHUP, the
// real-time signals …) or a fault's signal sent by another process. Not SIGKILL or SIGSTOP, which
// the process never sees; not one that stops, continues or resizes (SIGTSTP, SIGCONT, SIGWINCH),
// nor one the host keeps for itself or ignores (its tick's SIGALRM, SIGPIPE, SIGXFSZ), nor one
// whose default is to be ignored (SIGCHLD, SIGURG). The numbers are Linux's, where recordings are
// made, so that a replay under any C library reads them alike.
bool host_ends_by(int signal);

// The end for `reason`, with the status that reason gives: 128 + `signal` for a signal, 1 for no
// keyboard, SIGHUP's for a lost terminal, 0 for the virtual machine's stops. A return's status is
// the program's own (RunEnd{EndReason::returned, status}).
RunEnd run_end(EndReason reason, int signal = 0);

}  // namespace pc
