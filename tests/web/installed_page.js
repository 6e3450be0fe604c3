// The page as the Debian package installs it, in one run of Debian's chromium, headless: at each
// address washcycle shows its first line, and ESC pauses it. CI runs it on the unpacked package, at
// the addresses that package's realmode-web gives: the one file's path it hands to xdg-open, and the
// site it serves.
//   node installed_page.js NODE_MODULES ADDRESS...   (each address a URL, or a file's path)
"use strict";
const path = require("path");
const { pathToFileURL } = require("url");

const [nodeModules, ...addresses] = process.argv.slice(2);
if (!addresses.length) {
  console.error("usage: node installed_page.js NODE_MODULES ADDRESS...");
  process.exit(2);
}
const puppeteer = require(path.resolve(nodeModules, "puppeteer-core"));
// Generous: only a failure waits that long.
const kWaitMs = 20000;

const problems = [];

// The screen's rows and the status line, as the page shows them.
function shown(page) {
  return page.evaluate(() => ({
    rows: [...document.querySelectorAll("#screen div")].map((d) => d.textContent.trimEnd()),
    status: (document.getElementById("status") || {}).textContent,
  }));
}

// Waits until `test` holds of the rows; throws with what the page showed otherwise.
async function until(page, what, test) {
  try {
    await page.waitForFunction(
      new Function("const rows = [...document.querySelectorAll('#screen div')].map((d) => d.textContent);" +
        "return (" + test + ");"), { timeout: kWaitMs, polling: 20 });
  } catch (e) {
    const { rows, status } = await shown(page);
    throw new Error(what + ": not seen\n  screen:\n" +
      rows.map((r, i) => "  " + String(i).padStart(2) + "|" + r).join("\n") + "\n  status: " + status);
  }
  console.log("seen: " + what);
}

// washcycle at one address: its first line, then ESC's pause.
async function washcycle(browser, address) {
  const pageAddress = /^[a-z]+:/.test(address) ? address : pathToFileURL(path.resolve(address)).href;
  const url = pageAddress + "?run=washcycle";
  console.log("opening " + url);
  const page = await browser.newPage();
  page.on("pageerror", (e) => problems.push(url + ": the page threw: " + e.message));
  page.on("console", (m) => {
    if (m.type() == "error") problems.push(url + ": the page's console: " + m.text());
  });
  await page.goto(url);
  await until(page, "washcycle's first line on the screen's first row",
    "rows[0].startsWith('napoustim vodu')");
  await page.keyboard.press("Escape");
  await until(page, "ESC pausing it", "rows.some((r) => r.startsWith('proces zastaven'))");
  await page.close();
}

async function main() {
  const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true,
    args: ["--no-sandbox"] });
  try {
    console.log(await browser.version());
    for (const address of addresses) await washcycle(browser, address);
  } finally {
    await browser.close();
  }
  if (problems.length) throw new Error(problems.join("\n"));
}

main().catch((e) => {
  console.error("FAIL: " + (e.message || e));
  process.exit(1);
});
