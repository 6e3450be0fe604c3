// What the page's tests share: the page, the site served as `./run web` serves it or the page as
// one file opened from the disk, in one of Debian's browsers headless (chromium, or firefox-esr),
// and waits and reads on a page's screen, panel and status.
//   node TEST.js chromium|firefox PAGE NODE_MODULES SERVE_SCRIPT [MORE…]
// PAGE is the site's folder (build/web/site), served on 127.0.0.1, or the one file
// (build/web/realmode.html), opened as a file:// address with no server.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const readline = require("readline");
const url = require("url");

const [engine, pagePath, nodeModules, serveScript] = process.argv.slice(2);
// The site's folder where the page is served; null for the one file.
const siteDir = fs.statSync(pagePath).isDirectory() ? pagePath : null;
// What each test file takes after the four arguments above.
const extraArgs = process.argv.slice(6);
const puppeteer = require(path.resolve(nodeModules, "puppeteer-core"));
// Where the browser saves what the page's links download, the folder this test's own.
const downloads = fs.mkdtempSync(path.join(os.tmpdir(), "realmode-downloads-"));
process.on("exit", () => fs.rmSync(downloads, { recursive: true, force: true }));

// Firefox's pointer, which its media queries ("pointer: coarse", "any-pointer: fine") read, as its
// preferences set it: the bits of a pointer that is coarse, fine, and can hover.
const [kCoarse, kFine, kHover] = [1, 2, 4];
function pointer(bits) {
  return { "ui.primaryPointerCapabilities": bits, "ui.allPointerCapabilities": bits };
}

// How puppeteer starts each engine: chromium over the DevTools protocol, firefox-esr over WebDriver
// BiDi, both as root as they are. `agent` is what the engine's user agent says of it, which the
// page is asked before any test, so that a run never passes in the other engine.
const engines = {
  chromium: {
    agent: /Chrome\/\d+/,  // HeadlessChrome/156.0.0.0
    launch: {
      executablePath: "/usr/bin/chromium",
      headless: true,  // chromium's new headless mode, --headless=new
      args: ["--no-sandbox"],
      downloadBehavior: { policy: "allow", downloadPath: downloads },
    },
  },
  firefox: {
    agent: /Gecko\/\d+ Firefox\/\d+/,
    // Headless, firefox has no pointer at all ("pointer: none"): given a mouse, as chromium has.
    // puppeteer-core 24.10 takes a download folder for firefox but does not pass it on: firefox's
    // own preferences set it.
    launch: { browser: "firefox", executablePath: "/usr/bin/firefox-esr", headless: true,
      extraPrefsFirefox: { ...pointer(kFine | kHover), "browser.download.dir": downloads,
        "browser.download.folderList": 2 } },
  },
};
if (!(engine in engines)) {
  console.error("the first argument is the browser, one of " + Object.keys(engines).join(", ") + ", not " + engine);
  process.exit(2);
}

// Waits for what a program shows are generous: only a failure takes that long.
const kWaitMs = 20000;

let failures = 0;
function fail(what) {
  console.error("FAIL: " + what);
  failures++;
}

// Starts the server on `folder` (the site's) on a free port; resolves to the address it prints
// once it listens.
function serve(folder = siteDir) {
  const server = spawn("python3", [serveScript, folder, "0"], { stdio: ["ignore", "pipe", "inherit"] });
  process.on("exit", () => server.killed || server.kill());  // however this test ends, so does the server
  return new Promise((resolve, reject) => {
    server.on("exit", (code) => reject(new Error("the server ended with " + code)));
    readline.createInterface({ input: server.stdout }).once("line", (line) => resolve({ server, address: line }));
  });
}

// Waits until `test` (run in the page, given the rows' texts) holds; fails with `what` otherwise.
async function until(page, what, test, arg) {
  try {
    await page.waitForFunction(
      new Function("arg", "const rows = [...document.querySelectorAll('#screen div')].map((d) => d.textContent);" +
        "const status = document.getElementById('status').textContent; return (" + test + ");"),
      { timeout: kWaitMs, polling: 20 }, arg);
    return true;
  } catch (e) {
    const rows = await page.$$eval("#screen div", (d) => d.map((x) => x.textContent.trimEnd()));
    const status = await page.$eval("#status", (s) => s.textContent);
    fail(what + "\n  screen:\n" + rows.map((r, i) => "  " + String(i).padStart(2) + "|" + r).join("\n") +
      "\n  status: " + status + "\n  title: " + (await page.title()));
    return false;
  }
}

// A line of the machine's panel beside the screen: its value, after the name.
function panelValue(page, name) {
  return page.$eval("#panel", (p, name) => {
    const line = p.textContent.split("\n").find((l) => l.startsWith(name + "  "));
    return line === undefined ? null : line.slice(name.length).trim();
  }, name);
}
// The same as an expression for until().
function panelHas(name, value) {
  return "document.getElementById('panel').textContent.split('\\n').some((l) => l.startsWith(" +
    JSON.stringify(name + "  ") + ") && l.slice(" + name.length + ").trim() == " + JSON.stringify(value) + ")";
}

