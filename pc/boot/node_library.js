// System calls that emscripten answers as for a page, answered for a program that node runs: its
// user and group are node's (emscripten's own answer is root's), so that the files it creates,
// which the watch checks are its own, are seen to be.
mergeInto(LibraryManager.library, {
  __syscall_getuid32: function () { return process.getuid(); },
  __syscall_geteuid32: function () { return process.geteuid(); },
  __syscall_getgid32: function () { return process.getgid(); },
  __syscall_getegid32: function () { return process.getegid(); },
});
