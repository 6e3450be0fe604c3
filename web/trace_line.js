// A line of the trace in plain words, for the line selected under the trace: a call's registers in
// and out and one sentence on what its service does (words.js, from the platform's catalog),
// and what a tick, a key, a port write, a fold or the end says. Pure functions of the line's text.

// The columns before the event: machine time in milliseconds, then the tick.
const kColumns = /^ +(\d+\.\d{3}) +(\d+)  (.*)$/;

// "BX=0001 CX=0003 \">\\r\\n\"" as [["BX", "0001"], ["CX", "0003"], ["text", "\">\\r\\n\""]]: a register
// and its value, or a text in quotes, which may hold blanks.
export function registerValues(part) {
  const values = [];
  for (let at = 0; at < part.length; ) {
    if (part[at] == " ") {
      ++at;
      continue;
    }
    if (part[at] == '"') {
      let end = at + 1;
      while (end < part.length && part[end] != '"') end += part[end] == "\\" ? 2 : 1;
      end = Math.min(end + 1, part.length);
      if (part[end] == "…") ++end;  // the text went on beyond what the line shows
      values.push(["text", part.slice(at, end)]);
      at = end;
      continue;
    }
    let end = part.indexOf(" ", at);
    if (end < 0) end = part.length;
    const word = part.slice(at, end);
    const equals = word.indexOf("=");
    values.push(equals < 0 ? [word, ""] : [word.slice(0, equals), word.slice(equals + 1)]);
    at = end;
  }
  return values;
}

// Splits "IRQ 0 → …" and the like at the first arrow that stands outside a quoted text.
function splitArrow(text) {
  let quoted = false;
  for (let i = 0; i < text.length; ++i) {
    if (text[i] == "\\" && quoted) ++i;
    else if (text[i] == '"') quoted = !quoted;
    else if (!quoted && text.startsWith(" → ", i)) return [text.slice(0, i), text.slice(i + 3)];
  }
  return [text, null];
}

// "ticks 3–20 into 1000:0100" in words.
function ticksInWords(text) {
  return text.replace(/\bticks (\d+)–(\d+) into ([0-9A-F]{4}:[0-9A-F]{4})/g, "ticks $1 to $2 went to the handler at $3")
    .replace(/\btick (\d+) into ([0-9A-F]{4}:[0-9A-F]{4})/g, "tick $1 went to the handler at $2");
}

// What a call line says: {title, rows: [[what, value]…], about}.
function explainCall(event, services) {
  const m = /^INT ([0-9A-F]{2})h ([0-9A-F]{2})h (.*)$/.exec(event);
  if (!m) return null;
  const [, number, ah] = m;
  let rest = m[3], key = "INT " + number + "h " + ah + "h", al = null;
  // A service whose work AL chooses has a third number: "INT 21h 44h 00h".
  const sub = /^([0-9A-F]{2})h (.*)$/.exec(rest);
  if (sub && services[key + " " + sub[1] + "h"]) [key, al, rest] = [key + " " + sub[1] + "h", sub[1], sub[2]];
  const service = services[key];
  if (!service || !rest.startsWith(service.name)) {
    return { title: key, rows: [["registers in", "AH = " + ah]],
      about: "This platform provides no such service: the call comes back with the registers as they went in." };
  }
  const [inPart, outPart] = splitArrow(rest.slice(service.name.length));
  const ins = [["AH", ah + " (the function)"]];
  if (al) ins.push(["AL", al + " (the subfunction)"]);
  for (const [reg, value] of registerValues(inPart)) if (!(al && reg == "AL")) ins.push([reg, value]);
  const outs = outPart === null ? [] : registerValues(outPart);
  // A register the service gives only with a flag, where the flag said otherwise.
  for (const given of service.gives) {
    const [reg, when] = given.split(" ");
    if (when && !outs.some(([r]) => r == reg)) outs.push([reg, null, "not given, only with " + when.slice(1, -1)]);
  }
  const words = (list) => list.map(([reg, value, note]) => (note ? reg + " " + note : value ? reg + " = " + value : reg))
    .join(", ");
  return {
    title: key + " " + service.name,
    rows: [["registers in", words(ins)], ["registers out", outs.length ? words(outs) : "none: it gives nothing back"]],
    about: service.about,
  };
}

