// The program's own file-scope variables beside the machine, read from its memory by their names
// as a debugger reads them: where each is, how wide and of what type, from the table the web build
// writes from the module's link map and the program's DWARF (PROGRAM.symbols.json, symbols.py).
// Looked at each time the program gives the page the thread, only while their box shows them, and
// drawn at the next frame only when their bytes have changed; once more at the end.
import { $ } from "./dom.js";
import { programSymbols } from "./modules.js";

const hex = (n, digits) => n.toString(16).toUpperCase().padStart(digits, "0");

// The value of `shape` (symbols.py says what a shape holds) at `at` of the memory `bytes`, as the
// program's own terms have it: a count signed or not, a character with its code, a far address
// as segment:offset.
export function valueText(shape, bytes, at) {
  const size = shape.size;
  if (at < 0 || at + size > bytes.byteLength) return "(outside the memory)";
  const data = new DataView(bytes.buffer, bytes.byteOffset + at, size);
  // A whole number of 1, 2, 4 or 8 bytes, little-endian as the machine keeps it; null for another
  // width.
  const integer = (signed) => {
    const get = { 1: ["getInt8", "getUint8"], 2: ["getInt16", "getUint16"], 4: ["getInt32", "getUint32"],
      8: ["getBigInt64", "getBigUint64"] }[size];
    return get ? String(data[get[signed ? 0 : 1]](0, true)) : null;
  };
  switch (shape.kind) {
    case "signed":
    case "unsigned": {
      const n = integer(shape.kind == "signed");
      if (n !== null) return n;
      break;
    }
    case "char": {
      const n = integer(shape.signed);
      if (n === null) break;
      const code = Number(n);
      return code >= 32 && code < 127 ? "'" + String.fromCharCode(code) + "' (" + code + ")" : "(" + code + ")";
    }
    case "boolean": {
      const n = integer(false);
      if (n === null) break;
      return n == "0" ? "false" : n == "1" ? "true" : n;
    }
    case "float":
      if (size == 4) return String(data.getFloat32(0, true));
      if (size == 8) return String(data.getFloat64(0, true));
      break;
    case "pointer":
      if (size == 4) return "0x" + hex(data.getUint32(0, true), 8);
      break;
    case "enum": {
      const n = integer(shape.signed);
      if (n === null) break;
      return n in shape.names ? shape.names[n] + " (" + n + ")" : n;
    }
    case "struct": {
      const f = shape.fields;
      // A real-mode far address, as the panel writes a vector.
      if (f.length == 2 && f[0].name == "segment" && f[1].name == "offset" &&
          f.every((x) => x.shape.kind == "unsigned" && x.shape.size == 2))
        return hex(data.getUint16(f[0].offset, true), 4) + ":" + hex(data.getUint16(f[1].offset, true), 4);
      return "{" + f.map((x) => x.name + " " + valueText(x.shape, bytes, at + x.offset)).join(", ") + "}";
    }
    case "array": {
      const shown = Math.min(shape.count, 16);
      const items = [];
      for (let i = 0; i < shown; ++i) items.push(valueText(shape.element, bytes, at + i * shape.element.size));
      return "[" + items.join(", ") + (shown < shape.count ? ", …" : "") + "]";
    }
  }
  return [...new Uint8Array(data.buffer, data.byteOffset, size)].map((b) => hex(b, 2)).join(" ");
}

// A variable's name as its program's source writes it, without the namespaces.
export function shortName(name) {
  const at = name.lastIndexOf("::");
  return at < 0 ? name : name.slice(at + 2);
}

// What a variable is, in a line: its full name, type, size and place, and where it is declared.
function whereText(v) {
  return v.name + ": " + v.type + ", " + v.size + (v.size == 1 ? " byte" : " bytes") + " at 0x" +
    hex(v.address, 4) + " (" + v.file + " line " + v.line + ")";
}

// The program's variables shown, from `program`'s table. Returns `ran()`, to be called whenever the
// program has run and given the page the thread, and `show()`, which draws them as they stand.
export function variablesView(program) {
  const element = $("variables");
  const rows = $("variable-rows");
  const about = $("variable-about");
  const box = $("show-variables");
  element.hidden = !box.checked;
  $("variables-title").textContent = program + "'s variables";
  const hint = "Point at a variable, or give it the focus, for what it holds.";
  let shown = [];  // {variable, text node of its value, its bytes as last looked at}
  let due = false;

  // The program's memory, looked up at each read: growing it replaces the views of it.
  const memory = () => (window.Module && window.Module.HEAPU8) || null;

  function draw() {
    const bytes = memory();
    if (!bytes) return;
    for (const { variable, value } of shown) {
      const text = valueText(variable.shape, bytes, variable.address);
      if (value.data != text) value.data = text;
    }
  }
  function show() {
    if (!element.hidden) draw();
  }
  function frame() {
    due = false;
    show();
  }
  function later() {
    if (!due) requestAnimationFrame(frame);
    due = true;
  }
  // Whether any variable's bytes differ from those last looked at, which are kept anew: a frame of
  // the browser's is asked for only then, as a program that polls changes nothing for long.
  function changed() {
    const bytes = memory();
    if (!bytes) return false;
    let any = false;
    for (const entry of shown) {
      const { address, size } = entry.variable;
      if (address < 0 || address + size > bytes.length) continue;  // said by its value
      const now = bytes.subarray(address, address + size);
      if (entry.bytes && entry.bytes.every((b, i) => b == now[i])) continue;
      entry.bytes = now.slice();
      any = true;
    }
    return any;
  }
  box.addEventListener("change", () => {
    element.hidden = !box.checked;
    later();
  });

  function explain(text) {
    about.textContent = text;
  }
  function list(variables) {
    rows.replaceChildren();
    shown = variables.map((variable) => {
      const row = document.createElement("tr");
      const name = document.createElement("th");
      name.scope = "row";
      name.textContent = shortName(variable.name);
      const cell = document.createElement("td");
      const value = document.createTextNode("");
      cell.appendChild(value);
      row.append(name, cell);
      const words = (variable.about || "A file-scope variable of " + program + ".") + "\n" + whereText(variable);
      row.title = words;
      row.tabIndex = 0;
      row.setAttribute("aria-describedby", "variable-about");
      for (const on of ["mouseenter", "focus"]) row.addEventListener(on, () => explain(words));
      for (const off of ["mouseleave", "blur"]) row.addEventListener(off, () => explain(hint));
      rows.appendChild(row);
      return { variable, value, bytes: null };
    });
    explain(hint);
    later();
  }

  programSymbols(program)
    .then((table) => {
      const variables = table.programs && table.programs[program];
      if (!Array.isArray(variables)) explain("The symbols of this module name no program " + program + ".");
      else if (!variables.length) explain(program + " has no file-scope variables: all it keeps is in its functions' locals.");
      else list(variables);
    })
    .catch((e) => explain(program + "'s symbols could not be read (" + e.message + "): its variables cannot be shown."));

  return {
    ran() {
      if (!element.hidden && changed()) later();
    },
    show,
  };
}
