// Where the page's WebAssembly comes from. Served, each program is a module of its own beside the
// page: PROGRAM.js, PROGRAM.wasm and PROGRAM.symbols.json, fetched, the .wasm compiled as it
// streams in, and the script reader is program_line.js. In the page as one file (realmode.html),
// all of it is inlined in the file (`realmodeOneFile`, one_file_start.js): the four programs are
// one module, realmode, already compiling from the inlined bytes as the page starts.
const inlined = globalThis.realmodeOneFile || null;

// A program's emscripten script: a script element that runs it once added to the page.
function scriptElement({ src, text }) {
  const script = document.createElement("script");
  if (src) script.src = src;
  else script.text = text;
  return script;
}

// The site's `file` compiled as it streams in; from its bytes where the browser has no streaming
// compilation, or the server sends the file as another type than application/wasm, which
// streaming compilation refuses.
function compileServed(file) {
  return fetch(file).then((r) => {
    if (!r.ok) throw new Error(r.status + " " + r.statusText);
    const type = (r.headers.get("Content-Type") || "").split(";")[0].trim();
    if (WebAssembly.compileStreaming && type == "application/wasm") return WebAssembly.compileStreaming(r);
    return r.arrayBuffer().then((bytes) => WebAssembly.compile(bytes));
  });
}

// The module that runs `program`, asked for at once: {name, script() (its emscripten script, to
// add to the page), compiled (a promise of its WebAssembly.Module)}.
export function programModule(program) {
  if (inlined) return { name: "realmode", script: () => scriptElement({ text: inlined.moduleScript }),
    compiled: inlined.compiled() };
  // The page's own start compiles it already as it streams in (index.html); where that failed, it
  // is fetched again, to compile from its bytes or say why it cannot.
  const early = globalThis.realmodeEarly;
  const file = program + ".wasm";
  const compiled = early && early.program == program ? early.compiled.catch(() => compileServed(file)) :
    compileServed(file);
  return { name: program, script: () => scriptElement({ src: program + ".js" }), compiled };
}

// A promise of the table of `program`'s file-scope variables (symbols.py) of the module that runs it.
export function programSymbols(program) {
  if (inlined) return Promise.resolve(inlined.symbols);
  return fetch(program + ".symbols.json")
    .then((r) => (r.ok ? r.json() : Promise.reject(new Error(r.status + " " + r.statusText))));
}

// A promise of the script reader's module (program_line.cpp), started.
export function scriptReader() {
  if (inlined) {
    document.body.appendChild(scriptElement({ text: inlined.programLineScript }));
    return globalThis.realmodeProgramLine();
  }
  return import("./program_line.js").then((m) => m.default());
}
