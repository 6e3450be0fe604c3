#include "pc/machine/trace.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace pc {
namespace {

constexpr size_t kLongestRun = 16;     // the longest run of events that folds
constexpr uint64_t kShapeRepeats = 8;  // times a run is seen in a row before changing values fold

// Machine time and tick, right-aligned: 12 columns hold 27 hours of milliseconds, 10 columns a
// billion ticks.
void append_columns(std::string& out, double ms, uint64_t tick) {
  char columns[48];
  std::snprintf(columns, sizeof columns, "%12.3f%10" PRIu64 "  ", ms, tick);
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

void append_items(std::string& out, const std::vector<TraceItem>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i].text;
  }
}

void append_event(std::string& out, const TraceEvent& e) {
  out += e.head;
  if (!e.in.empty()) {
    out += "  ";
    append_items(out, e.in);
  }
  if (!e.out.empty()) {
    out += " → ";
    append_items(out, e.out);
  }
}

// What of a data item stays the same from repeat to repeat: its name ("CH=" of "CH=12").
std::string_view masked(const TraceItem& item) {
  const std::string_view text = item.text;
  if (!item.data) return text;
  const size_t eq = text.find('=');
  return eq == std::string_view::npos ? std::string_view() : text.substr(0, eq + 1);
}

bool same_items(const std::vector<TraceItem>& a, const std::vector<TraceItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].data != b[i].data || a[i].text != b[i].text) return false;
  }
  return true;
}

bool same_event(const TraceEvent& a, const TraceEvent& b) {
  return a.head == b.head && same_items(a.in, b.in) && same_items(a.out, b.out);
}

bool same_shape_items(const std::vector<TraceItem>& a, const std::vector<TraceItem>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].data != b[i].data || masked(a[i]) != masked(b[i])) return false;
  }
  return true;
}

bool same_shape(const TraceEvent& a, const TraceEvent& b) {
  return a.head == b.head && same_shape_items(a.in, b.in) && same_shape_items(a.out, b.out);
}

// Takes the data items' values of `from` into `to`, which has the same shape.
void take_values(std::vector<TraceItem>& to, const std::vector<TraceItem>& from) {
  for (size_t i = 0; i < to.size(); ++i) {
    if (to[i].data && to[i].text != from[i].text) to[i].text = from[i].text;
  }
}

// FNV-1a, so that most events compare unequal without a look at their text.
struct Hash {
  uint64_t h = 14695981039346656037ull;
  void add(std::string_view s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;  // ends the field
  }
};

uint64_t exact_hash(const TraceEvent& e) {
  Hash h;
  h.add(e.head);
  for (const auto* items : {&e.in, &e.out}) {
    for (const TraceItem& i : *items) h.add(i.text);
    h.add({});
  }
  return h.h;
}

uint64_t shape_hash(const TraceEvent& e) {
  Hash h;
  h.add(e.head);
  for (const auto* items : {&e.in, &e.out}) {
    for (const TraceItem& i : *items) {
      h.add(i.data ? "#" : "");
      h.add(masked(i));
    }
    h.add({});
  }
  return h.h;
}

struct TickRange {
  uint64_t first = 0, last = 0;
  double ms = 0;  // when the last of them was noticed
  std::string handler;
};

// Ticks that follow on into the same handler extend the range before them.
bool extend(TickRange& range, const TickRange& r) {
  if (range.handler != r.handler || r.first > range.last + 1) return false;
  range.last = std::max(range.last, r.last);
  range.ms = r.ms;
  return true;
}

void add_ticks(std::vector<TickRange>& ranges, const TickRange& r) {
  if (ranges.empty() || !extend(ranges.back(), r)) ranges.push_back(r);
}

void append_range(std::string& out, const TickRange& r) {
  if (r.first == r.last) {
    out += "tick " + std::to_string(r.first);
  } else {
    out += "ticks " + std::to_string(r.first) + "–" + std::to_string(r.last);
  }
}

}  // namespace

struct TraceWriter::State {
  std::function<void(std::string_view)> sink;
  std::string line;  // the line being built, kept for its capacity

  // The last events seen (written or folded), by sequence number modulo the ring's size, with
  // their hashes. Runs are found by comparing each new event with the one k back.
  struct Seen {
    TraceEvent event;
    uint64_t exact = 0, shape = 0;
  };
  std::array<Seen, kLongestRun> ring;
  uint64_t count = 0;         // events put in the ring so far
  uint64_t written_from = 0;  // the first of them written after the last line that was no event
  uint64_t shape_from = 0;    // the first of them after a gap in what the ring knows
  // For each k, how many events in a row up to the last one equal (or have the shape of) the one
  // k events before them.
  std::array<uint64_t, kLongestRun + 1> exact_run{}, shape_run{};

