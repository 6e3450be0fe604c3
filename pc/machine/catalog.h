// The services by number, as the trace names them: each one's name and the registers it takes and
// gives (only those it uses), with what they mean. The services' switches take their case labels
// from here (`case kCheckForKeystroke.function:`), so that a service's number, name and registers
// are written in this one place.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/machine/trace.h"
#include "pc/regs.h"
#include "pc/vectors.h"

namespace pc {

// A register, a register pair or a flag that a service takes or gives, or the text of its buffer.
enum class Reg : uint8_t { AL, AH, BH, CL, CH, DL, DH, AX, BX, CX, DX, ES_BX, DS_DX, ZF, CF, text };

// When a service shows a register: always, or only with a flag as the service gave it back.
enum class When : uint8_t { always, zf_clear, cf_clear, cf_set };

// One register as a service takes or gives it; `data` as in TraceEvent.
struct Operand {
  Reg reg = Reg::AL;
  bool data = false;
  When when = When::always;
};

constexpr size_t kMostOperands = 6;  // registers a service takes, or gives

// The registers a service takes, or gives, in the order the trace writes them, written as the
// trace shows them: "AL DS:DX", "ZF AX(ZF=0)", "CH* CL*". A * marks data; (ZF=0), (CF=0) and
// (CF=1) a register shown only with that flag; "text" is the buffer at DS:DX in quotes, CX bytes of
// it going in and AX bytes coming back, shown where a buffer is given.
struct Operands {
  std::array<Operand, kMostOperands> list{};
  size_t size = 0;

  // Implicit, so that a service reads as one line.
  consteval Operands(const char* spec) {
    std::string_view rest = spec;
    while (!rest.empty()) {
      if (rest.front() == ' ') {
        rest.remove_prefix(1);
        continue;
      }
      std::string_view word = rest.substr(0, rest.find(' '));
      rest.remove_prefix(word.size());
      Operand op;
      if (word.ends_with('*')) {
        op.data = true;
        word.remove_suffix(1);
      }
      if (word.ends_with(")")) {
        const std::string_view flag = word.substr(word.find('('));
        op.when = flag == "(ZF=0)"   ? When::zf_clear
                  : flag == "(CF=0)" ? When::cf_clear
                  : flag == "(CF=1)" ? When::cf_set
                                     : throw "a register is shown with ZF=0, CF=0 or CF=1";
        word.remove_suffix(flag.size());
      }
      op.reg = reg_named(word);
      if (size == kMostOperands) throw "more registers than a service has";
      list[size++] = op;
    }
  }

  const Operand* begin() const { return list.data(); }
  const Operand* end() const { return list.data() + size; }

 private:
  static consteval Reg reg_named(std::string_view name) {
    for (uint8_t r = 0; r <= static_cast<uint8_t>(Reg::text); ++r) {
      if (reg_name(static_cast<Reg>(r)) == name) return static_cast<Reg>(r);
    }
    throw "not a register";
  }

