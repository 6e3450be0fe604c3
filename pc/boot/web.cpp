// The start of the build for a web page: the web backend, nothing watching the run. The program's
// name and arguments are the ones the page started it with (Module.thisProgram and
// Module.arguments).
#include "pc/web/web.h"

#include <emscripten.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine/machine.h"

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
  power_on(make_web_backend(), nullptr, program, std::move(arguments));
}

}  // namespace pc
