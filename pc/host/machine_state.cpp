#include "pc/host/machine_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pc/devices/timer.h"
#include "pc/machine/may_retry.h"
#include "pc/posix/write_all.h"

namespace pc {
namespace {

constexpr const char* kMagic = "realmode machine 1";

// Why we may not keep state in a directory, or nothing where it is ours, not a link, and closed
// to everyone else.
std::optional<SaveFailure> unsafe_dir(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return SaveFailure{path, errno};
  if (S_ISLNK(st.st_mode)) return SaveFailure{path, ELOOP, "it is a symbolic link"};
  if (!S_ISDIR(st.st_mode)) return SaveFailure{path, ENOTDIR};
  if (st.st_uid != geteuid()) {
    return SaveFailure{
        path, EPERM,
        "its owner is uid " + std::to_string(st.st_uid) + ", not uid " + std::to_string(geteuid())};
  }
  if ((st.st_mode & 077) != 0) {
    char why[64];
    std::snprintf(why, sizeof why, "its mode %04o lets others in (it must be 0700)",
                  static_cast<unsigned>(st.st_mode & 07777));
    return SaveFailure{path, EPERM, why};
  }
  return std::nullopt;
}

// This boot's identity: a state file from an earlier boot describes a machine that has restarted.
std::string boot_id() {
  char id[64] = {};
  const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unknown";
  const ssize_t n = read(fd, id, sizeof id - 1);
  close(fd);
  if (n <= 0) return "unknown";
  id[n] = '\0';
  id[std::strcspn(id, "\n")] = '\0';
  return id;
}

std::string state_path(const std::string& dir) {
  return dir + "/machine";
}

// Writes the state to a temporary file and renames it over the old one, under the lock. Returns
// the step that failed, with the temporary file gone again.
std::optional<SaveFailure> replace_state(const std::string& dir, const TimerState& state) {
  // The temporary file is new (O_EXCL), so no link can stand in its place.
  const std::string temp = dir + "/machine." + std::to_string(getpid()) + ".tmp";
  if (unlink(temp.c_str()) != 0 && errno != ENOENT) return SaveFailure{temp, errno};
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SaveFailure{temp, errno};
  char text[256];
  const int len = std::snprintf(
      text, sizeof text, "%s\nboot %s\ncount %u\nepoch_ns %" PRId64 "\nbios_ticks %u\n", kMagic,
      boot_id().c_str(), state.count, state.epoch_ns, state.bios_ticks);
  std::optional<SaveFailure> failure;
  int error = 0;
  write_all(fd, std::string_view(text, static_cast<size_t>(len)), error, may_retry);
  if (error != 0) failure = SaveFailure{temp, error};
  if (close(fd) != 0 && !failure) failure = SaveFailure{temp, errno};
  // rename replaces a link at the state's name rather than writing through it.
  const std::string path = state_path(dir);
  if (!failure && rename(temp.c_str(), path.c_str()) != 0) failure = SaveFailure{path, errno};
  if (failure) unlink(temp.c_str());
  return failure;
}

}  // namespace

std::string machine_state_dir(SaveFailure* failure) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    base = xdg;
    base += "/realmode";
  } else {
    base = "/tmp/realmode-" + std::to_string(geteuid());
  }
  std::optional<SaveFailure> unsafe;
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    unsafe = SaveFailure{base, errno};
  } else {
    unsafe = unsafe_dir(base);
  }
  if (!unsafe) return base;
  if (failure) *failure = std::move(*unsafe);
  return "";
}

bool load_timer_state(TimerState& state, int64_t now_ns) {
  const std::string dir = machine_state_dir();
  if (dir.empty()) return false;
  const int fd = open(state_path(dir).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  char text[512];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) == 0 && st.st_size < static_cast<off_t>(sizeof text)) {
    n = read(fd, text, sizeof text - 1);
  }
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';

  char boot[64] = {};
  char magic[32] = {};
  unsigned long count = 0;
  long long epoch = 0;
  unsigned long ticks = 0;
  int used = 0;
  if (std::sscanf(text, "%31[^\n]\nboot %63s\ncount %lu\nepoch_ns %lld\nbios_ticks %lu\n%n", magic,
                  boot, &count, &epoch, &ticks, &used) != 5 ||
      used != n) {
    return false;
  }
  if (std::strcmp(magic, kMagic) != 0 || boot_id() != boot) return false;
  // A moment before this boot's clock began is no moment of it either.
  if (epoch < 0 || !kept_timer_valid(static_cast<double>(count), static_cast<double>(ticks),
                                     static_cast<int64_t>(epoch), now_ns))
    return false;
  state.count = static_cast<uint32_t>(count);
  state.epoch_ns = epoch;
  state.bios_ticks = static_cast<uint32_t>(ticks);
  return true;
}

std::optional<SaveFailure> save_timer_state(const TimerState& state) {
  SaveFailure failure;
  const std::string dir = machine_state_dir(&failure);
  if (dir.empty()) return failure;
  const std::string lock_path = dir + "/machine.lock";
  const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0) return SaveFailure{lock_path, errno};
  // A signal that ends the program cuts the wait for another program's lock short, as it does
  // every wait (may_retry); the count is then not kept, and that is said.
  int locked = 0;
  do {
    locked = flock(lock, LOCK_EX);
  } while (locked != 0 && errno == EINTR && may_retry(lock, EINTR));
  std::optional<SaveFailure> result;
  if (locked != 0) {
    result = SaveFailure{lock_path, errno};
  } else {
    result = replace_state(dir, state);
    flock(lock, LOCK_UN);
  }
  close(lock);
  return result;
}

std::string save_failure_message(const SaveFailure& failure) {
  return "realmode: could not keep the timer count in " + failure.path + ": " +
         (failure.why.empty() ? std::string(std::strerror(failure.error)) : failure.why) + "\n";
}

}  // namespace pc