 public:
  // "AL", "ES:BX", "ZF", "text".
  static constexpr std::string_view reg_name(Reg r) {
    constexpr std::string_view kNames[] = {"AL", "AH", "BH", "CL", "CH",    "DL",    "DH", "AX",
                                           "BX", "CX", "DX", "ES:BX", "DS:DX", "ZF", "CF", "text"};
    return kNames[static_cast<size_t>(r)];
  }
};

constexpr int kNoSubfunction = -1;

// A call's registers among its values (TraceEvent): the bytes of Regs from AL to CF, those it was
// raised with from byte 0 and those it gave back from byte kOutBytes. Only the registers its
// service shows are kept; every other byte is 0.
constexpr size_t kRegBytes = offsetof(Regs, cf) + 1;
constexpr size_t kOutBytes = 16;
static_assert(kRegBytes <= kOutBytes && 2 * kOutBytes == sizeof(TraceValues));

// Where a register stands among the bytes of Regs, its most significant byte first: AX is AH then
// AL, ES:BX the two bytes of ES then BH and BL.
struct RegPlace {
  std::array<size_t, 4> bytes{};
  size_t size = 0;
};

constexpr RegPlace reg_place(Reg reg) {
  // The two bytes of a 16-bit register, high first.
  constexpr bool little = std::endian::native == std::endian::little;
  constexpr size_t ds_high = offsetof(Regs, ds) + little, ds_low = offsetof(Regs, ds) + !little;
  constexpr size_t es_high = offsetof(Regs, es) + little, es_low = offsetof(Regs, es) + !little;
  switch (reg) {
    case Reg::AL: return {{offsetof(Regs, al)}, 1};
    case Reg::AH: return {{offsetof(Regs, ah)}, 1};
    case Reg::BH: return {{offsetof(Regs, bh)}, 1};
    case Reg::CL: return {{offsetof(Regs, cl)}, 1};
    case Reg::CH: return {{offsetof(Regs, ch)}, 1};
    case Reg::DL: return {{offsetof(Regs, dl)}, 1};
    case Reg::DH: return {{offsetof(Regs, dh)}, 1};
    case Reg::AX: return {{offsetof(Regs, ah), offsetof(Regs, al)}, 2};
    case Reg::BX: return {{offsetof(Regs, bh), offsetof(Regs, bl)}, 2};
    case Reg::CX: return {{offsetof(Regs, ch), offsetof(Regs, cl)}, 2};
    case Reg::DX: return {{offsetof(Regs, dh), offsetof(Regs, dl)}, 2};
    case Reg::DS_DX: return {{ds_high, ds_low, offsetof(Regs, dh), offsetof(Regs, dl)}, 4};
    case Reg::ES_BX: return {{es_high, es_low, offsetof(Regs, bh), offsetof(Regs, bl)}, 4};
    case Reg::ZF: return {{offsetof(Regs, zf)}, 1};
    case Reg::CF: return {{offsetof(Regs, cf)}, 1};
    case Reg::text: return {};
  }
  return {};
}

// The bytes of a register among a call's values, from byte `way` (0 going in, kOutBytes coming
// back).
consteval TraceValues reg_mask(Reg reg, size_t way) {
  std::array<uint8_t, sizeof(TraceValues)> bytes{};
  const RegPlace place = reg_place(reg);
  for (size_t i = 0; i < place.size; ++i) bytes[way + place.bytes[i]] = 0xFF;
  return std::bit_cast<TraceValues>(bytes);
}

// Which bytes of a call's values a service keeps: those of the registers that decide, and those
// of the data.
struct ValueMasks {
  TraceValues deciding{}, data{};
};

// A service: software interrupt `number` with AH = `function` (and AL = `subfunction`, for a
// function whose work AL chooses). Beside its name and registers it keeps, worked out from them,
// the masks that take a call's values apart.
struct Service {
  uint8_t number;
  uint8_t function;
  int subfunction;
  const char* name;
  Operands in, out;

  ValueMasks always;  // registers always shown
  // Registers shown only with a flag as the service gave it back.
  ValueMasks if_zf_clear, if_cf_clear, if_cf_set;
  bool conditional = false;  // the service has such registers
  int text_way = -1;         // the text, where the service has one: 0 going in, kOutBytes back
  When text_when = When::always;
  bool text_data = false;

  consteval Service(uint8_t number_, uint8_t function_, int subfunction_, const char* name_,
                    Operands in_, Operands out_)
      : number(number_), function(function_), subfunction(subfunction_), name(name_), in(in_),
        out(out_) {
    for (size_t i = 0; i < in.size; ++i) add(in.list[i], 0);
    for (size_t i = 0; i < out.size; ++i) add(out.list[i], kOutBytes);
  }
  consteval Service(uint8_t number_, uint8_t function_, const char* name_, Operands in_,
                    Operands out_)
      : Service(number_, function_, kNoSubfunction, name_, in_, out_) {}

