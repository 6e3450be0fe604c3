/*
 * Turns a service call, a port write or a keystroke into a TraceEvent: a head that says what
 * happened, with items for what went in and what came out. For an interrupt, describe_interrupt
 * picks a helper by number; the helper switches on AH as the call was raised and leaves the head
 * empty for a function it does not know, which is what brings in the fallback text. Port writes
 * and keys are built directly. Nothing is kept between calls and no machine state is read, so
 * registers and count must be handed in; the buffers of handle reads and writes are followed by
 * pointer and must still be valid.
 */
#include "pc/services/catalog.h"

#include <cstdio>
#include <string>

#include "pc/devices/timer.h"

namespace pc {
namespace {

constexpr size_t kLongestText = 60;  // escaped characters of a text shown before it is cut short

// Upper-case hex digits, without snprintf: this runs at every service call while tracing.
void put_hex(std::string& text, unsigned value, int digits) {
  // Takes the highest digit first: with 4 digits the shifts are 12, 8, 4 and 0, so 2Bh comes out
  // as 002B. The width is fixed; bits above it are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text += "0123456789ABCDEF"[(value >> shift) & 0xF];
  }
}

std::string hex(unsigned value, int digits) {
  std::string text;
  put_hex(text, value, digits);
  return text;
}

TraceItem reg(const char* name, unsigned value, int digits, bool data) {
  TraceItem item{name, data};
  item.text += '=';
  put_hex(item.text, value, digits);
  return item;
}

TraceItem reg8(const char* name, uint8_t value, bool data = false) {
  return reg(name, value, 2, data);
}

TraceItem reg16(const char* name, uint16_t value, bool data = false) {
  return reg(name, value, 4, data);
}

// One item for a segment and offset pair, so the name carries both registers: DS:DX=1234:0005.
TraceItem far(const char* name, uint16_t segment, uint16_t offset) {
  TraceItem item = reg(name, segment, 4, false);
  item.text += ':';
  put_hex(item.text, offset, 4);
  return item;
}

TraceItem flag(const char* name, bool set) {
  return {std::string(name) + (set ? "=1" : "=0")};
}

// Bytes in double quotes with C escapes, cut short after about kLongestText characters.
TraceItem quoted(const void* buffer, size_t size) {
  // Read as unsigned, so that a byte of 80h or more stays positive and its escape has two digits.
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::string text = "\"";
  for (size_t i = 0; i < size; ++i) {
    std::string piece;
    switch (bytes[i]) {
      case '\r': piece = "\\r"; break;
      case '\n': piece = "\\n"; break;
      case '\t': piece = "\\t"; break;
      case '"': piece = "\\\""; break;
      case '\\': piece = "\\\\"; break;
      default:
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F) {
          piece = static_cast<char>(bytes[i]);
        } else {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", bytes[i]);
          piece = escape;
        }
    }
    // The opening quote is not counted, hence the 1 taken off. Testing before the append keeps an
    // escape whole: after 59 characters a newline, two characters as escaped, would make 61, so
    // the text ends there with the ellipsis outside the quotes. Returning here also bounds the
    // work for a large buffer.
    if (text.size() - 1 + piece.size() > kLongestText) return {text + "\"…", true};
    text += piece;
  }
  return {text + "\"", true};
}

std::string int_head(uint8_t number, uint8_t ah, const char* name) {
  std::string head;
  head.reserve(48);
  head += "INT ";
  put_hex(head, number, 2);
  head += "h ";
  put_hex(head, ah, 2);
  head += "h ";
  head += name;
  return head;
}

