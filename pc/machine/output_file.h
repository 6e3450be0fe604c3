// A file that a run writes as it goes (a trace, a recording, a transcript), opened before anything
// else happens so that a path that cannot be written stops the program before it starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class OutputFile {
 public:
  // Opens `path` for writing. What goes there holds every key typed, so it is created with mode
  // 0600 and never through a symbolic link; an existing regular file is emptied and closed to
  // others; a character device (another terminal, /dev/null) is written as it is. On failure
  // `error` says why and the file is not open.
  OutputFile(const char* path, std::string& error);
  // Standard output, for the virtual machine's transcript where no file is named.
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open() const { return fd_ >= 0; }
  // Appends text; it goes out when the buffer fills, when 20 ms have passed since the last write
  // (see flush_if_due), and at flush(), so that a run that is killed leaves what it had written up
  // to then.
  void append(std::string_view text);
  // Writes what is held if the last write is 20 ms old.
  void flush_if_due();
  void flush();

 private:
  int fd_ = -1;
  bool owned_ = false;
  std::string buffer_;
  int64_t flushed_ns_ = 0;
};

}  // namespace pc
