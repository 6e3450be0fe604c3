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
      samples.push({ shown: newestTick(), machine: Number(trace.dataset.eventTick),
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
    await until(page, query + ": the machine's tick beside the trace",
      "Number(document.getElementById('trace').dataset.eventTick) > 2");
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

main([keepsUp, keyechoWrites, closesAsTheFile]);
