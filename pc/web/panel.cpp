#include "pc/web/panel.h"

#include <cstdio>
#include <vector>

#include "pc/devices/vector_table.h"
#include "pc/script/key_names.h"

namespace pc {
namespace {

void line(std::string& text, const char* name, const char* value) {
  char label[24];
  std::snprintf(label, sizeof label, "%-16s", name);
  text += label;
  text += value;
  text += '\n';
}

// A key as the panel names it: its code, and what it is where it says more (ESC, 'q', Ctrl+A).
void put_key(std::string& text, uint8_t code) {
  text += std::to_string(code);
  text += key_said(code);
}

// The BIOS buffer as the ring it is: its 16 words in two rows of 8, each row begun by its first
// slot's number, each key's code in its slot and a dot where none is, and under each row where the
// head (the oldest key, read next) and the tail (where the next key goes) stand; one slot always
// stays free, so that a full ring is not an empty one. Rows of 8 keep the panel's column narrow
// enough to stand beside the screen.
void put_ring(std::string& text, const KeyboardBuffer& k) {
  constexpr int kPerRow = 8;
  const int size = static_cast<int>(k.ring.size());
  for (int first = 0; first < size; first += kPerRow) {
    char cell[8];
    std::snprintf(cell, sizeof cell, "%2d", first);
    std::string slots = cell, marks = "  ";
    for (int at = first; at < first + kPerRow && at < size; ++at) {
      const bool held =
          k.head <= k.tail ? at >= k.head && at < k.tail : at >= k.head || at < k.tail;
      const auto code = static_cast<unsigned>(k.ring[static_cast<size_t>(at)] & 0xFF);
      if (held) {
        std::snprintf(cell, sizeof cell, "%4u", code);
      } else {
        std::snprintf(cell, sizeof cell, "%4s", ".");
      }
      slots += cell;
      if (at == k.head && at == k.tail) {
        marks += " H=T";
      } else {
        marks += at == k.head ? "   H" : at == k.tail ? "   T" : "    ";
      }
    }
    line(text, first == 0 ? "buffer ring" : "", slots.c_str());
    line(text, "", marks.c_str());
  }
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

  // A step of one call moves this on by one.
  std::snprintf(value, sizeof value, "%llu", static_cast<unsigned long long>(m.calls));
  line(text, "service calls", value);

  // The keys in the BIOS buffer, oldest first, as many as 15; those typed beyond wait outside it.
  std::string keys;
  const KeyboardBuffer& k = m.keyboard;
  for (int at = k.head; at != k.tail; at = (at + 1) % static_cast<int>(k.ring.size())) {
    if (!keys.empty()) keys += ", ";
    put_key(keys, static_cast<uint8_t>(k.ring[static_cast<size_t>(at)] & 0xFF));
  }
  line(text, "keys waiting", keys.empty() ? "none" : keys.c_str());
  put_ring(text, k);
  const size_t outside = m.backend->keys_queued();
  if (outside == 0) {
    line(text, "keys outside", "none");
  } else {
    std::snprintf(value, sizeof value, "%zu, %s", outside,
                  keyboard_full(k) ? "waiting for room in the buffer" : "coming in");
    line(text, "keys outside", value);
  }

  std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(m.screen.mode));
  line(text, "video mode", value);
  std::snprintf(value, sizeof value, "row %d, column %d", m.screen.row, m.screen.col);
  line(text, "cursor", value);

  line(text, "program", std::string(doing).c_str());
  return text;
}

std::string unread_keys_text(const Machine& m) {
  constexpr size_t kNamedMost = 64;
  std::vector<uint8_t> codes;
  for (KeyboardBuffer rest = m.keyboard; auto key = keyboard_take(rest);)
    codes.push_back(static_cast<uint8_t>(*key & 0xFF));
  const std::vector<uint8_t> outside = m.backend->keys_decoded();
  codes.insert(codes.end(), outside.begin(), outside.end());
  std::string text;
  for (size_t i = 0; i < codes.size() && i < kNamedMost; ++i) {
    if (i > 0) text += ", ";
    put_key(text, codes[i]);
  }
  if (codes.size() > kNamedMost) text += " … " + std::to_string(codes.size()) + " keys in all";
  return codes.empty() ? "none" : text;
}

}  // namespace pc
