#include "pc/watch/trace_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "pc/devices/vector_table.h"
#include "pc/watch/events.h"

namespace pc {
namespace {

constexpr size_t kLongestRun = 16;     // the longest run of events that folds
constexpr uint64_t kShapeRepeats = 8;  // times a run is seen in a row before changing values fold

// Machine time in milliseconds and tick, right-aligned: 12 columns hold 27 hours of
// milliseconds, 10 columns a billion ticks.
void append_columns(std::string& out, int64_t ns, uint64_t tick) {
  char columns[48];
  std::snprintf(columns, sizeof columns, "%12.3f%10" PRIu64 "  ", static_cast<double>(ns) / 1e6,
                tick);
  out += columns;
}

// 52340 as "52 340".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

inline bool same_values(const TraceValues& a, const TraceValues& b) {
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
}

// Events have the same shape when they are the same but for their data values. Of a data text
// what stays the same is what the line shows up to its first '=', or that it has none, as of a
// register ("CX=" of "CX=0003").
inline bool same_shape(const TraceEvent& a, const TraceEvent& b) {
  if (a.kind != b.kind || a.service != b.service || !same_values(a.deciding, b.deciding) ||
      a.text_shown != b.text_shown) {
    return false;
  }
  if (!a.text_data) return a.text_cut == b.text_cut && a.text == b.text;
  const size_t x = a.text.find('='), y = b.text.find('=');
  if (x == std::string_view::npos || y == std::string_view::npos) return x == y;
  return a.text.substr(0, x) == b.text.substr(0, y);
}

// Events of the same shape whose data values are alike too.
inline bool same_data(const TraceEvent& a, const TraceEvent& b) {
  return same_values(a.data, b.data) && a.text_cut == b.text_cut && a.text == b.text;
}

// Events are the same when their lines would be, time and tick aside.
inline bool same_event(const TraceEvent& a, const TraceEvent& b) {
  return same_shape(a, b) && same_data(a, b);
}

// An event the writer holds on to, with a copy of its text of its own.
class Kept {
 public:
  Kept() = default;
  Kept(const Kept& other) { set(other.event_); }
  Kept& operator=(const Kept& other) {
    if (this != &other) set(other.event_);
    return *this;
  }

  const TraceEvent& event() const { return event_; }
  void set(const TraceEvent& e) {
    event_ = e;
    if (e.text != std::string_view(text_)) text_.assign(e.text);
    event_.text = text_;
  }
  // The same event again, later.
  void retime(const TraceEvent& e) {
    event_.ns = e.ns;
    event_.tick = e.tick;
  }

 private:
  TraceEvent event_;
  std::string text_;
};

struct TickRange {
  uint64_t first = 0, last = 0;
  int64_t ns = 0;  // when the last of them was noticed
  FarPtr handler;
};

// Ticks that follow on into the same handler extend the range before them.
bool extend(TickRange& range, const TickRange& r) {
  if (!(range.handler == r.handler) || r.first > range.last + 1) return false;
  range.last = std::max(range.last, r.last);
  range.ns = r.ns;
  return true;
}

void add_ticks(std::vector<TickRange>& ranges, const TickRange& r) {
  if (ranges.empty() || !extend(ranges.back(), r)) ranges.push_back(r);
}

void append_handler(std::string& out, FarPtr handler) {
  char text[16];
  write_far(handler, text, sizeof text);
  out += text;
}

void append_range(std::string& out, const TickRange& r) {
  if (r.first == r.last) {
    out += "tick " + std::to_string(r.first);
  } else {
    out += "ticks " + std::to_string(r.first) + "–" + std::to_string(r.last);
  }
}

// The last events seen (written or folded), by sequence number modulo the ring's size, and the
// runs that end at the latest of them. Runs are found by comparing each new event with the one k
// back.
struct Recent {
  std::array<Kept, kLongestRun> ring;
  uint64_t count = 0;         // events put in the ring so far
  uint64_t written_from = 0;  // the first of them written after the last line that was no event
  uint64_t shape_from = 0;    // the first of them after a gap in what the ring knows
  // For each k, how many events in a row up to the last one equal (or have the shape of) the one
  // k events before them.
  std::array<uint64_t, kLongestRun + 1> exact_run{}, shape_run{};

