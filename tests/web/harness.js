// What the page's tests share: the site served as `./run web` serves it, Debian's chromium headless,
// and waits and reads on a page's screen, panel and status.
//   node TEST.js SITE_DIR NODE_MODULES SERVE_SCRIPT [MORE…]
"use strict";
const { spawn } = require("child_process");
const path = require("path");
const readline = require("readline");

const [siteDir, nodeModules, serveScript] = process.argv.slice(2);
// What each test file takes after the three arguments above.
const extraArgs = process.argv.slice(5);
const puppeteer = require(path.resolve(nodeModules, "puppeteer-core"));

// Waits for what a program shows are generous: only a failure takes that long.
const kWaitMs = 20000;

let failures = 0;
function fail(what) {
  console.error("FAIL: " + what);
  failures++;
}

// Starts the server on a free port; resolves to the address it prints once it listens.
function serve() {
  const server = spawn("python3", [serveScript, siteDir, "0"], { stdio: ["ignore", "pipe", "inherit"] });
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
  await page.goto(address + query);
  return page;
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

// Runs each test on its own page(s) in one browser. Each starts on a fresh machine (the page's
// storage cleared) unless it is named in `keepMachine`.
async function runTests(tests, keepMachine = []) {
  const { server, address } = await serve();
  let browser;
  try {
    browser = await puppeteer.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,  // chromium's new headless mode, --headless=new
      args: ["--no-sandbox"],
    });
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
    server.removeAllListeners("exit");
    server.kill();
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

module.exports = { extraArgs, siteDir, fail, serve, until, panelValue, panelHas, open, ended, pressCtrlC, main };
