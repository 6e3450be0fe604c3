// Bytes a run keeps until its end, however long it goes on: gathered in memory and written, 64 KiB
// at a time, to a temporary file that no directory lists, so that keeping them costs the run no
// more memory than that. Where no such file can be made or written, what is left stays in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/posix/unique_fd.h"

namespace pc {

class SpillFile {
 public:
  void append(std::string_view bytes);
  // Hands everything appended to `take`, in order, a piece at a time. A read of the file that
  // fails, or that a signal cuts short where the program is ending, skips the rest of what it
  // holds: its errno is returned, 0 when everything came back.
  int read_back(const std::function<void(std::string_view)>& take) const;

 private:
  void spill();

  UniqueFd fd_;
  uint64_t spilled_ = 0;  // the first bytes appended, which the file holds
  std::string held_;      // those after them
  bool no_file_ = false;  // none could be made or written: held_ keeps the rest
};

}  // namespace pc
