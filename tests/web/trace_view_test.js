// The trace as the run goes, in each browser: never more than a frame behind the machine, an open
// fold shown while it grows ("×N so far") and closed as the file says it, the file the page offers
// the trace's own lines alone.
//   node trace_view_test.js BROWSER SITE_DIR NODE_MODULES SERVE_SCRIPT
"use strict";
const { fail, until, open, ended, main } = require("./harness");

// In the page: at each of `frames` animation frames, the newest tick the trace shows (its last
// line's tick column, the held line's included) beside the tick of the machine's latest event, as
// the machine sent it with what is shown.
function sampleFrames(page, frames) {
  return page.evaluate((frames) => new Promise((resolve) => {
    const samples = [];
    const trace = document.getElementById("trace");
    const newestTick = () => {
      const lines = trace.textContent.split("\n").filter((l) => /^ +[\d.]+ +\d+  /.test(l));
      return lines.length ? Math.max(...lines.slice(-8).map((l) => Number(l.trim().split(/ +/)[1]))) : -1;
    };
    const frame = () => {
      samples.push({ shown: newestTick(), machine: trace.machineClock.eventTick,
        held: trace.querySelector(".held").textContent,
        ended: document.getElementById("screen").textContent.includes("konec") });
      if (samples.length < frames) requestAnimationFrame(frame);
      else resolve(samples);
    };
    requestAnimationFrame(frame);
  }), frames);
}

// tickrace at the standard count and at 1193 (1000 ticks a second), and washcycle: at every frame
// the trace's newest tick is that of the machine's latest event as it was sent; and a fold grows as
// it goes. (Once washcycle is at its
// "konec" it waits for a line with the tick its own again: nothing happens for the trace to show.)
async function keepsUp(browser, address) {
  // washcycle first: the count tickrace loads stays for the programs after it.
  for (const [query, fold] of [
    ["?run=washcycle", /… the line above ×[\d ]+ so far; ticks \d+–\d+ into [0-9A-F:]+ meanwhile/],
    ["?run=tickrace", /×[\d ]+ so far, with changing values/],
    ["?run=tickrace&arg=1193", /×[\d ]+ so far, with changing values/]]) {
    const page = await open(browser, address, query);
    // Watched: the trace in view, where what it holds back is drawn.
    await page.$eval("#trace", (t) => t.scrollIntoView());
    await until(page, query + ": the machine's tick beside the trace",
      "(document.getElementById('trace').machineClock || {}).eventTick > 2");
    const samples = (await sampleFrames(page, 40)).filter((s) => !s.ended);
    const behind = samples.filter((s) => s.shown != s.machine);
    if (samples.length < 10) fail(query + ": washcycle was at its end within " + (40 - samples.length) + " frames");
    if (behind.length)
      fail(query + ": the trace stood behind the machine in " + behind.length + " of " + samples.length + " frames, such as " +
        JSON.stringify(behind.slice(0, 3)));
    if (!(samples[samples.length - 1].machine > samples[0].machine))
      fail(query + ": the machine's tick never moved: " + JSON.stringify([samples[0], samples[samples.length - 1]]));
    if (!samples.some((s) => fold.test(s.held)))
      fail(query + ": no fold grew under the trace; held: " + JSON.stringify(samples.map((s) => s.held).slice(-3)));
    await page.close();
  }
}

// Each key's write to the screen is in the trace by two frames after its digits are on the screen.
async function keyechoWrites(browser, address) {
  const page = await open(browser, address, "?run=keyecho");
  await until(page, "keyecho waits for a key",
    "/INT 10h 00h set video mode/.test(document.getElementById('trace').textContent)");
  for (const key of "abcdefghij") {
    const code = key.charCodeAt(0);
    const tens = String(Math.floor(code / 10) % 10), units = String(code % 10);
    await page.keyboard.press(key);
    await until(page, "keyecho shows " + tens + units, "rows[1].slice(1, 3) == arg", tens + units);
    const written = await page.evaluate((tens) => new Promise((resolve) => {
      const shows = () => document.getElementById("trace").textContent.includes(
        "INT 10h 0Ah write character at cursor  AL=3" + tens);
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(shows())));
    }), tens);
    // The digits are a code's last two; the trace's tens digit is the last write of the key.
    if (!written) fail("keyecho: two frames after '" + key + "' was shown, the trace has no write of its tens digit");
  }
  await page.keyboard.press("Escape");
  await ended(page, "keyecho", "the program returned", 0);
  await page.close();
}

// Once the run ends nothing is held: the fold's line reads as the file's, and the file is the
// trace's lines alone, none of them "so far".
async function closesAsTheFile(browser, address) {
  const page = await open(browser, address, "?run=tickrace");
  await page.$eval("#trace", (t) => t.scrollIntoView());
  await until(page, "tickrace's fold grows", "/so far/.test(document.querySelector('#trace .held').textContent)");
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  const { held, shown, file } = await page.evaluate(async () => {
    const trace = document.getElementById("trace");
    const blocks = [...trace.children].filter((d) => !d.classList.contains("held"));
    const link = document.getElementById("trace-file");
    return { held: trace.querySelector(".held").textContent, shown: blocks.map((d) => d.textContent).join(""),
      file: await (await fetch(link.href)).text() };
  });
  if (held) fail("tickrace: at the end the trace still holds " + JSON.stringify(held));
  if (shown != file) fail("tickrace: the trace shown is not the file's text");
  if (/so far/.test(file)) fail("tickrace: the file says 'so far'");
  if (!/×[\d ]+ more, with changing values/.test(file)) fail("tickrace: the file has no fold of the loop");
  await page.close();
}

