// The page: with ?run=PROGRAM (and each arg= one argument) it runs that program's WebAssembly on
// its 80 × 25 screen and hands it the keys typed; without, it lists the four programs. A file
// opened or dropped there is replayed (replay.js), through the same run. With time=HH:MM:SS the
// machine's clock reads that time of day at power-on. The timer's count a program leaves is kept
// here, read and checked here alone: the program's machine only asks for it (bridge.js).
import { about } from "./about.js";
import { startProgram } from "./bridge.js";
import { breakPoints, timeControls } from "./controls.js";
import { $ } from "./dom.js";
import { runFiles } from "./files.js";
import { keyboard } from "./keys.js";
import { panel, traceView } from "./panel.js";
import { programs } from "./programs.js";
import { offerReplay } from "./replay.js";
import { screen } from "./screen.js";
import { variablesView } from "./variables.js";

// Milliseconds since midnight of a time of day written HH:MM:SS or HH:MM:SS.mmm (as a script's
// clock line), or NaN.
function timeOfDayMs(text) {
  const m = /^(\d\d?):(\d\d):(\d\d)(?:\.(\d\d\d))?$/.exec(text);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59 || Number(m[3]) > 59) return NaN;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4] || 0);
}

// The timer state a program left behind, as this browser keeps it until the machine restarts.
const timerKey = "realmode.timer";
// The BIOS counts this many ticks a day (pc/devices/timer.h).
const ticksPerDay = 0x1800B0;

// The state kept, {count, loaded, bios}: a whole count of 1 to 65536, the moment it was loaded
// (Date.now()), no later than now, and the BIOS's tick count then, below a day's. Anything else is
// null, a fresh machine.
function keptTimer() {
  let state;
  try {
    state = JSON.parse(localStorage.getItem(timerKey));
  } catch (e) {
    return null;  // no JSON, or no storage to read
  }
  const whole = (x, least, most) => Number.isInteger(x) && x >= least && x <= most;
  if (!state || typeof state != "object" || !whole(state.count, 1, 65536) || !whole(state.bios, 0, ticksPerDay - 1) ||
      typeof state.loaded != "number" || !(state.loaded >= 0 && state.loaded <= Date.now()))
    return null;
  return { count: state.count, loaded: state.loaded, bios: state.bios };
}

// Keeps the timer state a program leaves, for the next program.
function keepTimer(count, loaded, bios) {
  try {
    localStorage.setItem(timerKey, JSON.stringify({ count, loaded, bios }));
  } catch (e) {
    console.warn("the timer's count could not be kept: " + e);
  }
}

// Forgets it: the machine restarts with the standard count.
function forgetTimer() {
  localStorage.removeItem(timerKey);
}

// A count and the ticks a second it gives.
const rate = (count) => count + " (" + (1193182 / count).toFixed(1) + " ticks a second)";

// Says under the screen the count a program left in the timer, and what a restart forgets; by
// tickrace's field in the list, the count an empty field leaves. A machine whose clock started at
// a time of its own (ownStart, below) neither takes nor keeps one.
function showTimer() {
  const state = ownStart === null ? keptTimer() : null;
  const count = state ? state.count : 65536;
  $("count-about").textContent = "empty: the timer keeps the count it has, " + rate(count);
  document.querySelector("#programs input[name=arg]").placeholder = String(count);
  $("restart-about").textContent = state ?
    "forgets the count " + rate(state.count) + " a program left in the timer at " +
      new Date(state.loaded).toLocaleTimeString() + ", and the BIOS's tick count with it: the next program " +
      "starts on a fresh machine, at the standard count 65536, its clocks set from the browser's" :
    "forgets any count a program leaves in the timer: the next program starts on a fresh machine, at the " +
      "standard count 65536, its clocks set from the browser's";
  if (ownStart !== null) {
    $("timer").textContent = "This machine's clock started at " + ownStart +
      ": it neither takes nor keeps the timer's count.";
    return;
  }
  $("timer").textContent = state && state.count != 65536 ?
    "The timer runs at count " + state.count + ", loaded " + new Date(state.loaded).toLocaleTimeString() + "." : "";
}

