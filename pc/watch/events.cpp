/*
 * Turns what a run does into TraceEvent records and writes those records as the text of trace
 * lines. The work has two halves: the describe_ functions pack numbers into the event's `deciding`
 * and `data` words, and append_event picks a put_ function by the event's kind to unpack them.
 * Each describe_ function and its put_ partner therefore share a private bit layout and have to
 * change together. For a provided interrupt the words hold masked register bytes, the values going
 * in first and those coming back from kOutBytes on; for the other kinds they hold packed numbers.
 */
#include "pc/watch/events.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "pc/devices/timer.h"
#include "pc/devices/vector_table.h"
#include "pc/machine/catalog.h"
#include "pc/script/c_quote.h"
#include "pc/script/key_names.h"
#include "pc/script/script_writer.h"

namespace pc {
namespace {

constexpr size_t kLongestText = 60;  // escaped characters of a text shown before it is cut short

// Byte `byte` of Regs among a call's values, from byte `way`, as shown (data or deciding).
unsigned reg_byte(const TraceEvent& e, size_t way, size_t byte) {
  // A shown byte may sit in either set of words, so OR-ing the two finds it without asking which.
  // Both are masked copies of the same registers, so a byte kept in both still reads correctly,
  // and one kept in neither reads as 0.
  TraceValues shown;
  for (size_t w = 0; w < shown.size(); ++w) shown[w] = e.deciding[w] | e.data[w];
  // The builtin behind std::bit_cast, which emscripten's libc++ lacks.
  return __builtin_bit_cast(std::array<uint8_t, sizeof shown>, shown)[way + byte];
}

TraceValues masked(const TraceValues& values, const TraceValues& mask) {
  return {values[0] & mask[0], values[1] & mask[1], values[2] & mask[2], values[3] & mask[3]};
}

void add(TraceValues& to, const TraceValues& from) {
  for (size_t w = 0; w < to.size(); ++w) to[w] |= from[w];
}

// Widens the set of kept bytes: a byte is kept if either set of masks keeps it.
void add(ValueMasks& to, const ValueMasks& from) {
  add(to.deciding, from.deciding);
  add(to.data, from.data);
}

bool shown_with(When when, bool zf, bool cf) {
  switch (when) {
    case When::always: return true;
    case When::zf_clear: return !zf;
    case When::cf_clear: return !cf;
    case When::cf_set: return cf;
  }
  // Reached only by a value outside the enumerators; the operand is then shown.
  return true;
}

// Upper-case hex digits, without snprintf.
void put_hex(std::string& text, unsigned value, int digits) {
  // Starts at the highest digit wanted: 0x1B with 4 digits uses shifts 12, 8, 4 and 0 and gives
  // "001B". Bits above the wanted digits are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text += "0123456789ABCDEF"[(value >> shift) & 0xF];
  }
}

// "AX=001B", "ES:BX=F000:FF53", "ZF=1".
void put_reg(std::string& text, const TraceEvent& e, Reg reg, size_t way) {
  text += reg_name(reg);
  text += '=';
  const RegPlace place = reg_place(reg);
  if (reg == Reg::ZF || reg == Reg::CF) {
    text += reg_byte(e, way, place.bytes[0]) ? '1' : '0';
    return;
  }
  // The place lists the bytes in the order they are printed, high byte first. Four of them make a
  // far pointer, so the colon falls after the second: F0 00, then FF 53, gives "F000:FF53".
  for (size_t i = 0; i < place.size; ++i) {
    if (i == 2) text += ':';  // segment:offset
    put_hex(text, reg_byte(e, way, place.bytes[i]), 2);
  }
}

void put_text(std::string& text, const TraceEvent& e) {
  text += '"';
  append_c_escaped(text, e.text);
  text += e.text_cut ? "\"…" : "\"";
}

// Each register of `ops` that the call shows, the first after `before` and the rest after a
// blank. Which registers a flag shows follows from the flags the service gave back, which it
// always shows.
void put_operands(std::string& text, const TraceEvent& e, const Operands& ops, size_t way,
                  const char* before, std::string_view data_mark) {
  // The flags come from the returned half even when the operands going in are being written, so
  // `way` is not used here.
  const bool zf = reg_byte(e, kOutBytes, reg_place(Reg::ZF).bytes[0]) != 0;
  const bool cf = reg_byte(e, kOutBytes, reg_place(Reg::CF).bytes[0]) != 0;
  bool any = false;
  for (const Operand& op : ops) {
    // For text the event already carries the decision, since describe_interrupt tested the flags
    // and the buffer. Registers are tested again here, and the test has to agree with the masks
    // chosen there, or a masked-out register would print as zeros.
    if (op.reg == Reg::text ? !e.text_shown : !shown_with(op.when, zf, cf)) continue;
    // `before` is written only once an operand is shown, so a call that shows nothing coming back
    // leaves no dangling arrow.
    text += any ? " " : before;
    any = true;
    if (op.reg == Reg::text) {
      put_text(text, e);
    } else {
      put_reg(text, e, op.reg, way);
    }
    if (op.data) text += data_mark;
  }
}

// Whether `service` is set tells how to read `deciding`: as register bytes when it is, as packed
// call numbers when it is null.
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
    put_operands(text, e, s->out, kOutBytes, " → ", data_mark);
    return;
  }
  // Not provided: the interrupt, AH and, where AL chooses the work, AL.
  const uint64_t numbers = e.deciding[0];
  // The numbers lie lowest byte first: 0x0B10 prints "10h 0Bh". A nonzero second word adds the
  // third byte, AL, which is printed even when it is 0.
  for (size_t i = 0; i < (e.deciding[1] ? 3 : 2); ++i) {
    put_hex(text, static_cast<unsigned>(numbers >> (8 * i) & 0xFF), 2);
    text += "h ";
  }
  text += "(not provided)";
}

