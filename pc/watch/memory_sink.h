// A byte sink that keeps what it is given in memory, for a machine with no files of its own and for
// tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "pc/watch/sink.h"

namespace pc {

class MemorySink final : public ByteSink {
 public:
  void append(std::string_view text) override { text_ += text; }
  void lose(int error) override {
    if (lost_ == 0) lost_ = error;
  }

  const std::string& text() const { return text_; }
  // Takes what has been written so far, leaving the sink empty.
  std::string take() { return std::exchange(text_, {}); }
  int lost() const { return lost_; }

 private:
  std::string text_;
  int lost_ = 0;
};

}  // namespace pc
