// A file that a run writes as it goes (a trace, a recording, a transcript), opened before anything
// else happens so that a path that cannot be written stops the program before it starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/posix/unique_fd.h"
#include "pc/watch/sink.h"

namespace pc {

class OutputFile final : public ByteSink {
 public:
  // Opens `path` for writing what `name` says, as messages name it ("the trace to /tmp/t
  // (REALMODE_TRACE)"), and checks that it may be written; nothing in it changes until
  // empty_for_run().
  // What goes there holds every key typed, so it is created with mode 0600 and never through a
  // symbolic link, and an existing regular file must be ours; a character device (another
  // terminal, /dev/null) or a FIFO is written as it is. /dev/stdout, /dev/stderr and /dev/fd/N
  // (named_descriptor in pc/watch/same_file.h) are the descriptors they name, written as they
  // stand, as the shell opened them. On failure `error` says why and the file is not open.
  OutputFile(const char* path, std::string name, std::string& error);
  // Standard output, for the virtual machine's transcript where no file is named.
  explicit OutputFile(std::string name);
  ~OutputFile() override;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open() const { return static_cast<bool>(fd_); }
  // Makes the file the run's own, once every file of the run has been opened: an existing regular
  // file opened by its path is emptied and closed to others. False with `error` where that fails;
  // the file is then not open.
  bool empty_for_run(std::string& error);
  // Closes the file unwritten and removes it where the open made it: the run is refused.
  void discard();
  // Appends text; it goes out when the buffer fills, when 20 ms have passed since the last write
  // (see flush_if_due), and at flush(), so that a run that is killed leaves what it had written up
  // to then.
  void append(std::string_view text) override;
  // Writes what is held if the last write is 20 ms old.
  void flush_if_due() override;
  // Writes what is held, waiting for a FIFO or terminal that takes nothing more (see write_all).
  // What a write refuses (a full disk, a closed pipe), or what such a reader has not taken once a
  // signal ends the program, is dropped, and the run goes on; the first refusal's errno is kept
  // for report_loss.
  void flush() override;

  // The errno of the first write that lost text, or 0 while everything has been written.
  int lost() const { return lost_; }
  // Text meant for the file was lost before it came to be written, by a failure of `error`.
  void lose(int error) override {
    if (lost_ == 0) lost_ = error;
  }
  // Where text was lost, says so on standard error, once: one line naming the file and the error.
  void report_loss() override;

 private:
  UniqueFd fd_;
  std::string name_;
  std::string made_;       // the path, where the open made the file
  bool to_empty_ = false;  // an existing regular file, opened by its path
  bool to_close_ = false;  // and open to others
  std::string buffer_;
  int64_t flushed_ns_ = 0;
  int lost_ = 0;
  bool reported_ = false;
};

}  // namespace pc
