// The page stays responsive while tickrace runs at count 1, its timer at 1.19 MHz: no task of the
// page's over 50 ms (the Long Tasks API) for several seconds of the run, and a key still ends it.
//   node responsive_test.js SITE_DIR NODE_MODULES SERVE_SCRIPT
// Long tasks are watched from the document's start. Those that end before the program's clocks
// are first on the screen belong to loading and compiling the page and its WebAssembly: they are
// printed, not counted, since a machine busy with other work stretches them; every task after that
// moment is the program's run, and counts.
"use strict";
const { fail, until, ended, main } = require("./harness");

const kRunMs = 5000;

// Set before any of the page's own scripts: every long task, buffered from the start.
function watchLongTasks() {
  window.longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: "longtask", buffered: true });
}

async function tickraceAtCountOne(browser, address) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail("the page threw: " + e.message));
  page.on("console", (m) => { if (m.type() == "error") fail(m.text()); });
  await page.evaluateOnNewDocument(watchLongTasks);
  await page.goto(address + "?run=tickrace&arg=1");
  if (!(await until(page, "tickrace shows its clocks", "/\\d:/.test(rows[8]) && /\\d:/.test(rows[9])"))) {
    await page.close();
    return;
  }
  const started = await page.evaluate(() => performance.now());
  const dosClock = async () => page.$eval("#screen div:nth-child(10)", (d) => d.textContent.slice(9, 17));
  const first = await dosClock();
  await new Promise((r) => setTimeout(r, kRunMs));
  // The DOS clock runs 65536 times as fast as the real-time clock: it has moved, so the program ran.
  const last = await dosClock();
  if (last == first) fail("tickrace's DOS clock stood still at '" + first + "' for " + kRunMs + " ms");
  const tasks = await page.evaluate(() => window.longTasks);
  const describe = (t) => t.duration.toFixed(0) + " ms at " + t.start.toFixed(0) + " ms";
  const loading = tasks.filter((t) => t.start + t.duration <= started);
  if (loading.length)
    console.log("long tasks while the page loaded (before " + started.toFixed(0) + " ms, not counted): " +
      loading.map(describe).join(", "));
  const running = tasks.filter((t) => t.start + t.duration > started);
  if (running.length)
    fail(running.length + " tasks over 50 ms while tickrace ran: " + running.map(describe).join(", "));
  await page.keyboard.press("x");
  await ended(page, "tickrace", "the program returned", 0);
  await page.close();
}

main([tickraceAtCountOne]);