// The function comes from the registers as raised, since 08h and 0Fh give back a value in AH and
// the number is gone from out.
TraceEvent bios_video(const Regs& in, const Regs& out) {
  TraceEvent e;
  auto head = [&](const char* name) { e.head = int_head(0x10, in.ah, name); };
  switch (in.ah) {
    case 0x00:
      head("set video mode");
      e.in = {reg8("AL", in.al)};
      break;
    case 0x02:
      head("set cursor position");
      e.in = {reg8("BH", in.bh), reg8("DH", in.dh, true), reg8("DL", in.dl, true)};
      break;
    case 0x03:
      head("get cursor position");
      e.in = {reg8("BH", in.bh)};
      e.out = {reg8("DH", out.dh), reg8("DL", out.dl), reg16("CX", out.cx())};
      break;
    case 0x06:
      head("scroll window up");
      e.in = {reg8("AL", in.al), reg8("BH", in.bh), reg16("CX", in.cx()), reg16("DX", in.dx())};
      break;
    case 0x08:
      head("read character and attribute at cursor");
      e.in = {reg8("BH", in.bh)};
      e.out = {reg8("AL", out.al), reg8("AH", out.ah)};
      break;
    case 0x0A:
      head("write character at cursor");
      e.in = {reg8("AL", in.al), reg8("BH", in.bh), reg16("CX", in.cx())};
      break;
    case 0x0E:
      head("teletype output");
      e.in = {reg8("AL", in.al)};
      break;
    case 0x0F:
      head("get video mode");
      e.out = {reg8("AL", out.al), reg8("AH", out.ah), reg8("BH", out.bh)};
      break;
    default: break;
  }
  return e;
}

TraceEvent bios_keyboard(const Regs& in, const Regs& out) {
  TraceEvent e;
  switch (in.ah) {
    case 0x00:
      e.head = int_head(0x16, in.ah, "read keystroke");
      e.out = {reg16("AX", out.ax())};
      break;
    case 0x01:
      e.head = int_head(0x16, in.ah, "check for keystroke");
      e.out = {flag("ZF", out.zf)};
      // With ZF set there is no keystroke and the service leaves AX as the caller had it, so
      // showing it would pass the caller's own value off as a result.
      if (!out.zf) e.out.push_back(reg16("AX", out.ax()));
      break;
    default: break;
  }
  return e;
}

TraceEvent bios_clock(const Regs& in, const Regs& out) {
  TraceEvent e;
  switch (in.ah) {
    case 0x00:
      e.head = int_head(0x1A, in.ah, "read tick count");
      e.out = {reg16("CX", out.cx(), true), reg16("DX", out.dx(), true), reg8("AL", out.al)};
      break;
    case 0x02:
      e.head = int_head(0x1A, in.ah, "read real-time clock time");
      e.out = {reg8("CH", out.ch, true), reg8("CL", out.cl, true), reg8("DH", out.dh, true),
               reg8("DL", out.dl, true), flag("CF", out.cf)};
      break;
    default: break;
  }
  return e;
}

// AX and CF of a handle service: on failure AX is the error code.
void handle_result(TraceEvent& e, const Regs& out, bool ax_is_data) {
  // Appended rather than assigned, so that a caller can add further items, as the read does with
  // its bytes.
  e.out.push_back(reg16("AX", out.ax(), ax_is_data));
  e.out.push_back(flag("CF", out.cf));
}

TraceEvent dos(const Regs& in, const Regs& out) {
  TraceEvent e;
  auto head = [&](const char* name) { e.head = int_head(0x21, in.ah, name); };
  switch (in.ah) {
    case 0x0B:
      head("status of standard input");
      e.out = {reg8("AL", out.al)};
      break;
    case 0x25:
      head("set interrupt vector");
      e.in = {reg8("AL", in.al), far("DS:DX", in.ds, in.dx())};
      break;
    case 0x2C:
      head("get time");
      e.out = {reg8("CH", out.ch, true), reg8("CL", out.cl, true), reg8("DH", out.dh, true),
               reg8("DL", out.dl, true)};
      break;
    case 0x35:
      head("get interrupt vector");
      e.in = {reg8("AL", in.al)};
      e.out = {far("ES:BX", out.es, out.bx())};
      break;
    case 0x3F:
      head("read from handle");
      e.in = {reg16("BX", in.bx()), reg16("CX", in.cx())};
      handle_result(e, out, false);
      // AX is the length only when CF is clear; on failure it is an error code. A read that asked
      // for 256 bytes and got 5 shows 5, since the rest of the buffer was not filled by it.
      if (!out.cf && out.buffer) e.out.push_back(quoted(out.buffer, out.ax()));
      break;
    case 0x40:
      head("write to handle");
      e.in = {reg16("BX", in.bx()), reg16("CX", in.cx(), true)};
      // Taken from the registers as raised, so the text offered is shown even when the write fails
      // and AX comes back as an error.
      if (in.buffer) e.in.push_back(quoted(in.buffer, in.cx()));
      handle_result(e, out, true);
      break;
    case 0x44:
      // Any other subfunction leaves the event empty, and describe_interrupt then names it with AL
      // as well.
      if (in.al != 0x00) break;
      e.head = int_head(0x21, in.ah, "00h get device information");
      e.in = {reg8("AL", in.al), reg16("BX", in.bx())};
      // On success the service sets DX and CF but not AX; on failure AX holds the error and DX
      // means nothing.
      if (out.cf) {
        handle_result(e, out, false);
      } else {
        e.out = {reg16("DX", out.dx()), flag("CF", out.cf)};
      }
      break;
    default: break;
  }
  return e;
}