// What the 8253's command byte sets.
std::string timer_command_text(uint8_t value) {
  const TimerCommand command = timer_command(value);
  if (command.channel == 3) return "read-back, not on the 8253";
  std::string text = "channel " + std::to_string(command.channel) + ", ";
  static const char* const kAccess[] = {"counter latch", "low byte only", "high byte only",
                                        "low byte then high byte"};
  text += kAccess[command.access];
  // A latch command leaves the channel's mode as it was, so no mode or number format is written.
  if (command.access == 0) return text;
  unsigned mode = command.mode;
  if (mode >= 6) mode -= 4;  // 110 and 111 are modes 2 and 3
  text += ", mode " + std::to_string(mode);
  text += command.bcd ? ", BCD" : ", binary";
  return text;
}

// Unpacks what describe_port packed: the port in bits 0 to 15, the value in bits 16 to 23 and the
// count from bit 24 up. A count of 0 means that this byte completed none, so no rate is written
// and the division below never meets a zero.
void put_port(std::string& text, const TraceEvent& e) {
  const auto port = static_cast<unsigned>(e.deciding[0] & 0xFFFF);
  const auto value = static_cast<uint8_t>(e.deciding[0] >> 16);
  const auto count = static_cast<uint32_t>(e.deciding[0] >> 24);
  text += "OUT ";
  put_hex(text, port, port > 0xFF ? 4 : 2);
  text += "h  ";
  put_hex(text, value, 2);
  text += 'h';
  if (port == kTimerCommandPort) text += ' ' + timer_command_text(value);
  if (count != 0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(kTimerInputHz) / count);
    text += " → count " + std::to_string(count) + " (" + rate + " ticks a second)";
  }
}

