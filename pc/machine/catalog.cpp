#include "pc/machine/catalog.h"

#include <cstdio>

#include "pc/devices/timer.h"
#include "pc/devices/vector_table.h"
#include "pc/machine/c_quote.h"

namespace pc {
namespace {

constexpr size_t kLongestText = 60;  // escaped characters of a text shown before it is cut short

// Every service the platform provides.
constexpr const Service* kServices[] = {
    &kSetVideoMode,          &kSetCursorPosition,
    &kGetCursorPosition,     &kScrollWindowUp,
    &kReadCharacterAndAttribute, &kWriteCharacterAtCursor,
    &kTeletypeOutput,        &kGetVideoMode,
    &kReadKeystroke,         &kCheckForKeystroke,
    &kReadTickCount,         &kReadRealTimeClockTime,
    &kStatusOfStandardInput, &kSetInterruptVector,
    &kGetTime,               &kGetInterruptVector,
    &kReadFromHandle,        &kWriteToHandle,
    &kGetDeviceInformation,
};

// The interrupts that have services: their row in kByFunction, or -1.
constexpr int interrupt_row(uint8_t number) {
  switch (number) {
    case 0x10: return 0;
    case 0x16: return 1;
    case 0x1A: return 2;
    case 0x21: return 3;
    default: return -1;
  }
}

// For each interrupt and function number, 1 + the index of its service in kServices, or 0. Two
// services with one number do not compile.
constexpr auto kByFunction = [] {
  std::array<std::array<uint8_t, 256>, 4> table{};
  for (size_t i = 0; i < std::size(kServices); ++i) {
    const Service& s = *kServices[i];
    const int row = interrupt_row(s.number);
    if (row < 0) throw "a service of an interrupt that has no row";
    uint8_t& entry = table[static_cast<size_t>(row)][s.function];
    if (entry != 0) throw "two services with one number";
    entry = static_cast<uint8_t>(i + 1);
  }
  return table;
}();

// The service of a function, whatever AL says, or null.
const Service* function_service(uint8_t number, uint8_t function) {
  const int row = interrupt_row(number);
  if (row < 0) return nullptr;
  const uint8_t entry = kByFunction[static_cast<size_t>(row)][function];
  return entry == 0 ? nullptr : kServices[entry - 1];
}

uint32_t far_value(uint16_t segment, uint16_t offset) {
  return uint32_t{segment} << 16 | offset;
}

uint32_t reg_value(Reg reg, const Regs& r) {
  switch (reg) {
    case Reg::AL: return r.al;
    case Reg::AH: return r.ah;
    case Reg::BH: return r.bh;
    case Reg::CL: return r.cl;
    case Reg::CH: return r.ch;
    case Reg::DL: return r.dl;
    case Reg::DH: return r.dh;
    case Reg::AX: return r.ax();
    case Reg::BX: return r.bx();
    case Reg::CX: return r.cx();
    case Reg::DX: return r.dx();
    case Reg::ES_BX: return far_value(r.es, r.bx());
    case Reg::DS_DX: return far_value(r.ds, r.dx());
    case Reg::ZF: return r.zf;
    case Reg::CF: return r.cf;
    case Reg::text: return 0;  // the text is the event's own
  }
  return 0;
}

bool shown_with(When when, const Regs& out) {
  switch (when) {
    case When::always: return true;
    case When::zf_clear: return !out.zf;
    case When::cf_clear: return !out.cf;
    case When::cf_set: return out.cf;
  }
  return true;
}

// Takes the registers `ops` from `r` into the event's values from `first` on; the flags that
// decide which are shown are those the service gave back, in `out`. A text is `length` bytes of
// the buffer, as far as the line shows them.
void take(TraceEvent& e, const Operands& ops, size_t first, const Regs& r, const Regs& out,
          uint16_t length) {
  for (size_t i = 0; i < ops.size; ++i) {
    const Operand& op = ops.list[i];
    if (!shown_with(op.when, out)) continue;
    if (op.reg == Reg::text) {
      if (!r.buffer) continue;
      const std::string_view bytes(static_cast<const char*>(r.buffer), length);
      const size_t fit = c_escaped_fit(bytes, kLongestText);
      e.text = bytes.substr(0, fit);
      e.text_cut = fit < bytes.size();
    } else {
      e.values[first + i] = reg_value(op.reg, r);
    }
    e.shown = static_cast<uint16_t>(e.shown | 1u << (first + i));
  }
}

// Upper-case hex digits, without snprintf.
void put_hex(std::string& text, unsigned value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text += "0123456789ABCDEF"[(value >> shift) & 0xF];
  }
}

void put_value(std::string& text, Reg reg, uint32_t value) {
  switch (reg) {
    case Reg::AX:
    case Reg::BX:
    case Reg::CX:
    case Reg::DX: put_hex(text, value, 4); break;
    case Reg::ES_BX:
    case Reg::DS_DX:
      put_hex(text, value >> 16, 4);
      text += ':';
      put_hex(text, value & 0xFFFF, 4);
      break;
    case Reg::ZF:
    case Reg::CF: text += value ? '1' : '0'; break;
    default: put_hex(text, value, 2); break;
  }
}

void put_text(std::string& text, const TraceEvent& e) {
  text += '"';
  append_c_escaped(text, e.text);
  text += e.text_cut ? "\"…" : "\"";
}

// Each shown register of `ops`, the first after `before` and the rest after a blank.
void put_operands(std::string& text, const TraceEvent& e, const Operands& ops, size_t first,
                  const char* before, std::string_view data_mark) {
  bool any = false;
  for (size_t i = 0; i < ops.size; ++i) {
    if (!(e.shown >> (first + i) & 1)) continue;
    text += any ? " " : before;
    any = true;
    const Operand& op = ops.list[i];
    if (op.reg == Reg::text) {
      put_text(text, e);
    } else {
      text += Operands::reg_name(op.reg);
      text += '=';
      put_value(text, op.reg, e.values[first + i]);
    }
    if (op.data) text += data_mark;
  }
}

void put_call(std::string& text, const TraceEvent& e, std::string_view data_mark) {
  text += "INT ";
  if (const Service* s = e.service) {
    put_hex(text, s->number, 2);
    text += "h ";
    put_hex(text, s->function, 2);
    text += "h ";
    if (s->subfunction != kNoSubfunction) {
      put_hex(text, static_cast<unsigned>(s->subfunction), 2);
      text += "h ";
    }
    text += s->name;
    put_operands(text, e, s->in, 0, "  ", data_mark);
    put_operands(text, e, s->out, kMostOperands, " → ", data_mark);
    return;
  }
  for (size_t i = 0; i < 3; ++i) {
    if (!(e.shown >> i & 1)) continue;
    put_hex(text, e.values[i], 2);
    text += "h ";
  }
  text += "(not provided)";
}

// The 8253's command byte: SC1 SC0 RL1 RL0 M2 M1 M0 BCD.
std::string timer_command(uint8_t value) {
  const unsigned channel = value >> 6;
  if (channel == 3) return "read-back, not on the 8253";
  std::string text = "channel " + std::to_string(channel) + ", ";
  static const char* const kAccess[] = {"counter latch", "low byte only", "high byte only",
                                        "low byte then high byte"};
  const unsigned access = (value >> 4) & 3;
  text += kAccess[access];
  if (access == 0) return text;
  unsigned mode = (value >> 1) & 7;
  if (mode >= 6) mode -= 4;  // 110 and 111 are modes 2 and 3
  text += ", mode " + std::to_string(mode);
  text += (value & 1) ? ", BCD" : ", binary";
  return text;
}

void put_port(std::string& text, const TraceEvent& e) {
  const uint32_t port = e.values[0], value = e.values[1], count = e.values[2];
  text += "OUT ";
  put_hex(text, port, port > 0xFF ? 4 : 2);
  text += "h  ";
  put_hex(text, value, 2);
  text += 'h';
  if (port == kTimerCommandPort) text += ' ' + timer_command(static_cast<uint8_t>(value));
  if (count != 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(kTimerInputHz) / count);
    text += " → count " + std::to_string(count) + " (" + rate + " ticks a second)";
  }
}

