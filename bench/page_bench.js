// page_bench: the page measured in Debian's chromium, headless, each figure beside a floor page
// measured the same way in the same run, and printed beside its goal as bench/run prints.
//   node bench/page_bench.js SITE PROBE_DIR NODE_MODULES SERVE_SCRIPT WORK_DIR [options]
//     SITE          the built page (build/web/site)
//     PROBE_DIR     where the web preset built page_tick_probe.js and .wasm (build/web/bench)
//     WORK_DIR      a folder this run assembles and serves: the site, the floor pages of
//                   bench/page/ in bench/, and the probe in probe/
//   --figures FILE  appends the figures (page.*) for docs/performance.md to FILE
//   --samples DIR   writes the tick lateness and key latency samples there, in ns (bench/report.h)
//   --screenshot PNG  also takes the picture of the page: washcycle paused, panel and trace in view
//   --loads N (20) --keys N (200) --cpu-seconds S (20) --ticks N (1000) --frames N (300)
//                   how much of each
//   --only PARTS    only these, separated by commas: size, first, keys, cpu, ticks, trace (all by
//                   default)
//   --file FILE     the page as one file (default: realmode.html beside SITE), whose size and first
//                   screen, opened from the disk, are measured too
// The probe runs in the page under tickrace's name (probe/?run=tickrace&arg=COUNT…), so that
// page.js hands it the machine it hands every program; nothing else there is changed.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const path = require("path");
const readline = require("readline");
const url = require("url");
const zlib = require("zlib");

const usage = "usage: node bench/page_bench.js SITE PROBE_DIR NODE_MODULES SERVE_SCRIPT WORK_DIR" +
  " [--figures FILE] [--samples DIR] [--screenshot PNG] [--loads N] [--keys N] [--cpu-seconds S]" +
  " [--ticks N] [--frames N] [--only PARTS] [--file FILE]";
const positional = [];
const parts = ["size", "first", "keys", "cpu", "ticks", "trace"];
const options = { loads: 20, keys: 200, "cpu-seconds": 20, ticks: 1000, frames: 300, only: parts.join(",") };
for (let i = 2; i < process.argv.length; ++i) {
  const a = process.argv[i];
  if (a.startsWith("--")) {
    const name = a.slice(2);
    if (!["figures", "samples", "screenshot", "loads", "keys", "cpu-seconds", "ticks", "frames", "only",
      "file"].includes(name) || i + 1 >= process.argv.length) {
      console.error(usage);
      process.exit(2);
    }
    const value = process.argv[++i];
    options[name] = name in { loads: 1, keys: 1, "cpu-seconds": 1, ticks: 1, frames: 1 } ? Number(value) : value;
  } else {
    positional.push(a);
  }
}
if (positional.length != 5 || ![options.loads, options.keys, options["cpu-seconds"], options.frames].every((n) => n >= 1) ||
    !(options.ticks >= 0) || !options.only.split(",").every((p) => parts.includes(p))) {
  console.error(usage);
  process.exit(2);
}
const [siteDir, probeDir, nodeModules, serveScript, workDir] = positional;
const oneFile = path.resolve(options.file || path.join(siteDir, "..", "realmode.html"));
const puppeteer = require(path.resolve(nodeModules, "puppeteer-core"));
// The programs, one a line in programs.txt at the root of the tree.
const programs = fs.readFileSync(path.join(__dirname, "..", "programs.txt"), "utf8").split("\n").filter((l) => l);
const kStandardCount = 65536;
const kWaitMs = 30000;

// --- the figures and the table ---

function figure(name, value) {
  if (options.figures) fs.appendFileSync(options.figures, name + " " + value + "\n");
}
function row(what, fig, goal = "", verdict = "") {
  console.log(("  " + what.padEnd(48) + " " + String(fig).padEnd(24) + " " + goal.padEnd(24) + " " +
    verdict).trimEnd());
}
const verdict = (met) => (met ? "met" : "MISSED");

