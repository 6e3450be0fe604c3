#include "pc/watch/spill_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "pc/machine/may_retry.h"
#include "pc/posix/write_all.h"

namespace pc {
namespace {

constexpr size_t kHeldBytes = 64 * 1024;

// A file of our own, private and already unlinked, in $TMPDIR or /tmp.
UniqueFd make_unlisted_file() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string dir = tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp";
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // A file system without O_TMPFILE: a named file, unlinked at once.
  std::string path = dir + "/realmode-XXXXXX";
  fd = UniqueFd(mkostemp(path.data(), O_CLOEXEC));
  if (fd) unlink(path.c_str());
  return fd;
}

}  // namespace

void SpillFile::append(std::string_view bytes) {
  held_ += bytes;
  if (held_.size() >= kHeldBytes && !no_file_) spill();
}

void SpillFile::spill() {
  if (!fd_) fd_ = make_unlisted_file();
  int error = 0;
  const size_t done = fd_ ? write_all(fd_.get(), held_, error, may_retry) : 0;
  spilled_ += done;
  held_.erase(0, done);
  // A file that cannot be made or has refused a write (a full disk) is not tried again, so that
  // the bytes it holds stay the first ones.
  if (!held_.empty()) no_file_ = true;
}

int SpillFile::read_back(const std::function<void(std::string_view)>& take) const {
  int error = 0;
  char buffer[64 * 1024];
  for (uint64_t at = 0; at < spilled_;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, spilled_ - at));
    const ssize_t n = ::pread(fd_.get(), buffer, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR && may_retry(fd_.get(), EINTR)) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    take(std::string_view(buffer, static_cast<size_t>(n)));
    at += static_cast<uint64_t>(n);
  }
  if (!held_.empty()) take(held_);
  return error;
}

}  // namespace pc
