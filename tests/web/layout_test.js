// The page as a PC's screen and a classroom's, in each browser: the cursor where the BIOS has it,
// text mode's blinking underline, steady for less motion (chromium: WebDriver BiDi has no media
// features to emulate); 80 × 25 cells of 9 × 16 shown at 4:3; at 800 × 600 the panel under the
// screen, at 1280 × 800 beside it with the end's controls in view; a larger view for a classroom;
// every control reached by the keyboard alone; the screen's rows text to a reader.
//   node layout_test.js BROWSER SITE_DIR NODE_MODULES SERVE_SCRIPT
"use strict";
const { engine, fail, until, open, ended, main } = require("./harness");

// Where the cursor is drawn, in cells of the screen as laid out (its box over the screen's, each
// cell 720/80 by 540/25 of the box shown), and whether it blinks: seen both drawn and not within
// 1.5 s, its blink's whole period and more.
function cursorAt(page) {
  return page.evaluate(async () => {
    const screen = document.getElementById("screen").getBoundingClientRect();
    const cursor = document.getElementById("cursor");
    const r = cursor.getBoundingClientRect();
    const cellW = screen.width / 80, cellH = screen.height / 25;
    const seen = new Set();
    for (const until = performance.now() + 1500; performance.now() < until;) {
      const style = getComputedStyle(cursor);
      seen.add(style.visibility == "visible" && Number(style.opacity) > 0 ? "drawn" : "not");
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
    return { shown: !cursor.hidden && r.width > 0, col: Math.round((r.left - screen.left) / cellW),
      row: Math.floor((r.top - screen.top) / cellH), lineInCell: ((r.top - screen.top) % cellH) / cellH,
      widthInCells: r.width / cellW, blinks: seen.size == 2 };
  });
}

// The cursor stands where the BIOS has it: keyecho's on the tens digit it wrote last, washcycle's
// where its line is typed after konec, moving as it is.
async function cursorWhereTheBiosHasIt(browser, address) {
  const check = async (page, what, row, col) => {
    const at = await cursorAt(page);
    if (!at.shown || at.row != row || at.col != col || !at.blinks || !(at.lineInCell > 0.75) ||
        Math.abs(at.widthInCells - 1) > 0.01)
      fail(what + ": the cursor, at row " + row + ", column " + col + ", blinking underline: " + JSON.stringify(at));
  };
  let page = await open(browser, address, "?run=keyecho");
  await until(page, "keyecho waits for a key", "!!document.getElementById('cursor')");
  await check(page, "keyecho at its start", 0, 0);
  await page.keyboard.press("a");
  await until(page, "keyecho shows 97", "rows[1].slice(1, 3) == '97'");
  await until(page, "the cursor moves", "document.getElementById('cursor').style.getPropertyValue('--row') == '1'");
  await check(page, "keyecho after a key", 1, 1);
  await page.keyboard.press("Escape");
  await ended(page, "keyecho", "the program returned", 0);
  await page.close();
  page = await open(browser, address, "?run=washcycle");
  await until(page, "washcycle comes to its end", "rows.some((r) => r.startsWith('konec'))");
  await until(page, "the cursor under konec", "document.getElementById('cursor').style.getPropertyValue('--row') == '7'");
  await check(page, "washcycle waiting for a line", 7, 0);
  await page.keyboard.type("ab");
  await until(page, "the line typed is echoed", "rows[7].startsWith('ab')");
  await until(page, "the cursor follows", "document.getElementById('cursor').style.getPropertyValue('--col') == '2'");
  await check(page, "washcycle after 'ab'", 7, 2);
  await page.keyboard.press("Enter");
  await ended(page, "washcycle", "the program returned", 0);
  await page.close();
}

// For one who asks for less motion the cursor stands steady where the BIOS has it.
async function steadyForLessMotion(browser, address) {
  if (engine != "chromium") return;
  const page = await browser.newPage();
  await page.emulateMediaFeatures([{ name: "prefers-reduced-motion", value: "reduce" }]);
  await page.goto(address + "?run=keyecho");
  await until(page, "keyecho waits for a key", "!!document.getElementById('cursor')");
  const at = await cursorAt(page);
  if (!at.shown || at.row != 0 || at.col != 0 || at.blinks) fail("less motion asked for: the cursor " + JSON.stringify(at));
  await page.close();
}

// The screen shown is 80 × 25 cells stretched to 4:3, each shown as 9 × 16 dots on a 4:3 monitor
// (9 : 21.6); laid out, a row is 80 cells of the font's advance at 16 px (1233/2048 em) and 16 px.
async function textModeProportions(browser, address) {
  const page = await open(browser, address, "?run=keycode");
  await until(page, "keycode's screen", "rows.length == 25");
  const m = await page.evaluate(() => {
    const screen = document.getElementById("screen");
    const row = screen.querySelector("div");
    const range = document.createRange();
    range.selectNodeContents(row);
    return { shown: screen.getBoundingClientRect().toJSON(), rowHeight: row.offsetHeight,
      rowWidth: row.offsetWidth, text: range.getBoundingClientRect().width };
  });
  const width = 80 * 9.6328125;
  if (m.rowHeight != 16 || Math.abs(m.rowWidth - width) > 0.5 || Math.abs(m.text - width) > 0.5)
    fail("a row is " + m.rowWidth + " × " + m.rowHeight + " (its text " + m.text + " px), not 80 cells of " +
      "9.6328125 × 16");
  const cell = [m.shown.width / 80, m.shown.height / 25];
  if (Math.abs(m.shown.width - width) > 0.5 || Math.abs(m.shown.width / m.shown.height - 4 / 3) > 0.002 ||
      Math.abs(cell[0] / cell[1] - 9 / 21.6) > 0.001)
    fail("the screen is shown " + m.shown.width + " × " + m.shown.height + ", cells of " + cell.join(" × ") +
      ": not 4:3 with cells of 9 × 16 dots at 4:3");
  await page.close();
}

const inView = (r, width, height) => r.top >= 0 && r.left >= 0 && r.bottom <= height && r.right <= width;

// At 800 × 600 the screen fits across and the panel is under it; at 1280 × 800 the panel is beside
// it, each of its lines (the buffer's ring the widest) whole without scrolling it, and, once the
// run ends, its status and controls are in view unscrolled.
async function layouts(browser, address) {
  for (const [width, height] of [[800, 600], [1280, 800]]) {
    const what = width + " × " + height;
    const page = await open(browser, address, "");
    await page.setViewport({ width, height });
    await page.goto(address + "?run=keycode");
    await until(page, what + ": the panel drawn", "document.querySelectorAll('#panel span').length > 5");
    await page.keyboard.press("a");
    await page.keyboard.press("Escape");
    await ended(page, "keycode", "the program returned", 0);
    const m = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
      return { scrollX: scrollX, scrollY: scrollY, wide: document.documentElement.scrollWidth,
        across: document.documentElement.clientWidth,
        screen: box("screen-box"), side: box("beside"),
        panel: [document.getElementById("panel").scrollWidth, document.getElementById("panel").clientWidth],
        end: ["status", "again", "list", "restart"].map((id) => [id, box(id)]) };
    });
    if (m.wide > m.across) fail(what + ": the page is " + m.wide + " px wide in " + m.across + " px");
    if (!inView(m.screen, width, Infinity)) fail(what + ": the screen does not fit across: " + JSON.stringify(m.screen));
    if (width == 800 && !(m.side.top >= m.screen.bottom))
      fail(what + ": the panel is not under the screen: " + JSON.stringify([m.screen, m.side]));
    if (width == 1280) {
      if (!(m.side.left >= m.screen.right && m.side.top < m.screen.bottom))
        fail(what + ": the panel is not beside the screen: " + JSON.stringify([m.screen, m.side]));
      if (m.scrollY != 0) fail(what + ": the page scrolled by " + m.scrollY);
      if (m.panel[0] > m.panel[1]) fail(what + ": the panel's lines are " + m.panel[0] + " px wide in " + m.panel[1] + " px");
      for (const [id, r] of m.end) if (!inView(r, width, height)) fail(what + ": #" + id + " is out of view: " + JSON.stringify(r));
    }
    await page.close();
  }
}