const char* key_name(uint32_t code) {
  switch (code) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 27: return "ESC";
    default: return nullptr;
  }
}

void put_key(std::string& text, const TraceEvent& e) {
  text += "key  ";
  if (e.text.empty()) text += "from the script";
  for (size_t i = 0; i < e.text.size(); ++i) {
    if (i > 0) text += ' ';
    const auto b = static_cast<uint8_t>(e.text[i]);
    text += "0123456789abcdef"[b >> 4];
    text += "0123456789abcdef"[b & 0xF];
  }
  const uint32_t code = e.values[0];
  text += " → code " + std::to_string(code);
  if (const char* name = key_name(code)) {
    text += ' ';
    text += name;
  } else if (code >= 0x20 && code < 0x7F) {
    text += " '";
    text += static_cast<char>(code);
    text += '\'';
  } else if (code >= 1 && code <= 26) {
    text += " Ctrl+";
    text += static_cast<char>('A' + code - 1);
  }
}

void put_end(std::string& text, const TraceEvent& e) {
  char vector[48];
  describe_far(FarPtr{static_cast<uint16_t>(e.values[0] >> 16),
                      static_cast<uint16_t>(e.values[0] & 0xFFFF)},
               vector, sizeof vector);
  text += "end  ";
  text += e.text;
  text += " → vector 1Ch ";
  text += vector;
}

}  // namespace

TraceEvent describe_interrupt(uint8_t number, const Regs& in, const Regs& out) {
  TraceEvent e;
  e.kind = TraceKind::call;
  const Service* s = function_service(number, in.ah);
  if (s && s->subfunction != kNoSubfunction && s->subfunction != in.al) {
    // A function whose work AL chooses, with an AL the platform does not provide.
    e.values = {number, in.ah, in.al};
    e.shown = 0b111;
    return e;
  }
  if (!s) {
    e.values = {number, in.ah};
    e.shown = 0b11;
    return e;
  }
  e.service = s;
  e.data = s->data;
  e.text_data = s->text_data;
  take(e, s->in, 0, in, out, in.cx());
  take(e, s->out, kMostOperands, out, out, out.ax());
  return e;
}

TraceEvent describe_port(uint16_t port, uint8_t value, bool count_loaded, uint32_t count) {
  TraceEvent e;
  e.kind = TraceKind::port;
  e.values = {port, value, port == kTimerCounter0Port && count_loaded ? count : 0};
  e.shown = 0b111;
  return e;
}

TraceEvent describe_key(std::string_view bytes, uint8_t code) {
  TraceEvent e;
  e.kind = TraceKind::key;
  e.values = {code};
  e.shown = 0b1;
  e.text = bytes;
  return e;
}

TraceEvent describe_end(std::string_view why, FarPtr vector_1c) {
  TraceEvent e;
  e.kind = TraceKind::end;
  e.values = {far_value(vector_1c.segment, vector_1c.offset)};
  e.shown = 0b1;
  e.text = why;
  return e;
}

void append_event(std::string& out, const TraceEvent& e, std::string_view data_mark) {
  switch (e.kind) {
    case TraceKind::call: put_call(out, e, data_mark); break;
    case TraceKind::port: put_port(out, e); break;
    case TraceKind::key: put_key(out, e); break;
    case TraceKind::end: put_end(out, e); break;
  }
}

}  // namespace pc