  const TraceEvent& back(size_t k) const { return ring[(count - k) % kLongestRun].event(); }

  bool exact_back(size_t k, const TraceEvent& e) const {
    return count >= k && count - k >= written_from && same_event(back(k), e);
  }

  bool shape_back(size_t k, const TraceEvent& e) const {
    return count >= k && count - k >= shape_from && same_shape(back(k), e);
  }

  void push(const TraceEvent& e) {
    ring[count % kLongestRun].set(e);
    ++count;
  }

  // Pushes e after counting the runs it continues.
  void push_counted(const TraceEvent& e) {
    for (size_t k = 1; k <= kLongestRun; ++k) {
      exact_run[k] = exact_back(k, e) ? exact_run[k] + 1 : 0;
      shape_run[k] = shape_back(k, e) ? shape_run[k] + 1 : 0;
    }
    push(e);
  }

  // A line that is not an event: nothing before it takes part in a run after it.
  void forget() {
    written_from = shape_from = count;
    exact_run.fill(0);
    shape_run.fill(0);
  }

  // The runs that end at the last event in the ring, from what the ring holds.
  void recount() {
    for (size_t k = 1; k <= kLongestRun; ++k) {
      exact_run[k] = shape_run[k] = 0;
      bool exact = true;
      for (uint64_t j = count; j-- > k;) {
        const uint64_t b = j - k;
        if (b < shape_from || count - b > kLongestRun) break;
        const TraceEvent& later = ring[j % kLongestRun].event();
        const TraceEvent& earlier = ring[b % kLongestRun].event();
        if (!same_shape(later, earlier)) break;
        ++shape_run[k];
        exact = exact && b >= written_from && same_event(later, earlier);
        if (exact) ++exact_run[k];
      }
    }
  }
};

// The open fold: a run of `period` events, the latest repeat of each in `run`.
struct Fold {
  bool open = false;
  bool by_shape = false;  // the repeats need only the same shape
  bool changed = false;   // a data value took a new value
  size_t period = 0;
  std::vector<Kept> run;
  size_t pos = 0;        // repeats of the run's events since its last whole repeat
  uint64_t repeats = 0;  // whole repeats folded
  uint64_t streak = 0;   // events in a row with the shape of the one `period` back
  int64_t last_ns = 0;   // the time and tick of the last whole repeat
  uint64_t last_tick = 0;
  std::vector<TickRange> ticks;  // ticks during the whole repeats
  // Ticks since the last whole repeat, each with the number of repeats of events that came
  // before it, so that they can be written in their place if the fold ends within the run.
  std::vector<std::pair<size_t, TickRange>> pending;

  // Folds e if it repeats the next event of the run.
  bool fold_in(const TraceEvent& e) {
    Kept& slot = run[pos];
    if (!same_shape(slot.event(), e)) return false;
    if (same_data(slot.event(), e)) {
      slot.retime(e);
    } else {
      // Changing values fold once the run has been seen often enough to show it is a loop.
      if (!by_shape && streak < (kShapeRepeats - 1) * period) return false;
      by_shape = true;
      changed = true;
      slot.set(e);
    }
    ++streak;
    if (++pos == period) {
      pos = 0;
      ++repeats;
      last_ns = e.ns;
      last_tick = e.tick;
      if (!pending.empty()) count_pending();
    }
    return true;
  }

  // The ticks since the last whole repeat came during the repeats folded.
  void count_pending() {
    for (auto& [before, r] : pending) add_ticks(ticks, r);
    pending.clear();
  }

