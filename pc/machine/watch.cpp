#include "pc/machine/watch.h"

#include <errno.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/devices/vector_table.h"
#include "pc/machine/catalog.h"
#include "pc/machine/machine.h"
#include "pc/machine/record.h"
#include "pc/machine/same_file.h"
#include "pc/machine/trace.h"

namespace pc {
namespace {

// The path the variable `name` gives, or null where it is unset or empty.
const char* named(const char* name) {
  const char* path = std::getenv(name);
  return path && *path ? path : nullptr;
}

// Ends the program where two of the variables that name the run's files name one file: written
// twice it would interleave, and the script would be emptied before it is read. Nothing has been
// opened yet, so every file stays as it was.
void refuse_one_file_named_twice(const char* script) {
  struct Named {
    const char* variable;
    const char* path;
    FileIdentity file;
  };
  Named files[4];
  int count = 0;
  const auto add = [&](const char* variable, const char* path) {
    if (path) files[count++] = {variable, path, identify_file(path)};
  };
  add("REALMODE_VM", script);
  add("REALMODE_TRACE", named("REALMODE_TRACE"));
  add("REALMODE_TRANSCRIPT", named("REALMODE_TRANSCRIPT"));
  add("REALMODE_RECORD", named("REALMODE_RECORD"));
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (!same_file(files[i].file, files[j].file)) continue;
      std::fprintf(stderr, "realmode: %s (%s) and %s (%s) name the same file\n", files[i].variable,
                   files[i].path, files[j].variable, files[j].path);
      std::_Exit(2);
    }
  }
}

// Opens the file the variable `name` names, or ends the program saying why it cannot.
std::unique_ptr<OutputFile> open_named(const char* name, const char* what) {
  const char* path = named(name);
  if (!path) return nullptr;
  std::string error;
  auto file = std::make_unique<OutputFile>(
      path, std::string("the ") + what + " to " + path + " (" + name + ")", error);
  if (!file->open()) {
    std::fprintf(stderr, "realmode: cannot write the %s to %s (%s): %s\n", what, path, name,
                 error.c_str());
    std::_Exit(2);
  }
  return file;
}

uint64_t ticks_now(const Machine& m) {
  return m.timer.delivered.load() - m.ticks_at_start;
}

// Machine time since power-on.
int64_t ns_since_start(const Machine& m, int64_t now_ns) {
  return now_ns - m.start_ns;
}

// Ticks raised since the trace last looked, into the handler vector 1Ch holds now: a program's,
// or the BIOS's own (not worth a line). Out of line, as most calls see no new tick.
[[gnu::noinline]] void trace_new_ticks(Machine& m, Watch& w, uint64_t delivered) {
  const FarPtr handler = vector_get(0x1C);
  if (!(handler == kBiosDummyHandler)) {
    w.trace->ticks(w.ticks_traced + 1, delivered, ns_since_start(m, m.backend->now_ns()), handler);
  }
  w.ticks_traced = delivered;
}

void trace_ticks(Machine& m, Watch& w) {
  const uint64_t delivered = ticks_now(m);
  if (delivered > w.ticks_traced) trace_new_ticks(m, w, delivered);
}

// The tick due at now_ns and until when it stays due. Out of line, as most calls fall in the
// period of the tick before them.
[[gnu::noinline]] void find_due(const Timer& t, Watch::DueTick& d, int64_t now_ns) {
  const uint64_t tick = timer_due(t, now_ns);
  d = {tick, now_ns, timer_moment(t, tick + 1), t.epoch_ns, t.epoch_ticks, t.count};
}

// The tick whose period the machine is in now. A tick that nothing hooks is raised only when
// something looks, so the ticks raised so far may lag behind it; the trace shows the true one
// without raising any, which would change the run.
uint64_t tick_due(const Machine& m, Watch& w, int64_t now_ns) {
  const Timer& t = m.timer;
  Watch::DueTick& d = w.due;
  if (now_ns < d.from_ns || now_ns >= d.until_ns || d.epoch_ns != t.epoch_ns ||
      d.epoch_ticks != t.epoch_ticks || d.count != t.count) {
    find_due(t, d, now_ns);
  }
  return d.tick - m.ticks_at_start;
}

