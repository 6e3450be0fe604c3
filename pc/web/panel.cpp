#include "pc/web/panel.h"

#include <cstdio>

#include "pc/devices/vector_table.h"

namespace pc {
namespace {

void line(std::string& text, const char* name, const char* value) {
  char row[96];
  std::snprintf(row, sizeof row, "%-16s%s\n", name, value);
  text += row;
}

}  // namespace

std::string panel_text(const Machine& m, uint64_t handler_ticks, std::string_view doing) {
  std::string text;
  char value[64];

  describe_far(vector_get(kTickVector), value, sizeof value);
  line(text, "vector 1Ch", value);

  const uint32_t count = m.timer.count;
  std::snprintf(value, sizeof value, "%u, %.1f ticks a second", count,
                static_cast<double>(kTimerInputHz) / count);
  line(text, "timer count", value);

  // DOS's time of day: the tick count at the standard rate, whatever the count.
  const uint32_t ticks = m.timer.bios_ticks.load();
  std::snprintf(value, sizeof value, "%lu", static_cast<unsigned long>(ticks));
  line(text, "BIOS ticks", value);
  const DayTime t = day_time(ticks);
  std::snprintf(value, sizeof value, "%02u:%02u:%02u.%02u", unsigned{t.hours}, unsigned{t.minutes},
                unsigned{t.seconds}, unsigned{t.hundredths});
  line(text, "DOS time", value);

  std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(handler_ticks));
  line(text, "handler ticks", value);

  std::string keys;
  const KeyboardBuffer& k = m.keyboard;
  for (int at = k.head; at != k.tail; at = (at + 1) % static_cast<int>(k.ring.size())) {
    std::snprintf(value, sizeof value, "%s%u", keys.empty() ? "" : " ",
                  static_cast<unsigned>(k.ring[static_cast<size_t>(at)] & 0xFF));
    keys += value;
  }
  line(text, "keys waiting", keys.empty() ? "none" : keys.c_str());

  std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(m.screen.mode));
  line(text, "video mode", value);
  std::snprintf(value, sizeof value, "row %d, column %d", m.screen.row, m.screen.col);
  line(text, "cursor", value);

  line(text, "program", std::string(doing).c_str());
  return text;
}

}  // namespace pc