// The 8253's command byte: SC1 SC0 RL1 RL0 M2 M1 M0 BCD.
std::string timer_command(uint8_t value) {
  // For example 36h, 00 11 011 0 in binary, reads as channel 0, low byte then high byte, mode 3,
  // binary.
  const unsigned channel = value >> 6;
  if (channel == 3) return "read-back, not on the 8253";
  std::string text = "channel " + std::to_string(channel) + ", ";
  static const char* const kAccess[] = {"counter latch", "low byte only", "high byte only",
                                        "low byte then high byte"};
  const unsigned access = (value >> 4) & 3;
  text += kAccess[access];
  // A latch command sets neither mode nor number format, so the remaining bits are not described.
  if (access == 0) return text;
  unsigned mode = (value >> 1) & 7;
  if (mode >= 6) mode -= 4;  // 110 and 111 are modes 2 and 3
  text += ", mode " + std::to_string(mode);
  text += (value & 1) ? ", BCD" : ", binary";
  return text;
}

// The count is the divisor of the timer's input rate and must not be zero. It is 32 bits wide
// because a full count, 65536, does not fit in 16; that one gives 18.2 ticks a second.
std::string count_text(uint32_t count) {
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(kTimerInputHz) / count);
  return "count " + std::to_string(count) + " (" + rate + " ticks a second)";
}

const char* key_name(uint8_t code) {
  switch (code) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 27: return "ESC";
    default: return nullptr;
  }
}

}  // namespace

TraceEvent describe_interrupt(uint8_t number, const Regs& in, const Regs& out) {
  TraceEvent e;
  switch (number) {
    case 0x10: e = bios_video(in, out); break;
    case 0x16: e = bios_keyboard(in, out); break;
    case 0x1A: e = bios_clock(in, out); break;
    case 0x21: e = dos(in, out); break;
    default: break;
  }
  // An unknown interrupt and an unknown function both arrive here with an empty head. INT 21h with
  // AH 44h and AL 05h becomes "INT 21h 44h 05h (not provided)".
  if (e.head.empty()) {
    e.head = "INT " + hex(number, 2) + "h " + hex(in.ah, 2) + "h ";
    if (number == 0x21 && in.ah == 0x44) e.head += hex(in.al, 2) + "h ";
    e.head += "(not provided)";
  }
  return e;
}

TraceEvent describe_port(uint16_t port, uint8_t value, bool count_loaded, uint32_t count) {
  TraceEvent e;
  // Ports up to FFh take two digits and higher ones four, so 40h stays short and 3D4h shows as
  // 03D4h.
  e.head = "OUT " + hex(port, port > 0xFF ? 4 : 2) + "h";
  e.in = {{hex(value, 2) + "h"}};
  if (port == kTimerCommandPort) e.in.push_back({timer_command(value)});
  if (port == kTimerCounter0Port && count_loaded) e.out = {{count_text(count)}};
  return e;
}

TraceEvent describe_key(std::string_view bytes, uint8_t code) {
  TraceEvent e;
  e.head = "key";
  if (bytes.empty()) {
    e.in = {{"from the script"}};
  } else {
    std::string text;
    for (unsigned char b : bytes) {
      if (!text.empty()) text += ' ';
      char two[4];
      std::snprintf(two, sizeof two, "%02x", b);
      text += two;
    }
    e.in = {{text}};
  }
  e.out = {{"code " + std::to_string(code)}};
  if (const char* name = key_name(code)) {
    e.out.push_back({name});
  } else if (code >= 0x20 && code < 0x7F) {
    e.out.push_back({std::string("'") + static_cast<char>(code) + "'"});
  } else if (code >= 1 && code <= 26) {
    // Code 1 is A, so 3 gives Ctrl+C. Codes that match no branch, such as 0 or 7Fh, keep just
    // their number.
    e.out.push_back({std::string("Ctrl+") + static_cast<char>('A' + code - 1)});
  }
  return e;
}

}  // namespace pc