  // Ticks not yet written, while no fold is open to count them.
  std::vector<TickRange> held;

  // The open fold: a run of `period` events, the latest repeat of each in `run`.
  bool folding = false;
  bool by_shape = false;  // the repeats need only the same shape
  bool changed = false;   // a data item took a new value
  size_t period = 0;
  std::vector<TraceEvent> run;
  size_t pos = 0;        // repeats of the run's events since its last whole repeat
  uint64_t repeats = 0;  // whole repeats folded
  uint64_t streak = 0;   // events in a row with the shape of the one `period` back
  double last_ms = 0;    // the time and tick of the last whole repeat
  uint64_t last_tick = 0;
  std::vector<TickRange> fold_ticks;  // ticks during the whole repeats
  // Ticks since the last whole repeat, each with the number of repeats of events that came
  // before it, so that they can be written in their place if the fold ends within the run.
  std::vector<std::pair<size_t, TickRange>> pending;

  void write_line() {
    line += '\n';
    sink(line);
    line.clear();
  }

  void write_event(const TraceEvent& e) {
    append_columns(line, e.ms, e.tick);
    append_event(line, e);
    write_line();
  }

  void write_ticks(const TickRange& r) {
    append_columns(line, r.ms, r.last);
    line += "IRQ 0 → INT 1Ch " + r.handler + ": ";
    append_range(line, r);
    write_line();
  }

  void write_held() {
    for (const TickRange& r : held) write_ticks(r);
    held.clear();
  }

  const Seen& back(size_t k) const { return ring[(count - k) % kLongestRun]; }

  bool exact_back(size_t k, const TraceEvent& e, uint64_t hash) const {
    if (count < k || count - k < written_from) return false;
    const Seen& s = back(k);
    return s.exact == hash && same_event(s.event, e);
  }

  bool shape_back(size_t k, const TraceEvent& e, uint64_t hash) const {
    if (count < k || count - k < shape_from) return false;
    const Seen& s = back(k);
    return s.shape == hash && same_shape(s.event, e);
  }

