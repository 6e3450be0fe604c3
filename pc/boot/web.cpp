// The start of the build for a web page: the web backend, watched by the trace, whose text the
// page shows as it comes, and by the transcript and the recording, whose texts the page keeps for
// the end. Where the page replays a file, the virtual machine on that script instead, paced to the
// page's clock, watched by the trace and the transcript. The program's name and arguments are the
// ones the page started it with.
#include "pc/web/web.h"

#include <emscripten.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine/machine.h"
#include "pc/vm/vm.h"
#include "pc/watch/record.h"
#include "pc/watch/sink.h"
#include "pc/watch/trace.h"
#include "pc/watch/transcript.h"
#include "pc/watch/watch.h"
#include "pc/web/page.h"
#include "pc/web/replay.h"

namespace pc {
namespace {

// A watcher's text, handed to `give` (a page function) a frame at a time while calls come, all of
// it before the program waits and at the end, and whenever much is held, so that memory holds
// little of a long run. `sent`, where given, is called after each send of a frame or a wait,
// text or none.
class PageSink final : public ByteSink {
 public:
  explicit PageSink(void (*give)(const char*)) : give_(give) {}
  void append(std::string_view text) override {
    held_ += text;
    if (held_.size() >= kHeldMost) send();
  }
  void flush_if_due() override {
    if (emscripten_get_now() - sent_ms_ >= kFrameMs) flush();
  }
  void flush() override {
    sent_ms_ = emscripten_get_now();
    send();
    if (sent_) sent_();
  }
  void lose(int) override {}
  void after_send(std::function<void()> sent) { sent_ = std::move(sent); }

 private:
  static constexpr double kFrameMs = 16;
  static constexpr size_t kHeldMost = 64 * 1024;
  void send() {
    if (held_.empty()) return;
    give_(held_.c_str());
    held_.clear();
  }
  void (*give_)(const char*);
  std::function<void()> sent_;
  std::string held_;
  double sent_ms_ = 0;
};

// The trace on the page, whose lines come as they are written: after each send the page is also
// given what the trace holds back (an open fold so far), the machine's time then and the time and
// tick of the latest event, so that what it shows is never more than a frame behind the machine.
// The trace's text itself, the file the page offers, is the same.
std::unique_ptr<Trace> page_trace() {
  auto sink = std::make_unique<PageSink>(page::trace_text);
  PageSink* sends = sink.get();
  auto trace = std::make_unique<Trace>(std::move(sink));
  sends->after_send([trace = trace.get(), held = Trace::Held{}]() mutable {
    trace->held(held);
    page::trace_held(held.text.c_str(), static_cast<double>(held.now_ns) / 1e6,
                     static_cast<double>(held.latest_ns) / 1e6,
                     static_cast<double>(held.latest_tick));
  });
  return trace;
}

}  // namespace

[[gnu::noinline]] void start_machine() {
  std::vector<std::string> arguments = page::arguments();
  const std::string program = page::program();
  auto watch = std::make_unique<Watch>();
  watch->add(page_trace());
  watch->add(std::make_unique<Transcript>(std::make_unique<PageSink>(page::transcript_text),
                                          /*as_calls_come=*/false));
  Backend* backend = nullptr;
  if (const std::optional<std::string> path = page::replay_script()) {
    // As at the terminal, a script that cannot be read ends the program before it starts.
    std::string error;
    backend = make_virtual_backend(path->c_str(), error, make_replay_pacer());
    if (!backend) {
      page::refused(error.c_str());
      std::_Exit(2);
    }
  } else {
    watch->add(std::make_unique<Recorder>(std::make_unique<PageSink>(page::recording_text)));
    backend = make_web_backend();
  }
  power_on(backend, std::move(watch), program, std::move(arguments));
  // The break points the page has set already hold from the program's first call.
  BreakPoints& breaks = machine().breaks;
  page::break_points(breaks.kinds, breaks.service_number, breaks.service_ah);
  // So do its time controls, used before the machine was there to take them.
  bool paused = false;
  int num = 1, den = 1;
  if (page::time_controls(paused, num, den)) {
    if (num != den) control_time(TimeCommand::run, num, den);
    if (paused) control_time(TimeCommand::hold, 0, 0);
  }
}

}  // namespace pc
