// The start of the page as one file (realmode.html, one_file.py), run as the file is read, before
// its styles and the page's own scripts. `realmodeOneFile` holds what the site's folder serves as
// files: the one module's script and WebAssembly (base64), its table of variables and the script
// reader's script. The module is compiled here at once where the address runs a program, so that
// it compiles while the page is read and set up; otherwise once a file given to the page needs it.
"use strict";
(() => {
  const inlined = globalThis.realmodeOneFile;
  let compiled = null;
  // A promise of the module, compiled once.
  inlined.compiled = () => {
    if (!compiled) {
      const text = atob(inlined.wasm);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      compiled = WebAssembly.compile(bytes);
      compiled.catch(() => {});  // said by the run that waits for it, not as a promise left unheard
    }
    return compiled;
  };
  if (new URLSearchParams(location.search).has("run")) inlined.compiled();
})();