// A percentile stands on a set when at least this many samples lie above it (bench/report.h).
const kBeyond = 10;
// The p-quantile by the nearest-rank method, of ascending `sorted`, or null where it would not stand.
function quantile(sorted, p) {
  const percent = Math.round(p * 100);
  if (sorted.length < Math.floor(kBeyond * 100 / (100 - percent))) return null;
  const rank = Math.floor(p * sorted.length + 0.999999);
  return sorted[Math.min(Math.max(rank, 1), sorted.length) - 1];
}
// Nanoseconds as milliseconds, null staying null.
const inMs = (ns) => (ns === null || ns === undefined ? null : ns / 1e6);
const ms = (v, digits = 2) => (v === null || v === undefined ? "—" : v.toFixed(digits));

// A set of samples in nanoseconds, as bench/report.h writes them: VALUE COUNT, ascending.
function writeSamples(name, about, valuesNs) {
  if (!options.samples) return;
  const sorted = valuesNs.map((v) => Math.round(v)).sort((a, b) => a - b);
  const lines = ["# " + about];
  for (let i = 0; i < sorted.length;) {
    let j = i;
    while (j < sorted.length && sorted[j] == sorted[i]) ++j;
    lines.push(sorted[i] + " " + (j - i));
    i = j;
  }
  fs.writeFileSync(path.join(options.samples, name + ".samples"), lines.join("\n") + "\n");
}

// --- the served folder, the server and the browser ---

// The site as built, the floor pages in bench/, and the probe in probe/ under tickrace's name
// beside a copy of the whole site.
function assemble() {
  fs.rmSync(workDir, { recursive: true, force: true });
  fs.cpSync(siteDir, workDir, { recursive: true });
  fs.cpSync(path.join(__dirname, "page"), path.join(workDir, "bench"), { recursive: true });
  const probe = path.join(workDir, "probe");
  fs.cpSync(siteDir, probe, { recursive: true });
  // The probe's JavaScript names page_tick_probe.wasm; the page (modules.js) compiles the program's
  // own name's, tickrace.wasm, and hands that to the script: the probe's under both names.
  fs.copyFileSync(path.join(probeDir, "page_tick_probe.js"), path.join(probe, "tickrace.js"));
  fs.copyFileSync(path.join(probeDir, "page_tick_probe.wasm"), path.join(probe, "page_tick_probe.wasm"));
  fs.copyFileSync(path.join(probeDir, "page_tick_probe.wasm"), path.join(probe, "tickrace.wasm"));
}

function serve() {
  const server = spawn("python3", [serveScript, workDir, "0"], { stdio: ["ignore", "pipe", "inherit"] });
  process.on("exit", () => server.killed || server.kill());
  return new Promise((resolve, reject) => {
    server.on("exit", (code) => reject(new Error("the server ended with " + code)));
    readline.createInterface({ input: server.stdout }).once("line", (line) => resolve({ server, address: line }));
  });
}

const sleep = (t) => new Promise((r) => setTimeout(r, t));

// --- size: what the browser fetches for one program ---

