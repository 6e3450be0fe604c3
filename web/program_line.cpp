// The page's question which program a script is for, answered by the script reader itself
// (pc/script/vm_script.h), in a WebAssembly module of its own: the page asks it before it knows
// which program's module to load (replay.js). Built with the page, into the site as
// program_line.js.
#include <emscripten.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "pc/script/vm_script.h"

namespace {

// Hands the page one word of the program line, its bytes read as UTF-8 as the page reads text.
EM_JS(void, give_word, (const char* bytes, size_t size), {
  Module.words.push(new TextDecoder().decode(HEAPU8.subarray(bytes, bytes + size)));
});

void give(const std::string& word) {
  give_word(word.data(), word.size());
}

}  // namespace

// Of a script's `size` bytes at `text`: the program and the arguments that the first line the
// reader reads as a program line names, handed to the page word by word; whether there is one.
// Each line is read alone, so that a script the reader refuses still names its program, which then
// refuses it with the reader's error, as at the terminal. A line without the word names none.
extern "C" EMSCRIPTEN_KEEPALIVE int realmode_program_line(const char* text, size_t size) {
  for (std::string_view rest(text, size); !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.find("program") == std::string_view::npos) continue;
    pc::Script script;
    std::string error;
    if (!pc::parse_script(line, script, error) || script.program.empty()) continue;
    give(script.program);
    for (const std::string& argument : script.arguments) give(argument);
    return 1;
  }
  return 0;
}
