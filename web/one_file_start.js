// The start of the page as one file (realmode.html, one_file.py), run as the file is read, before
// its styles and the page's own scripts. `realmodeOneFile` holds what the site's folder serves as
// files: the one module's WebAssembly (base64), here already, and, by the time the page's modules
// run, the module's script, its table of variables and the script reader's script. The module is
// compiled at once where the address runs a program, so that it compiles while the rest of the
// file is read; otherwise once a file given to the page needs it.
"use strict";
(() => {
  const inlined = globalThis.realmodeOneFile;
  let compiled = null;
  // The bytes of base64 `text`: decoded by the browser itself where it can, twenty times faster
  // than through atob's string; compiling them from a data: address instead (streaming) waits for
  // the page's parse to finish.
  const decoded = (text) => {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    const chars = atob(text);
    const bytes = new Uint8Array(chars.length);
    for (let i = 0; i < chars.length; ++i) bytes[i] = chars.charCodeAt(i);
    return bytes;
  };
  // A promise of the module, compiled once.
  inlined.compiled = () => {
    if (!compiled) {
      compiled = WebAssembly.compile(decoded(inlined.wasm));
      compiled.catch(() => {});  // said by the run that waits for it, not as a promise left unheard
    }
    return compiled;
  };
  if (new URLSearchParams(location.search).has("run")) inlined.compiled();
})();
