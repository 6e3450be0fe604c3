// The page: with ?run=PROGRAM (and each arg= one argument) it runs that program's WebAssembly on
// its 80 × 25 screen and hands it the keys typed; without, it lists the four programs. A file
// opened or dropped there is replayed (replay.js), through runProgram too.
"use strict";

var params = new URLSearchParams(location.search);
var program = params.get("run");
var programs = ["washcycle", "tickrace", "keyecho", "keycode"];
var timerKey = "realmode.timer";

function $(id) { return document.getElementById(id); }

// The count a program left in the timer, kept until the machine restarts.
function showTimer() {
  var state = null;
  try { state = JSON.parse(localStorage.getItem(timerKey)); } catch (e) {}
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
  var traced = "";
  var transcribed = [];  // the transcript's text, in the pieces it came in
  var traceKept = [];    // the whole trace, for its file; the panel shows only its last megabyte
  var recorded = [];     // the recording of a live run
  $("list").hidden = false;
  var stop = $("stop");
  stop.hidden = false;
  // Ends the run as a SIGTERM would, at the program's next service call or wait.
  stop.addEventListener("click", function () {
    machine.stopAsked = true;
    if (machine.wake) machine.wake();
    field.focus();
  });
  var rows = [];
  for (var i = 0; i < 25; ++i) {
    rows.push(document.createElement("div"));
    rows[i].textContent = " ".repeat(80);
    screen.appendChild(rows[i]);
  }
  var field = $("keys");
  field.focus();
  screen.addEventListener("click", function () { field.focus(); });

  var machine = {
    keys: [],
    wake: null,
    lastRan: performance.now(),
    drawRow: function (row, text) { rows[row].textContent = text; },
    drawPanel: function (text) { panel.textContent = text; },
    // The trace as it comes; past a megabyte its oldest lines go, so that a long run stays light.
    traceText: function (text) {
      traceKept.push(text);
      traced += text;
      if (traced.length > 1000000) traced = traced.slice(traced.indexOf("\n", traced.length - 800000) + 1);
      trace.textContent = traced;
      if ($("follow").checked) trace.scrollTop = trace.scrollHeight;
    },
    transcriptText: function (text) { transcribed.push(text); },
    recordingText: function (text) { recorded.push(text); },
    replay: replay || null,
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
        if (ms > 0) {
          machine.wake = done;
          timer = setTimeout(done, ms);
        } else {
          var channel = new MessageChannel();
          channel.port1.onmessage = done;
          channel.port2.postMessage(0);
        }
      });
    },
    ended: function (why, status) {
      running = false;
      stop.disabled = true;
      document.title = program + " — realmode (ended)";
      // A replay the virtual machine stopped in its run has no exit status (-1).
      $("status").textContent = why + (status >= 0 ? ", exit status " + status : ", still running");
      // The keys left unread, as the transcript says them; the next run starts without them.
      var unread = transcribed.join("").split("\n").find(function (l) { return l.startsWith("keys unread:"); });
      $("unread").textContent = unread || "";
      $("again").hidden = !!replay;  // a file opened is not the page's to open again
      offer($("trace-file"), traceKept, program + ".trace");
      offer($("transcript-file"), transcribed, program + ".transcript");
      if (recorded.length) offer($("recording-file"), recorded, program + ".recording");
      showTimer();
    },
    // The program could not start: the line it would have written to standard error.
    refused: function (line) {
      running = false;
      stop.disabled = true;
      document.title = program + " — realmode (ended)";
      $("status").textContent = line;
    },
    note: function (text) { console.warn(text); },
  };
  var running = true;
  function type(code) {
    machine.keys.push(code);
    if (machine.wake) machine.wake();
  }
  // Keys are the PC's wherever the focus is but on the page's own buttons and links, and only while
  // the program runs and is not a replay.
  document.addEventListener("keydown", function (e) {
    if (!running || replay || (e.target != field && e.target.closest("a, button, input"))) return;
    var code = pcCode(e);
    if (code === null) return;
    e.preventDefault();
    field.focus();
    type(code);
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

if (programs.indexOf(program) >= 0) {
  runProgram(params.getAll("arg"));
} else {
  $("programs").hidden = false;
  // An empty count field gives tickrace no argument at all, rather than an empty one.
  document.querySelector("#programs form").addEventListener("submit", function (e) {
    var field = e.target.elements.arg;
    if (!field.value) field.disabled = true;
  });
  if (program) $("status").textContent = "no program named " + program;
}