void put_key(std::string& text, const TraceEvent& e) {
  text += "key  ";
  // The page's keys come by the keyboard's interrupt as they are typed.
  if (e.text.empty()) text += e.deciding[1] ? "typed in the page, IRQ 1" : "from the script";
  for (size_t i = 0; i < e.text.size(); ++i) {
    if (i > 0) text += ' ';
    const auto b = static_cast<uint8_t>(e.text[i]);
    text += "0123456789abcdef"[b >> 4];
    text += "0123456789abcdef"[b & 0xF];
  }
  const uint64_t code = e.deciding[0];
  text += " → code " + std::to_string(code);
  // A name from key_shown wins over the two general forms. Without one, 0x41 shows as 'A' and 3 as
  // Ctrl+C ('A' + 3 - 1); a code outside both ranges is left as its number alone.
  if (const std::string_view name = key_shown(static_cast<uint8_t>(code)); !name.empty()) {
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
  describe_far(far_unpacked(static_cast<uint32_t>(e.deciding[0])), vector, sizeof vector);
  text += "end  ";
  text += e.text;
  text += " → vector 1Ch ";
  text += vector;
}

// deciding[0] of an answer event.
constexpr uint64_t kAnswerOwed = 1, kAnswerReport = 2;
// Cannot be mistaken for a real delay, which comes from a non-negative int64_t and so never has
// its top bit set.
constexpr uint64_t kNoneAsked = ~uint64_t{0};

// "host question  \"\x1b[c\"", "host answer  \"\x1b[?6c\" → after 0.214 ms".
void put_host(std::string& text, const TraceEvent& e, std::string_view data_mark) {
  if (e.kind == TraceKind::question) {
    text += "host question  " + c_quoted(e.text);
    return;
  }
  const bool report = (e.deciding[0] & kAnswerReport) != 0;
  text += report ? "host report  " : "host answer  ";
  text += c_quoted(e.text);
  // A report answers no question, so neither a delay nor whether it was owed is written.
  if (report) return;
  if (e.data[0] == kNoneAsked) {
    text += " → none asked";
    return;
  }
  char after[48];
  // The delay is held in nanoseconds: 214000 is written as 0.214 ms.
  std::snprintf(after, sizeof after, " → after %.3f ms", static_cast<double>(e.data[0]) / 1e6);
  text += after;
  text += data_mark;
  if ((e.deciding[0] & kAnswerOwed) == 0) text += ", not owed";
}

// The bytes of both ways of a call, the registers and what lies between them.
TraceValues call_values(const Regs& in, const Regs& out) {
  // Each way in one copy of its first kOutBytes: AL to CF and the padding after them, which no
  // service's mask keeps.
  static_assert(offsetof(Regs, buffer) >= kOutBytes);
  // The copies stop before `buffer`, so that pointer, a host address, never enters the event. The
  // second copy starts at byte kOutBytes of the words, the same offset that reg_byte is given as
  // `way` for returned values.
  TraceValues values;
  std::memcpy(&values[0], &in, kOutBytes);
  std::memcpy(&values[kOutBytes / sizeof values[0]], &out, kOutBytes);
  return values;
}

}  // namespace

std::string clock_text(const PowerOn& on) {
  return clock_word(on.hours, on.minutes, on.seconds, on.millis);
}

