// The services by number, as the trace names them: each one's name and the registers it takes and
// gives (only those it uses), with what they mean; and the trace's events, made and written. The
// services' switches take their case labels from here (`case kCheckForKeystroke.function:`), so
// that a service's number, name and registers are written in this one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/machine/service.h"
#include "pc/machine/trace.h"
#include "pc/regs.h"
#include "pc/vectors.h"

namespace pc {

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
inline constexpr Service kGetDeviceInformation{
    0x21, 0x44, 0x00, "get device information", "AL BX", "AX(CF=1) DX(CF=0) CF"};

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

// The host asked its terminal `question`. The event borrows `question`.
TraceEvent describe_question(std::string_view question);
// The terminal sent `bytes`, an answer (`report` false) or a report, `after_ns` after the host's
// last question (-1 where it asked none); `owed`: the answer the host waited for. The event borrows
// `bytes`.
TraceEvent describe_answer(std::string_view bytes, int64_t after_ns, bool owed, bool report);

// Appends the event as its trace line shows it, without the time and tick: "INT 16h 01h check
// for keystroke → ZF=1". `data_mark`, if any, follows each data value (a reader's aid: which
// values a loop may change).
void append_event(std::string& out, const TraceEvent& e, std::string_view data_mark = {});

}  // namespace pc