  // Ticks raised while the fold is open.
  void add(const TickRange& r) {
    if (pending.empty() || pending.back().first != pos || !extend(pending.back().second, r)) {
      pending.emplace_back(pos, r);
    }
  }
};

}  // namespace

struct TraceWriter::State {
  ByteSink* sink = nullptr;
  std::string line;  // the line being built, kept for its capacity
  Recent recent;
  Fold fold;
  std::vector<TickRange> held;  // ticks not yet written, while no fold is open to count them

  void write_line() {
    line += '\n';
    sink->append(line);
    line.clear();
  }

  void write_event(const TraceEvent& e) {
    append_columns(line, e.ns, e.tick);
    append_event(line, e);
    write_line();
  }

  void write_ticks(const TickRange& r) {
    append_ticks(line, r);
    sink->append(line);
    line.clear();
  }

  void write_held() {
    for (const TickRange& r : held) write_ticks(r);
    held.clear();
  }

  void open(size_t k, bool shape) {
    Fold& f = fold;
    f.open = true;
    f.by_shape = shape;
    f.changed = false;
    f.period = k;
    f.run.resize(k);
    for (size_t i = 0; i < k; ++i) f.run[i].set(recent.back(k - i));
    f.pos = 0;
    f.repeats = 0;
    f.streak = recent.shape_run[k];
    f.ticks.clear();
    f.pending.clear();
    // Ticks since the last written line came before the first repeat folded.
    for (TickRange& r : held) f.pending.emplace_back(0, r);
    held.clear();
  }

  // The fold's line, as it is written once the fold ends ("×N more"), or as it stands while the
  // fold grows ("×N so far"), timed then by the latest event or tick it holds and naming the ticks
  // of the repeat under way too.
  void append_fold_line(std::string& out, bool so_far) const {
    const Fold& f = fold;
    std::vector<TickRange> ticks = f.ticks;
    int64_t ns = f.last_ns;
    uint64_t tick = f.last_tick;
    if (so_far) {
      const TraceEvent& latest = f.run[(f.pos + f.period - 1) % f.period].event();
      ns = latest.ns;
      tick = latest.tick;
      for (const auto& [before, r] : f.pending) {
        add_ticks(ticks, r);
        if (r.ns > ns) ns = r.ns;
        tick = std::max(tick, r.last);
      }
    }
    append_columns(out, ns, tick);
    out +=
        f.period == 1 ? "… the line above" : "… the " + std::to_string(f.period) + " lines above";
    out += " ×" + grouped(f.repeats) + (so_far ? " so far" : " more");
    if (f.changed) out += ", with changing values";
    if (!ticks.empty()) {
      out += "; ";
      for (size_t i = 0; i < ticks.size(); ++i) {
        if (i > 0) out += ", ";
        append_range(out, ticks[i]);
        out += " into ";
        append_handler(out, ticks[i].handler);
      }
      out += " meanwhile";
    }
    out += '\n';
  }

  void write_fold_line() {
    append_fold_line(line, false);
    sink->append(line);
    line.clear();
  }

  void append_ticks(std::string& out, const TickRange& r) const {
    append_columns(out, r.ns, r.last);
    out += "IRQ 0 → INT 1Ch ";
    append_handler(out, r.handler);
    out += ": ";
    append_range(out, r);
    out += '\n';
  }

  void append_event_line(std::string& out, const TraceEvent& e) const {
    append_columns(out, e.ns, e.tick);
    append_event(out, e);
    out += '\n';
  }

  // What is held back, as the lines would read now: an open fold's line so far, or the events of
  // a run that has begun to repeat, then the ticks since.
  void append_held(std::string& out) const {
    const Fold& f = fold;
    if (f.open && f.repeats > 0) {
      append_fold_line(out, true);
    } else if (f.open) {
      size_t next = 0;
      for (size_t i = 0; i < f.pos; ++i) {
        for (; next < f.pending.size() && f.pending[next].first <= i; ++next) {
          append_ticks(out, f.pending[next].second);
        }
        append_event_line(out, f.run[i].event());
      }
      for (; next < f.pending.size(); ++next) append_ticks(out, f.pending[next].second);
    }
    for (const TickRange& r : held) append_ticks(out, r);
  }

