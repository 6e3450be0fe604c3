#include "pc/watch/trace.h"

#include <cstdio>
#include <string>

#include "pc/devices/timer.h"
#include "pc/devices/vector_table.h"
#include "pc/machine/machine.h"
#include "pc/machine/run_end.h"
#include "pc/script/handle_words.h"
#include "pc/watch/events.h"

namespace pc {
namespace {

// Machine time since power-on.
int64_t ns_since_start(const Machine& m, int64_t now_ns) {
  return now_ns - m.start_ns;
}

// The tick due at now_ns and until when it stays due. Out of line, as most calls fall in the
// period of the tick before them.
template <typename DueTick>
[[gnu::noinline]] void find_due(const Timer& t, DueTick& d, int64_t now_ns) {
  const uint64_t tick = timer_due(t, now_ns);
  d = {tick, now_ns, timer_moment(t, tick + 1), t.epoch_ns, t.epoch_ticks, t.count};
}

// The end as the trace's last line gives it: a return with its status, a signal by its number,
// any other end in the transcript's words.
std::string end_described(const RunEnd& end) {
  switch (end.reason) {
    case EndReason::returned: return why_ended(end) + ", exit status " + std::to_string(end.status);
    case EndReason::signal:
      return std::string(end_words(end.reason).said) + " " + std::to_string(end.signal);
    default: return why_ended(end);
  }
}

}  // namespace

Trace::Trace(std::unique_ptr<ByteSink> sink) : sink_(std::move(sink)), writer_(*sink_) {}

// The tick whose period the machine is in now. A tick that nothing hooks is raised only when
// something looks, so the ticks raised so far may lag behind it; the trace shows the true one
// without raising any, which would change the run.
uint64_t Trace::tick_due(int64_t now_ns) {
  const Machine& m = machine();
  const Timer& t = m.timer;
  DueTick& d = due_;
  if (now_ns < d.from_ns || now_ns >= d.until_ns || d.epoch_ns != t.epoch_ns ||
      d.epoch_ticks != t.epoch_ticks || d.count != t.count) {
    find_due(t, d, now_ns);
  }
  return d.tick - m.ticks_at_start;
}

void Trace::add_event(TraceEvent&& e) {
  const Machine& m = machine();
  const int64_t now = machine_ns(m);
  e.ns = ns_since_start(m, now);
  e.tick = tick_due(now);
  writer_.event(e);
}

void Trace::heading(const PowerOn& on) {
  keys_from_page_ = on.machine == "browser";
  const std::string clock = clock_text(on);
  char line[256];
  std::snprintf(line, sizeof line,
                "realmode trace: %.*s on the %.*s machine, started %s, timer count %u, stdout %s, "
                "stdin %s",
                static_cast<int>(on.program.size()), on.program.data(),
                static_cast<int>(on.machine.size()), on.machine.data(), clock.c_str(), on.count,
                handle_word(on.stdout_console).data(), handle_word(on.stdin_console).data());
  writer_.line(line);
  std::snprintf(line, sizeof line, "%12s %10s  %s", "ms", "tick", "event");
  writer_.line(line);
}

void Trace::observe(const Event& event) {
  // A call's beginning and end come with every call: taken first, without the visit.
  if (std::holds_alternative<CallBegins>(event)) return sink_->flush_if_due();
  if (const auto* c = std::get_if<CallEnds>(&event)) {
    return add_event(describe_interrupt(c->number, *c->in, *c->out));
  }
  write_out_as_run_goes(*sink_, event);
  std::visit(Visits{
                 [&](const PowerOn& on) { heading(on); },
                 [&](const PortWritten& p) {
                   add_event(describe_port(p.port, p.value, p.count_loaded, machine().timer.count));
                 },
                 [&](const TicksRaised& t) {
                   const Machine& m = machine();
                   writer_.ticks(t.first, t.last, ns_since_start(m, machine_ns(m)), t.handler);
                 },
                 [&](const KeyTaken& k) {
                   add_event(describe_key(k.bytes, k.code, keys_from_page_));
                 },
                 [&](const HostExchange& x) {
                   add_event(x.question ? describe_question(x.bytes)
                                        : describe_answer(x.bytes, x.after_ns, x.owed, x.report));
                 },
                 [&](const Ended& e) {
                   const std::string why = end_described(e.end);
                   add_event(describe_end(why, vector_get(kTickVector)));
                   writer_.finish();
                   sink_->flush();
                 },
                 [&](const LossesToReport&) { sink_->report_loss(); },
                 [](const auto&) {},
             },
             event);
}

}  // namespace pc
