// Appended to a program built for the page: how main is started. A program that waits gives the
// page the thread (Asyncify), so main returns to the page long before the program does; its real
// return comes through Asyncify.whenDone, and exits as a return from main would, running the exit
// work that powers the machine off. A program that ends by exit() while it runs (a break) has
// exited already: what reaches the page then is only its ExitStatus, which is no error. Its argv is
// the program's name and the page's arguments, kept for as long as the program runs.
callMain = function (args) {
  var words = [thisProgram].concat(args || []);
  var argv = _malloc((words.length + 1) * 4);
  words.forEach(function (word, i) {
    var size = lengthBytesUTF8(word) + 1;
    var at = _malloc(size);
    stringToUTF8(word, at, size);
    HEAP32[(argv >> 2) + i] = at;
  });
  HEAP32[(argv >> 2) + words.length] = 0;
  var done = function (status) {
    try {
      exit(status, true);
    } catch (e) {
      handleException(e);
    }
  };
  try {
    var status = Module["_main"](words.length, argv);
    if (!Asyncify.currData) return done(status);
    Asyncify.whenDone().then(done, function (e) {
      if (!(e instanceof ExitStatus)) throw e;
    });
  } catch (e) {
    handleException(e);
  }
};
