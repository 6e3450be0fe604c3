#include "pc/machine/catalog.h"

#include <array>

namespace pc {
namespace {

// Every service the platform provides.
constexpr const Service* kServices[] = {
    // INT 10h
    &kSetVideoMode, &kSetCursorPosition, &kGetCursorPosition, &kScrollWindowUp,
    &kReadCharacterAndAttribute, &kWriteCharacterAtCursor, &kTeletypeOutput, &kGetVideoMode,
    // INT 16h
    &kReadKeystroke, &kCheckForKeystroke,
    // INT 1Ah
    &kReadTickCount, &kReadRealTimeClockTime,
    // INT 21h
    &kStatusOfStandardInput, &kSetInterruptVector, &kGetTime, &kGetInterruptVector,
    &kReadFromHandle, &kWriteToHandle, &kGetDeviceInformation,
};

// The interrupts that have services: their row in kByFunction, or -1.
constexpr int interrupt_row(uint8_t number) {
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
  std::array<std::array<const Service*, 256>, 4> table{};
  for (const Service* s : kServices) {
    const int row = interrupt_row(s->number);
    if (row < 0) throw "a service of an interrupt that has no row";
    const Service*& entry = table[static_cast<size_t>(row)][s->function];
    if (entry) throw "two services with one number";
    entry = s;
  }
  return table;
}();

}  // namespace

const Service* find_service(uint8_t number, uint8_t function) {
  const int row = interrupt_row(number);
  return row < 0 ? nullptr : kByFunction[static_cast<size_t>(row)][function];
}

}  // namespace pc
