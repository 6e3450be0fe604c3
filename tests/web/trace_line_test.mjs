// The trace's lines in plain words (web/trace_line.js, explainLine), a case of each kind the trace
// writes, with the services the web build printed from the platform's catalog (words.js):
//   node trace_line_test.mjs WEB_DIR SITE_DIR
import path from "path";
import { pathToFileURL } from "url";

const [webDir, siteDir] = process.argv.slice(2);
const { explainLine } = await import(pathToFileURL(path.resolve(webDir, "trace_line.js")).href);
const { services } = await import(pathToFileURL(path.resolve(siteDir, "words.js")).href);

const at = (event) => "    1098.508        20  " + event;
// The line; then the title, each row as "what: value", and the words, or null for a line unread.
const cases = [
  [at("INT 16h 01h check for keystroke → ZF=0 AX=001B"), "INT 16h 01h check for keystroke",
    ["at: 1098.508 ms, tick 20", "registers in: AH = 01 (the function)", "registers out: ZF = 0, AX = 001B"],
    services["INT 16h 01h"].about],
  [at("INT 16h 01h check for keystroke → ZF=1"), "INT 16h 01h check for keystroke",
    ["at: 1098.508 ms, tick 20", "registers in: AH = 01 (the function)",
      "registers out: ZF = 1, AX not given, only with ZF=0"], services["INT 16h 01h"].about],
  // A text in quotes with an arrow and blanks of its own.
  [at('INT 21h 40h write to handle  BX=0001 CX=0006 "a → b\\"" → AX=0006 CF=0'), "INT 21h 40h write to handle",
    ["at: 1098.508 ms, tick 20", 'registers in: AH = 40 (the function), BX = 0001, CX = 0006, text = "a → b\\""',
      "registers out: AX = 0006, CF = 0"], services["INT 21h 40h"].about],
  [at('INT 21h 40h write to handle  BX=0001 CX=0400 "xxxx"… → AX=0400 CF=0'), "INT 21h 40h write to handle",
    ["at: 1098.508 ms, tick 20", 'registers in: AH = 40 (the function), BX = 0001, CX = 0400, text = "xxxx"…',
      "registers out: AX = 0400, CF = 0"], services["INT 21h 40h"].about],
  [at("INT 21h 44h 00h get device information  AL=00 BX=0001 → DX=0082 CF=0"),
    "INT 21h 44h 00h get device information",
    ["at: 1098.508 ms, tick 20", "registers in: AH = 44 (the function), AL = 00 (the subfunction), BX = 0001",
      "registers out: DX = 0082, CF = 0, AX not given, only with CF=1"], services["INT 21h 44h 00h"].about],
  [at("INT 10h 02h set cursor position  BH=00 DH=01 DL=02"), "INT 10h 02h set cursor position",
    ["at: 1098.508 ms, tick 20", "registers in: AH = 02 (the function), BH = 00, DH = 01, DL = 02",
      "registers out: none: it gives nothing back"], services["INT 10h 02h"].about],
  [at("INT 21h 44h 01h (not provided)"), "INT 21h 44h",
    ["at: 1098.508 ms, tick 20", "registers in: AH = 44"],
    "This platform provides no such service: the call comes back with the registers as they went in."],
  [at("INT 13h 02h (not provided)"), "INT 13h 02h", ["at: 1098.508 ms, tick 20", "registers in: AH = 02"],
    "This platform provides no such service: the call comes back with the registers as they went in."],
  [at("… the 7 lines above ×52 340 so far, with changing values; ticks 8–29 into 1000:0100 meanwhile"),
    "repeats folded into one line", ["at: 1098.508 ms, tick 20"],
    "The 7 lines above came again 52340 more times so far, and still do, some of their values changing from one " +
    "time to the next. Meanwhile ticks 8 to 29 went to the handler at 1000:0100. The trace writes this line once " +
    "the run moves on."],
  [at("… the line above ×18 more; ticks 3–20 into 1000:0100, tick 21 into 2000:0000 meanwhile"),
    "repeats folded into one line", ["at: 1098.508 ms, tick 20"],
    "The line above came again 18 more times, each time the same. Meanwhile ticks 3 to 20 went to the handler " +
    "at 1000:0100, tick 21 went to the handler at 2000:0000."],
  [at("IRQ 0 → INT 1Ch 1000:0100: ticks 1–3"), "the timer's ticks", ["at: 1098.508 ms, tick 20"],
    "The timer raised IRQ 0 for ticks 1 to 3; for each, the BIOS's handler counted it and raised INT 1Ch, whose " +
    "vector led to the handler at 1000:0100."],
  [at("IRQ 0 → INT 1Ch 1000:0100: tick 5"), "the timer's ticks", ["at: 1098.508 ms, tick 20"],
    "The timer raised IRQ 0 for tick 5; for each, the BIOS's handler counted it and raised INT 1Ch, whose vector " +
    "led to the handler at 1000:0100."],
  [at("key  typed in the page, IRQ 1 → code 27 ESC"), "a key", ["at: 1098.508 ms, tick 20", "code: 27 ESC"],
    "A key typed in the page came by the keyboard's interrupt (IRQ 1), as its character code 27, and went " +
    "into the BIOS keyboard buffer."],
  [at("key  1b 5b 41 → code 0"), "a key", ["at: 1098.508 ms, tick 20", "code: 0"],
    "A key came from the terminal as the bytes 1b 5b 41, as its character code 0, and went into the BIOS " +
    "keyboard buffer."],
  [at("key  from the script → code 3 Ctrl+C"), "a key", ["at: 1098.508 ms, tick 20", "code: 3 Ctrl+C"],
    "A key from the script came, as its character code 3. Ctrl-C: where DOS looks for it, it breaks the program " +
    "off rather than wait in the BIOS keyboard buffer."],
  [at("OUT 43h  36h channel 0, low byte then high byte, mode 3, binary"), "a write to a port",
    ["at: 1098.508 ms, tick 20"],
    "The program wrote the byte 36h to I/O port 43h, the 8253 timer's command port: channel 0, low byte then high " +
    "byte, mode 3, binary."],
  [at("OUT 40h  80h → count 32768 (36.4 ticks a second)"), "a write to a port", ["at: 1098.508 ms, tick 20"],
    "The program wrote the byte 80h to I/O port 40h, channel 0 of the 8253 timer, a byte of its count. That " +
    "completes the count 32768: from now on 36.4 ticks a second."],
  [at("end  the program returned, exit status 0 → vector 1Ch F000:FF53 (BIOS)"), "the end",
    ["at: 1098.508 ms, tick 20", "how: the program returned, exit status 0", "vector 1Ch: F000:FF53 (BIOS)"],
    "The run ended: the program returned, exit status 0. Vector 1Ch then led to F000:FF53 (BIOS)."],
  ["realmode trace: washcycle on the browser machine, started 12:00:00.000, timer count 65536, stdout console, " +
    "stdin console", "the trace's heading", [], null],
  ["          ms       tick  event", "the columns", [],
    "ms: the machine's time since power-on, in milliseconds; tick: the timer's ticks since power-on; event: what " +
    "happened then."],
  ["something else", null, null, null],
];

let failures = 0;
for (const [line, title, rows, about] of cases) {
  const said = explainLine(line, services);
  const got = said && { title: said.title, rows: said.rows.map(([what, value]) => what + ": " + value), about: said.about };
  const want = title === null ? null : { title, rows, about: about === null ? got && got.about : about };
  if (JSON.stringify(got) != JSON.stringify(want)) {
    console.error("FAIL: " + line + "\n  want " + JSON.stringify(want) + "\n  got  " + JSON.stringify(got));
    ++failures;
  }
}
// Every service of the catalog has its sentence, and it is one.
for (const [key, service] of Object.entries(services)) {
  if (!/^[A-Z][^]*\.$/.test(service.about) || /\. [A-Z]/.test(service.about.slice(0, -1))) {
    console.error("FAIL: " + key + " " + service.name + " has no one sentence: " + JSON.stringify(service.about));
    ++failures;
  }
}
if (Object.keys(services).length < 19) {
  console.error("FAIL: words.js names " + Object.keys(services).length + " services");
  ++failures;
}
console.log(failures ? failures + " cases failed" : cases.length + " lines and " + Object.keys(services).length +
  " services said in words");
process.exit(failures ? 1 : 0);