 private:
  consteval void add(const Operand& op, size_t way) {
    if (op.reg == Reg::text) {
      if (text_way >= 0) throw "a service shows one text at most";
      text_way = static_cast<int>(way);
      text_when = op.when;
      text_data = op.data;
      return;
    }
    if (op.when != When::always) {
      if (!gives(op.when == When::zf_clear ? Reg::ZF : Reg::CF)) {
        throw "a register shown with a flag needs the flag among those the service gives";
      }
      conditional = true;
    }
    ValueMasks& masks = op.when == When::zf_clear   ? if_zf_clear
                        : op.when == When::cf_clear ? if_cf_clear
                        : op.when == When::cf_set   ? if_cf_set
                                                    : always;
    TraceValues& into = op.data ? masks.data : masks.deciding;
    const TraceValues mask = reg_mask(op.reg, way);
    for (size_t w = 0; w < mask.size(); ++w) into[w] |= mask[w];
  }
  consteval bool gives(Reg flag) const {
    for (size_t i = 0; i < out.size; ++i) {
      if (out.list[i].reg == flag && out.list[i].when == When::always) return true;
    }
    return false;
  }
};

// INT 10h, the video BIOS, on page 0 (BH) of an 80 x 25 text screen. Rows (DH) and columns (DL)
// count from 0.
// AL the mode; bit 7 set keeps the screen's contents.
inline constexpr Service kSetVideoMode{0x10, 0x00, "set video mode", "AL", ""};
inline constexpr Service kSetCursorPosition{0x10, 0x02, "set cursor position", "BH DH* DL*", ""};
// CX the cursor's shape: its first and last scan lines.
inline constexpr Service kGetCursorPosition{0x10, 0x03, "get cursor position", "BH", "DH DL CX"};
// AL lines (0 blanks the window), BH the fill attribute, CX its top left (CH row, CL column), DX
// its bottom right.
inline constexpr Service kScrollWindowUp{0x10, 0x06, "scroll window up", "AL BH CX DX", ""};
inline constexpr Service kReadCharacterAndAttribute{
    0x10, 0x08, "read character and attribute at cursor", "BH", "AL AH"};
// AL the character, CX how many times; the cells keep their attributes, the cursor stays.
inline constexpr Service kWriteCharacterAtCursor{0x10, 0x0A, "write character at cursor",
                                                 "AL BH CX", ""};
inline constexpr Service kTeletypeOutput{0x10, 0x0E, "teletype output", "AL", ""};
// AL the mode, AH the columns, BH the page.
inline constexpr Service kGetVideoMode{0x10, 0x0F, "get video mode", "", "AL AH BH"};

// INT 16h, the keyboard BIOS. AX a keystroke: AL its character code (0 for a key without one), AH
// its scan code.
inline constexpr Service kReadKeystroke{0x16, 0x00, "read keystroke", "", "AX"};
// ZF set when none waits.
inline constexpr Service kCheckForKeystroke{0x16, 0x01, "check for keystroke", "", "ZF AX(ZF=0)"};

// INT 1Ah, the BIOS's time services.
// CX:DX ticks since midnight; AL the midnight flag, cleared by the reading.
inline constexpr Service kReadTickCount{0x1A, 0x00, "read tick count", "", "CX* DX* AL"};
// CH hours, CL minutes, DH seconds, packed BCD; DL 1 in daylight saving time; CF clear.
inline constexpr Service kReadRealTimeClockTime{0x1A, 0x02, "read real-time clock time", "",
                                                "CH* CL* DH* DL* CF"};

// INT 21h, DOS. A handle service sets CF on failure, with the error code in AX.
// AL FFh when a character waits at standard input, 00h when none.
inline constexpr Service kStatusOfStandardInput{0x21, 0x0B, "status of standard input", "", "AL"};
// AL the vector, DS:DX the handler.
inline constexpr Service kSetInterruptVector{0x21, 0x25, "set interrupt vector", "AL DS:DX", ""};
// CH hours, CL minutes, DH seconds, DL hundredths.
inline constexpr Service kGetTime{0x21, 0x2C, "get time", "", "CH* CL* DH* DL*"};
// AL the vector; ES:BX its handler.
inline constexpr Service kGetInterruptVector{0x21, 0x35, "get interrupt vector", "AL", "ES:BX"};
// BX the handle, CX the bytes wanted, DS:DX the buffer; AX the bytes read.
inline constexpr Service kReadFromHandle{0x21, 0x3F, "read from handle", "BX CX",
                                         "AX CF text(CF=0)*"};
// BX the handle, CX the bytes, DS:DX the buffer; AX the bytes written.
inline constexpr Service kWriteToHandle{0x21, 0x40, "write to handle", "BX CX* text*", "AX* CF"};
// IOCTL (44h), AL 00h: BX the handle; DX its device information word.
inline constexpr Service kGetDeviceInformation{0x21, 0x44, 0x00, "get device information",
                                               "AL BX", "AX(CF=1) DX(CF=0) CF"};

// Software interrupt `number` as it was raised with `in` and came back with `out`, with the
// registers its service shows. A function the platform does not provide shows as such.
TraceEvent describe_interrupt(uint8_t number, const Regs& in, const Regs& out);

// OUT `value` to `port`; for the 8253's ports, what the byte sets (channel, access, mode) and,
// when it completed a count (`count_loaded`), the new count and its tick rate.
TraceEvent describe_port(uint16_t port, uint8_t value, bool count_loaded, uint32_t count);

// A keystroke taken from the keyboard: the bytes the terminal sent for it (none on the virtual
// machine, whose keys come from its script) and the character code they became. The event
// borrows `bytes`.
TraceEvent describe_key(std::string_view bytes, uint8_t code);

// The run's end, `why`, with the handler vector 1Ch holds. The event borrows `why`.
TraceEvent describe_end(std::string_view why, FarPtr vector_1c);

// Appends the event as its trace line shows it, without the time and tick: "INT 16h 01h check
// for keystroke → ZF=1". `data_mark`, if any, follows each data value (a reader's aid: which
// values a loop may change).
void append_event(std::string& out, const TraceEvent& e, std::string_view data_mark = {});

}  // namespace pc
