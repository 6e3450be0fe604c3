// The page: with ?run=PROGRAM (and each arg= one argument) it runs that program's WebAssembly on
// its 80 × 25 screen and hands it the keys typed; without, it lists the four programs. A file
// opened or dropped there is replayed (replay.js), through runProgram too. With time=HH:MM:SS the
// machine's clock reads that time of day at power-on.
"use strict";

var params = new URLSearchParams(location.search);
var program = params.get("run");
var programs = ["washcycle", "tickrace", "keyecho", "keycode"];
var timerKey = "realmode.timer";
var startTime = params.get("time");
var startTimeMs = startTime === null ? null : timeOfDayMs(startTime);
// The program named runs on a machine whose clock the page sets (a replay's is its script's).
var ownClock = programs.indexOf(program) >= 0 && startTimeMs !== null && !isNaN(startTimeMs);

function $(id) { return document.getElementById(id); }

// Milliseconds since midnight of a time of day written HH:MM:SS or HH:MM:SS.mmm (as a script's
// clock line), or NaN.
function timeOfDayMs(text) {
  var m = /^(\d\d?):(\d\d):(\d\d)(?:\.(\d\d\d))?$/.exec(text);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59 || Number(m[3]) > 59) return NaN;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4] || 0);
}

// The BIOS counts this many ticks a day (pc/devices/timer.h).
var ticksPerDay = 0x1800B0;

// The timer state a program left behind, as this browser keeps it until the machine restarts:
// {count, loaded, bios}, a whole count of 1 to 65536, the moment it was loaded (Date.now()), no
// later than now, and the BIOS's tick count then, below a day's. Anything else is null, a fresh
// machine. The one reader of what is kept; the program's machine asks it too (page.cpp).
function keptTimer() {
  var state;
  try {
    state = JSON.parse(localStorage.getItem(timerKey));
  } catch (e) {
    return null;  // no JSON, or no storage to read
  }
  var whole = function (x, least, most) { return Number.isInteger(x) && x >= least && x <= most; };
  if (!state || typeof state != "object" || !whole(state.count, 1, 65536) || !whole(state.bios, 0, ticksPerDay - 1) ||
      typeof state.loaded != "number" || !(state.loaded >= 0 && state.loaded <= Date.now()))
    return null;
  return { count: state.count, loaded: state.loaded, bios: state.bios };
}

// Keeps the timer state a program leaves, for the next program.
function keepTimer(count, loaded, bios) {
  try {
    localStorage.setItem(timerKey, JSON.stringify({ count: count, loaded: loaded, bios: bios }));
  } catch (e) {
    console.warn("the timer's count could not be kept: " + e);
  }
}

// The count a program left in the timer, kept until the machine restarts; a machine with a time
// of its own neither takes it nor keeps one.
function showTimer() {
  if (ownClock) {
    $("timer").textContent = "This machine's clock started at " + startTime +
      ": it neither takes nor keeps the timer's count.";
    return;
  }
  var state = keptTimer();
  $("timer").textContent = state && state.count != 65536 ?
    "The timer runs at count " + state.count + ", loaded " + new Date(state.loaded).toLocaleTimeString() + "." : "";
}

$("restart").addEventListener("click", function () {
  localStorage.removeItem(timerKey);
  location.reload();
});
showTimer();

