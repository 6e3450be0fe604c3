// The start of the build for a web page: the web backend, watched by the trace, whose text the
// page shows as it comes. The program's name and arguments are the ones the page started it with
// (Module.thisProgram and Module.arguments).
#include "pc/web/web.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine/machine.h"
#include "pc/watch/sink.h"
#include "pc/watch/trace.h"
#include "pc/web/page.h"

namespace pc {
namespace {

EM_JS(int, page_argument_count, (), { return (Module.arguments || []).length; });
// Argument `i` as UTF-8 in memory the caller frees.
EM_JS(char*, page_argument, (int i), {
  var text = Module.arguments[i];
  var size = lengthBytesUTF8(text) + 1;
  var at = _malloc(size);
  stringToUTF8(text, at, size);
  return at;
});
EM_JS(char*, page_program, (), {
  var text = Module.thisProgram || "";
  var size = lengthBytesUTF8(text) + 1;
  var at = _malloc(size);
  stringToUTF8(text, at, size);
  return at;
});

// The trace's text, handed to the page a frame at a time while calls come and all of it before
// the program waits and at the end.
class PageSink final : public ByteSink {
 public:
  void append(std::string_view text) override { held_ += text; }
  void flush_if_due() override {
    if (emscripten_get_now() - sent_ms_ >= kFrameMs) flush();
  }
  void flush() override {
    sent_ms_ = emscripten_get_now();
    if (held_.empty()) return;
    page::trace_text(held_.c_str());
    held_.clear();
  }
  void lose(int) override {}

 private:
  static constexpr double kFrameMs = 16;
  std::string held_;
  double sent_ms_ = 0;
};

std::string take_string(char* text) {
  std::string s(text);
  std::free(text);
  return s;
}

}  // namespace

[[gnu::noinline]] void start_machine() {
  std::vector<std::string> arguments;
  for (int i = 0, n = page_argument_count(); i < n; ++i)
    arguments.push_back(take_string(page_argument(i)));
  const std::string program = take_string(page_program());
  power_on(make_web_backend(), std::make_unique<Trace>(std::make_unique<PageSink>()), program,
           std::move(arguments));
}

}  // namespace pc
