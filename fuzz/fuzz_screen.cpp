// Fuzzes the screen writer and its terminal renderer: the input is a sequence of operations on a
// pc::Screen, made the way the video BIOS and the host make them, with the terminal's output after
// each one checked.
//
// Input: rows, cols (each 1 + byte % 200, the terminal's size), then operations, each an op byte
// (op % 8) and its operands:
//   0     teletype         byte                       (INT 10h 0Eh)
//   1     console write    n, then n bytes teletyped, one update after them (DOS, handle 1)
//   2     set mode         mode; bit 7 keeps the cells (INT 10h 00h)
//   3     write character  ch, count                   (INT 10h 0Ah: from the cursor, attribute kept)
//   4     write char+attr  ch, attr, count             (INT 10h 09h)
//   5     cursor           row, col; off-screen ignored (INT 10h 02h)
//   6     scroll up        lines, top, left, bottom, right (16-bit little-endian, signed), attr
//   7     terminal         flags, rows, cols: bit 0 hands the terminal back first (as on Ctrl-Z),
//                          then the size changes and the screen is drawn again
// Missing operand bytes read as 0.
//
// Checks after every operation: the cursor is on the 80 x 25 screen; what went to the terminal is
// well-formed UTF-8 holding no C1 control code point and no control byte other than those of the
// renderer's own CSI sequences (ESC [ parameters final), save CR, LF, BS and BEL from the teletype
// and CR, LF from handing the terminal back; an update right after an update sends nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pc/devices/screen.h"
#include "pc/host/terminal_view.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int int16() {
    const unsigned lo = byte();
    const unsigned hi = byte();
    return static_cast<int16_t>(static_cast<uint16_t>(lo | hi << 8));
  }
};

enum Allowed : unsigned { kNone = 0, kCrLf = 1, kTeletype = 2 };

bool control_allowed(uint8_t b, unsigned allowed) {
  if ((allowed & (kCrLf | kTeletype)) && (b == '\r' || b == '\n')) return true;
  if ((allowed & kTeletype) && (b == '\b' || b == '\a')) return true;
  return false;
}

// Checks the bytes `what` appended to the terminal from `from` on.
void check_output(const std::string& out, size_t from, unsigned allowed, const char* what) {
  size_t i = from;
  while (i < out.size()) {
    const auto b = static_cast<uint8_t>(out[i]);
    if (b == 0x1B) {
      // The renderer's sequences are all CSI: ESC [, parameter bytes 30h–3Fh, a final 40h–7Eh.
      FUZZ_CHECK(i + 1 < out.size() && out[i + 1] == '[', "%s: ESC not starting a CSI at %zu", what,
                 i - from);
      size_t k = i + 2;
      while (k < out.size() && static_cast<uint8_t>(out[k]) >= 0x30 &&
             static_cast<uint8_t>(out[k]) <= 0x3F)
        ++k;
      FUZZ_CHECK(k < out.size() && static_cast<uint8_t>(out[k]) >= 0x40 &&
                     static_cast<uint8_t>(out[k]) <= 0x7E,
                 "%s: CSI at %zu without its final byte", what, i - from);
      i = k + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      FUZZ_CHECK(control_allowed(b, allowed), "%s: control byte %02Xh at %zu", what, b, i - from);
      ++i;
      continue;
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A multi-byte UTF-8 character: shortest form, no surrogate, at most U+10FFFF.
    size_t len = 0;
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    }
    FUZZ_CHECK(len != 0 && i + len <= out.size(), "%s: byte %02Xh at %zu begins no UTF-8 character",
               what, b, i - from);
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<uint8_t>(out[i + k]);
      FUZZ_CHECK((c & 0xC0) == 0x80, "%s: broken UTF-8 at %zu", what, i - from);
      cp = cp << 6 | (c & 0x3F);
    }
    const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    FUZZ_CHECK(cp >= least && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF),
               "%s: bad UTF-8 character U+%04X at %zu", what, cp, i - from);
    FUZZ_CHECK(cp < 0x80 || cp > 0x9F, "%s: C1 control U+%04X at %zu", what, cp, i - from);
    i += len;
  }
}

