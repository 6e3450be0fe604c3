// Replaying a file in the page: a script for the virtual machine or a recording of a run, opened
// with the file control or dropped on the page's list of programs. The program and its arguments
// come from the file's `program` line or, where it has none, from the one chosen. The program
// replays it on the virtual machine at its recorded speed (pc/web/replay.cpp), with pause; the
// file goes into its file system under its own name, so that an error names it as at the terminal.
import { $ } from "./dom.js";

// The words of one line of a script (an array of byte values), split as the script reader splits
// them: words and "quoted strings" with C escapes, each escape one byte, up to a # that begins a
// word. Each word is {bytes, quoted}; null where the line cannot be split (the program says why).
function scriptWords(line) {
  const escapes = { 0x72: 13, 0x6e: 10, 0x74: 9, 0x22: 0x22, 0x5c: 0x5c, 0x65: 27 };  // r n t " \ e
  const space = (b) => b == 0x20 || b == 9 || b == 13;
  const hex = (b) => {
    const c = String.fromCharCode(b);
    return /[0-9a-fA-F]/.test(c) ? parseInt(c, 16) : -1;
  };
  const words = [];
  let i = 0;
  while (i < line.length) {
    if (space(line[i])) { ++i; continue; }
    if (line[i] == 0x23) break;  // #
    const word = { bytes: [], quoted: line[i] == 0x22 };
    if (!word.quoted) {
      while (i < line.length && !space(line[i])) word.bytes.push(line[i++]);
      words.push(word);
      continue;
    }
    for (++i; ; ) {
      if (i >= line.length) return null;
      const b = line[i++];
      if (b == 0x22) break;
      if (b != 0x5c) { word.bytes.push(b); continue; }
      if (i >= line.length) return null;
      const e = line[i++];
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
export async function namedProgram(bytes) {
  const text = (word) => new TextDecoder().decode(new Uint8Array(word.bytes));
  for (let start = 0; start < bytes.length; ) {
    let end = bytes.indexOf(10, start);
    if (end < 0) end = bytes.length;
    const words = scriptWords(bytes.subarray(start, end));
    start = end + 1;
    if (!words || !words.length || words[0].quoted || text(words[0]) != "program") continue;
    if (words.length < 2 || words[1].quoted) return null;
    return { program: text(words[1]), args: words.slice(2).map(text) };
  }
  return null;
}

// Runs `name` with `args` on the script of `file` ({name, bytes}) through `run` (page.js), with the
// pause button.
function startReplay(run, name, args, file) {
  const pause = $("pause");
  let paused = false;
  let pausedAt = 0;
  let pausedBefore = 0;  // milliseconds held paused before the pause going on
  const replay = {
    name: file.name,
    bytes: file.bytes,
    paused: () => paused,
    pausedMs: () => pausedBefore + (paused ? performance.now() - pausedAt : 0),
  };
  $("programs").hidden = true;
  $("ask").hidden = true;
  // Once the run is over there is nothing to pause.
  const machine = run(name, args, { replay, onEnd: () => { pause.disabled = true; } });
  pause.hidden = false;
  pause.addEventListener("click", () => {
    if (paused) pausedBefore += performance.now() - pausedAt;
    else pausedAt = performance.now();
    paused = !paused;
    pause.textContent = paused ? "Resume" : "Pause";
    document.title = name + " — realmode" + (paused ? " (paused)" : "");
    machine.wake();
  });
}

// Asks which of `programs` runs `file`, a script that names none of them, and runs the one chosen.
function askProgram(programs, run, file, named) {
  $("ask-what").textContent = file.name + (named ? " names " + named.program + ", none of the four programs" :
    " names no program") + ": which one runs it?";
  const buttons = $("ask-programs");
  for (const program of programs) {
    const button = document.createElement("button");
    button.type = "button";
    button.dataset.program = program;
    button.textContent = program;
    button.addEventListener("click", () => {
      const args = $("ask-args").value.split(/\s+/).filter((a) => a);
      startReplay(run, program, args, file);
    });
    buttons.append(" ", button);
  }
  $("ask").hidden = false;
}

// The most of a script the virtual machine reads, as at the terminal (pc/vm/vm_script.h).
const kScriptMostBytes = 8 * 1024 * 1024;

// Offers the replay of a file given to the page's list, once (the page runs one program), on one of
// `programs` through `run` (page.js). Of a larger file only a byte past the bound is read, which
// the program's reader refuses as it refuses the whole file.
export function offerReplay(programs, run) {
  let taken = false;
  const replayFile = (file) => {
    if (taken || !file) return;
    taken = true;
    file.slice(0, kScriptMostBytes + 1).arrayBuffer().then(async (buffer) => {
      const opened = { name: file.name, bytes: new Uint8Array(buffer) };
      const named = await namedProgram(opened.bytes);
      if (named && programs.includes(named.program)) startReplay(run, named.program, named.args, opened);
      else askProgram(programs, run, opened, named);
    }, (e) => {
      $("status").textContent = "cannot read " + file.name + ": " + e.message;
    });
  };
  $("replay-file").addEventListener("change", (e) => replayFile(e.target.files[0]));
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    replayFile(e.dataTransfer.files[0]);
  });
}