// The larger view for a classroom: the screen half as large again, kept for the next page.
async function classroom(browser, address) {
  const page = await open(browser, address, "?run=keycode");
  await until(page, "keycode's screen", "rows.length == 25");
  await page.click("#classroom");
  const shown = await page.$eval("#screen", (s) => s.getBoundingClientRect().toJSON());
  const width = 1.5 * 80 * 9.6328125;
  if (Math.abs(shown.width - width) > 0.5 || Math.abs(shown.height - width * 0.75) > 0.5)
    fail("the classroom's screen is " + shown.width + " × " + shown.height + ", not " + width + " × " + width * 0.75);
  await page.reload();
  await until(page, "keycode's screen again", "rows.length == 25");
  if (!(await page.$eval("#classroom", (c) => c.checked && document.body.classList.contains("classroom"))))
    fail("the classroom's view was not kept");
  await page.click("#classroom");
  await page.close();
}

// The keyboard alone: Tab reaches the screen, F6 leaves it, and Tab goes on through every control,
// the panel's fields and the trace; Space works a box; the arrow keys choose a trace line.
async function keyboardAlone(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "washcycle fills", "rows.some((r) => r.startsWith('napoustim vodu'))");
  const focused = () => page.evaluate(() => {
    const a = document.activeElement;
    return a.id || (a.closest("#panel") ? "panel field" : a.tagName.toLowerCase());
  });
  // A box worked by Space.
  await page.focus("#classroom");
  await page.keyboard.press(" ");
  await until(page, "Space on the box gives the larger view", "document.body.classList.contains('classroom')");
  await page.keyboard.press(" ");
  await until(page, "Space again gives the usual view", "!document.body.classList.contains('classroom')");
  await page.evaluate(() => document.activeElement.blur());
  const seen = [];
  for (let i = 0; i < 40 && !seen.includes("keys"); ++i) {
    await page.keyboard.press("Tab");
    seen.push(await focused());
  }
  if (!seen.includes("keys")) fail("Tab never reached the screen: " + seen.join(", "));
  await page.keyboard.press("F6");
  for (let i = 0; i < 60; ++i) {
    const at = await focused();
    seen.push(at);
    if (at == "trace") break;
    await page.keyboard.press("Tab");
  }
  for (const want of ["code", "panel field", "summary", "stop", "restart", "classroom", "show-panel", "follow", "trace"])
    if (!seen.includes(want)) fail("the keyboard alone never reached " + want + ": " + seen.join(", "));
  await page.keyboard.press("ArrowDown");
  if (!(await page.$("#trace .chosen"))) fail("ArrowDown in the trace chose no line");
  await page.close();
}

// The screen's rows are its text to a screen reader; the cursor is no part of it.
async function rowsReadAsText(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "washcycle fills", "rows.some((r) => r.startsWith('napoustim vodu'))");
  const dom = await page.evaluate(() => ({ text: document.getElementById("screen").innerText,
    hidden: document.getElementById("cursor").getAttribute("aria-hidden") }));
  if (!dom.text.includes("napoustim vodu")) fail("the screen's text lacks its first row: " + JSON.stringify(dom.text.slice(0, 80)));
  if (dom.hidden != "true") fail("the cursor is not hidden from a reader");
  if (engine == "chromium") {
    const tree = await page.accessibility.snapshot({ root: await page.$("#screen"), interestingOnly: false });
    const texts = [];
    const walk = (n) => { if (n.name) texts.push(n.name); (n.children || []).forEach(walk); };
    walk(tree);
    if (!texts.some((t) => t.includes("napoustim vodu")))
      fail("the accessibility tree of the screen lacks its first row: " + JSON.stringify(texts.slice(0, 10)));
  }
  await page.close();
}

main([cursorWhereTheBiosHasIt, steadyForLessMotion, textModeProportions, layouts, classroom, keyboardAlone, rowsReadAsText]);