// The event at the machine's time now: one reading of the clock gives its time and its tick.
void trace_event(Machine& m, Watch& w, TraceEvent&& e) {
  trace_ticks(m, w);
  const int64_t now = m.backend->now_ns();
  e.ns = ns_since_start(m, now);
  e.tick = tick_due(m, w, now);
  w.trace->event(e);
}

// The wall clock at power-on, to the millisecond where the machine knows it.
std::string start_clock(Machine& m) {
  int h = 0, min = 0, s = 0, ms = -1;
  m.backend->start_clock(h, min, s, ms);
  char text[32];
  if (ms >= 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, min, s, ms);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, min, s);
  }
  return text;
}

// Where the program can see the tick count in what a call gives or records: the clock services,
// and the handles, whose reads and writes the transcript marks with their tick.
bool call_shows_ticks(uint8_t number, const Regs& in) {
  if (number == 0x1A) return in.ah == 0x00;
  if (number == 0x21) return in.ah == 0x2C || in.ah == 0x3F || in.ah == 0x40;
  return false;
}

// The end as the trace's last line gives it: a return with its status, a signal by its number,
// any other end in the transcript's words.
std::string end_described(const RunEnd& end) {
  switch (end.reason) {
    case EndReason::returned:
      return "the program returned, exit status " + std::to_string(end.status);
    case EndReason::signal: return "ended by signal " + std::to_string(end.signal);
    default: return why_ended(end);
  }
}

bool tick_hooked() {
  return !(vector_get(0x1C) == kBiosDummyHandler);
}

}  // namespace

Watch::~Watch() = default;

std::unique_ptr<Watch> watch_open(const char* script) {
  refuse_one_file_named_twice(script);
  if (script && named("REALMODE_RECORD")) {
    std::fputs(
        "realmode: REALMODE_RECORD records a run on the host machine; a run on the virtual "
        "machine is its script already\n",
        stderr);
    std::_Exit(2);
  }
  auto w = std::make_unique<Watch>();
  w->trace_file = open_named("REALMODE_TRACE", "trace");
  if (auto file = open_named("REALMODE_TRANSCRIPT", "transcript")) {
    w->transcript = std::make_unique<Transcript>(std::move(file));
  } else if (script) {
    w->transcript = std::make_unique<Transcript>(
        std::make_unique<OutputFile>("the transcript to standard output"));
  }
  if (auto file = open_named("REALMODE_RECORD", "recording")) {
    w->record = std::make_unique<Recorder>(std::move(file));
  }
  if (w->transcript && !script) w->transcript_due = &w->transcript->file();
  if (w->trace_file) {
    OutputFile* file = w->trace_file.get();
    w->trace = std::make_unique<TraceWriter>([file](std::string_view text) { file->append(text); });
  }
  if (!w->trace && !w->transcript && !w->record) return nullptr;
  return w;
}

void watch_power_on(Machine& m) {
  Watch& w = *m.watch;
  const std::string clock = start_clock(m);
  const bool out_console = m.backend->stdout_is_console();
  const bool in_console = m.backend->stdin_is_console();
  const char* kind = m.backend->is_virtual() ? "virtual" : "host";
  if (w.trace) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "realmode trace: %s on the %s machine, started %s, timer count %u, stdout %s, "
                  "stdin %s",
                  program_invocation_short_name, kind, clock.c_str(), m.timer.count,
                  out_console ? "console" : "file", in_console ? "console" : "file");
    w.trace->line(line);
    std::snprintf(line, sizeof line, "%12s %10s  %s", "ms", "tick", "event");
    w.trace->line(line);
  }
  if (w.transcript) w.transcript->start(kind, clock, m.timer.count, out_console, in_console);
  if (w.record) {
    w.record->start(program_invocation_short_name, clock, m.timer.count, m.timer.bios_ticks.load(),
                    out_console, in_console);
  }
}

