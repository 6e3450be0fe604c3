#include "pc/boot/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include "pc/posix/unique_fd.h"

namespace pc {

std::vector<std::string> command_line_arguments() {
#ifdef __EMSCRIPTEN__
  return {};  // /proc/self/cmdline is node's there, not the program's
#endif
  std::string all;
  const UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  char buffer[4096];
  for (ssize_t n; fd && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
    all.append(buffer, static_cast<size_t>(n));
  }
  // Each argument ends in a NUL byte: the name first, then the arguments, an empty one included.
  std::vector<std::string> words;
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find('\0', at);
    if (end == std::string::npos) break;
    words.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

}  // namespace pc
