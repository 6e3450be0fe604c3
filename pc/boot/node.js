// Run by node before a program built as WebAssembly starts: the program's environment is node's,
// as a process's is its parent's, and its name is the one it was started by, without the ".js",
// as on the terminal build.
Module['thisProgram'] = process.argv[1].replace(/\.js$/, '');
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  Object.assign(ENV, process.env);
  // The names emscripten gives values of its own for a page, left out where node has none.
  ['USER', 'LOGNAME', 'PATH', 'PWD', 'HOME', 'LANG', '_'].forEach(function (name) {
    if (!(name in process.env)) ENV[name] = undefined;
  });
});

// Two things emscripten's file system does not do as Linux does, for the files a program opens.
// It leaves O_NONBLOCK out of the flags it gives node, so that opening a FIFO nobody reads for
// writing would wait for a reader: as on Linux it fails at once (ENXIO), for the FIFO is opened
// without waiting first, and where that succeeds a reader is there and the open the program asked
// for returns at once too. And it reads and writes every file at a position of its own keeping,
// which a FIFO or a terminal refuses (ESPIPE): those are read and written where they stand.
Module['preRun'].push(function () {
  if (typeof FS == 'undefined') return;  // a program that opens no file has no file system
  var fs = require('fs');
  var kWriteOnly = 1, kAccess = 3, kNonBlock = 2048;  // the C library's O_WRONLY, O_ACCMODE, O_NONBLOCK
  var open = FS.open;
  FS.open = function (path, flags, mode, fd) {
    var probe = null;
    if (typeof path == 'string' && typeof flags == 'number' && (flags & kNonBlock) &&
        (flags & kAccess) == kWriteOnly) {
      try {
        if (fs.statSync(path).isFIFO())
          probe = fs.openSync(path, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
      } catch (e) {
        if (e.code == 'ENXIO') throw new FS.ErrnoError(ERRNO_CODES[e.code]);
      }
    }
    try {
      var stream = open(path, flags, mode, fd);
      if (stream.nfd !== undefined && !fs.fstatSync(stream.nfd).isFile()) stream.seekable = false;
      return stream;
    } finally {
      if (probe !== null) fs.closeSync(probe);
    }
  };
});
