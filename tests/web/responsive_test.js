// The page stays responsive while tickrace runs at count 1, its timer at 1.19 MHz: no task of the
// page's over 50 ms for several seconds of the run, and a key still ends it.
//   node responsive_test.js BROWSER PAGE NODE_MODULES SERVE_SCRIPT
// Where the engine has the Long Tasks API (chromium), it tells each task over 50 ms. Where it has
// not (firefox), a chain of timers stands in: each set for the shortest delay, 4 ms once nested,
// and a timer that runs more than 50 ms after its moment waited behind that long a task (or that
// long a run of tasks with no turn for timers, as much a stall to the page's user). The timers
// are watched in both engines and their worst lateness printed.
// Both are watched from the document's start. What ends before the program's clocks are first on
// the screen belongs to loading and compiling the page and its WebAssembly: it is printed, not
// counted, since a machine busy with other work stretches it; everything after that moment is the
// program's run, and counts.
// The run is watched in windows of a few seconds. A page that holds the thread too long does so in
// every window; a stall of the machine's own (another process's work, a collection in the engine)
// falls in one and not the next. So the page passes once a window is free of them, and fails if
// none of kWindows is.
"use strict";
const { fail, until, ended, main } = require("./harness");

const kRunMs = 5000;
const kWindows = 3;
const kLongMs = 50;

// Set before any of the page's own scripts: every long task, buffered from the start, where the
// engine tells them; and the timers' stalls, as tasks of the same shape: the moment a timer was
// due, and how late it ran.
function watchLongTasks(longMs) {
  window.longTasksTold = PerformanceObserver.supportedEntryTypes.includes("longtask");
  window.longTasks = [];
  if (window.longTasksTold) {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.longTasks.push({ start: e.startTime, duration: e.duration });
    }).observe({ type: "longtask", buffered: true });
  }
  window.lateTimers = [];
  window.worstLateness = { ms: 0, at: 0 };
  const kNestedMs = 4;  // a timer nested five deep or more waits at least this long (HTML's timers)
  let due = performance.now() + kNestedMs;
  const probe = () => {
    const now = performance.now();
    const late = now - due;
    if (late > window.worstLateness.ms) window.worstLateness = { ms: late, at: due };
    if (late > longMs) window.lateTimers.push({ start: due, duration: late });
    due = now + kNestedMs;
    setTimeout(probe, 0);
  };
  setTimeout(probe, 0);
}

async function tickraceAtCountOne(browser, address) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail("the page threw: " + e.message));
  page.on("console", (m) => { if (m.type() == "error") fail(m.text()); });
  await page.evaluateOnNewDocument(watchLongTasks, kLongMs);
  await page.goto(address + "?run=tickrace&arg=1");
  if (!(await until(page, "tickrace shows its clocks", "/\\d:/.test(rows[8]) && /\\d:/.test(rows[9])"))) {
    await page.close();
    return;
  }
  const measure = await page.evaluate(() => window.longTasksTold) ?
    "tasks over " + kLongMs + " ms (the Long Tasks API)" : "timers over " + kLongMs + " ms late (no Long Tasks API here)";
  const describe = (t) => t.duration.toFixed(0) + " ms at " + t.start.toFixed(0) + " ms";
  const dosClock = async () => page.$eval("#screen div:nth-child(10)", (d) => d.textContent.slice(9, 17));
  let stalls = [];
  for (let round = 1; round <= kWindows; ++round) {
    // The timers' worst lateness from here on is this window's.
    const started = await page.evaluate(() => {
      window.worstLateness = { ms: 0, at: 0 };
      return performance.now();
    });
    const first = await dosClock();
    await new Promise((r) => setTimeout(r, kRunMs));
    // The DOS clock runs 65536 times as fast as the real-time clock: it has moved, so the program ran.
    const last = await dosClock();
    if (last == first) fail("tickrace's DOS clock stood still at '" + first + "' for " + kRunMs + " ms");
    const { told, tasks, late, worst } = await page.evaluate(() => ({
      told: window.longTasksTold, tasks: window.longTasks, late: window.lateTimers, worst: window.worstLateness,
    }));
    const counted = told ? tasks : late;
    console.log("window " + round + ": " + measure + "; while tickrace ran (from " + started.toFixed(0) +
      " ms), the timers' worst lateness " + worst.ms.toFixed(1) + " ms at " + worst.at.toFixed(0) + " ms");
    if (round == 1) {
      const loading = counted.filter((t) => t.start + t.duration <= started);
      if (loading.length)
        console.log(measure + " while the page loaded (not counted): " + loading.map(describe).join(", "));
    }
    stalls = counted.filter((t) => t.start + t.duration > started);
    if (!stalls.length) break;
    console.log("window " + round + ": " + stalls.length + " " + measure + ": " + stalls.map(describe).join(", "));
  }
  if (stalls.length) fail("in each of " + kWindows + " windows of " + kRunMs + " ms, " + measure + " while tickrace ran");
  await page.keyboard.press("x");
  await ended(page, "tickrace", "the program returned", 0);
  await page.close();
}

main([tickraceAtCountOne]);
