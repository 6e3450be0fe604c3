#include "pc/watch/record.h"

#include <algorithm>
#include <vector>

#include "pc/devices/vector_table.h"
#include "pc/machine/catalog.h"
#include "pc/machine/machine.h"
#include "pc/script/script_writer.h"
#include "pc/watch/events.h"

namespace pc {
namespace {

// Where the program can see the tick count in what a call gives or records: the clock services,
// and the handles, whose reads and writes the transcript marks with their tick.
bool shows_ticks(uint8_t number, const Regs& in) {
  return is_call(kReadTickCount, number, in) || is_call(kGetTime, number, in) ||
         is_call(kReadFromHandle, number, in) || is_call(kWriteToHandle, number, in);
}

}  // namespace

Recorder::Recorder(std::unique_ptr<ByteSink> out) : out_(std::move(out)) {}

void Recorder::observe(const Event& event) {
  const Machine& m = machine();
  write_out_as_run_goes(*out_, event);
  std::visit(Visits{
                 [&](const PowerOn& on) { start(on); },
                 [&](const CallEnds& c) { call_ended(c); },
                 [&](const PortWritten&) {
                   if (tick_vector_hooked()) ticks(ticks_since_start(m), m.calls);
                 },
                 [&](const KeyTaken& k) {
                   held_recorded_ = false;
                   // One recorded while it waited has its line already, from the call it was seen.
                   if (held_ahead_ > 0) {
                     --held_ahead_;
                     return;
                   }
                   put(key_line({.tick = ticks_since_start(m), .code = k.code, .call = m.calls}));
                 },
                 [&](const InputLeftUnread& u) {
                   input_left_waiting(ticks_since_start(m), m.calls, u.keys_decoded);
                 },
                 [&](const HandleUsed& used) { line_or_input(used); },
                 [&](const Ended& e) { end(e); },
                 [&](const LossesToReport&) { out_->report_loss(); },
                 [](const auto&) {},
             },
             event);
}

void Recorder::start(const PowerOn& on) {
  const std::string program(on.program);
  // The host's terminal edits a line itself and hands it over whole. Where the backend makes it of
  // keystrokes through the BIOS buffer (the page: pc/services/dos.cpp), each is recorded as a
  // key as the buffer takes it, Backspace and all; a key already waiting there begins the line.
  keyed_lines_ = on.console_line_from_keys;
  put("# realmode: a run of " + program + " on the " + std::string(on.machine) +
      " machine, recorded for the virtual machine");
  put("# replay: REALMODE_VM=<this file> " + program + " (with the arguments below)");
  put("# Each input comes \"at\" the number of the service call it reached the program in.");
  put(program_line(program, on.arguments));
  put(clock_line(on.hours, on.minutes, on.seconds, on.millis));
  put(count_line(on.count));
  put(tickcount_line(on.bios_ticks));
  put(stdout_line(on.stdout_console));
  // What redirected input the program reads is recorded as it reads it (stdin more …).
  put(stdin_line(on.stdin_console));
}

void Recorder::call_ended(const CallEnds& c) {
  const Machine& m = machine();
  if (tick_vector_hooked() || shows_ticks(c.number, *c.in)) ticks(ticks_since_start(m), m.calls);
  if (!is_call(kReadRealTimeClockTime, c.number, *c.in)) return;
  const uint8_t bytes[3] = {c.out->ch, c.out->cl, c.out->dh};
  if (rtc_recorded_ && std::equal(bytes, bytes + 3, last_rtc_)) return;
  rtc_recorded_ = true;
  std::copy(bytes, bytes + 3, last_rtc_);
  put(rtc_line({{bytes[0], bytes[1], bytes[2]}, m.calls}));
}

void Recorder::ticks(uint64_t tick, uint64_t call) {
  if (tick == last_tick_) return;
  last_tick_ = tick;
  put(ticks_line({tick, call}));
}

void Recorder::input_left_waiting(uint64_t tick, uint64_t call,
                                  std::span<const uint8_t> keys_decoded) {
  // Keystrokes the keyboard has made out already (the page's queue of them) are recorded as keys
  // from this call on, so that the replay counts them unread as the run did; input that is no
  // keystroke yet (bytes at the host's terminal) as input waiting.
  if (!keys_decoded.empty()) {
    for (size_t i = held_ahead_; i < keys_decoded.size(); ++i)
      put(key_line({.tick = tick, .code = keys_decoded[i], .call = call}));
    held_ahead_ = keys_decoded.size();
    return;
  }
  if (held_recorded_) return;
  held_recorded_ = true;
  put(key_line({.tick = tick, .call = call, .kind = KeyKind::waiting}));
}

void Recorder::line_or_input(const HandleUsed& used) {
  const Machine& m = machine();
  const uint64_t tick = ticks_since_start(m);
  std::string_view bytes(reinterpret_cast<const char*>(used.data), used.size);
  if (used.io == Io::console_read) {
    // A line that does not end in CR LF was ended by the end of input.
    const bool whole = bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n";
    // The keystrokes of the line: DOS's CR LF is the Enter key's CR.
    if (whole) bytes.remove_suffix(1);
    if (!bytes.empty() && !keyed_lines_) put(type_line(tick, bytes, m.calls));
    if (!whole) put(key_line({.tick = tick, .call = m.calls, .kind = KeyKind::eof}));
  } else if (used.io == Io::file_read) {
    // What this read took, after what the reads before took.
    for (const std::string& line : stdin_more_lines(bytes)) put(line);
  }
}

void Recorder::end(const Ended& ended) {
  const RunEnd& end = ended.end;
  const Machine& m = machine();
  const uint64_t tick = ticks_since_start(m);
  if (!end.running() && ended.input_left) input_left_waiting(tick, m.calls, ended.keys_decoded);
  // Nothing more for a return; the virtual machine's stops are never recorded.
  put(end_line(tick, end, m.calls));
  out_->flush();
}

void Recorder::put(const std::string& line) {
  out_->append(line);
  out_->append("\n");
}

}  // namespace pc
