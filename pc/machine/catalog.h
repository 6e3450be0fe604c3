// The services by number: each one's name and the registers it takes and gives (only those it
// uses), with what they mean. The services' switches take their case labels from here (`case
// kCheckForKeystroke.function:`), and whatever names a service (a trace, a recording) looks it up
// here, so that a service's number, name and registers are written in this one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pc/machine/service.h"
#include "pc/regs.h"
#include "pc/vectors.h"

namespace pc {

// The interrupts that have services.
inline constexpr uint8_t kVideoInterrupt = 0x10;
inline constexpr uint8_t kKeyboardInterrupt = 0x16;
inline constexpr uint8_t kClockInterrupt = 0x1A;
inline constexpr uint8_t kDosInterrupt = 0x21;

// INT 10h, the video BIOS, on page 0 (BH) of an 80 x 25 text screen. Rows (DH) and columns (DL)
// count from 0.
// AL the mode; bit 7 set keeps the screen's contents.
inline constexpr Service kSetVideoMode{kVideoInterrupt, 0x00, "set video mode", "AL", ""};
inline constexpr Service kSetCursorPosition{kVideoInterrupt, 0x02, "set cursor position",
                                            "BH DH* DL*", ""};
// CX the cursor's shape: its first and last scan lines.
inline constexpr Service kGetCursorPosition{kVideoInterrupt, 0x03, "get cursor position", "BH",
                                            "DH DL CX"};
// AL lines (0 blanks the window), BH the fill attribute, CX its top left (CH row, CL column), DX
// its bottom right.
inline constexpr Service kScrollWindowUp{kVideoInterrupt, 0x06, "scroll window up", "AL BH CX DX",
                                         ""};
inline constexpr Service kReadCharacterAndAttribute{
    kVideoInterrupt, 0x08, "read character and attribute at cursor", "BH", "AL AH"};
// AL the character, CX how many times; the cells keep their attributes, the cursor stays.
inline constexpr Service kWriteCharacterAtCursor{kVideoInterrupt, 0x0A, "write character at cursor",
                                                 "AL BH CX", ""};
inline constexpr Service kTeletypeOutput{kVideoInterrupt, 0x0E, "teletype output", "AL", ""};
// AL the mode, AH the columns, BH the page.
inline constexpr Service kGetVideoMode{kVideoInterrupt, 0x0F, "get video mode", "", "AL AH BH"};

// INT 16h, the keyboard BIOS. AX a keystroke: AL its character code (0 for a key without one), AH
// its scan code.
inline constexpr Service kReadKeystroke{kKeyboardInterrupt, 0x00, "read keystroke", "", "AX"};
// ZF set when none waits.
inline constexpr Service kCheckForKeystroke{kKeyboardInterrupt, 0x01, "check for keystroke", "",
                                            "ZF AX(ZF=0)"};

// INT 1Ah, the BIOS's time services.
// CX:DX ticks since midnight; AL the midnight flag, cleared by the reading.
inline constexpr Service kReadTickCount{kClockInterrupt, 0x00, "read tick count", "", "CX* DX* AL"};
// CH hours, CL minutes, DH seconds, packed BCD; DL 1 in daylight saving time; CF clear.
inline constexpr Service kReadRealTimeClockTime{kClockInterrupt, 0x02, "read real-time clock time",
                                                "", "CH* CL* DH* DL* CF"};

// INT 21h, DOS. A handle service sets CF on failure, with the error code in AX.
// AL FFh when a character waits at standard input, 00h when none.
inline constexpr Service kStatusOfStandardInput{kDosInterrupt, 0x0B, "status of standard input", "",
                                                "AL"};
// AL the vector, DS:DX the handler.
inline constexpr Service kSetInterruptVector{kDosInterrupt, 0x25, "set interrupt vector",
                                             "AL DS:DX", ""};
// CH hours, CL minutes, DH seconds, DL hundredths.
inline constexpr Service kGetTime{kDosInterrupt, 0x2C, "get time", "", "CH* CL* DH* DL*"};
// AL the vector; ES:BX its handler.
inline constexpr Service kGetInterruptVector{kDosInterrupt, 0x35, "get interrupt vector", "AL",
                                             "ES:BX"};
// BX the handle, CX the bytes wanted, DS:DX the buffer; AX the bytes read.
inline constexpr Service kReadFromHandle{kDosInterrupt, 0x3F, "read from handle", "BX CX",
                                         "AX CF text(CF=0)*"};
// BX the handle, CX the bytes, DS:DX the buffer; AX the bytes written.
inline constexpr Service kWriteToHandle{kDosInterrupt, 0x40, "write to handle", "BX CX* text*",
                                        "AX* CF"};
// IOCTL (44h), AL 00h: BX the handle; DX its device information word.
inline constexpr Service kGetDeviceInformation{
    kDosInterrupt, 0x44, 0x00, "get device information", "AL BX", "AX(CF=1) DX(CF=0) CF"};

// Whether software interrupt `number`, raised with `in`, calls `service`.
constexpr bool is_call(const Service& service, uint8_t number, const Regs& in) {
  return number == service.number && in.ah == service.function;
}

// Every service the platform provides, by interrupt and function.
std::span<const Service* const> services();
// One sentence on what `service` does, naming the registers it takes and gives, for a reader of
// its trace line.
std::string_view service_about(const Service& service);

// The service of function `function` of interrupt `number`, whatever AL says, or null where the
// platform provides none.
const Service* find_service(uint8_t number, uint8_t function);

}  // namespace pc
