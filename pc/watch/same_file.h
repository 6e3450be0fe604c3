// Whether two paths lead to one file, so that the files a run reads and writes are never one file
// named twice: a script emptied before it is read, a trace and a transcript interleaved.
#pragma once

#include <sys/types.h>

#include <string>

namespace pc {

// What a path leads to: the device and inode of the file there (through any symbolic link, as the
// script is read through one), or, where there is none yet, the directory it would be made in,
// resolved, and the name it would have there.
struct FileIdentity {
  bool exists = false;
  bool character_device = false;  // a terminal, /dev/null: every writer writes it as it is
  dev_t device = 0;
  ino_t inode = 0;
  std::string made_as;  // "/resolved/dir/name", or empty where no file can be made at the path
};

// A path that names a descriptor leads to what that descriptor holds (see named_descriptor).
FileIdentity identify_file(const char* path);

// What descriptor `fd` holds, as identify_file says it of a path; nothing that is the same as
// anything where the descriptor is not open.
FileIdentity identify_descriptor(int fd);

// The descriptor a path names by its number: 1 for /dev/stdout, 2 for /dev/stderr, N for
// /dev/fd/N (decimal, as the kernel spells it: no sign, no leading zero); -1 for any other path.
// Each is a link to what the descriptor holds, a file, a pipe or a terminal, and a file named so
// is that descriptor, written as it stands.
int named_descriptor(const char* path);

// Whether a and b are one file that two writers, or a writer and the reader of the script, would
// share. A character device is shared without harm; paths whose directory cannot be resolved are
// never the same, as nothing can be made there.
bool same_file(const FileIdentity& a, const FileIdentity& b);

}  // namespace pc
