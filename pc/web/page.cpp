#include "pc/web/page.h"

#include <emscripten.h>

namespace pc::page {
namespace {

EM_JS(double, js_local_time_ms, (), {
  var d = new Date();
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
});
EM_JS(double, js_wall_ms, (), { return Date.now(); });
EM_JS(double, js_start_time_ms, (), {
  var ms = Module.realmode.startTimeMs;
  return ms === null || ms === undefined ? -1 : ms;
});
EM_JS(int, js_take_key, (), {
  var keys = Module.realmode.keys;
  return keys.length ? keys.shift() : -1;
});
EM_JS(int, js_next_key, (), {
  var keys = Module.realmode.keys;
  return keys.length ? keys[0] : -1;
});
EM_JS(int, js_key_count, (), { return Module.realmode.keys.length; });
EM_JS(int, js_key_at, (int i), { return Module.realmode.keys[i]; });
EM_JS(int, js_stop_asked, (), { return Module.realmode.stopAsked ? 1 : 0; });
EM_JS(int, js_key_waiting, (), { return Module.realmode.keys.length > 0 ? 1 : 0; });
EM_JS(void, js_draw_row, (int row, const char* text),
      { Module.realmode.drawRow(row, UTF8ToString(text)); });
EM_JS(void, js_draw_panel, (const char* text), { Module.realmode.drawPanel(UTF8ToString(text)); });
EM_JS(int, js_panel_shown, (), { return Module.realmode.panelShown ? 1 : 0; });
EM_JS(void, js_trace_text, (const char* text), { Module.realmode.traceText(UTF8ToString(text)); });
EM_JS(void, js_transcript_text, (const char* text),
      { Module.realmode.transcriptText(UTF8ToString(text)); });
EM_ASYNC_JS(void, js_sleep, (double ms), { await Module.realmode.sleep(ms); });
EM_JS(double, js_since_page_ran_ms, (), { return performance.now() - Module.realmode.lastRan; });
EM_JS(void, js_ended, (const char* why, int status),
      { Module.realmode.ended(UTF8ToString(why), status); });
EM_JS(void, js_refused, (const char* line), { Module.realmode.refused(UTF8ToString(line)); });
EM_JS(void, js_recording_text, (const char* text),
      { Module.realmode.recordingText(UTF8ToString(text)); });
EM_JS(int, js_replay_paused, (), { return Module.realmode.replay.paused ? 1 : 0; });
EM_JS(double, js_replay_paused_ms, (), { return Module.realmode.replay.pausedMs(); });

// The page reads and keeps the state (page.js), and reads only a state it can take.
EM_JS(int, js_load_timer, (uint32_t * count, double* loaded, uint32_t* bios), {
  var state = Module.realmode.keptTimer();
  if (!state) return 0;
  HEAPU32[count >> 2] = state.count;
  HEAPF64[loaded >> 3] = state.loaded;
  HEAPU32[bios >> 2] = state.bios;
  return 1;
});
EM_JS(void, js_save_timer, (uint32_t count, double loaded, uint32_t bios),
      { Module.realmode.keepTimer(count, loaded, bios); });

}  // namespace

double local_time_ms() {
  return js_local_time_ms();
}
double wall_ms() {
  return js_wall_ms();
}
double start_time_ms() {
  return js_start_time_ms();
}
int take_key() {
  return js_take_key();
}
bool key_waiting() {
  return js_key_waiting() != 0;
}
int next_key() {
  return js_next_key();
}
std::vector<uint8_t> keys_queued() {
  std::vector<uint8_t> codes;
  for (int i = 0, n = js_key_count(); i < n; ++i) codes.push_back(static_cast<uint8_t>(js_key_at(i)));
  return codes;
}
bool stop_asked() {
  return js_stop_asked() != 0;
}
void draw_row(int row, const char* utf8) {
  js_draw_row(row, utf8);
}
void draw_panel(const char* text) {
  js_draw_panel(text);
}
bool panel_shown() {
  return js_panel_shown() != 0;
}
void trace_text(const char* text) {
  js_trace_text(text);
}
void transcript_text(const char* text) {
  js_transcript_text(text);
}
void sleep(double ms) {
  js_sleep(ms);
}
double since_page_ran_ms() {
  return js_since_page_ran_ms();
}
void ended(const char* why, int status) {
  js_ended(why, status);
}
void refused(const char* line) {
  js_refused(line);
}
void recording_text(const char* text) {
  js_recording_text(text);
}
bool replay_paused() {
  return js_replay_paused() != 0;
}
double replay_paused_ms() {
  return js_replay_paused_ms();
}

bool load_timer(uint32_t& count, double& loaded_wall_ms, uint32_t& bios_ticks) {
  return js_load_timer(&count, &loaded_wall_ms, &bios_ticks) != 0;
}
void save_timer(uint32_t count, double loaded_wall_ms, uint32_t bios_ticks) {
  js_save_timer(count, loaded_wall_ms, bios_ticks);
}

}  // namespace pc::page
