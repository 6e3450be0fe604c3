// The page's screen and keyboard in each browser, headless: the screen's own font with every
// glyph of the code page, one width to a cell; the focus that keys need, the note when it is
// elsewhere, F6 out of the screen; Ctrl+C over a selection; the field that sends a code; the note
// for a phone.
//   node ui_test.js BROWSER PAGE NODE_MODULES SERVE_SCRIPT UNICODES_LIST
"use strict";
const fs = require("fs");
const path = require("path");
const { puppeteer, extraArgs, siteDir, fail, until, panelHas, open, openAsPhone, ended, pressCtrlC,
  main } = require("./harness");

const [unicodesList] = extraArgs;

// The character the page draws for each code, 00h to FFh, from the list the build cut the font to.
function glyphs() {
  const list = fs.readFileSync(unicodesList, "utf8").split("\n").filter((l) => l.trim())
    .map((l) => String.fromCodePoint(parseInt(l.split("#")[0].trim().slice(2), 16)));
  if (list.length != 256) fail("the build's list has " + list.length + " characters, not 256");
  return list;
}

// keycode started and waiting in the keyboard service, so that it draws nothing of its own.
async function keycodeWaiting(browser, address) {
  const page = await open(browser, address, "?run=keycode");
  await until(page, "keycode waits for a key", panelHas("program", "waiting for a key"));
  return page;
}

// Ends the program with ESC typed into the screen, then holds the codes it read, in order, as its
// trace says them once the run has ended (a trace may hold back lines of a loop until then),
// against `want` and that ESC.
async function expectCodes(page, what, want) {
  await page.click("#screen");
  await page.keyboard.press("Escape");
  await ended(page, "keycode", "the program returned", 0);
  const trace = await page.$eval("#trace", (t) => t.textContent);
  const got = [...trace.matchAll(/ key .*→ code (\d+)/g)].map((m) => Number(m[1]));
  if (got.join() != [...want, 27].join()) fail(what + ": the program read " + got + ", not " + want + ",27");
}

// Whether the element is there to be seen: not hidden, and its visibility not hidden either.
function seen(page, selector) {
  return page.$eval(selector, (e) => e.checkVisibility({ visibilityProperty: true }));
}

// Where the focus is: the id of the element that has it, or its tag.
function focused(page) {
  return page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
}

// The face a glyph missing from the page's font would fall back to, in the test alone: the same
// DejaVu Sans Mono, from the system, drawn half as wide again, so that such a glyph shows as a cell
// wider than the others. (The page's font is cut from that font, so the system's has every glyph
// it should have.) A fallback the page's own list names draws the same width as the page's font.
const kProbeScale = 1.5;