  void push(const TraceEvent& e, uint64_t exact, uint64_t shape) {
    Seen& s = ring[count % kLongestRun];
    s.event = e;
    s.exact = exact;
    s.shape = shape;
    ++count;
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
        const Seen& later = ring[j % kLongestRun];
        const Seen& earlier = ring[b % kLongestRun];
        if (later.shape != earlier.shape || !same_shape(later.event, earlier.event)) break;
        ++shape_run[k];
        exact = exact && b >= written_from && later.exact == earlier.exact &&
                same_event(later.event, earlier.event);
        if (exact) ++exact_run[k];
      }
    }
  }

  void open(size_t k, bool shape) {
    folding = true;
    by_shape = shape;
    changed = false;
    period = k;
    run.resize(k);
    for (size_t i = 0; i < k; ++i) run[i] = back(k - i).event;
    pos = 0;
    repeats = 0;
    streak = shape_run[k];
    fold_ticks.clear();
    pending.clear();
    // Ticks since the last written line came before the first repeat folded.
    for (TickRange& r : held) pending.emplace_back(0, std::move(r));
    held.clear();
  }

  // Folds e if it repeats the next event of the run.
  bool fold(const TraceEvent& e) {
    TraceEvent& slot = run[pos];
    if (!same_shape(slot, e)) return false;
    if (!same_items(slot.in, e.in) || !same_items(slot.out, e.out)) {
      // Changing values fold once the run has been seen often enough to show it is a loop.
      if (!by_shape && streak < (kShapeRepeats - 1) * period) return false;
      by_shape = true;
      take_values(slot.in, e.in);
      take_values(slot.out, e.out);
      changed = true;
    }
    slot.ms = e.ms;
    slot.tick = e.tick;
    ++streak;
    if (++pos == period) {
      pos = 0;
      ++repeats;
      last_ms = e.ms;
      last_tick = e.tick;
      for (auto& [before, r] : pending) add_ticks(fold_ticks, r);
      pending.clear();
    }
    return true;
  }

  void write_fold_line() {
    append_columns(line, last_ms, last_tick);
    line += period == 1 ? "… the line above" : "… the " + std::to_string(period) + " lines above";
    line += " ×" + grouped(repeats) + " more";
    if (changed) line += ", with changing values";
    if (!fold_ticks.empty()) {
      line += "; ";
      for (size_t i = 0; i < fold_ticks.size(); ++i) {
        if (i > 0) line += ", ";
        append_range(line, fold_ticks[i]);
        line += " into " + fold_ticks[i].handler;
      }
      line += " meanwhile";
    }
    write_line();
  }

  // Writes the fold's line, then the repeats of the run's events since its last whole repeat,
  // each after the ticks that came before it.
  void close() {
    if (!folding) return;
    folding = false;
    if (repeats > 0) {
      write_fold_line();
      // The ring goes on from the latest repeat of the run; what came before it is gone.
      const uint64_t start = count;
      for (size_t i = pos; i < period; ++i) push(run[i], exact_hash(run[i]), shape_hash(run[i]));
      written_from = count;
      for (size_t i = 0; i < pos; ++i) push(run[i], exact_hash(run[i]), shape_hash(run[i]));
      shape_from = start;
      recount();
      shape_run[period] = std::max(shape_run[period], streak);
    } else {
      // Nothing was left out: the repeats are written as they came.
      for (size_t i = 0; i < pos; ++i) {
        const uint64_t exact = exact_hash(run[i]), shape = shape_hash(run[i]);
        for (size_t k = 1; k <= kLongestRun; ++k) {
          exact_run[k] = exact_back(k, run[i], exact) ? exact_run[k] + 1 : 0;
          shape_run[k] = shape_back(k, run[i], shape) ? shape_run[k] + 1 : 0;
        }
        push(run[i], exact, shape);
      }
    }
    size_t next = 0;
    for (size_t i = 0; i < pos; ++i) {
      for (; next < pending.size() && pending[next].first <= i; ++next) {
        write_ticks(pending[next].second);
      }
      write_event(run[i]);
    }
    for (; next < pending.size(); ++next) held.push_back(std::move(pending[next].second));
    pending.clear();
  }

  void event(const TraceEvent& e) {
    if (folding) {
      if (fold(e)) return;
      close();
    }
    const uint64_t exact = exact_hash(e), shape = shape_hash(e);
    std::array<bool, kLongestRun + 1> exact_match{}, shape_match{};
    for (size_t k = 1; k <= kLongestRun; ++k) {
      exact_match[k] = exact_back(k, e, exact);
      shape_match[k] = shape_back(k, e, shape);
    }
    // Exact repeats fold once the run has been written twice, the smallest run first.
    for (size_t k = 1; k <= kLongestRun; ++k) {
      if (exact_match[k] && exact_run[k] >= k) {
        open(k, false);
        fold(e);
        return;
      }
    }
    for (size_t k = 1; k <= kLongestRun; ++k) {
      // The run folded is the lines just above, even when the repeats before them were folded.
      if (shape_match[k] && shape_run[k] >= (kShapeRepeats - 1) * k && count - k >= written_from) {
        open(k, true);
        fold(e);
        return;
      }
    }
    for (size_t k = 1; k <= kLongestRun; ++k) {
      exact_run[k] = exact_match[k] ? exact_run[k] + 1 : 0;
      shape_run[k] = shape_match[k] ? shape_run[k] + 1 : 0;
    }
    push(e, exact, shape);
    write_held();
    write_event(e);
  }

  void ticks(const TickRange& r) {
    if (!folding) return add_ticks(held, r);
    if (pending.empty() || pending.back().first != pos || !extend(pending.back().second, r)) {
      pending.emplace_back(pos, r);
    }
  }
};

TraceWriter::TraceWriter(std::function<void(std::string_view)> sink) : s_(new State) {
  s_->sink = std::move(sink);
}

TraceWriter::~TraceWriter() {
  delete s_;
}

void TraceWriter::line(std::string_view text) {
  finish();
  s_->line.assign(text);
  if (s_->line.empty() || s_->line.back() != '\n') s_->line += '\n';
  s_->sink(s_->line);
  s_->line.clear();
}

void TraceWriter::event(const TraceEvent& e) {
  s_->event(e);
}

void TraceWriter::ticks(uint64_t first, uint64_t last, double ms, std::string_view handler) {
  if (last < first) return;
  s_->ticks(TickRange{first, last, ms, std::string(handler)});
}

void TraceWriter::finish() {
  s_->close();
  s_->write_held();
  s_->forget();
}

}  // namespace pc
