// What a service is: its number, its name and the registers it takes and gives, written as a trace
// of calls shows them ("ZF AX(ZF=0)"), and, worked out from those at compile time, the masks that
// keep of a call's registers just the ones the service shows. The services themselves are in
// pc/machine/catalog.h.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/regs.h"

namespace pc {

// A register, a register pair or a flag that a service takes or gives, or the text of its buffer.
enum class Reg : uint8_t { AL, AH, BH, CL, CH, DL, DH, AX, BX, CX, DX, ES_BX, DS_DX, ZF, CF, text };

// When a service shows a register: always, or only with a flag as the service gave it back.
enum class When : uint8_t { always, zf_clear, cf_clear, cf_set };

// "AL", "ES:BX", "ZF", "text".
constexpr std::string_view reg_name(Reg r) {
  constexpr std::string_view kNames[] = {"AL", "AH", "BH", "CL",    "CH",    "DL", "DH", "AX",
                                         "BX", "CX", "DX", "ES:BX", "DS:DX", "ZF", "CF", "text"};
  return kNames[static_cast<size_t>(r)];
}

// A call's values: its registers, in and out, as bytes in four words (see kOutBytes), 0 where not
// shown.
using CallValues = std::array<uint64_t, 4>;

// One register as a service takes or gives it. A data register's value may change from one call
// of a loop to the next without changing what the program does (a clock's time, a cursor column);
// every other one decides what it does next (a flag, a key's code).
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
  consteval Operands(const char* written) {
    std::string_view rest = written;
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
};

constexpr int kNoSubfunction = -1;

// A call's registers among its values (CallValues): the bytes of Regs from AL to CF, those it was
// raised with from byte 0 and those it gave back from byte kOutBytes. Only the registers its
// service shows are kept; every other byte is 0.
constexpr size_t kRegBytes = offsetof(Regs, cf) + 1;
constexpr size_t kOutBytes = 16;
static_assert(kRegBytes <= kOutBytes && 2 * kOutBytes == sizeof(CallValues));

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
consteval CallValues reg_mask(Reg reg, size_t way) {
  std::array<uint8_t, sizeof(CallValues)> bytes{};
  const RegPlace place = reg_place(reg);
  for (size_t i = 0; i < place.size; ++i) bytes[way + place.bytes[i]] = 0xFF;
  return __builtin_bit_cast(CallValues, bytes);  // std::bit_cast, which emscripten's libc++ lacks
}

// Which bytes of a call's values a service keeps: those of the registers that decide, and those
// of the data.
struct ValueMasks {
  CallValues deciding{}, data{};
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
    CallValues& into = op.data ? masks.data : masks.deciding;
    const CallValues mask = reg_mask(op.reg, way);
    for (size_t w = 0; w < mask.size(); ++w) into[w] |= mask[w];
  }
  consteval bool gives(Reg flag) const {
    for (size_t i = 0; i < out.size; ++i) {
      if (out.list[i].reg == flag && out.list[i].when == When::always) return true;
    }
    return false;
  }
};

}  // namespace pc
