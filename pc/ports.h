// The PC's I/O ports that the platform models: the 8253 timer at 40h-43h.
#pragma once

#include <cstdint>

namespace pc {

// Writes a byte to an I/O port (OUT). Ports that nothing answers ignore the write.
void outp(uint16_t port, uint8_t value);

// Reads a byte from an I/O port (IN). Ports that nothing answers read as FFh, as an open bus does.
uint8_t inp(uint16_t port);

}  // namespace pc
