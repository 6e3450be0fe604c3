// Appended to a program built for the page: how main is started, and the name of the page's member
// that a call of pc/web/page.cpp names.
//
// A program that waits gives the page the thread (Asyncify), so main returns to the page long
// before the program does; its real return comes through Asyncify.whenDone, and exits as a return
// from main would, running the exit work that powers the machine off. A program that ends by
// exit() while it runs (a break) has exited already: what reaches the page then is only its
// ExitStatus, which is no error. Its argv is the program's name and the page's arguments, kept for
// as long as the program runs.
callMain = function (args) {
  const words = [thisProgram].concat(args || []);
  const argv = _malloc((words.length + 1) * 4);
  words.forEach((word, i) => { HEAP32[(argv >> 2) + i] = allocateUTF8(word); });
  HEAP32[(argv >> 2) + words.length] = 0;
  const done = (status) => {
    try {
      exit(status, true);
    } catch (e) {
      handleException(e);
    }
  };
  try {
    const status = Module["_main"](words.length, argv);
    if (!Asyncify.currData) return done(status);
    Asyncify.whenDone().then(done, (e) => {
      if (!(e instanceof ExitStatus)) throw e;
    });
  } catch (e) {
    handleException(e);
  }
};

// Each call names its member by a string constant in the program's memory, read once: a name read
// afresh at each call costs a hundred nanoseconds more. The names are kept on the function, which
// is there (hoisted) however early the program starts.
function pageMember(at) {
  const names = pageMember.names || (pageMember.names = new Map());
  let name = names.get(at);
  if (name === undefined) names.set(at, (name = UTF8ToString(at)));
  return name;
}