// The PC's character code for a key, 0 for a key without one, or null for a key that is not the
// PC's (a modifier alone, the browser's own shortcuts).
function pcCode(e) {
  var k = e.key;
  if (e.isComposing || k == "Dead" || k == "Unidentified") return null;
  if (["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "ScrollLock", "OS"].indexOf(k) >= 0)
    return null;
  if (e.metaKey) return null;
  if (e.altKey && !e.ctrlKey) return 0;  // Alt+key has a scan code only
  var named = { Enter: 13, Backspace: 8, Escape: 27, Tab: e.shiftKey ? 0 : 9 };
  if (k in named) return named[k];
  if (/^F\d+$/.test(k) || ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "Delete", "Insert",
      "PageUp", "PageDown"].indexOf(k) >= 0)
    return 0;
  if (e.ctrlKey) {
    if (/^[a-zA-Z]$/.test(k)) return k.toLowerCase().charCodeAt(0) - 96;
    var ctrl = { "[": 27, "\\": 28, "]": 29, "^": 30, "6": 30, "_": 31, "-": 31, " ": 0, "@": 0, "2": 0 };
    return k in ctrl ? ctrl[k] : null;
  }
  return [...k].length == 1 ? charCode(k) : null;
}

// A character as the PC's code: ASCII as it is, anything else its code page 437 code, or 0.
function charCode(c) {
  var cp = c.codePointAt(0);
  if (cp >= 0x20 && cp < 0x7f) return cp;
  if (typeof Module == "object" && Module._realmode_cp437) {
    var code = Module._realmode_cp437(cp);
    return code > 0 ? code : 0;
  }
  return 0;
}

// A transcript's "keys unread: 48 49 …" as the page shows it: its first 64 codes, and how many it
// names in all where there are more (a replayed script's keys still to come are unread, millions
// of them at most; the transcript's file has them all).
function firstCodes(line) {
  var kShown = 64;
  var end = line.indexOf(" ");  // after "keys"
  for (var n = 0; n <= kShown && end >= 0; ++n) end = line.indexOf(" ", end + 1);
  if (end < 0) return line;
  var codes = 0;
  for (var at = line.indexOf(" "); (at = line.indexOf(" ", at + 1)) >= 0; ) ++codes;
  return line.slice(0, end) + " … " + codes + " keys in all";
}

// Whether the page has text selected.
function hasSelection() {
  var selection = window.getSelection();
  return selection !== null && !selection.isCollapsed && selection.toString() != "";
}

// A phone or a tablet: a touch screen and no mouse or touchpad. The page needs a keyboard, and
// says so there.
var coarseOnly = matchMedia("(pointer: coarse)").matches && !matchMedia("(any-pointer: fine)").matches;

// Runs `program` with `args`; `replay` ({name, bytes, paused, pausedMs}, replay.js) has it replay
// that script on the virtual machine instead, its keys the script's.
function runProgram(args, replay) {
  document.title = program + " — realmode";
  var screen = $("screen");
  screen.hidden = false;
  var panel = $("panel");
  panel.hidden = false;
  $("tracing").hidden = false;
  var trace = $("trace");
  var traced = 0;  // characters of the trace shown
  var traceDue = [];  // the trace's pieces that came since the last frame, their last megabyte
  var traceDueChars = 0;
  var transcribed = [];  // the transcript's text, in the pieces it came in
  var traceKept = [];    // the whole trace, for its file; the panel shows only its last megabyte
  var recorded = [];     // the recording of a live run
  $("list").hidden = false;
  var stop = $("stop");
  stop.hidden = false;
  // Ends the run as a SIGTERM would, at the program's next service call or wait.
  var stopped = false;
  stop.addEventListener("click", function () {
    stopped = true;
    if (machine.wake) machine.wake();
    field.focus();
  });
  $("show-panel").addEventListener("change", function (e) {
    panel.hidden = !e.target.checked;
  });
  var rows = [];
  for (var i = 0; i < 25; ++i) {
    rows.push(document.createElement("div"));
    rows[i].textContent = " ".repeat(80);
    screen.appendChild(rows[i]);
  }
  var field = $("keys");
  var typing = $("machine");
  $("keyboard").hidden = !!replay;  // a replay takes no keys
  $("coarse").hidden = !coarseOnly;
  // The screen has the focus when the field that stands for it has, or the screen itself: a drag
  // that selects text on it leaves the focus there, off the field, so that the browser's copy
  // takes the selection.
  function screenFocused(at = document.activeElement) {
    return at == field || at == screen;
  }
  // Marks the screen as typed into, or shows the note that it is not; on a focusout, by where the
  // focus goes.
  function showFocus(e) {
    var focused = screenFocused(e && e.type == "focusout" ? e.relatedTarget : undefined);
    typing.classList.toggle("typing", focused && running);
    $("unfocused").hidden = focused || !running || coarseOnly;
  }
  document.addEventListener("focusin", showFocus);
  document.addEventListener("focusout", showFocus);
  // A click gives the field the focus, but not one that ends a drag over text, which would lose
  // what it selected.
  screen.addEventListener("click", function () { if (!hasSelection()) field.focus(); });
  // A phone's on-screen keyboard would come up at once, and has no ESC, Ctrl or F keys to give.
  if (!coarseOnly) field.focus();

  // A turn without delay: a message the page posts to itself, through one channel for the run (a
  // channel made for each turn would leave thousands a second for the collector).
  var turns = new MessageChannel();
  var turnDone = null;
  turns.port1.onmessage = function () {
    var done = turnDone;
    turnDone = null;
    if (done) done();
  };
  var kTraceShown = 1000000;  // characters of the trace shown at most
  var kTraceBlockLines = 64;
  // Shows the trace that came since the last frame, in blocks of lines each laid out only while in
  // view (page.css): following the trace, the browser lays out its end rather than every line that
  // passes.
  function showTrace() {
    if (!traceDue.length) return;
    var text = traceDue.join("");
    traceDue = [];
    traceDueChars = 0;
    for (var at = 0; at < text.length; ) {
      var end = at;
      for (var n = 0; n < kTraceBlockLines && end < text.length; ++n) {
        var line = text.indexOf("\n", end);
        end = line < 0 ? text.length : line + 1;
      }
      var block = document.createElement("div");
      block.textContent = text.slice(at, end);
      trace.appendChild(block);
      at = end;
    }
    traced += text.length;
    while (traced > kTraceShown && trace.firstChild != trace.lastChild) {
      traced -= trace.firstChild.textContent.length;
      trace.firstChild.remove();
    }
    if ($("follow").checked) trace.scrollTop = trace.scrollHeight;
  }
  var machine = {
    keys: [],
    wake: null,
    lastRan: performance.now(),
    localTimeMs: function () {
      var d = new Date();
      return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
    },
    wallMs: function () { return Date.now(); },
    takeKey: function () { return machine.keys.length ? machine.keys.shift() : -1; },
    nextKey: function () { return machine.keys.length ? machine.keys[0] : -1; },
    keyWaiting: function () { return machine.keys.length > 0; },
    keyCount: function () { return machine.keys.length; },
    keyAt: function (i) { return machine.keys[i]; },
    stopAsked: function () { return stopped; },
    sinceRanMs: function () { return performance.now() - machine.lastRan; },
    program: function () { return program; },
    argumentCount: function () { return args.length; },
    argument: function (i) { return args[i]; },
    replayScript: function () { return replay ? { name: replay.name, bytes: replay.bytes } : null; },
    replayPaused: function () { return replay.paused; },
    replayPausedMs: function () { return replay.pausedMs(); },
    drawRow: function (row, text) { rows[row].textContent = text; },
    // The panel is drawn only while shown: each redraw is a frame the browser must make, at the
    // tick rate while a program polls.
    panelShown: function () { return !panel.hidden; },
    // Each line of the panel a text node of its own, rewritten only when it changed: most of a
    // redraw (a tick or two more) is one line, and the page lays out only what changed.
    drawPanel: function (text) {
      var lines = text.split(/(?<=\n)/);
      while (panel.childNodes.length > lines.length) panel.lastChild.remove();
      lines.forEach(function (line, i) {
        var node = panel.childNodes[i];
        if (!node) panel.appendChild(document.createTextNode(line));
        else if (node.data != line) node.data = line;
      });
    },
    // The trace as it comes (whole lines), shown once a frame at its end, so that what is shown
    // already is not laid out again; past a megabyte the oldest lines go, so that a long run stays
    // light. Following it scrolls to the end.
    traceText: function (text) {
      traceKept.push(text);
      if (!traceDue.length && running) requestAnimationFrame(showTrace);
      traceDue.push(text);
      traceDueChars += text.length;
      while (traceDueChars - traceDue[0].length > kTraceShown) traceDueChars -= traceDue.shift().length;
      if (!running) showTrace();  // the end's, at once
    },
    transcriptText: function (text) { transcribed.push(text); },
    recordingText: function (text) { recorded.push(text); },
    replay: replay || null,
    // The time of day the machine's clock reads at power-on, or null for the browser's own.
    startTimeMs: function () { return ownClock ? startTimeMs : -1; },
    keptTimer: function () {
      var state = keptTimer();
      return state && [state.count, state.loaded, state.bios];
    },
    keepTimer: keepTimer,
    // Resolves after ms, at a key, or (ms 0) once the page has run what waits for it.
    sleep: function (ms) {
      return new Promise(function (resolve) {
        var done = function () {
          clearTimeout(timer);
          machine.wake = null;
          machine.lastRan = performance.now();
          resolve();
        };
        var timer = null;
        // A timer takes whole milliseconds, cutting off the rest: rounded up, it never wakes the
        // program before its moment, when it would sleep again for the rest and, nested that
        // deep, the browser would make that at least 4 ms. Less than one is a turn without delay.
        if (ms >= 1) {
          machine.wake = done;
          timer = setTimeout(done, Math.ceil(ms));
        } else {
          turnDone = done;
          turns.port2.postMessage(0);
        }
      });
    },
    ended: function (why, status) {
      running = false;
      showTrace();
      showFocus();
      stop.disabled = true;
      document.title = program + " — realmode (ended)";
      // A replay the virtual machine stopped in its run has no exit status (-1).
      $("status").textContent = why + (status >= 0 ? ", exit status " + status : ", still running");
      // The keys left unread, as the transcript says them; the next run starts without them.
      var unread = transcribed.join("").split("\n").find(function (l) { return l.startsWith("keys unread:"); });
      $("unread").textContent = unread ? firstCodes(unread) : "";
      $("again").hidden = !!replay;  // a file opened is not the page's to open again
      offer($("trace-file"), traceKept, program + ".trace");
      offer($("transcript-file"), transcribed, program + ".transcript");
      if (recorded.length) offer($("recording-file"), recorded, program + ".recording");
      showTimer();
    },
    // The program could not start: the line it would have written to standard error.
    refused: function (line) {
      running = false;
      showTrace();
      stop.disabled = true;
      document.title = program + " — realmode (ended)";
      $("status").textContent = line;
    },
  };
  var running = true;
  showFocus();
  function type(code) {
    machine.keys.push(code);
    if (machine.wake) machine.wake();
  }
  // Keys are the PC's while the screen has the focus and the program runs. Tab is the PC's too, so
  // the way out is F6 (Shift+F6 back), which browsers already give to moving between the regions
  // of a window: Shift+Tab is the PC's code 0, and ESC a key the programs act on. F6 is one of a
  // dozen keys that all give code 0, so a program loses nothing it could tell apart.
  document.addEventListener("keydown", function (e) {
    if (!running || (e.target != field && e.target != screen)) return;
    if (e.key == "F6" && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      leaveScreen(e.shiftKey);
      return;
    }
    // Ctrl+C over a selection is the browser's copy.
    if (e.ctrlKey && !e.altKey && e.key.toLowerCase() == "c" && hasSelection()) return;
    // A replay's keys are the script's.
    if (replay) return;
    var code = pcCode(e);
    if (code === null) return;
    e.preventDefault();
    field.focus();
    type(code);
  });
  // Moves the focus to the next of the page's controls after the screen, or the one before it.
  function leaveScreen(back) {
    var stops = [...document.querySelectorAll("a[href], button, input, textarea, select")]
      .filter(function (el) {
        return el == field || (!el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
      });
    var at = stops.indexOf(field);
    var to = stops[(at + (back ? stops.length - 1 : 1)) % stops.length];
    if (to != field) to.focus();
    else field.blur();
  }
  // A code typed as a number, for the keys the browser keeps for itself (Ctrl+W, Ctrl+T, Ctrl+N).
  $("send-code").addEventListener("submit", function (e) {
    e.preventDefault();
    var code = Number($("code").value);
    if (running && !replay && Number.isInteger(code) && code >= 0 && code <= 255) type(code);
  });
  // Text that came without a key of its own: a composed character, or one pasted or inserted.
  field.addEventListener("input", function (e) {
    if (running && !replay) for (var c of field.value) type(charCode(c));
    field.value = "";
  });

  // A link that downloads `pieces` as one text file named `name`.
  function offer(link, pieces, name) {
    link.href = URL.createObjectURL(new Blob(pieces, { type: "text/plain;charset=utf-8" }));
    link.download = name;
    link.hidden = false;
  }

  // The same program and arguments on the same machine: the page again, whose timer state stays.
  $("again").addEventListener("click", function () { location.reload(); });

  window.Module = {
    thisProgram: program,
    arguments: args,
    realmode: machine,
    print: function (text) { console.log(text); },
    printErr: function (text) { console.error(text); },
    onAbort: function (what) {
      running = false;
      showTrace();
      showFocus();
      stop.disabled = true;
      document.title = program + " — realmode (ended)";
      $("status").textContent = "the program stopped: " + what;
    },
  };
  var script = document.createElement("script");
  script.src = program + ".js";
  script.onerror = function () { $("status").textContent = "cannot load " + program + ".js"; };
  document.body.appendChild(script);
}

var timeRefused = startTime !== null && isNaN(startTimeMs);
if (programs.indexOf(program) >= 0 && !timeRefused) {
  runProgram(params.getAll("arg"));
} else {
  $("programs").hidden = false;
  // An empty count field gives tickrace no argument at all, rather than an empty one.
  document.querySelector("#programs form").addEventListener("submit", function (e) {
    var field = e.target.elements.arg;
    if (!field.value) field.disabled = true;
  });
  if (timeRefused) $("status").textContent = "time=" + startTime + " is no time of day: it takes HH:MM:SS";
  else if (program) $("status").textContent = "no program named " + program;
}