// All 256 glyphs on the first four rows, drawn as the program's rows are drawn: each of the 80
// cells of a row as wide as every other, side by side, the row as wide as 80 of them, and every
// glyph drawn from the page's own font, none from a fallback.
async function font(browser, address) {
  const page = await keycodeWaiting(browser, address);
  const all = glyphs();
  const rows = [];
  for (let at = 0; at < 256; at += 80) rows.push(all.slice(at, at + 80).join("").padEnd(80, " "));
  await page.evaluate((rows) => rows.forEach((text, row) => Module.realmode.drawRow(row, text)), rows);
  await page.evaluate(() => document.fonts.ready);
  const faces = await page.evaluate(() =>
    [...document.fonts].map((f) => f.family.replace(/"/g, "") + " " + f.status));
  if (!faces.includes("realmode screen loaded"))
    fail("the screen's font did not load: " + JSON.stringify(faces));

  // The screen's first font the page's, and the probe right after it, before the page's fallbacks.
  const probe = await page.evaluate(async (scale) => {
    const screen = document.getElementById("screen");
    const families = getComputedStyle(screen).fontFamily;
    const first = /^("realmode screen"|realmode screen)(,|$)/.exec(families);
    if (!first) return { families };
    const face = new FontFace("realmode probe", "local('DejaVu Sans Mono')", { sizeAdjust: scale * 100 + "%" });
    try {
      document.fonts.add(await face.load());
    } catch (e) {
      return { families, error: String(e) };
    }
    screen.style.fontFamily = first[1] + ', "realmode probe"' + families.slice(first[1].length);
    const canvas = document.createElement("canvas").getContext("2d");
    canvas.font = "100px 'realmode probe'";
    return { families, width: canvas.measureText("M").width / 100 };
  }, kProbeScale);
  if (!probe.width) {
    fail("no glyph of the screen can be told from a fallback: its fonts are " + probe.families +
      (probe.error ? ", and the system's DejaVu Sans Mono did not load: " + probe.error : ""));
    return page.close();
  }
  const fontSize = await page.$eval("#screen", (s) => parseFloat(getComputedStyle(s).fontSize));

  const cells = await page.evaluate((count) => {
    const range = document.createRange();
    return [...document.querySelectorAll("#screen div")].slice(0, count).map((div) => {
      const text = div.firstChild;
      const boxes = [];
      for (let i = 0; i < text.length; ++i) {
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        const r = range.getBoundingClientRect();
        boxes.push([r.left, r.width]);
      }
      return { boxes, width: div.getBoundingClientRect().width };
    });
  }, rows.length);
  // The browser lays text out in 64ths of a pixel: a cell's box is its width rounded to that.
  const slack = 1 / 64 + 0.001;
  // A cell of the page's font: DejaVu Sans Mono's advance at the screen's size, not the probe's.
  const wanted = probe.width / kProbeScale * fontSize;
  cells.forEach(({ boxes, width }, row) => {
    if (boxes.length != 80) return fail("row " + row + " has " + boxes.length + " cells");
    const cell = (boxes[79][0] + boxes[79][1] - boxes[0][0]) / 80;
    if (!(Math.abs(cell - wanted) <= slack))
      fail("row " + row + ": a cell is " + cell + " px wide, not the page's font's " + wanted);
    boxes.forEach(([left, w], col) => {
      const glyph = "U+" + rows[row].codePointAt(col).toString(16).toUpperCase().padStart(4, "0");
      if (Math.abs(w - cell) > slack) fail("row " + row + " col " + col + " (" + glyph + "): " + w +
        " px wide, not " + cell + (Math.abs(w - cell * kProbeScale) < 0.1 ? ": drawn from a fallback" : ""));
      if (Math.abs(left - (boxes[0][0] + col * cell)) > slack)
        fail("row " + row + " col " + col + " (" + glyph + ") starts at " + left + " px, not in its column");
    });
    if (Math.abs(width - 80 * cell) > 0.5) fail("row " + row + " is " + width + " px wide, not 80 cells of " + cell);
  });
  const fontFile = siteDir ? fs.statSync(path.join(siteDir, "screen.woff2")).size + " bytes" : "inlined in the page";
  console.log("the screen's font: " + fontFile + ", a cell " + wanted.toFixed(3) + " px wide");
  await page.close();
}

// Ctrl+C over text selected on the screen is the browser's copy, and no key; without a selection
// it is the PC's code 3.
async function copy(browser, address) {
  for (const selecting of [true, false]) {
    const page = await keycodeWaiting(browser, address);
    await page.keyboard.press("a");
    await until(page, "keycode shows 97", "rows[0].startsWith(' 97')");
    await page.evaluate(() => document.addEventListener("copy", () => { window.copied = getSelection().toString(); }));
    if (selecting) {
      // A drag along row 0, from its first cell over its first few.
      const [x, y] = await page.$eval("#screen div", (d) => {
        const r = d.getBoundingClientRect();
        return [r.x, r.y + r.height / 2];
      });
      await page.mouse.move(x + 1, y);
      await page.mouse.down();
      await page.mouse.move(x + 60, y, { steps: 5 });
      await page.mouse.up();
      const selected = await page.evaluate(() => getSelection().toString());
      if (!selected.includes("97")) fail("the drag over row 0 selected '" + selected + "'");
      if (await focused(page) != "screen") fail("the drag left the focus on " + await focused(page));
    }
    await pressCtrlC(page);
    await page.keyboard.press("b");
    if (selecting) {
      await until(page, "keycode shows 98 after the copy", "rows[0].startsWith(' 98')");
      await expectCodes(page, "Ctrl+C over a selection", [97, 98]);
      const copied = await page.evaluate(() => window.copied);
      if (typeof copied != "string" || !copied.includes("97")) fail("Ctrl+C copied " + JSON.stringify(copied));
    } else {
      await until(page, "keycode shows 98 after Ctrl+C", "rows[0].startsWith(' 98')");
      await expectCodes(page, "Ctrl+C with nothing selected", [97, 3, 98]);
    }
    await page.close();
  }
}

// Keys reach the program only while the screen has the focus; the note says so meanwhile, and a
// click on the screen gives it back.
async function focusNote(browser, address) {
  const page = await keycodeWaiting(browser, address);
  if (await focused(page) != "keys") fail("the screen's field lacks the focus at the start: " + await focused(page));
  if (await seen(page, "#unfocused")) fail("the note shows while the screen has the focus");
  await page.click("#keys-help");  // text, not a control: the focus goes to the page
  if (!(await seen(page, "#unfocused"))) fail("no note once the focus left the screen: " + await focused(page));
  await page.keyboard.press("x");
  await page.keyboard.press("Tab");  // a key the page would take were the screen focused
  await page.click("#screen");
  if (await focused(page) != "keys") fail("a click on the screen left the focus on " + await focused(page));
  if (await seen(page, "#unfocused")) fail("the note still shows after a click on the screen");
  await page.keyboard.press("y");
  await until(page, "keycode shows 121", "rows[0].startsWith('121')");
  await expectCodes(page, "keys typed with the focus elsewhere, then y", [121]);
  await page.close();
}

// Tab is the PC's key 9 and keeps the focus on the screen; F6 moves the focus on to the next of the
// page's controls and Shift+F6 back, and what is typed then stays out of the program; Shift+Tab
// from the next control comes back.
async function tabAndWayOut(browser, address) {
  for (const [out, next] of [[["F6"], "code"], [["Shift", "F6"], null]]) {
    const page = await keycodeWaiting(browser, address);
    await page.keyboard.press("Tab");
    await until(page, "keycode shows 9 for Tab", "rows[0].startsWith('  9')");
    if (await focused(page) != "keys") fail("Tab took the focus to " + await focused(page));
    if (out.length == 1) await page.keyboard.press(out[0]);
    else { await page.keyboard.down(out[0]); await page.keyboard.press(out[1]); await page.keyboard.up(out[0]); }
    const at = await focused(page);
    if (next ? at != next : ["keys", "screen"].includes(at)) fail(out.join("+") + " took the focus to " + at);
    if (!(await seen(page, "#unfocused"))) fail("no note after " + out.join("+"));
    await page.keyboard.press("q");
    // Back by the keyboard from the control after the screen, or by a click.
    if (next) {
      await page.keyboard.down("Shift");
      await page.keyboard.press("Tab");
      await page.keyboard.up("Shift");
      if (await focused(page) != "keys") fail("Shift+Tab from " + next + " took the focus to " + await focused(page));
    } else {
      await page.click("#screen");
    }
    await page.keyboard.press("w");
    await until(page, "keycode shows 119", "rows[0].startsWith('119')");
    await expectCodes(page, "Tab, " + out.join("+") + ", q outside, w", [9, 119]);
    await page.close();
  }
}

// The field sends a code the browser would keep, with Enter or with its button.
async function codeField(browser, address) {
  const page = await keycodeWaiting(browser, address);
  await page.click("#code");
  await page.keyboard.type("23");
  await page.keyboard.press("Enter");
  await until(page, "keycode shows 23 sent from the field", "rows[0].startsWith(' 23')");
  await page.$eval("#code", (c) => { c.value = ""; });
  await page.type("#code", "20");
  await page.click("#send-code button");
  await until(page, "keycode shows 20 sent with the button", "rows[0].startsWith(' 20')");
  await expectCodes(page, "codes sent from the field", [23, 20]);
  await page.close();
}

// On a phone the page says it needs a keyboard, and brings up no on-screen one by itself.
async function phone(browser, address) {
  const { page, close } = await openAsPhone(browser, puppeteer.KnownDevices["Pixel 5"]);
  page.on("pageerror", (e) => fail("phone: the page threw: " + e.message));
  await page.goto(address + "?run=keycode");
  await until(page, "keycode waits for a key on a phone", panelHas("program", "waiting for a key"));
  if (!(await seen(page, "#coarse"))) fail("no note on a phone that the page needs a keyboard");
  if (await seen(page, "#unfocused")) fail("the note to click the screen shows on a phone");
  if (await focused(page) == "keys") fail("the page gave a phone's screen field the focus by itself");
  await close();
  const desktop = await keycodeWaiting(browser, address);
  if (await seen(desktop, "#coarse")) fail("the phone's note shows with a mouse");
  await desktop.close();
}

main([font, copy, focusNote, tabAndWayOut, codeField, phone]);
