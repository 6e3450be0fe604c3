// What the page says of what it shows, in each browser: the run page names the program, what it
// shows and its keys; every field of the panel and every column of the trace explained, in a legend
// and on hover or focus; a replay says it is one; a file that cannot run shows its error where the
// screen would be; tickrace's field and "restart the machine" say what the timer holds.
//   node words_test.js BROWSER SITE_DIR NODE_MODULES SERVE_SCRIPT
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { fail, until, open, ended, main } = require("./harness");

const text = (page, id) => page.$eval("#" + id, (e) => (e.hidden ? "" : e.textContent));

// Each program's page names it, says what it shows and its keys.
async function namesTheProgram(browser, address) {
  const keys = {
    washcycle: ["ESC pauses", "another key resumes", "after konec, type a line and press Enter"],
    tickrace: ["A key with a character ends it"],
    keyecho: ["ESC ends it"],
    keycode: ["ESC ends it without being shown"],
  };
  for (const [program, words] of Object.entries(keys)) {
    const page = await open(browser, address, "?run=" + program);
    await until(page, program + " is named", "document.getElementById('run-name').textContent == arg", program);
    if (!(await text(page, "run-purpose")).length) fail(program + ": no line says what it shows");
    const said = await text(page, "run-keys");
    for (const w of words) if (!said.includes(w)) fail(program + "'s keys lack " + JSON.stringify(w) + ": " + said);
    await page.close();
  }
}

// Every line of the panel has its words: its title (hover), under the panel on focus, and a row of
// the legend; the trace's columns are in the trace's legend.
async function explainsTheFields(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "the panel is drawn", "document.querySelectorAll('#panel span').length >= 13");
  const fields = await page.$$eval("#panel span", (spans) => spans.map((s) => ({ line: s.textContent, title: s.title })));
  const legend = await page.$$eval("#panel-legend dt", (dts) => dts.map((dt) => [dt.textContent,
    dt.nextElementSibling.textContent]));
  for (const [i, { line, title }] of fields.entries()) {
    // A line with no name of its own goes on the field above (the buffer ring's head and tail).
    const named = fields.slice(0, i + 1).reverse().find((f) => !f.line.startsWith(" ")).line;
    const row = legend.find(([name]) => named.startsWith(name + " "));
    if (!row) fail("the panel's line " + JSON.stringify(line) + " has no row in the legend");
    else if (title != row[1]) fail("the panel's line " + JSON.stringify(line) + " says " + JSON.stringify(title) +
      " on hover, the legend " + JSON.stringify(row[1]));
  }
  await page.focus("#panel span:nth-child(2)");
  const focused = await text(page, "field-about");
  if (!focused.includes("1193182 Hz")) fail("the timer count's field, focused, says " + JSON.stringify(focused));
  const columns = await text(page, "trace-legend");
  for (const w of ["ms the machine's time since power-on", "tick the timer's ticks since power-on", "event what happened"])
    if (!columns.replace(/\s+/g, " ").includes(w)) fail("the trace's legend lacks " + JSON.stringify(w));
  await page.close();
}

// A replay names its file, says typed keys are not used and whose its pause is; a file whose
// script cannot be read shows the error where the screen would be.
async function replaysSayWhatTheyAre(browser, address) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "realmode-words-"));
  try {
    const good = path.join(dir, "a_replay.script"), bad = path.join(dir, "bad.script");
    fs.writeFileSync(good, "program keycode\nkey 2 a\nkey 4 esc\n");
    fs.writeFileSync(bad, "program keycode\nkey two a\n");
    let page = await open(browser, address, "");
    await (await page.$("#replay-file")).uploadFile(good);
    await ended(page, "keycode", "the program returned", 0);
    if ((await text(page, "run-name")) != "keycode, replaying a_replay.script")
      fail("a replay is named " + JSON.stringify(await text(page, "run-name")));
    const keys = await text(page, "run-keys");
    for (const w of ["A replay of a_replay.script", "keys typed here are not used", "Pause holds the replay"])
      if (!keys.includes(w)) fail("a replay's words lack " + JSON.stringify(w) + ": " + keys);
    await page.close();
    page = await open(browser, address, "");
    page.removeAllListeners("console");  // the program's own error line, as standard error has it
    await (await page.$("#replay-file")).uploadFile(bad);
    await until(page, "the bad script's error shows", "!document.getElementById('refused').hidden");
    const refused = await text(page, "refused");
    if (!refused.startsWith("bad.script cannot be replayed: ") || !refused.includes("bad.script"))
      fail("the error in place of the screen says " + JSON.stringify(refused));
    if (!(await page.$eval("#machine", (m) => m.hidden))) fail("the screen still shows beside a refused file");
    await page.close();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// tickrace's field shows the count the machine keeps, and that empty leaves it; "restart the
// machine" says what it forgets, and once it has, the standard count again.
async function saysWhatTheTimerHolds(browser, address) {
  let page = await open(browser, address, "");
  const before = await page.evaluate(() => [document.querySelector("#programs input[name=arg]").placeholder,
    document.getElementById("count-about").textContent, document.getElementById("restart-about").textContent]);
  if (before[0] != "65536" || before[1] != "empty: the timer keeps the count it has, 65536 (18.2 ticks a second)")
    fail("a fresh machine's count field: " + JSON.stringify(before));
  if (!before[2].startsWith("forgets any count a program leaves in the timer")) fail("restart says " + before[2]);
  await page.close();
  page = await open(browser, address, "?run=tickrace&arg=1193");
  await until(page, "tickrace shows its clocks", "/\\d:/.test(rows[9])");
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  await page.close();
  page = await open(browser, address, "");
  const after = await page.evaluate(() => [document.querySelector("#programs input[name=arg]").placeholder,
    document.getElementById("count-about").textContent, document.getElementById("restart-about").textContent]);
  if (after[0] != "1193" || after[1] != "empty: the timer keeps the count it has, 1193 (1000.2 ticks a second)")
    fail("the count field after tickrace 1193: " + JSON.stringify(after));
  if (!/^forgets the count 1193 \(1000\.2 ticks a second\) a program left in the timer at .*fresh machine, at the standard count 65536/.test(after[2]))
    fail("restart after tickrace 1193 says " + after[2]);
  await Promise.all([page.waitForNavigation(), page.click("#restart")]);
  const restarted = await page.$eval("#programs input[name=arg]", (f) => f.placeholder);
  if (restarted != "65536") fail("after the restart the count field shows " + restarted);
  await page.close();
}

main([namesTheProgram, explainsTheFields, replaysSayWhatTheyAre, saysWhatTheTimerHolds]);