// `line` of the trace in plain words, or null for one it cannot read: `services` is words.js's.
export function explainLine(line, services) {
  if (line.startsWith("realmode trace: "))
    return { title: "the trace's heading", rows: [],
      about: "Names the program and the machine it ran on, the time of day its clock started at, the timer's count then, " +
        "and whether standard output and input were the console." };
  if (/^ +ms +tick +event$/.test(line))
    return { title: "the columns", rows: [],
      about: "ms: the machine's time since power-on, in milliseconds; tick: the timer's ticks since power-on; " +
        "event: what happened then." };
  const columns = kColumns.exec(line);
  if (!columns) return null;
  const [, ms, tick, event] = columns;
  const at = [["at", ms + " ms, tick " + tick]];
  let m;
  if ((m = /^… the (?:line|(\d+) lines) above ×([\d ]+) (more|so far)(, with changing values)?(?:; (.*) meanwhile)?$/.exec(event))) {
    const [, lines, times, state, changing, ticks] = m;
    const what = lines ? "The " + lines + " lines above came" : "The line above came";
    let about = what + " again " + times.replace(/ /g, "") + " more times" + (state == "so far" ? " so far, and still do" : "") +
      (changing ? ", some of their values changing from one time to the next" : ", each time the same") + ".";
    if (ticks) about += " Meanwhile " + ticksInWords(ticks) + ".";
    if (state == "so far") about += " The trace writes this line once the run moves on.";
    return { title: "repeats folded into one line", rows: at, about };
  }
  if ((m = /^IRQ 0 → INT 1Ch ([0-9A-F]{4}:[0-9A-F]{4}): ticks? (\d+)(?:–(\d+))?$/.exec(event))) {
    const [, handler, first, last] = m;
    return { title: "the timer's ticks", rows: at,
      about: "The timer raised IRQ 0 " + (last ? "for ticks " + first + " to " + last : "for tick " + first) +
        "; for each, the BIOS's handler counted it and raised INT 1Ch, whose vector led to the handler at " + handler + "." };
  }
  if ((m = /^key  (.*) → code (\d+)(?: (.*))?$/.exec(event))) {
    const [, from, code, name] = m;
    const source = from == "typed in the page, IRQ 1" ? "A key typed in the page came by the keyboard's interrupt (IRQ 1)" :
      from == "from the script" ? "A key from the script came" : "A key came from the terminal as the bytes " + from;
    const into = code == "3" ? ". Ctrl-C: where DOS looks for it, it breaks the program off rather than wait in the " +
      "BIOS keyboard buffer." : ", and went into the BIOS keyboard buffer.";
    return { title: "a key", rows: at.concat([["code", code + (name ? " " + name : "")]]),
      about: source + ", as its character code " + code + into };
  }
  if ((m = /^OUT ([0-9A-F]+)h  ([0-9A-F]{2})h(.*)$/.exec(event))) {
    const [, port, value, rest] = m;
    let about = "The program wrote the byte " + value + "h to I/O port " + port + "h";
    if (port == "43") about += ", the 8253 timer's command port:" + rest.replace(/ → .*/, "") + ".";
    else if (port == "40") about += ", channel 0 of the 8253 timer, a byte of its count.";
    else about += ".";
    const count = / → count (\d+) \(([\d.]+) ticks a second\)/.exec(rest);
    if (count) about += " That completes the count " + count[1] + ": from now on " + count[2] + " ticks a second.";
    return { title: "a write to a port", rows: at, about };
  }
  if ((m = /^end  (.*) → vector 1Ch (.*)$/.exec(event))) {
    return { title: "the end", rows: at.concat([["how", m[1]], ["vector 1Ch", m[2]]]),
      about: "The run ended: " + m[1] + ". Vector 1Ch then led to " + m[2] + "." };
  }
  if (/^host (question|answer|report)/.test(event))
    return { title: "the host and its terminal", rows: at,
      about: "An exchange of the host with its terminal, which is no part of the PC." };
  const call = explainCall(event, services);
  if (!call) return null;
  call.rows = at.concat(call.rows);
  return call;
}