async function size(browser, address) {
  console.log("size: gzip -9 of every file the page fetches for one program (the network log)");
  let largest = 0;
  for (const program of programs) {
    const page = await browser.newPage();
    const bodies = new Map();
    const pending = [];
    page.on("response", (r) => {
      if (r.url().startsWith("data:") || r.status() != 200) return;
      pending.push(r.buffer().then((b) => bodies.set(r.url(), b), () => {}));
    });
    await page.goto(address + "?run=" + program);
    await page.waitForFunction(() => document.querySelector("#panel").textContent.length > 0,
      { timeout: kWaitMs });
    await sleep(500);  // anything fetched once the program runs (a font) comes in the log too
    await Promise.all(pending);
    await page.close();
    let raw = 0, packed = 0;
    for (const body of bodies.values()) {
      raw += body.length;
      packed += zlib.gzipSync(body, { level: 9 }).length;
    }
    largest = Math.max(largest, packed);
    const names = [...bodies.keys()].map((u) => new URL(u).pathname.replace(/^\//, "") || "index.html");
    row(program + ": " + bodies.size + " files", (packed / 1024).toFixed(1) + " KB",
      "(" + (raw / 1024).toFixed(1) + " KB unpacked)");
    figure("page.size." + program + ".kb", (packed / 1024).toFixed(1));
    figure("page.size." + program + ".raw_kb", (raw / 1024).toFixed(1));
    figure("page.size." + program + ".files", names.sort().join(", "));
  }
  row("the largest of the four, gzip -9", (largest / 1024).toFixed(1) + " KB", "<= 400 KB",
    verdict(largest <= 400 * 1024));
  figure("page.size.largest_kb", (largest / 1024).toFixed(1));
  figure("page.size.verdict", verdict(largest <= 400 * 1024));
  // The page as one file: the four programs in it, all a disk gives the browser.
  const file = fs.readFileSync(oneFile);
  const fileKb = file.length / 1024, filePacked = zlib.gzipSync(file, { level: 9 }).length / 1024;
  row("the page as one file, " + path.basename(oneFile) + ", unpacked", fileKb.toFixed(1) + " KB",
    "<= 1024 KB", verdict(fileKb <= 1024));
  row("  the same, gzip -9", filePacked.toFixed(1) + " KB");
  figure("page.size.file.raw_kb", fileKb.toFixed(1));
  figure("page.size.file.kb", filePacked.toFixed(1));
  figure("page.size.file.verdict", verdict(fileKb <= 1024));
}

// --- address to first screen ---

// Set before any of a page's own scripts: notes (performance.now, ms since the address was
// taken) when the screen first shows what `shown` names, watching the document's every change.
// keycode's "digits" first waits for it to be ready, then types a into it at once.
function firstScreenWatch(shown) {
  const tests = {
    rows: () => [...document.querySelectorAll("#screen div")].map((d) => d.textContent),
    panel: () => (document.getElementById("panel") || {}).textContent || "",
  };
  const waiting = () => /^program +waiting for a key$/m.test(tests.panel());
  const checks = {
    floor: () => tests.rows()[0] == "napoustim vodu",
    washcycle: () => tests.rows().some((r) => r.startsWith("napoustim vodu")),
    tickrace: () => { const r = tests.rows(); return r.length == 25 && /\d:/.test(r[8]) && /\d:/.test(r[9]); },
    keyecho: () => window.realmodeDrawn === true,
    keycode_ready: waiting,
    keycode_digits: () => tests.rows().length == 25 && tests.rows()[0].startsWith(" 97 "),
  };
  window.realmodeShown = null;
  let typed = false;
  const observer = new MutationObserver((records) => {
    const now = performance.now();
    // keyecho's cleared screen: the first row the program draws (page.js made them blank).
    for (const r of records)
      if (r.target.parentNode && r.target.parentNode.id == "screen") window.realmodeDrawn = true;
    if (shown == "keycode_digits" && !typed && waiting()) {
      typed = true;
      document.getElementById("keys").dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
    }
    if (window.realmodeShown === null && checks[shown]()) {
      window.realmodeShown = now;
      observer.disconnect();
    }
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
}

// The median of `loads` loads of `query`: cold, each in a fresh browser context (an empty cache,
// no compiled code kept); warm, one tab loading it again after a first load not counted.
async function firstScreenTimes(browser, address, query, shown, cold) {
  const times = [];
  let context = null, page = null;
  const open = async () => {
    page = await context.newPage();
    await page.setCacheEnabled(!cold);
    await page.evaluateOnNewDocument(firstScreenWatch, shown);
  };
  const once = async () => {
    await page.goto(address + query, { waitUntil: "domcontentloaded" });
    await page.waitForFunction(() => window.realmodeShown !== null, { timeout: kWaitMs, polling: 50 });
    return page.evaluate(() => window.realmodeShown);
  };
  if (!cold) {
    context = await browser.createBrowserContext();
    await open();
    await once();
  }
  for (let i = 0; i < options.loads; ++i) {
    if (cold) {
      context = await browser.createBrowserContext();
      await open();
    }
    times.push(await once());
    if (cold) await context.close();
  }
  if (!cold) await context.close();
  return times.sort((a, b) => a - b);
}

// Within this much of its floor's, warm, a program's first screen is as quick as a page's can be.
const kFirstOverFloorMs = 50;

async function firstScreen(browser, address) {
  console.log("first screen: the address to what the program first shows, ms (median of " +
    options.loads + "; the server says no-store, so warm is the browser warm, not its cache)");
  const cases = [
    ["floor", "", "floor: a bare page, one line at load"],
    ["washcycle", "?run=washcycle", "washcycle: its first line"],
    ["tickrace", "?run=tickrace", "tickrace: its clocks"],
    ["keyecho", "?run=keyecho", "keyecho: its cleared screen"],
    ["keycode_ready", "?run=keycode", "keycode: ready for keys"],
    ["keycode_digits", "?run=keycode", "keycode: its digits, a typed when ready"],
  ];
  // The site served, its floor from the same server; the one file from the disk, its floor too.
  const pages = [
    { what: "served", figures: "page.first.", floor: address + "bench/first_line.html", page: address },
    { what: "the one file from the disk", figures: "page.first.file.",
      floor: url.pathToFileURL(path.join(workDir, "bench", "first_line.html")).href,
      page: url.pathToFileURL(oneFile).href },
  ];
  for (const { what: where, figures, floor, page } of pages) {
    console.log("  " + where + ":");
    let floorWarm = null;
    for (const [name, query, what] of cases) {
      const at = name == "floor" ? floor : page;
      const cold = await firstScreenTimes(browser, at, query, name, true);
      const warm = await firstScreenTimes(browser, at, query, name, false);
      const coldMedian = quantile(cold, 0.5), warmMedian = quantile(warm, 0.5);
      const met = warmMedian !== null && warmMedian <= 300;
      const text = "cold " + ms(coldMedian, 0) + ", warm " + ms(warmMedian, 0) + " ms";
      figure(figures + name + ".cold", ms(coldMedian, 0));
      figure(figures + name + ".warm", ms(warmMedian, 0));
      figure(figures + name + ".cold_max", ms(cold[cold.length - 1], 0));
      figure(figures + name + ".warm_max", ms(warm[warm.length - 1], 0));
      if (name == "floor") {
        floorWarm = warmMedian;
        row(what, text);
        continue;
      }
      row(what, text, "warm <= 300 ms", verdict(met));
      figure(figures + name + ".verdict", verdict(met));
      const over = warmMedian !== null && floorWarm !== null ? warmMedian - floorWarm : null;
      figure(figures + name + ".over_floor", ms(over, 0));
      // keycode's digits wait for a key besides: no first screen's goal.
      if (name == "keycode_digits") {
        row("  warm over the floor, a key's turn in it", "+" + ms(over, 0) + " ms");
        continue;
      }
      const near = over !== null && over <= kFirstOverFloorMs;
      row("  warm over the floor", "+" + ms(over, 0) + " ms", "<= floor + " + kFirstOverFloorMs + " ms",
        verdict(near));
      figure(figures + name + ".over_floor_verdict", verdict(near));
    }
  }
}

// --- key to painted ---

// Set before a page's own scripts: each keydown's timeStamp, and the time the screen's next change
// after it was seen, both by the page's clock (ms since the address was taken).
function keyWatch() {
  window.realmodeKeys = [];
  let down = null;
  window.addEventListener("keydown", (e) => { down = e.timeStamp; }, true);
  const observer = new MutationObserver(() => {
    if (down === null) return;
    window.realmodeKeys.push(performance.now() - down);
    down = null;
  });
  document.addEventListener("DOMContentLoaded", () => {
    observer.observe(document.getElementById("screen"), { childList: true, subtree: true, characterData: true });
  });
}

async function keyTimes(browser, address, query, ready) {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(keyWatch);
  await page.goto(address + query);
  await page.waitForFunction(ready, { timeout: kWaitMs, polling: 20 });
  await sleep(200);
  const letters = "abcdefghijklmnopqrstuvwxyz";
  for (let i = 0; i < options.keys; ++i) {
    await page.keyboard.press(letters[i % letters.length]);
    await page.waitForFunction((n) => window.realmodeKeys.length > n, { timeout: kWaitMs, polling: 2 }, i);
  }
  const times = await page.evaluate(() => window.realmodeKeys);
  await page.close();
  return times.sort((a, b) => a - b);
}

async function keys(browser, address) {
  console.log("keys: keydown's timeStamp to the screen's change seen by a MutationObserver, ms (" +
    options.keys + " keys each)");
  const waiting = () => /^program +waiting for a key$/m.test(document.getElementById("panel").textContent);
  const floor = await keyTimes(browser, address, "bench/key_floor.html", () => document.readyState == "complete");
  const floorMedian = quantile(floor, 0.5);
  const sets = [["floor", floor]];
  for (const program of ["keyecho", "keycode"])
    sets.push([program, await keyTimes(browser, address, "?run=" + program, waiting)]);
  for (const [name, times] of sets) {
    const median = quantile(times, 0.5), p99 = quantile(times, 0.99), max = times[times.length - 1];
    const text = ms(median, 2) + " (p99 " + ms(p99, 2) + ", max " + ms(max, 2) + ")";
    const who = name == "floor" ? "the floor page" : name + " in the page";
    writeSamples("page.keys." + name, "key to screen, " + who + ", keydown timeStamp to the mutation seen",
      times.map((t) => t * 1e6));
    figure("page.keys." + name + ".n", times.length);
    figure("page.keys." + name + ".median", ms(median, 2));
    figure("page.keys." + name + ".p99", ms(p99, 2));
    figure("page.keys." + name + ".max", ms(max, 2));
    if (name == "floor") {
      row("floor: a bare page writing the key's code, median", text);
      continue;
    }
    const over = median !== null && floorMedian !== null ? median - floorMedian : null;
    const met = over !== null && over <= 2;
    row(name + ": median, and over the floor's", text + ", +" + ms(over, 2), "<= floor + 2 ms", verdict(met));
    figure("page.keys." + name + ".over_floor", ms(over, 2));
    figure("page.keys." + name + ".verdict", verdict(met));
  }
}

// --- CPU of the browser's processes ---

// The CPU time (user + system, in clock ticks) of `root` and every process below it, but the
// renderer of the browser's own toolbar (--top-chrome-webui, its address bar's popup), which
// headless chromium starts too and which works on its own, in bursts some 30 s apart and after
// keys are typed: no page's doing, it would land in one measure and not the next.
function treeTicks(root) {
  const procs = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let stat, command;
    try {
      stat = fs.readFileSync("/proc/" + entry + "/stat", "utf8");
      command = fs.readFileSync("/proc/" + entry + "/cmdline", "utf8");
    } catch (e) {
      continue;
    }
    // The name in parentheses may hold spaces: the fields count from the last ')'.
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    const own = command.split("\0").includes("--top-chrome-webui");
    procs.set(Number(entry), { ppid: Number(fields[1]), ticks: own ? 0 : Number(fields[11]) + Number(fields[12]) });
  }
  let total = 0;
  const below = (pid) => {
    total += procs.get(pid).ticks;
    for (const [child, p] of procs) if (p.ppid == pid) below(child);
  };
  if (procs.has(root)) below(root);
  return total;
}

const clockTicks = Number(require("child_process").execFileSync("getconf", ["CLK_TCK"]).toString());

// Percent of a core that the browser's processes took over `seconds`, with `page` the only page.
async function cpuPercent(browser, seconds) {
  const pid = browser.process().pid;
  const start = treeTicks(pid), t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const ticks = treeTicks(pid) - start, wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return ticks / clockTicks / wall * 100;
}

async function cpu(browser, address) {
  const seconds = options["cpu-seconds"];
  console.log("chromium's CPU: every process of it together over " + seconds +
    " s, % of a core (one page open; clock ticks of 1/" + clockTicks + " s)");
  for (const p of await browser.pages()) await p.close();
  let page = await browser.newPage();
  await page.goto(address + "?run=washcycle");
  await page.waitForFunction(() => [...document.querySelectorAll("#screen div")].some((d) =>
    d.textContent.startsWith("napoustim vodu")), { timeout: kWaitMs });
  // Paused, washcycle polls for as long as one likes at the standard count.
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => [...document.querySelectorAll("#screen div")].some((d) =>
    d.textContent.startsWith("proces zastaven")), { timeout: kWaitMs });
  await sleep(1000);
  const shown = await cpuPercent(browser, seconds);
  // The panel hidden, as one hides it by its box: the screen and the key field still focused.
  await page.$eval("#show-panel", (box) => box.click());
  await page.focus("#keys");
  await sleep(1000);
  const hidden = await cpuPercent(browser, seconds);
  const polling = await page.$eval("#panel", (p) => p.hidden) &&
    (await page.evaluate(() => Module.realmode.keys.length == 0 && !document.title.endsWith("(ended)")));
  await page.close();
  const floors = {};
  for (const name of ["idle_floor", "line_floor"]) {
    page = await browser.newPage();
    await page.goto(address + "bench/idle_floor.html" + (name == "line_floor" ? "?line" : ""));
    await sleep(1000);
    floors[name] = await cpuPercent(browser, seconds);
    await page.close();
  }
  const floor = floors.idle_floor, lineFloor = floors.line_floor;
  const metHidden = polling && hidden <= floor + 0.5;
  const metShown = polling && shown <= lineFloor + 0.5;
  const note = polling ? "" : " (it had stopped polling)";
  row("floor: the blinking screen, an 18.2 Hz timer", floor.toFixed(2) + " %");
  row("floor: that, and a line rewritten at each tick", lineFloor.toFixed(2) + " %");
  row("washcycle paused, polling, the panel hidden" + note,
    hidden.toFixed(2) + " %, +" + (hidden - floor).toFixed(2), "<= floor + 0.5 %", verdict(metHidden));
  row("washcycle paused, polling, the panel shown" + note,
    shown.toFixed(2) + " %, +" + (shown - lineFloor).toFixed(2), "<= line floor + 0.5 %", verdict(metShown));
  row("  the same over the first floor", "+" + (shown - floor).toFixed(2), "<= floor + 0.5 %",
    verdict(polling && shown <= floor + 0.5));
  figure("page.cpu.seconds", seconds);
  figure("page.cpu.floor", floor.toFixed(2));
  figure("page.cpu.line_floor", lineFloor.toFixed(2));
  figure("page.cpu.washcycle_hidden", hidden.toFixed(2));
  figure("page.cpu.hidden_over_floor", (hidden - floor).toFixed(2));
  figure("page.cpu.hidden_verdict", verdict(metHidden));
  figure("page.cpu.washcycle", shown.toFixed(2));
  figure("page.cpu.over_line_floor", (shown - lineFloor).toFixed(2));
  figure("page.cpu.shown_verdict", verdict(metShown));
  figure("page.cpu.over_floor", (shown - floor).toFixed(2));
  figure("page.cpu.verdict", verdict(polling && shown <= floor + 0.5));
}

// --- tick lateness and the count error ---

async function probe(browser, address, count, seconds, ticks) {
  const page = await browser.newPage();
  await page.goto(address + "?run=");  // the origin's storage: a fresh machine, the standard count
  await page.evaluate(() => localStorage.clear());
  await page.goto(address + "probe/?run=tickrace&arg=" + count + "&arg=" + seconds + "&arg=" + ticks);
  const expectMs = Math.max(seconds, ticks * count / 1193182) * 1000;
  await page.waitForFunction(() => globalThis.realmodeTickProbe, { timeout: expectMs + 120000, polling: 200 });
  const report = await page.evaluate(() => globalThis.realmodeTickProbe);
  const status = await page.$eval("#status", (s) => s.textContent);
  await page.close();
  if (status != "the program returned, exit status 0") throw new Error("the probe at count " + count + ": " + status);
  report.lateness_ns.sort((a, b) => a - b);
  return report;
}

async function tickFloor(browser, address, count, seconds, ticks) {
  const page = await browser.newPage();
  await page.goto(address + "bench/tick_floor.html?count=" + count + "&seconds=" + seconds + "&ticks=" + ticks);
  const expectMs = Math.max(seconds, ticks * count / 1193182) * 1000;
  await page.waitForFunction(() => globalThis.realmodeTickFloor, { timeout: expectMs + 120000, polling: 200 });
  const late = await page.evaluate(() => globalThis.realmodeTickFloor.lateness_ns);
  await page.close();
  return late.sort((a, b) => a - b);
}

async function ticks(browser, address) {
  const n = options.ticks;
  console.log("ticks: page_tick_probe polling in the page, lateness against the timer formula by" +
    " performance.now, ms (" + n + " ticks at the standard count)");
  const rates = (c) => (1193182 / c).toFixed(c > 1000 ? 1 : 0);
  const floor = await tickFloor(browser, address, kStandardCount, 5, n);
  const fp99 = quantile(floor, 0.99);
  writeSamples("page.tick.floor", "tick lateness, count 65536, a bare page re-arming a timer", floor);
  figure("page.tick.floor.n", floor.length);
  figure("page.tick.floor.late_median", ms(inMs(quantile(floor, 0.5)), 3));
  figure("page.tick.floor.late_p99", ms(inMs(fp99), 3));
  figure("page.tick.floor.late_max", ms(inMs(floor[floor.length - 1]), 3));
  row("floor: a timer re-armed at each ideal moment", "p99 " + ms(inMs(fp99), 3) + " ms (median " +
    ms(inMs(quantile(floor, 0.5)), 3) + ", of " + floor.length + ")");
  for (const [count, seconds, least] of [[kStandardCount, 5, n], [1193, 5, n], [1, 3, 0]]) {
    const r = await probe(browser, address, count, seconds, least);
    const late = r.lateness_ns;
    const name = "page.tick." + count;
    const p99 = quantile(late, 0.99), median = quantile(late, 0.5);
    figure(name + ".rate", rates(count));
    figure(name + ".seconds", r.seconds.toFixed(1));
    figure(name + ".raised", r.raised);
    figure(name + ".due", r.due_low == r.due_high ? r.due_low : r.due_low + "-" + r.due_high);
    figure(name + ".error", r.error);
    figure(name + ".error_verdict", verdict(r.error == 0));
    figure(name + ".in_order_verdict", verdict(r.in_order));
    figure(name + ".n", late.length);
    figure(name + ".late_median", ms(inMs(median), 3));
    figure(name + ".late_p99", ms(inMs(p99), 3));
    figure(name + ".late_max", ms(inMs(late[late.length - 1]), 3));
    row("count " + count + ": ticks raised / formula", r.raised + " / " + (r.due_low == r.due_high ? r.due_low :
      r.due_low + "-" + r.due_high) + " in " + r.seconds.toFixed(1) + " s");
    row("count " + count + ": count error", r.error, "0", verdict(r.error == 0));
    row("count " + count + ": each tick in the handler, in order", r.in_order ? "yes" : "no", "yes",
      verdict(r.in_order));
    if (count != kStandardCount) {
      row("count " + count + ": lateness median, p99 (of " + late.length + ")",
        ms(inMs(median), 3) + ", " + ms(inMs(p99), 3) + " ms");
      continue;
    }
    writeSamples(name, "tick lateness, count 65536, page_tick_probe polling in the page", late);
    const over = p99 !== null && fp99 !== null ? (p99 - fp99) / 1e6 : null;
    const met = over !== null && over <= 1;
    row("count 65536: lateness median, p99 (of " + late.length + ")", ms(inMs(median), 3) + ", " +
      ms(inMs(p99), 3) + " ms");
    row("count 65536: lateness p99 over the floor's", "+" + ms(over, 3) + " ms", "<= 1 ms", verdict(met));
    figure(name + ".over_floor", ms(over, 3));
    figure(name + ".late_verdict", verdict(met));
  }
}

// --- the trace's lag ---

// Over `frames` animation frames of a run, each time the trace shows a newer event (its change seen
// by a MutationObserver, as the keys' figures are), how long ago (performance.now) that event
// happened: its lag, from the machine to the trace on the page. The machine sends, with what the
// trace holds back, its time then and its latest event's (panel.js keeps them as the trace
// element's machineClock), so that the event's moment is the send's less the machine time between. Also at how
// many frames the trace showed a tick older than the latest event's.
async function traceLag(browser, address, query, frames) {
  const page = await browser.newPage();
  await page.goto(address + "?run=");
  await page.evaluate(() => localStorage.clear());
  await page.goto(address + query);
  // Watched: the trace in view, where what it holds back is drawn.
  await page.$eval("#trace", (t) => t.scrollIntoView());
  await page.waitForFunction(() => (document.getElementById("trace").machineClock || {}).eventTick > 2,
    { timeout: kWaitMs, polling: 20 });
  const report = await page.evaluate((frames) => new Promise((resolve) => {
    const trace = document.getElementById("trace");
    const ages = [];
    let behind = 0, seen = 0, lastMs = -1;
    const newest = () => {
      const lines = trace.textContent.split("\n").filter((l) => /^ +[\d.]+ +\d+  /.test(l)).slice(-8);
      return lines.reduce((best, l) => {
        const [ms, tick] = l.trim().split(/ +/).map(Number);
        return ms > best.ms ? { ms, tick } : best;
      }, { ms: -1, tick: -1 });
    };
    const over = () => document.getElementById("screen").textContent.includes("konec") ||
      /exit status/.test(document.getElementById("status").textContent);
    const changed = new MutationObserver(() => {
      const now = performance.now();
      const shown = newest();
      if (over() || shown.ms == lastMs) return;
      lastMs = shown.ms;
      const c = trace.machineClock;
      ages.push(now - (c.at - (c.nowMs - shown.ms)));
    });
    changed.observe(trace, { childList: true, subtree: true, characterData: true });
    const frame = () => {
      if (!over()) {
        ++seen;
        if (newest().tick < trace.machineClock.eventTick) ++behind;
      }
      if (seen < frames && !over()) return requestAnimationFrame(frame);
      changed.disconnect();
      resolve({ ages, behind, seen });
    };
    requestAnimationFrame(frame);
  }), frames);
  await page.close();
  report.ages.sort((a, b) => a - b);
  return report;
}

async function traceLags(browser, address) {
  const frames = options.frames;
  console.log("trace: an event's lag, from the machine to the trace's change that first shows it, ms (" +
    frames + " frames a run, washcycle's up to its konec)");
  for (const [name, query] of [["washcycle", "?run=washcycle"], ["tickrace", "?run=tickrace"],
    ["tickrace_1193", "?run=tickrace&arg=1193"]]) {
    const { ages, behind, seen } = await traceLag(browser, address, query, frames);
    const median = quantile(ages, 0.5), p99 = quantile(ages, 0.99), max = ages[ages.length - 1];
    figure("page.trace." + name + ".frames", seen);
    figure("page.trace." + name + ".n", ages.length);
    figure("page.trace." + name + ".lag_median", ms(median, 1));
    figure("page.trace." + name + ".lag_p99", ms(p99, 1));
    figure("page.trace." + name + ".lag_max", ms(max, 1));
    figure("page.trace." + name + ".frames_behind", behind);
    row(name + ": lag median, p99, max (of " + ages.length + ")", ms(median, 1) + ", " + ms(p99, 1) + ", " +
      ms(max, 1) + " ms");
    row(name + ": frames showing less than the latest event sent", behind + " of " + seen);
  }
}

// --- the picture of the page ---

async function screenshot(browser, address, file) {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 960 });
  await page.goto(address + "?run=");
  await page.evaluate(() => localStorage.clear());
  await page.goto(address + "?run=washcycle");
  // A few phases in, then ESC: paused, with the trace showing the key read.
  await page.waitForFunction(() => [...document.querySelectorAll("#screen div")].some((d) =>
    d.textContent.startsWith("<")), { timeout: kWaitMs });
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => /INT 16h 00h read keystroke → AX=..1B$/m.test(
    document.getElementById("trace").textContent), { timeout: kWaitMs });
  await sleep(300);
  await page.screenshot({ path: file });
  await page.close();
  console.log("the page's picture: " + file);
}

async function main() {
  assemble();
  if (options.samples) fs.mkdirSync(options.samples, { recursive: true });
  const { server, address } = await serve();
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
    figure("page.browser", (await browser.version()).replace(/^(Headless)?Chrome\//, "Chromium "));
    figure("page.loads", options.loads);
    figure("page.keys", options.keys);
    figure("page.ticks", options.ticks);
    const chosen = options.only.split(",");
    const measures = { size, first: firstScreen, keys, cpu, ticks, trace: traceLags };
    for (const part of parts) if (chosen.includes(part)) await measures[part](browser, address);
    if (options.screenshot) await screenshot(browser, address, options.screenshot);
  } finally {
    if (browser) await browser.close();
    server.removeAllListeners("exit");
    server.kill();
  }
}

main().catch((e) => {
  console.error("page_bench: " + (e.stack || e));
  process.exit(1);
});
