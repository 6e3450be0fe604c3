// The BIOS keyboard buffer in the page, filled by the keyboard's interrupt as keys are typed: 15
// slots of a ring of 16 drawn with its head and tail, the keys beyond them waiting outside, none
// lost; the trace's line for each key's interrupt; "keys waiting" at an end as its "keys unread".
//   node buffer_test.js BROWSER SITE_DIR NODE_MODULES SERVE_SCRIPT
"use strict";
const { fail, until, panelValue, panelHas, open, ended, main } = require("./harness");

const panelLines = (page) => page.$eval("#panel", (p) => p.textContent.split("\n"));
const letters = "abcdefghijklmnopqrstuvwxyz";
const named = (c) => c.charCodeAt(0) + " '" + c + "'";

// The ring's 16 slots and the head and the tail under them, from its two rows of 8 (each begun by
// its first slot's number) with their marks under each; also its lines' widest.
async function ring(page) {
  const lines = await panelLines(page);
  const at = lines.findIndex((l) => l.startsWith("buffer ring  "));
  if (at < 0) return null;
  const rows = lines.slice(at, at + 4);
  if (rows[0].slice(16, 18) != " 0" || rows[2].slice(0, 18) != " ".repeat(16) + " 8") return { rows };
  const cells = (line) => (line.slice(18).match(/.{4}/g) || []).map((c) => c.trim());
  return { slots: cells(rows[0]).concat(cells(rows[2])), marks: cells(rows[1]).concat(cells(rows[3])),
    widest: Math.max(...rows.map((r) => r.length)) };
}

// keycode held by the page's pause while 26 keys are typed: none enters the buffer; one step of a
// call lets the interrupts in, 15 fill it and keycode reads the first, and the rest wait outside;
// resumed, keycode shows every key in order and the trace has each key's interrupt once.
async function fillingAndOverflowing(browser, address) {
  const page = await open(browser, address, "?run=keycode");
  await page.keyboard.press("0");
  if (!(await until(page, "keycode shows 48", "rows[0].startsWith(' 48 ')"))) return page.close();
  await page.click("#pause");
  await until(page, "paused", panelHas("program", "paused"));
  await page.click("#screen");
  await page.keyboard.type(letters);
  await until(page, "paused, all 26 keys wait outside", panelHas("keys outside", "26, coming in"));
  if ((await panelValue(page, "keys waiting")) != "none") fail("paused, keys entered the buffer");
  await page.click("#step-call");
  const full = [...letters.slice(1, 15)].map(named).join(", ");
  if (await until(page, "a step: 15 keys came in and keycode read the first", panelHas("keys waiting", full))) {
    if ((await panelValue(page, "keys outside")) != "11, coming in")
      fail("outside the buffer after the step: " + (await panelValue(page, "keys outside")));
    const r = await ring(page);
    // 0 was read from slot 0 and a from slot 1: b … o in slots 2 to 15, the tail back at 0.
    const want = [".", "."].concat([...letters.slice(1, 15)].map((c) => String(c.charCodeAt(0))));
    if (!r || !r.slots || r.slots.join() != want.join()) fail("the ring's slots: " + JSON.stringify(r));
    else if (r.marks[2] != "H" || r.marks[0] != "T" || r.marks.filter((m) => m).length != 2)
      fail("the ring's head and tail: " + JSON.stringify(r.marks));
  }
  await page.click("#pause");
  await page.click("#screen");
  await until(page, "keycode shows the last key, z", "rows[0].startsWith('122 ')");
  await page.keyboard.press("Escape");
  await ended(page, "keycode", "the program returned", 0);
  const trace = await page.$eval("#trace", (t) => t.textContent);
  const codes = [...trace.matchAll(/key  typed in the page, IRQ 1 → code (\d+)/g)].map((m) => Number(m[1]));
  const typed = [48, ...[...letters].map((c) => c.charCodeAt(0)), 27];
  if (codes.join() != typed.join()) fail("the trace's key interrupts: " + codes.join());
  const read = [...trace.matchAll(/INT 16h 00h read keystroke → AX=..([0-9A-F]{2})/g)].map((m) => parseInt(m[1], 16));
  if (read.join() != typed.join()) fail("keycode read " + read.join());
  if ((await page.$eval("#unread", (u) => u.textContent)) != "keys unread: none")
    fail("the end's unread keys: " + (await page.$eval("#unread", (u) => u.textContent)));
  await page.close();
}

// tickrace ends at a key and leaves it unread: in the buffer, as the panel says at the end, and as
// the end's "keys unread" says.
async function unreadAtTheEnd(browser, address) {
  const page = await open(browser, address, "?run=tickrace");
  if (!(await until(page, "tickrace shows its clocks", "/\\d:/.test(rows[9])"))) return page.close();
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  const waiting = await panelValue(page, "keys waiting");
  if (waiting != "113 'q'") fail("the panel's keys waiting at the end: " + waiting);
  const unread = await page.$eval("#unread", (u) => u.textContent);
  if (unread != "keys unread: 113 'q'") fail("the end's unread keys: " + unread);
  await page.close();
}

main([fillingAndOverflowing, unreadAtTheEnd]);