TraceEvent describe_interrupt(uint8_t number, const Regs& in, const Regs& out) {
  const Service* s = find_service(number, in.ah);
  const bool by_al = s && s->subfunction != kNoSubfunction;
  // A service tied to one subfunction does not cover the others under the same AH, so a different
  // AL is treated as not provided. The second word records that AL mattered, which tells an AL of
  // 0 apart from an AL that plays no part.
  if (!s || (by_al && s->subfunction != in.al)) {
    const uint64_t numbers =
        uint64_t{number} | uint64_t{in.ah} << 8 | (by_al ? uint64_t{in.al} << 16 : 0);
    return {.kind = TraceKind::call, .deciding = {numbers, by_al}};
  }
  // The fixed masks are used in place; they are copied and widened only for a service whose shown
  // registers depend on the returned flags. With ZF set, for example, the registers tied to a
  // clear ZF stay masked to 0 and put_operands skips them.
  const ValueMasks* masks = &s->always;
  ValueMasks with_flags;
  if (s->conditional) {
    with_flags = s->always;
    if (!out.zf) add(with_flags, s->if_zf_clear);
    add(with_flags, out.cf ? s->if_cf_set : s->if_cf_clear);
    masks = &with_flags;
  }
  const TraceValues regs = call_values(in, out);
  TraceEvent e{.kind = TraceKind::call,
               .service = s,
               .deciding = masked(regs, masks->deciding),
               .data = masked(regs, masks->data)};
  if (s->text_way >= 0) {
    // The buffer, CX bytes going in and AX coming back, as far as the line shows it.
    const bool going_in = s->text_way == 0;
    const Regs& r = going_in ? in : out;
    if (r.buffer && shown_with(s->text_when, out.zf, out.cf)) {
      // The view points into the caller's buffer, so the event has to be written or copied before
      // that memory changes.
      const std::string_view bytes(static_cast<const char*>(r.buffer), going_in ? r.cx() : r.ax());
      // `fit` counts raw bytes, while the limit counts escaped characters, so bytes that need
      // escaping shorten the part shown. A `fit` below the full size is what marks the text as
      // cut.
      const size_t fit = c_escaped_fit(bytes, kLongestText);
      e.text = bytes.substr(0, fit);
      e.text_shown = true;
      e.text_data = s->text_data;
      e.text_cut = fit < bytes.size();
    }
  }
  return e;
}

TraceEvent describe_port(uint16_t port, uint8_t value, bool count_loaded, uint32_t count) {
  TraceEvent e;
  e.kind = TraceKind::port;
  // Only counter 0's port carries a count into the event. Because 0 stands for none, a full count
  // has to be passed as 65536; the field has room for it, as 32 bits shifted by 24 end at bit 55.
  const uint64_t shown_count = port == kTimerCounter0Port && count_loaded ? count : 0;
  e.deciding[0] = uint64_t{port} | uint64_t{value} << 16 | shown_count << 24;
  return e;
}

TraceEvent describe_key(std::string_view bytes, uint8_t code, bool from_page) {
  TraceEvent e;
  e.kind = TraceKind::key;
  e.deciding[0] = code;
  // put_key looks at this only when `bytes` is empty, to tell a key typed in the page from one out
  // of the script.
  e.deciding[1] = from_page;
  e.text = bytes;
  e.text_shown = true;
  return e;
}

TraceEvent describe_end(std::string_view why, FarPtr vector_1c) {
  TraceEvent e;
  e.kind = TraceKind::end;
  e.deciding[0] = far_packed(vector_1c);
  e.text = why;
  e.text_shown = true;
  return e;
}

TraceEvent describe_question(std::string_view question) {
  TraceEvent e;
  e.kind = TraceKind::question;
  e.text = question;
  e.text_shown = true;
  return e;
}

TraceEvent describe_answer(std::string_view bytes, int64_t after_ns, bool owed, bool report) {
  TraceEvent e;
  e.kind = TraceKind::answer;
  e.deciding[0] = (owed ? kAnswerOwed : 0) | (report ? kAnswerReport : 0);
  // The delay goes into `data`, not `deciding`, so the data mark can follow it; any negative delay
  // becomes kNoneAsked.
  e.data[0] = after_ns < 0 ? kNoneAsked : static_cast<uint64_t>(after_ns);
  e.text = bytes;
  e.text_shown = true;
  return e;
}

// Adds to `out` without clearing it and writes no line end, so the caller can put the time and
// tick in front. Only calls and host events take the data mark.
void append_event(std::string& out, const TraceEvent& e, std::string_view data_mark) {
  switch (e.kind) {
    case TraceKind::call: put_call(out, e, data_mark); break;
    case TraceKind::port: put_port(out, e); break;
    case TraceKind::key: put_key(out, e); break;
    case TraceKind::end: put_end(out, e); break;
    case TraceKind::question:
    case TraceKind::answer: put_host(out, e, data_mark); break;
  }
}

}  // namespace pc
