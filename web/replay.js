// Replaying a file in the page: a script for the virtual machine or a recording of a run, opened
// with the file control or dropped on the page's list of programs. The program and its arguments
// come from the file's `program` line or, where it has none, from the one chosen. The program
// replays it on the virtual machine at its recorded speed (pc/web/replay.cpp), with pause; the
// file goes into its file system under its own name, so that an error names it as at the terminal.
"use strict";

// The words of one line of a script (an array of byte values), split as the script reader splits
// them: words and "quoted strings" with C escapes, each escape one byte, up to a # that begins a
// word. Each word is {bytes, quoted}; null where the line cannot be split (the program says why).
function scriptWords(line) {
  var escapes = { 0x72: 13, 0x6e: 10, 0x74: 9, 0x22: 0x22, 0x5c: 0x5c, 0x65: 27 };  // r n t " \ e
  var space = function (b) { return b == 0x20 || b == 9 || b == 13; };
  var hex = function (b) {
    var c = String.fromCharCode(b);
    return /[0-9a-fA-F]/.test(c) ? parseInt(c, 16) : -1;
  };
  var words = [];
  var i = 0;
  while (i < line.length) {
    if (space(line[i])) { ++i; continue; }
    if (line[i] == 0x23) break;  // #
    var word = { bytes: [], quoted: line[i] == 0x22 };
    if (!word.quoted) {
      while (i < line.length && !space(line[i])) word.bytes.push(line[i++]);
      words.push(word);
      continue;
    }
    for (++i; ; ) {
      if (i >= line.length) return null;
      var b = line[i++];
      if (b == 0x22) break;
      if (b != 0x5c) { word.bytes.push(b); continue; }
      if (i >= line.length) return null;
      var e = line[i++];
      if (e in escapes) {
        word.bytes.push(escapes[e]);
      } else if (e == 0x78 && i + 1 < line.length && hex(line[i]) >= 0 && hex(line[i + 1]) >= 0) {
        word.bytes.push(hex(line[i]) * 16 + hex(line[i + 1]));  // \xHH
        i += 2;
      } else {
        return null;
      }
    }
    words.push(word);
  }
  return words;
}

// The program a script names and its arguments, {program, args}, from its first `program` line;
// null where it names none the page can read.
function namedProgram(bytes) {
  var text = function (word) { return new TextDecoder().decode(new Uint8Array(word.bytes)); };
  for (var start = 0; start < bytes.length; ) {
    var end = bytes.indexOf(10, start);
    if (end < 0) end = bytes.length;
    var words = scriptWords(bytes.subarray(start, end));
    start = end + 1;
    if (!words || !words.length || words[0].quoted || text(words[0]) != "program") continue;
    if (words.length < 2 || words[1].quoted) return null;
    return { program: text(words[1]), args: words.slice(2).map(text) };
  }
  return null;
}

// Runs `name` with `args` on the script of `file` ({name, bytes}), with the pause button.
function startReplay(name, args, file) {
  var pause = $("pause");
  var replay = {
    name: file.name,
    bytes: file.bytes,
    paused: false,
    pausedAt: 0,
    pausedBefore: 0,  // milliseconds held paused before the pause going on
    pausedMs: function () {
      return replay.pausedBefore + (replay.paused ? performance.now() - replay.pausedAt : 0);
    },
  };
  program = name;
  $("programs").hidden = true;
  $("ask").hidden = true;
  runProgram(args, replay);
  var machine = Module.realmode;
  pause.hidden = false;
  pause.addEventListener("click", function () {
    if (replay.paused) replay.pausedBefore += performance.now() - replay.pausedAt;
    else replay.pausedAt = performance.now();
    replay.paused = !replay.paused;
    pause.textContent = replay.paused ? "Resume" : "Pause";
    document.title = program + " — realmode" + (replay.paused ? " (paused)" : "");
    if (machine.wake) machine.wake();
  });
  // Once the run is over there is nothing to pause.
  ["ended", "refused"].forEach(function (what) {
    var then = machine[what];
    machine[what] = function () {
      pause.disabled = true;
      then.apply(machine, arguments);
    };
  });
}

// Asks which program runs `file`, a script that names none of the four, and runs the one chosen.
function askProgram(file, named) {
  $("ask-what").textContent = file.name + (named ? " names " + named.program + ", none of the four programs" :
    " names no program") + ": which one runs it?";
  $("ask").hidden = false;
  document.querySelectorAll("#ask button").forEach(function (button) {
    button.addEventListener("click", function () {
      var args = $("ask-args").value.split(/\s+/).filter(function (a) { return a; });
      startReplay(button.dataset.program, args, file);
    });
  });
}

// The most of a script the virtual machine reads, as at the terminal (pc/vm/vm_script.h).
var kScriptMostBytes = 8 * 1024 * 1024;

// Replays a File the page was given, once: the page runs one program. Of a larger file only a byte
// past the bound is read, which the program's reader refuses as it refuses the whole file.
var replayTaken = false;
function replayFile(file) {
  if (replayTaken || !file) return;
  replayTaken = true;
  file.slice(0, kScriptMostBytes + 1).arrayBuffer().then(function (buffer) {
    var opened = { name: file.name, bytes: new Uint8Array(buffer) };
    var named = namedProgram(opened.bytes);
    if (named && programs.indexOf(named.program) >= 0) startReplay(named.program, named.args, opened);
    else askProgram(opened, named);
  }, function (e) {
    $("status").textContent = "cannot read " + file.name + ": " + e.message;
  });
}

if (!$("programs").hidden) {
  $("replay-file").addEventListener("change", function (e) { replayFile(e.target.files[0]); });
  document.addEventListener("dragover", function (e) { e.preventDefault(); });
  document.addEventListener("drop", function (e) {
    e.preventDefault();
    replayFile(e.dataTransfer.files[0]);
  });
}