void check_cursor(const pc::Screen& s) {
  FUZZ_CHECK(s.row >= 0 && s.row < pc::kScreenRows && s.col >= 0 && s.col < pc::kScreenCols,
             "cursor off the screen at row %d, column %d", s.row, s.col);
}

int terminal_size(uint8_t b) { return 1 + b % 200; }

struct Run {
  pc::Screen s;
  pc::TerminalView v;
  std::string out;

  // The host's screen_changed: an owned screen is drawn; a second update then has nothing to send.
  void changed() {
    if (!s.owned) return;
    size_t from = out.size();
    pc::view_update(v, s, out);
    check_output(out, from, kNone, "view_update");
    from = out.size();
    pc::view_update(v, s, out);
    FUZZ_CHECK(out.size() == from, "a repeated view_update sent %zu bytes", out.size() - from);
  }

  // The host's redraw after a resize or a return from the shell.
  void redraw() {
    const bool drawn = v.drawn;
    pc::view_invalidate(v);
    if (!drawn) return;
    const size_t from = out.size();
    pc::view_update(v, s, out);
    check_output(out, from, kNone, "view_update after a redraw");
  }

  // The BIOS teletype: the terminal follows it byte by byte while the screen is not the program's.
  void teletype(uint8_t b) {
    pc::screen_teletype(s, b);
    if (s.owned) return;
    const size_t from = out.size();
    pc::view_teletype(v, b, out);
    check_output(out, from, kTeletype, "view_teletype");
  }

  // Cells from the cursor on, as INT 10h 09h and 0Ah write them.
  void write(uint8_t ch, int attr, int count) {
    int cell = s.row * pc::kScreenCols + s.col;
    for (int n = count; n > 0 && cell < pc::kScreenRows * pc::kScreenCols; --n, ++cell) {
      s.cells[static_cast<size_t>(cell)].ch = ch;
      if (attr >= 0) s.cells[static_cast<size_t>(cell)].attr = static_cast<uint8_t>(attr);
    }
    s.owned = true;
  }

  void step(Input& in) {
    switch (in.byte() % 8) {
      case 0: teletype(in.byte()); break;
      case 1:
        for (int n = in.byte(); n > 0; --n) {
          teletype(in.byte());
          check_cursor(s);
        }
        break;
      case 2: {
        const uint8_t mode = in.byte();
        const auto cells = s.cells;
        pc::screen_set_mode(s, mode & 0x7F);
        if (mode & 0x80) s.cells = cells;
        break;
      }
      case 3: {
        const uint8_t ch = in.byte();
        write(ch, -1, in.byte());
        break;
      }
      case 4: {
        const uint8_t ch = in.byte();
        const uint8_t attr = in.byte();
        write(ch, attr, in.byte());
        break;
      }
      case 5: {
        const uint8_t row = in.byte();
        const uint8_t col = in.byte();
        if (row < pc::kScreenRows && col < pc::kScreenCols) {
          s.row = row;
          s.col = col;
        }
        s.owned = true;
        break;
      }
      case 6: {
        const int lines = in.int16();
        const int top = in.int16();
        const int left = in.int16();
        const int bottom = in.int16();
        const int right = in.int16();
        pc::screen_scroll_up(s, lines, top, left, bottom, right, in.byte());
        s.owned = true;
        break;
      }
      default: {
        const uint8_t flags = in.byte();
        if (flags & 1) {
          const size_t from = out.size();
          pc::view_leave(v, s, out);
          check_output(out, from, kCrLf, "view_leave");
        }
        v.rows = terminal_size(in.byte());
        v.cols = terminal_size(in.byte());
        redraw();
        break;
      }
    }
    check_cursor(s);
    changed();
    // The output is checked piecewise above; dropping what is checked keeps long inputs cheap.
    out.clear();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  Run run;
  run.v.rows = terminal_size(in.byte());
  run.v.cols = terminal_size(in.byte());
  while (!in.done()) run.step(in);
  const size_t from = run.out.size();
  pc::view_leave(run.v, run.s, run.out);
  check_output(run.out, from, kCrLf, "view_leave at the end");
  return 0;
}
