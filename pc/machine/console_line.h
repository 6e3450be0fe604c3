// DOS's line input at the console, for a backend whose keyboard gives keystrokes (the virtual
// machine, the page): each key echoed through the teletype until Enter, Backspace taking back the
// last. The host's terminal edits its lines itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace pc {

// Reads a line into `data` (at most `size` bytes, CR LF included) from `next_key`, which waits for
// the next keystroke's code and gives none where the input has ended: the line then ends as it
// stands, without CR LF. Returns its length.
size_t edit_console_line(uint8_t* data, size_t size,
                         const std::function<std::optional<uint8_t>()>& next_key);

}  // namespace pc