async function open(browser, address, query) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail(query + ": the page threw: " + e.message));
  page.on("console", (m) => { if (m.type() == "error") fail(query + ": " + m.text()); });
  // The one file holds all it needs: it asks for nothing but itself (and what it makes, data: and
  // blob: addresses), which firefox would fetch from beside it on the disk.
  if (!siteDir) {
    page.on("request", (r) => {
      if (!r.url().startsWith(address) && !/^(data|blob):/.test(r.url())) fail(query + ": the one file asked for " + r.url());
    });
  }
  await page.goto(address + query);
  return page;
}

// A page as on `device` (one of puppeteer's KnownDevices): its screen, and a touch screen for its
// only pointer. Chromium emulates it in a page of `browser`; WebDriver BiDi has no touch to give, so
// firefox starts again on its own, its pointer set coarse. Resolves to the page and how to close it.
async function openAsPhone(browser, device) {
  if (engine == "chromium") {
    const page = await browser.newPage();
    await page.emulate(device);
    return { page, close: () => page.close() };
  }
  const launch = engines[engine].launch;
  const phone = await puppeteer.launch({ ...launch,
    extraPrefsFirefox: { ...launch.extraPrefsFirefox, ...pointer(kCoarse) } });
  try {
    const page = await phone.newPage();
    await page.emulate(device);
    return { page, close: () => phone.close() };
  } catch (e) {
    await phone.close();
    throw e;
  }
}

// The bytes of the file `name` once the browser has saved it whole in the download folder, or null
// (failing with `what`) where it has not within the wait.
async function downloadedFile(name, what) {
  const file = path.join(downloads, name);
  // Both engines write into a file of another name (.crdownload, .part) and rename it when done;
  // firefox meanwhile holds the name with an empty file.
  const saving = () => fs.readdirSync(downloads).some((f) => /\.(crdownload|part)$/.test(f));
  for (const until = Date.now() + kWaitMs; Date.now() < until; await new Promise((r) => setTimeout(r, 50))) {
    if (fs.existsSync(file) && !saving()) return fs.readFileSync(file);
  }
  fail(what + ": no " + name + " was saved; the download folder holds " + JSON.stringify(fs.readdirSync(downloads)));
  return null;
}

async function ended(page, name, words, status) {
  const want = words + ", exit status " + status;
  if (await until(page, name + " ends: " + want, "status == arg", want)) {
    const title = await page.title();
    if (title != name + " — realmode (ended)") fail(name + ": the title at the end is '" + title + "'");
  }
}

// Ctrl+C as a keyboard types it.
async function pressCtrlC(page) {
  await page.keyboard.down("Control");
  await page.keyboard.press("c");
  await page.keyboard.up("Control");
}

// The page's address, which a query (`?run=…`) follows: the site served, with its server, or the
// one file's on the disk, with none.
// The site is served from a folder above it, at /site/ (its folder's name), as a static server
// that holds more than the page serves it: its addresses are relative, none from the server's root.
async function pageAddress() {
  if (!siteDir) return { server: null, address: url.pathToFileURL(path.resolve(pagePath)).href };
  const { server, address } = await serve(path.dirname(path.resolve(siteDir)));
  return { server, address: address + encodeURIComponent(path.basename(path.resolve(siteDir))) + "/" };
}

// The table of `program`'s variables that the page reads (web/symbols.py): the site's file of its
// module, or the one file's table of its one module, as that page holds it.
async function symbolsTable(browser, address, program) {
  if (siteDir) return JSON.parse(fs.readFileSync(path.join(siteDir, program + ".symbols.json"), "utf8"));
  const page = await browser.newPage();
  try {
    await page.goto(address);
    return await page.evaluate(() => globalThis.realmodeOneFile.symbols);
  } finally {
    await page.close();
  }
}

// Runs each test on its own page(s) in one browser. Each starts on a fresh machine (the page's
// storage cleared) unless it is named in `keepMachine`.
async function runTests(tests, keepMachine = []) {
  const { server, address } = await pageAddress();
  console.log("the page: " + address);
  let browser;
  try {
    browser = await puppeteer.launch(engines[engine].launch);
    const page = await browser.newPage();
    const agent = await page.evaluate(() => navigator.userAgent);
    await page.close();
    console.log(engine + ": " + (await browser.version()) + ", " + agent);
    if (!engines[engine].agent.test(agent)) throw new Error("the browser started for " + engine + " is " + agent);
    for (const test of tests) {
      if (!keepMachine.includes(test)) {
        const page = await browser.newPage();
        await page.goto(address);
        await page.evaluate(() => localStorage.clear());
        await page.close();
      }
      const before = failures;
      await test(browser, address);
      console.log((failures == before ? "ok " : "FAILED ") + test.name);
    }
  } finally {
    if (browser) await browser.close();
    if (server) {
      server.removeAllListeners("exit");
      server.kill();
    }
  }
  if (failures) {
    console.error(failures + " checks failed");
    process.exit(1);
  }
}

function main(tests, keepMachine) {
  runTests(tests, keepMachine).catch((e) => {
    console.error("FAIL: " + (e.stack || e));
    process.exit(1);
  });
}

module.exports = { engine, puppeteer, extraArgs, siteDir, symbolsTable, fail, serve, until, panelValue, panelHas, open, openAsPhone,
  downloadedFile, ended, pressCtrlC, main };
