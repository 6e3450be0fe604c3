// The trace of a run (REALMODE_TRACE) as an observer: each report made into an event, timed by the
// machine's clock and tick, and handed to the trace's writer (pc/watch/trace_writer.h), which folds
// repeats and writes the lines to the trace's sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/machine/observer.h"
#include "pc/watch/sink.h"
#include "pc/watch/trace_writer.h"

namespace pc {

class Trace final : public Observer {
 public:
  explicit Trace(std::unique_ptr<ByteSink> sink);

  void observe(const Event& event) override;

  // What the trace holds back, as it reads now (TraceWriter::held); the machine's time since
  // power-on now; and the time and tick of the latest event the trace was told of, written or
  // held: for a view of the run as it goes, whose lines the sink sends only once they are written.
  struct Held {
    std::string text;
    int64_t now_ns = 0;
    int64_t latest_ns = 0;
    uint64_t latest_tick = 0;
  };
  void held(Held& out);

 private:
  void heading(const PowerOn& on);
  // The event at the machine's time now: one reading of the clock gives its time and its tick.
  void add_event(TraceEvent&& e);
  uint64_t tick_due(int64_t now_ns);

  std::unique_ptr<ByteSink> sink_;
  TraceWriter writer_;
  bool keys_from_page_ = false;
  int64_t latest_ns_ = 0;  // the latest event's time and tick, or of the ticks raised
  uint64_t latest_tick_ = 0;  // the browser's keys come without a terminal's bytes
  // The tick the trace last found due (from power-on of the timer), and the span of machine time
  // over which it stays due at the timer's count and epoch of then: an event within it is timed
  // without working the tick formula again.
  struct DueTick {
    uint64_t tick = 0;
    int64_t from_ns = 0, until_ns = 0;  // empty until the first event
    int64_t epoch_ns = 0;
    uint64_t epoch_ticks = 0;
    uint32_t count = 0;
  } due_;
};

}  // namespace pc
