/*
 * Tells whether two paths or descriptors lead to one file by comparing identities, not path text.
 * A path that names a descriptor goes through fstat, any other through stat, and both give device
 * and inode. Where stat finds nothing, the resolved directory and the name stand in for them.
 */
#include "pc/watch/same_file.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace pc {

namespace {

FileIdentity existing(const struct stat& st) {
  FileIdentity id;
  id.exists = true;
  id.character_device = S_ISCHR(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

}  // namespace

int named_descriptor(const char* path) {
  const std::string_view p(path);
  if (p == "/dev/stdout") return 1;
  if (p == "/dev/stderr") return 2;
  constexpr std::string_view kFd = "/dev/fd/";
  if (p.substr(0, kFd.size()) != kFd) return -1;
  const std::string_view number = p.substr(kFd.size());
  // Nine digits at most keep fd within an int. "0" passes, "07" does not.
  if (number.empty() || number.size() > 9 || (number.size() > 1 && number[0] == '0')) return -1;
  int fd = 0;
  for (const char c : number) {
    if (c < '0' || c > '9') return -1;
    fd = fd * 10 + (c - '0');
  }
  return fd;
}

FileIdentity identify_descriptor(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? existing(st) : FileIdentity{};
}

FileIdentity identify_file(const char* path) {
  // A closed descriptor ends here with an empty identity; its path is not tried as a file name.
  if (const int fd = named_descriptor(path); fd >= 0) return identify_descriptor(fd);
  FileIdentity id;
  struct stat st;
  if (stat(path, &st) == 0) return existing(st);
  if (errno != ENOENT) return id;  // what cannot be looked at cannot be opened either
  // Nothing there yet: "s", "./s" and "d/../s" are one name in one directory once it is resolved.
  const std::string_view whole(path);
  const size_t slash = whole.rfind('/');
  const std::string_view name = slash == whole.npos ? whole : whole.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return id;
  std::string dir = slash == whole.npos ? "." : std::string(whole.substr(0, slash));
  // In "/s" the slash is at 0, which leaves dir empty.
  if (dir.empty()) dir = "/";
  char* resolved = realpath(dir.c_str(), nullptr);
  if (!resolved) return id;
  id.made_as = resolved;
  free(resolved);
  // The root resolves to "/" already; another slash would give "//s".
  if (id.made_as.back() != '/') id.made_as += '/';
  id.made_as += name;
  return id;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  // An identity taken before the file was made never matches one taken after.
  if (a.exists != b.exists) return false;
  if (a.exists) return a.device == b.device && a.inode == b.inode && !a.character_device;
  // Two empty names would compare equal, hence the first test.
  return !a.made_as.empty() && a.made_as == b.made_as;
}

}  // namespace pc
