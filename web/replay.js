// Replaying a file in the page: a script for the virtual machine or a recording of a run, opened
// with the file control or dropped on the page's list of programs. The program and its arguments
// come from the file's `program` line, which the script reader itself reads (program_line.cpp), or,
// where it has none, from the one chosen. The program replays it on the virtual machine at its
// recorded speed (pc/web/replay.cpp), or as its time controls say; the file goes into its file
// system under its own name, so that an error names it as at the terminal.
import { $ } from "./dom.js";
import { scriptReader } from "./modules.js";

// The script reader's module (program_line.cpp), loaded once the page is given a file.
let reader = null;

// The program a script (its bytes) names and its arguments, {program, args}, as the script reader
// reads its program line; null where it names none.
export async function namedProgram(bytes) {
  reader ??= scriptReader();
  const module = await reader;
  const at = module._malloc(bytes.length + 1);  // a byte more: an empty script has an address too
  try {
    module.HEAPU8.set(bytes, at);
    module.words = [];
    if (!module._realmode_program_line(at, bytes.length)) return null;
    const [program, ...args] = module.words;
    return { program, args };
  } finally {
    module._free(at);
  }
}

// Runs `name` with `args` on the script of `file` ({name, bytes}) through `run` (page.js), whose
// time controls hold, step and pace it (controls.js).
function startReplay(run, name, args, file) {
  $("programs").hidden = true;
  $("ask").hidden = true;
  run(name, args, { replay: { name: file.name, bytes: file.bytes } });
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

// The most of a script the virtual machine reads, as at the terminal (pc/script/vm_script.h).
const kScriptMostBytes = 8 * 1024 * 1024;

// Offers the replay of a file given to the page's list, once (the page runs one program), on one of
// `programs` through `run` (page.js). Of a larger file only a byte past the bound is read, which
// the program's reader refuses as it refuses the whole file.
export function offerReplay(programs, run) {
  let taken = false;
  const replayFile = (file) => {
    if (taken || !file) return;
    taken = true;
    file.slice(0, kScriptMostBytes + 1).arrayBuffer().then((buffer) => {
      const opened = { name: file.name, bytes: new Uint8Array(buffer) };
      namedProgram(opened.bytes).then((named) => {
        if (named && programs.includes(named.program)) startReplay(run, named.program, named.args, opened);
        else askProgram(programs, run, opened, named);
      }, (e) => {
        $("status").textContent = "cannot load program_line.js: " + e.message;
      });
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
