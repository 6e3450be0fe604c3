// The register set through which programs call the PC's firmware and DOS.
#pragma once

#include <cstdint>

namespace pc {

// The 8086's general registers as the services see them, with their 8-bit halves, the two segment
// registers that carry far addresses, and the two flags that services report in.
struct Regs {
  uint8_t al = 0, ah = 0;
  uint8_t bl = 0, bh = 0;
  uint8_t cl = 0, ch = 0;
  uint8_t dl = 0, dh = 0;
  uint16_t ds = 0, es = 0;
  bool zf = false;  // zero flag
  bool cf = false;  // carry flag
  // DS:DX of the handle services (read, write). This platform has no PC memory of its own, so the
  // buffer is given as a host address.
  void* buffer = nullptr;

  uint16_t ax() const { return join(al, ah); }
  uint16_t bx() const { return join(bl, bh); }
  uint16_t cx() const { return join(cl, ch); }
  uint16_t dx() const { return join(dl, dh); }
  void ax(uint16_t v) { split(v, al, ah); }
  void bx(uint16_t v) { split(v, bl, bh); }
  void cx(uint16_t v) { split(v, cl, ch); }
  void dx(uint16_t v) { split(v, dl, dh); }

 private:
  static uint16_t join(uint8_t lo, uint8_t hi) { return static_cast<uint16_t>(hi << 8 | lo); }
  static void split(uint16_t v, uint8_t& lo, uint8_t& hi) {
    lo = static_cast<uint8_t>(v & 0xFF);
    hi = static_cast<uint8_t>(v >> 8);
  }
};

// Raises software interrupt `number` with the registers in r; results come back in r.
// 10h video, 16h keyboard, 1Ah clock (BIOS); 21h DOS.
void intr(uint8_t number, Regs& r);

}  // namespace pc
