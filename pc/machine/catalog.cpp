/*
 * Ties each service constant of the header to a sentence about it and answers lookups over that
 * one list. Two tables are worked out from the list at compile time: a flat array of the services
 * in list order, and a grid indexed by interrupt row and function number. A lookup by number goes
 * through the grid, while the sentence is found by searching the list for the service's address.
 * Everything here is constant, so no call depends on another having come first.
 */
#include "pc/machine/catalog.h"

#include <array>
#include <iterator>

namespace pc {
namespace {

// Every service the platform provides, each with one sentence on what it does, for a reader of
// its trace line.
struct Described {
  // Points at the header's inline constant, which has one address in the whole program, so that
  // address can serve as the service's identity.
  const Service* service;
  const char* about;
};
// The order is kept by hand, by interrupt and then function, and services() hands it out as it
// stands: nothing here sorts or checks it. A service left out of this list is also unknown to
// find_service.
constexpr Described kDescribed[] = {
    // INT 10h
    {&kSetVideoMode,
     "Switches the display to the text mode in AL and, unless bit 7 is set, clears the screen to "
     "light grey on black with the cursor at the top left."},
    {&kSetCursorPosition,
     "Moves the cursor of page BH to row DH, column DL (from 0), where the next character at the "
     "cursor goes."},
    {&kGetCursorPosition,
     "Tells where the cursor of page BH stands (DH row, DL column) and its shape (CX, its first "
     "and last scan lines)."},
    {&kScrollWindowUp,
     "Moves the window from CX to DX up by AL lines (0 blanks it), filling the lines below with "
     "blanks of attribute BH."},
    {&kReadCharacterAndAttribute,
     "Reads the character (AL) and its colours (AH) in the cell at the cursor of page BH."},
    {&kWriteCharacterAtCursor,
     "Writes the character in AL CX times from the cursor of page BH on; the cells keep their "
     "colours and the cursor does not move."},
    {&kTeletypeOutput,
     "Writes the character in AL at the cursor and moves the cursor on, as a terminal does: line "
     "ends, backspace and bell act, and the screen scrolls at its foot."},
    {&kGetVideoMode, "Tells the display's mode (AL), its columns (AH) and its page (BH)."},
    // INT 16h
    {&kReadKeystroke,
     "Waits for a keystroke and takes it out of the BIOS keyboard buffer: AL its character code "
     "(0 for a key without one), AH its scan code."},
    {&kCheckForKeystroke,
     "Looks whether a keystroke waits in the BIOS keyboard buffer without waiting or taking it: ZF "
     "set for none, else AX the keystroke, which stays for the next read."},
    // INT 1Ah
    {&kReadTickCount,
     "Tells the BIOS's count of timer ticks since midnight (CX:DX) and whether midnight has "
     "passed since the last reading (AL), which it clears."},
    {&kReadRealTimeClockTime,
     "Reads the battery-backed real-time clock: CH hours, CL minutes, DH seconds, each as two "
     "decimal digits in one byte (packed BCD)."},
    // INT 21h
    {&kStatusOfStandardInput,
     "Tells whether a character waits at standard input (AL FFh) or none (00h), leaving it there; "
     "at the console a Ctrl-C waiting breaks the program."},
    {&kSetInterruptVector,
     "Points interrupt vector AL at the handler DS:DX: from then on that interrupt enters it."},
    {&kGetTime,
     "Tells DOS's time of day, worked out from the BIOS's tick count: CH hours, CL minutes, DH "
     "seconds, DL hundredths."},
    {&kGetInterruptVector, "Tells the handler that interrupt vector AL points at, in ES:BX."},
    {&kReadFromHandle,
     "Reads up to CX bytes from handle BX (0 is standard input) into the buffer at DS:DX: AX the "
     "bytes read; at the console it waits for a line ended by Enter."},
    {&kWriteToHandle,
     "Writes CX bytes from the buffer at DS:DX to handle BX (1 is standard output): AX the bytes "
     "written, CF set on failure."},
    {&kGetDeviceInformation,
     "Tells what handle BX is connected to: DX its device information word (bit 7 set for a "
     "device such as the console, clear for a file)."},
};

constexpr auto kServices = [] {
  std::array<const Service*, std::size(kDescribed)> services{};
  for (size_t i = 0; i < services.size(); ++i) services[i] = kDescribed[i].service;
  return services;
}();

// The interrupts that have services: their row in kByFunction, or -1.
constexpr int interrupt_row(uint8_t number) {
  // Rows index kByFunction directly, so a further interrupt needs both a case here and a larger
  // first dimension there.
  switch (number) {
    case kVideoInterrupt: return 0;
    case kKeyboardInterrupt: return 1;
    case kClockInterrupt: return 2;
    case kDosInterrupt: return 3;
    default: return -1;
  }
}

// For each interrupt and function number, its service, or null. Two services with one number do
// not compile.
constexpr auto kByFunction = [] {
  // The braces set every entry to null, which the check for duplicates below and find_service's
  // answer for an unused number both rely on.
  std::array<std::array<const Service*, 256>, 4> table{};
  for (const Service* s : kServices) {
    const int row = interrupt_row(s->number);
    // A throw reached while a constexpr variable is being initialised is a compile error, so
    // neither of these two can happen at run time.
    if (row < 0) throw "a service of an interrupt that has no row";
    const Service*& entry = table[static_cast<size_t>(row)][s->function];
    if (entry) throw "two services with one number";
    entry = s;
  }
  return table;
}();

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const Service* const> services() {
  return kServices;
}

std::string_view service_about(const Service& service) {
  for (const Described& d : kDescribed) {
    // Compares addresses, not numbers: a copy of a catalog entry matches nothing and gets the
    // empty view.
    if (d.service == &service) return d.about;
  }
  return {};
}

const Service* find_service(uint8_t number, uint8_t function) {
  const int row = interrupt_row(number);
  // INT 16h with function 01h takes row 1, entry 1, kCheckForKeystroke; INT 1Ch has row -1 and
  // gives null before the table is indexed. Any 8-bit function number fits the 256 entries of a
  // row.
  return row < 0 ? nullptr : kByFunction[static_cast<size_t>(row)][function];
}

}  // namespace pc