void watch_call(Machine& m) {
  Watch& w = *m.watch;
  // A program that never waits still gets its files written as it goes.
  if (w.trace) {
    trace_ticks(m, w);
    w.trace_file->flush_if_due();
  }
  if (w.record) w.record->file().flush_if_due();
  if (w.transcript_due) w.transcript_due->flush_if_due();
}

void watch_flush(Machine& m) {
  Watch& w = *m.watch;
  if (w.trace_file) w.trace_file->flush();
  if (w.record) w.record->file().flush();
  if (w.transcript_due) w.transcript_due->flush();
}

void watch_interrupt(Machine& m, uint8_t number, const Regs& in, const Regs& out) {
  Watch& w = *m.watch;
  if (w.trace) trace_event(m, w, describe_interrupt(number, in, out));
  if (w.record) {
    if (tick_hooked() || call_shows_ticks(number, in)) w.record->ticks(ticks_now(m), m.calls);
    if (number == 0x1A && in.ah == 0x02) {
      const uint8_t rtc[3] = {out.ch, out.cl, out.dh};
      w.record->rtc(rtc, m.calls);
    }
  }
}

void watch_port(Machine& m, uint16_t port, uint8_t value, bool count_loaded) {
  Watch& w = *m.watch;
  if (w.trace) trace_event(m, w, describe_port(port, value, count_loaded, m.timer.count));
  if (w.record && tick_hooked()) w.record->ticks(ticks_now(m), m.calls);
}

void watch_key(Machine& m, std::string_view bytes, uint8_t code) {
  Watch& w = *m.watch;
  if (w.trace) trace_event(m, w, describe_key(bytes, code));
  if (w.record) w.record->key(code, ticks_now(m), m.calls);
}

void watch_question(Machine& m, std::string_view question) {
  Watch& w = *m.watch;
  if (w.trace) trace_event(m, w, describe_question(question));
}

void watch_answer(Machine& m, std::string_view bytes, int64_t after_ns, bool owed, bool report) {
  Watch& w = *m.watch;
  if (w.trace) trace_event(m, w, describe_answer(bytes, after_ns, owed, report));
}

void watch_io(Machine& m, Io io, const uint8_t* data, size_t size) {
  Watch& w = *m.watch;
  if (w.transcript) w.transcript->io(io, ticks_now(m), data, size);
  if (!w.record) return;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (io == Io::console_read) {
    w.record->console_line(bytes, ticks_now(m), m.calls);
    // A line that does not end in CR LF was ended by the end of input.
    if (bytes.size() < 2 || bytes.substr(bytes.size() - 2) != "\r\n")
      w.record->end_of_input(ticks_now(m), m.calls);
  } else if (io == Io::file_read) {
    w.record->stdin_read(bytes);
  }
}

void watch_input_held(Machine& m) {
  if (m.watch->record) m.watch->record->input_held(ticks_now(m), m.calls);
}

void watch_end(Machine& m, const RunEnd& end) {
  Watch& w = *m.watch;
  const uint64_t tick = ticks_now(m);
  if (w.trace) {
    const std::string why = end_described(end);
    trace_event(m, w, describe_end(why, vector_get(0x1C)));
    w.trace->finish();
    w.trace_file->flush();
  }
  if (w.record) {
    if (!end.running() && m.backend->input_held()) w.record->input_held(tick, m.calls);
    w.record->end(tick, m.calls, end);
  }
  if (w.transcript) w.transcript->end(m, tick, end);
}

void watch_report_losses(Machine& m) {
  Watch& w = *m.watch;
  if (w.trace_file) w.trace_file->report_loss();
  if (w.transcript) w.transcript->file().report_loss();
  if (w.record) w.record->file().report_loss();
}

}  // namespace pc
