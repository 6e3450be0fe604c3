// The bridge between the page and the program's machine: `Module.realmode`, whose members
// pc/web/page.cpp calls by their names, each written here once; the program's WebAssembly started
// with it; and the ways its run ends, each handed to one end.
import { programModule } from "./modules.js";

// Resolves once the page has been read whole and its scripts have run: DOMContentLoaded, which
// comes after its modules, this one among them, have run (or the load, for a module run later).
const pageRead = new Promise((resolve) => {
  if (document.readyState == "complete") return resolve();
  document.addEventListener("DOMContentLoaded", resolve, { once: true });
  window.addEventListener("load", resolve, { once: true });
});

// Starts `program` with `args` (strings) on a machine the page's parts show: `screen`, `panel`,
// `trace` and `files`; `timer` ({kept(), keep(count, loaded, bios)}, page.js) keeps its timer's
// count. `replay` ({name, bytes}, replay.js) has it replay that script on
// the virtual machine; `startTimeMs` is the time of day its clock reads at power-on, or null for
// the browser's. `end(status, ran)` is told how the run ended: the status line, and
// whether the program ran (rather than being refused or stopped abnormally); `broke(words)` that a
// break point has held the machine, `breakPoints()` the ones set ([kinds, INT, AH]) as it starts
// and `timeControls()` how its time stands then ([paused, num, den]); `ran()` is told each time the
// program gives the page the thread, its memory as it left it. Returns how the page
// acts on the run: a key typed, Stop, its time in hand, and a wake for a program that waits.
export function startProgram({ program, args, replay, startTimeMs, timer, screen, panel, trace, files,
  end, broke = () => {}, breakPoints = () => [0, 0, 0], timeControls = () => [0, 1, 1], ran = () => {} }) {
  // Its WebAssembly is asked for before anything else, to compile while the rest is set up.
  const module = programModule(program);
  const keys = [];  // the codes typed and not taken yet, oldest first
  // Whether the module has started: its exports, which its script names as soon as it runs, work
  // only from then on.
  let started = false;
  let stopped = false;
  let wake = null;  // a program asleep, woken
  let lastRan = performance.now();

  // A turn without delay: a message the page posts to itself, through one channel for the run (a
  // channel made for each turn would leave thousands a second for the collector).
  const turns = new MessageChannel();
  let turnDone = null;
  turns.port1.onmessage = () => {
    const done = turnDone;
    turnDone = null;
    if (done) done();
  };
  // Resolves after ms, at a key, or (ms 0) once the page has run what waits for it.
  const sleep = (ms) => new Promise((resolve) => {
    ran();
    let timeout = null;
    const done = () => {
      clearTimeout(timeout);
      wake = null;
      lastRan = performance.now();
      resolve();
    };
    // A timer takes whole milliseconds, cutting off the rest: rounded up, it never wakes the
    // program before its moment, when it would sleep again for the rest and, nested that deep, the
    // browser would make that at least 4 ms. Less than one is a turn without delay.
    if (ms >= 1) {
      wake = done;
      timeout = setTimeout(done, Math.ceil(ms));
    } else {
      turnDone = done;
      turns.port2.postMessage(0);
    }
  });

  const realmode = {
    // The browser's clocks: milliseconds since local midnight, and since 1970; the time of day
    // the page sets the machine's clock to (time=), or -1.
    localTimeMs() {
      const d = new Date();
      return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
    },
    wallMs: () => Date.now(),
    startTimeMs: () => (startTimeMs === null ? -1 : startTimeMs),

    // The keys queued, each taken, looked at or counted; -1 for none.
    keys,
    takeKey: () => (keys.length ? keys.shift() : -1),
    nextKey: () => (keys.length ? keys[0] : -1),
    keyWaiting: () => keys.length > 0,
    keyCount: () => keys.length,
    keyAt: (i) => keys[i],
    stopAsked: () => stopped,

    // What the machine shows: a row of the screen, the panel, and the texts of the watch.
    drawRow: screen.drawRow,
    drawCursor: screen.drawCursor,
    drawPanel: panel.draw,
    panelShown: panel.shown,
    traceText: (text) => {
      files.trace(text);
      trace.add(text);
    },
    traceClock: trace.clock,
    traceHeld: trace.held,
    transcriptText: files.transcript,
    unread: files.unread,
    recordingText: files.recording,

    // The program gives the page the thread, and asks how long since it last did.
    sleep,
    sinceRanMs: () => performance.now() - lastRan,

    // The program has ended: how, in the transcript's words, and its exit status (-1 for a replay
    // the virtual machine stopped in its run); or it could not start, the line that says why.
    // Stop ends the run as SIGTERM does (status 128 + 15), and is said as the page's own.
    ended: (why, status) => end((stopped && status == 143 ? "stopped by Stop" : why) +
      (status >= 0 ? ", exit status " + status : ", still running"), true),
    refused: (line) => end(line, false),
    // A break point has held the machine (pc/machine/break_points.h's words for it); the ones
    // set at the start.
    broke,
    breakPoints,
    timeControls,

    // What the program starts with, and the timer state it takes and leaves (page.js reads and
    // checks it).
    program: () => program,
    argumentCount: () => args.length,
    argument: (i) => args[i],
    replayScript: () => (replay ? { name: replay.name, bytes: replay.bytes } : null),
    keptTimer() {
      const state = timer.kept();
      return state && [state.count, state.loaded, state.bios];
    },
    keepTimer: timer.keep,
  };

  // The program's WebAssembly (its emscripten script) finds its settings and the bridge here.
  window.Module = {
    thisProgram: program,
    arguments: args,
    realmode,
    print: (text) => console.log(text),
    printErr: (text) => console.error(text),
    onAbort: (what) => end("the program stopped: " + what, false),
    // The module compiled already, or compiling: instantiated with the script's imports, and the
    // program started once the page has been read whole and its scripts have run
    // (DOMContentLoaded), so that what they set (a pause, a break point) holds from its first
    // call, however soon the module is ready; in the page as one file it is ready at once. Only
    // a module that cannot be had is said so; what the program then does is its own.
    instantiateWasm(imports, receive) {
      module.compiled.then((compiled) => WebAssembly.instantiate(compiled, imports).then((instance) => [instance, compiled]))
        .then(([instance, compiled]) => pageRead.then(() => {
          started = true;
          receive(instance, compiled);
        }), (e) => end("cannot load " + module.name + ".wasm: " + e.message, false));
      return {};
    },
  };
  const script = module.script();
  script.onerror = () => end("cannot load " + module.name + ".js", false);
  document.body.appendChild(script);

  const woken = () => { if (wake) wake(); };
  return {
    type(code) {
      keys.push(code);
      woken();
    },
    // Ends the run as a SIGTERM would, at the program's next service call or wait.
    stop() {
      stopped = true;
      woken();
    },
    wake: woken,
    // The machine's time in hand (pc/web/web.cpp, realmode_time): `what` 0 runs it at num/den of
    // real time (num 0 as fast as it goes), 1 holds it, 2 steps it a tick, 3 lets it make one more
    // service call; the program woken to see it.
    time(what, num = 1, den = 1) {
      if (!started) return;  // the program takes the controls' state as it starts
      window.Module._realmode_time(what, num, den);
      woken();
    },
    // The break points set: `kinds` a bit for each kind (pc/machine/break_points.h), the service's
    // interrupt number and AH.
    breakPoints(kinds, number = 0, ah = 0) {
      if (started) window.Module._realmode_break_points(kinds, number, ah);
    },
    // The machine's code page 437 code of a Unicode character, or -1.
    cp437: (c) => (started ? window.Module._realmode_cp437(c) : -1),
  };
}
