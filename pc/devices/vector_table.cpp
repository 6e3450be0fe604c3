/*
 * Gives host functions made-up far addresses and keeps the 256 vectors that hold such addresses.
 * far_address registers a handler and returns its address, which vector_set can store;
 * vector_raise reads it back and call_far turns it into the function again. Handlers are never
 * removed, so an address stays good once given.
 */
#include "pc/devices/vector_table.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace pc {
namespace {

// Handlers get addresses in a code segment of their own, 16 bytes apart, as a linker would lay
// small routines out.
constexpr uint16_t kCodeSegment = 0x1000;
constexpr uint16_t kFirstOffset = 0x0100;
constexpr uint16_t kSpacing = 0x10;
constexpr int kMaxHandlers = 32;

std::array<std::atomic<Handler>, kMaxHandlers> code{};
std::atomic<int> code_used{0};

// 0000:0000: one 32-bit word per vector, so that a store is one access.
std::array<std::atomic<uint32_t>, 256> table{};

// A handler may interrupt code that is in the middle of an access; with a hidden lock it could
// wait forever.
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<Handler>::is_always_lock_free);

// Reverses far_address: 1000:0120 is 20h past the first offset, so index 2; 1000:0125 lies between
// slots and gives null.
Handler handler_at(FarPtr address) {
  if (address.segment != kCodeSegment || address.offset < kFirstOffset) return nullptr;
  const int delta = address.offset - kFirstOffset;
  if (delta % kSpacing != 0) return nullptr;
  const int index = delta / kSpacing;
  if (index >= code_used.load()) return nullptr;
  return code[static_cast<size_t>(index)].load();
}

}  // namespace

FarPtr far_address(Handler h) {
  const int used = code_used.load();
  for (int i = 0; i < used; ++i) {
    if (code[static_cast<size_t>(i)].load() == h) {
      return FarPtr{kCodeSegment, static_cast<uint16_t>(kFirstOffset + kSpacing * i)};
    }
  }
  // With all 32 slots taken, a new handler gets the dummy's address and is not entered.
  if (used == kMaxHandlers) return kBiosDummyHandler;
  // The pointer goes in before the count grows, so handler_at does not reach an empty slot.
  code[static_cast<size_t>(used)].store(h);
  code_used.store(used + 1);
  return FarPtr{kCodeSegment, static_cast<uint16_t>(kFirstOffset + kSpacing * used)};
}

void chain(FarPtr handler) {
  call_far(handler);
}

void vectors_reset() {
  for (auto& v : table) v.store(far_packed(kBiosDummyHandler));
}

FarPtr vector_get(uint8_t n) {
  return far_unpacked(table[n].load());
}

void vector_set(uint8_t n, FarPtr handler) {
  table[n].store(far_packed(handler));
}

bool tick_vector_hooked() {
  return !(vector_get(kTickVector) == kBiosDummyHandler);
}

void vector_raise(uint8_t n) {
  call_far(vector_get(n));
}

void call_far(FarPtr address) {
  if (Handler h = handler_at(address)) h();
}

void write_far(FarPtr address, char* text, int size) {
  std::snprintf(text, static_cast<size_t>(size), "%04X:%04X", address.segment, address.offset);
}

void describe_far(FarPtr address, char* text, int size) {
  const char* what = address == kBiosDummyHandler ? " (BIOS)"
                     : handler_at(address)        ? " (program)"
                                                  : "";
  write_far(address, text, size);
  // Appends only what fits beside the terminator: the longest result needs 20 bytes, and a 16-byte
  // buffer ends in " (prog".
  std::strncat(text, what, static_cast<size_t>(size) - std::strlen(text) - 1);
}

}  // namespace pc