// Clicks the line of the trace that `pattern` (a regular expression's source) matches first: the
// trace brought into view and the line to the middle of it, then, once the frames after have laid
// out what came into view, clicked where it stands.
async function clickLine(page, pattern) {
  const place = (scroll) => page.evaluate((pattern, scroll) => {
    const re = new RegExp(pattern, "m");
    for (const block of document.querySelectorAll("#trace > div")) {
      const node = block.firstChild;
      const m = node && node.nodeType == Node.TEXT_NODE ? re.exec(node.data) : null;
      if (!m) continue;
      const trace = document.getElementById("trace");
      const range = document.createRange();
      range.setStart(node, m.index + 30);
      range.setEnd(node, m.index + 31);
      if (scroll) {
        trace.scrollIntoView({ block: "center" });
        const box = trace.getBoundingClientRect();
        trace.scrollTop += range.getBoundingClientRect().top - box.top - box.height / 2;
        return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))));
      }
      const r = range.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }
    return null;
  }, pattern, scroll);
  if (!(await place(true))) return false;
  const point = await place(false);
  await page.mouse.click(point.x, point.y);
  return true;
}

// What the box under the trace says of the chosen line, and the line marked.
function chosenLine(page) {
  return page.evaluate(() => ({
    marked: (document.querySelector("#trace .chosen") || { textContent: "" }).textContent,
    said: document.getElementById("trace-line").hidden ? "" : document.getElementById("trace-line").innerText,
  }));
}

// A line chosen by a click, or by the arrow keys, is said in words: a call's registers in and out
// and the sentence of its service; the lines next to it in turn; a fold, a tick and the end too.
async function choosesALine(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "washcycle's trace has a poll and a tick",
    "/IRQ 0 → INT 1Ch/.test(document.getElementById('trace').textContent)");
  await page.click("#follow");  // the trace held where it is, so that a line stays under the pointer
  const cases = [
    { pattern: "^.*INT 16h 01h check for keystroke → ZF=1$", marked: /INT 16h 01h check for keystroke → ZF=1/,
      said: ["INT 16h 01h check for keystroke", "registers in\nAH = 01 (the function)",
        "registers out\nZF = 1, AX not given, only with ZF=0",
        "Looks whether a keystroke waits in the BIOS keyboard buffer without waiting or taking it"] },
    { pattern: "^.*INT 21h 25h set interrupt vector .*$", marked: /set interrupt vector  AL=1C DS:DX=/,
      said: ["registers in\nAH = 25 (the function), AL = 1C, DS:DX = ", "registers out\nnone: it gives nothing back",
        "Points interrupt vector AL at the handler DS:DX"] },
    { pattern: "^.*INT 21h 35h get interrupt vector .*$", marked: /get interrupt vector  AL=1C → ES:BX=/,
      said: ["registers in\nAH = 35 (the function), AL = 1C", "registers out\nES:BX = F000:FF53",
        "Tells the handler that interrupt vector AL points at, in ES:BX."] },
    { pattern: "^.*IRQ 0 → INT 1Ch [0-9A-F:]+: tick \\d+$", marked: /IRQ 0/,
      said: ["the timer's ticks", "raised INT 1Ch, whose vector led to the handler at"] },
  ];
  for (const c of cases) {
    if (!(await clickLine(page, c.pattern))) {
      fail("washcycle: no line of the trace matches " + c.pattern);
      continue;
    }
    const { marked, said } = await chosenLine(page);
    if (!c.marked.test(marked)) fail("clicked /" + c.pattern + "/, the line marked is " + JSON.stringify(marked));
    for (const words of c.said)
      if (!said.includes(words)) fail("clicked /" + c.pattern + "/: the words under the trace lack " +
        JSON.stringify(words) + ": " + JSON.stringify(said));
  }
  // The arrow keys move the choice a line at a time, over the blocks' bounds too.
  const lines = await page.$eval("#trace", (t) => t.textContent.split("\n"));
  const before = (await chosenLine(page)).marked.replace(/\n$/, "");
  await page.focus("#trace");
  await page.keyboard.press("ArrowUp");
  const up = (await chosenLine(page)).marked.replace(/\n$/, "");
  if (lines.indexOf(up) != lines.indexOf(before) - 1)
    fail("ArrowUp chose " + JSON.stringify(up) + " after " + JSON.stringify(before));
  await page.keyboard.press("ArrowDown");
  if ((await chosenLine(page)).marked.replace(/\n$/, "") != before) fail("ArrowDown did not come back");
  await page.keyboard.press("x");  // the trace's keys are not the PC's
  await page.keyboard.press("Escape");
  await until(page, "washcycle ends its phases", "rows.some((r) => r.startsWith('konec'))");
  await until(page, "the fold's line is written", "/× *[\\d ]+ more; ticks/.test(document.getElementById('trace').textContent)");
  if (await clickLine(page, "^.*… the line above ×[\\d ]+ more; ticks .*$")) {
    const { said } = await chosenLine(page);
    if (!/The line above came again \d+ more times, each time the same\. Meanwhile ticks \d+ to \d+ went to the handler at [0-9A-F:]+\./.test(said))
      fail("a fold line in words: " + JSON.stringify(said));
  } else fail("washcycle: no fold line to click");
  await page.click("#stop");
  await until(page, "washcycle is stopped", "status != ''");
  if (await clickLine(page, "^.*end  .*$")) {
    const { said } = await chosenLine(page);
    if (!/The run ended: .*Vector 1Ch then led to F000:FF53 \(BIOS\)\./.test(said)) fail("the end in words: " + JSON.stringify(said));
  } else fail("washcycle: no end line to click");
  await page.close();
}

main([keepsUp, keyechoWrites, closesAsTheFile, choosesALine]);
