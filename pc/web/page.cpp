#include "pc/web/page.h"

#include <emscripten.h>

#include <cstdlib>
#include <optional>
#include <string>

// Each function of page.h is one call of a member of the page's `Module.realmode`, named here and
// written once on the page's side (web/bridge.js). The calls come in a few shapes, one JavaScript
// function each; pageMember (boot/web_start.js) reads a member's name from memory once.
namespace pc::page {
namespace {

// A member's answer, a number (yes as 1), asked with up to three numbers.
EM_JS(double, js_ask, (const char* member, double a, double b, double c),
      { return Number(Module.realmode[pageMember(member)](a, b, c)); });
// A member told a text, with a number after it.
EM_JS(void, js_tell, (const char* member, const char* text, double number),
      { Module.realmode[pageMember(member)](UTF8ToString(text), number); });
// A member told a number, with a text after it.
EM_JS(void, js_tell_at, (const char* member, double at, const char* text),
      { Module.realmode[pageMember(member)](at, UTF8ToString(text)); });
// A member's answer, a text, as UTF-8 in memory the caller frees; null where it has none.
EM_JS(char*, js_ask_text, (const char* member, double arg), {
  const text = Module.realmode[pageMember(member)](arg);
  return text === null || text === undefined ? 0 : allocateUTF8(text);
});
// A member's answer, an array of numbers, the first `most` of them into `out`: how many, 0 where
// it has none.
EM_JS(int, js_ask_numbers, (const char* member, double* out, int most), {
  const numbers = Module.realmode[pageMember(member)]() || [];
  const n = Math.min(numbers.length, most);
  for (let i = 0; i < n; ++i) HEAPF64[(out >> 3) + i] = numbers[i];
  return n;
});
// A member's answer, a file {name, bytes}, written into the file system under its name: that name,
// as ask_text gives it.
EM_JS(char*, js_ask_file, (const char* member), {
  const file = Module.realmode[pageMember(member)]();
  if (!file) return 0;
  FS.writeFile(file.name, file.bytes);
  return allocateUTF8(file.name);
});
// A member that the program waits for, its promise awaited (Asyncify).
EM_ASYNC_JS(void, js_await, (const char* member, double ms),
            { await Module.realmode[pageMember(member)](ms); });

double ask(const char* member, double a = 0, double b = 0, double c = 0) {
  return js_ask(member, a, b, c);
}
bool yes(const char* member) {
  return js_ask(member, 0, 0, 0) != 0;
}
// A text the page handed over, its memory freed; none where it handed none.
std::optional<std::string> taken(char* text) {
  if (!text) return std::nullopt;
  std::string s(text);
  std::free(text);
  return s;
}

}  // namespace

double local_time_ms() {
  return ask("localTimeMs");
}
double wall_ms() {
  return ask("wallMs");
}
double start_time_ms() {
  return ask("startTimeMs");
}

int take_key() {
  return static_cast<int>(ask("takeKey"));
}
bool key_waiting() {
  return yes("keyWaiting");
}
int next_key() {
  return static_cast<int>(ask("nextKey"));
}
int key_count() {
  return static_cast<int>(ask("keyCount"));
}
std::vector<uint8_t> keys_queued() {
  std::vector<uint8_t> codes;
  for (int i = 0, n = key_count(); i < n; ++i)
    codes.push_back(static_cast<uint8_t>(ask("keyAt", i)));
  return codes;
}
bool stop_asked() {
  return yes("stopAsked");
}

void draw_row(int row, const char* utf8) {
  js_tell_at("drawRow", row, utf8);
}
void draw_panel(const char* text) {
  js_tell("drawPanel", text, 0);
}
bool panel_shown() {
  return yes("panelShown");
}
void trace_text(const char* text) {
  js_tell("traceText", text, 0);
}
void transcript_text(const char* text) {
  js_tell("transcriptText", text, 0);
}
void recording_text(const char* text) {
  js_tell("recordingText", text, 0);
}

void sleep(double ms) {
  js_await("sleep", ms);
}
double since_page_ran_ms() {
  return ask("sinceRanMs");
}

void broke(const char* words) {
  js_tell("broke", words, 0);
}

bool break_points(uint8_t& kinds, uint8_t& number, uint8_t& ah) {
  double set[3] = {0, 0, 0};
  if (js_ask_numbers("breakPoints", set, 3) != 3) return false;
  kinds = static_cast<uint8_t>(set[0]);
  number = static_cast<uint8_t>(set[1]);
  ah = static_cast<uint8_t>(set[2]);
  return true;
}

void unread(const char* text) {
  js_tell("unread", text, 0);
}

bool time_controls(bool& paused, int& num, int& den) {
  double set[3] = {0, 1, 1};
  if (js_ask_numbers("timeControls", set, 3) != 3) return false;
  paused = set[0] != 0;
  num = static_cast<int>(set[1]);
  den = static_cast<int>(set[2]);
  return true;
}

void ended(const char* why, int status) {
  js_tell("ended", why, status);
}
void refused(const char* line) {
  js_tell("refused", line, 0);
}

bool load_timer(uint32_t& count, double& loaded_wall_ms, uint32_t& bios_ticks) {
  double kept[3] = {0, 0, 0};
  if (js_ask_numbers("keptTimer", kept, 3) != 3) return false;
  count = static_cast<uint32_t>(kept[0]);
  loaded_wall_ms = kept[1];
  bios_ticks = static_cast<uint32_t>(kept[2]);
  return true;
}
void save_timer(uint32_t count, double loaded_wall_ms, uint32_t bios_ticks) {
  ask("keepTimer", count, loaded_wall_ms, bios_ticks);
}

std::string program() {
  return taken(js_ask_text("program", 0)).value_or("");
}
std::vector<std::string> arguments() {
  std::vector<std::string> words;
  for (int i = 0, n = static_cast<int>(ask("argumentCount")); i < n; ++i)
    words.push_back(taken(js_ask_text("argument", i)).value_or(""));
  return words;
}
std::optional<std::string> replay_script() {
  return taken(js_ask_file("replayScript"));
}

}  // namespace pc::page