  // Writes the fold's line, then the repeats of the run's events since its last whole repeat,
  // each after the ticks that came before it.
  void close() {
    Fold& f = fold;
    if (!f.open) return;
    f.open = false;
    if (f.repeats > 0) {
      write_fold_line();
      // The ring goes on from the latest repeat of the run; what came before it is gone.
      const uint64_t start = recent.count;
      for (size_t i = f.pos; i < f.period; ++i) recent.push(f.run[i].event());
      recent.written_from = recent.count;
      for (size_t i = 0; i < f.pos; ++i) recent.push(f.run[i].event());
      recent.shape_from = start;
      recent.recount();
      recent.shape_run[f.period] = std::max(recent.shape_run[f.period], f.streak);
    } else {
      // Nothing was left out: the repeats are written as they came.
      for (size_t i = 0; i < f.pos; ++i) recent.push_counted(f.run[i].event());
    }
    size_t next = 0;
    for (size_t i = 0; i < f.pos; ++i) {
      for (; next < f.pending.size() && f.pending[next].first <= i; ++next) {
        write_ticks(f.pending[next].second);
      }
      write_event(f.run[i].event());
    }
    for (; next < f.pending.size(); ++next) held.push_back(f.pending[next].second);
    f.pending.clear();
  }

  // A folded event costs the fold's test and no more; the rest is kept out of its way.
  void event(const TraceEvent& e) {
    if (!fold.open || !fold.fold_in(e)) new_event(e);
  }

  // An event that the open fold, if any, does not take: it closes the fold, and then opens one
  // or is written.
  [[gnu::noinline]] void new_event(const TraceEvent& e) {
    close();
    std::array<bool, kLongestRun + 1> exact_match{}, shape_match{};
    for (size_t k = 1; k <= kLongestRun; ++k) {
      exact_match[k] = recent.exact_back(k, e);
      shape_match[k] = recent.shape_back(k, e);
    }
    // Exact repeats fold once the run has been written twice, the smallest run first.
    for (size_t k = 1; k <= kLongestRun; ++k) {
      if (exact_match[k] && recent.exact_run[k] >= k) {
        open(k, false);
        fold.fold_in(e);
        return;
      }
    }
    for (size_t k = 1; k <= kLongestRun; ++k) {
      // The run folded is the lines just above, even when the repeats before them were folded.
      if (shape_match[k] && recent.shape_run[k] >= (kShapeRepeats - 1) * k &&
          recent.count - k >= recent.written_from) {
        open(k, true);
        fold.fold_in(e);
        return;
      }
    }
    for (size_t k = 1; k <= kLongestRun; ++k) {
      recent.exact_run[k] = exact_match[k] ? recent.exact_run[k] + 1 : 0;
      recent.shape_run[k] = shape_match[k] ? recent.shape_run[k] + 1 : 0;
    }
    recent.push(e);
    write_held();
    write_event(e);
  }

  void ticks(const TickRange& r) {
    if (fold.open) return fold.add(r);
    add_ticks(held, r);
  }
};

TraceWriter::TraceWriter(ByteSink& sink) : s_(std::make_unique<State>()) {
  s_->sink = &sink;
}

TraceWriter::~TraceWriter() = default;

void TraceWriter::line(std::string_view text) {
  finish();
  s_->line.assign(text);
  if (s_->line.empty() || s_->line.back() != '\n') s_->line += '\n';
  s_->sink->append(s_->line);
  s_->line.clear();
}

void TraceWriter::event(const TraceEvent& e) {
  s_->event(e);
}

void TraceWriter::ticks(uint64_t first, uint64_t last, int64_t ns, FarPtr handler) {
  if (last < first) return;
  s_->ticks(TickRange{first, last, ns, handler});
}

void TraceWriter::held(std::string& out) const {
  s_->append_held(out);
}

void TraceWriter::finish() {
  s_->close();
  s_->write_held();
  s_->recent.forget();
}

}  // namespace pc