// Names the program above its screen, what it shows and its keys; a replay says it is one.
function showAbout(program, replay) {
  $("run-about").hidden = false;
  $("run-name").textContent = program + (replay ? ", replaying " + replay.name : "");
  $("run-purpose").textContent = about[program].purpose;
  $("run-keys").textContent = replay ?
    "A replay of " + replay.name + ": its keys are the file's, and keys typed here are not used. " +
      "Pause holds the replay, the machine and its time, not the program as a key of its own would." :
    about[program].keys;
}

const params = new URLSearchParams(location.search);
const named = params.get("run");
const startTime = params.get("time");
const startTimeMs = startTime === null ? null : timeOfDayMs(startTime);
const timeRefused = startTime !== null && isNaN(startTimeMs);
// The program named runs on a machine whose clock the page sets (a replay's is its script's).
const ownStart = programs.includes(named) && startTime !== null && !timeRefused ? startTime : null;

// Runs `program` with `args` on the page's screen, its panel, trace and files beside it; `replay`
// (replay.js) has it replay that script on the virtual machine instead, its keys the script's, and
// its time controls (controls.js) hold, step and pace either. Returns the bridge's handle on the run.
function runProgram(program, args, { replay = null } = {}) {
  document.title = program + " — realmode";
  showAbout(program, replay);
  let running = true;
  const shown = screen();
  const state = panel();
  const trace = traceView(() => running);
  const variables = variablesView(program);
  const files = runFiles(program);
  let machine = null;
  const keys = keyboard({
    screen: shown.element,
    takesKeys: !replay,
    running: () => running,
    type: (code) => machine.type(code),
    cp437: (c) => machine.cp437(c),
  });

  $("list").hidden = false;
  const stop = $("stop");
  stop.hidden = false;
  stop.addEventListener("click", () => {
    machine.stop();
    keys.focus();
  });
  // The same program and arguments on the same machine: the page again, whose timer state stays.
  $("again").addEventListener("click", () => location.reload());

  // However the run ends, the page says so once, here: the program returned or was ended
  // (`ran`), or it could not start or stopped abnormally.
  function end(status, ran) {
    running = false;
    trace.show();
    variables.show();
    keys.showFocus();
    stop.disabled = true;
    controls.end();
    document.title = program + " — realmode (ended)";
    $("status").textContent = status;
    if (!ran) {
      // Nothing ran: the error stands where the screen would.
      $("machine").hidden = true;
      $("refused").hidden = false;
      $("refused").textContent = (replay ? replay.name + " cannot be replayed: " : program + " cannot run: ") + status;
      return;
    }
    files.offer();
    $("again").hidden = !!replay;  // a file opened is not the page's to open again
    showTimer();
  }

  machine = startProgram({ program, args, replay, startTimeMs: ownStart === null ? null : startTimeMs,
    timer: { kept: keptTimer, keep: keepTimer }, screen: shown, panel: state, trace, files, end,
    broke: (words) => controls.broke(words, trace.lastLine()), breakPoints,
    timeControls: () => controls.state(), ran: variables.ran });
  const controls = timeControls({ machine, program, replay: !!replay });
  return machine;
}

// The larger view for a classroom, kept by the browser as the timer's count is.
const viewKey = "realmode.view";
function showView(large) {
  document.body.classList.toggle("classroom", large);
  $("classroom").checked = large;
}
try {
  showView(localStorage.getItem(viewKey) == "classroom");
} catch (e) {
  showView(false);  // no storage to read
}
$("classroom").addEventListener("change", () => {
  showView($("classroom").checked);
  try {
    localStorage.setItem(viewKey, $("classroom").checked ? "classroom" : "");
  } catch (e) {
    console.warn("the view could not be kept: " + e);
  }
});

$("restart").addEventListener("click", () => {
  forgetTimer();
  location.reload();
});
showTimer();

if (programs.includes(named) && !timeRefused) {
  runProgram(named, params.getAll("arg"));
} else {
  $("programs").hidden = false;
  // An empty count field gives tickrace no argument at all, rather than an empty one.
  document.querySelector("#programs form").addEventListener("submit", (e) => {
    const field = e.target.elements.arg;
    if (!field.value) field.disabled = true;
  });
  if (timeRefused) $("status").textContent = "time=" + startTime + " is no time of day: it takes HH:MM:SS";
  else if (named) $("status").textContent = "no program named " + named;
  offerReplay(programs, runProgram);
}
