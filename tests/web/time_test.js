// The machine's time in hand in the page: paused, its ticks, its clocks and its program stand and
// keys typed wait in order; stepped, one tick or one service call; slowed, its ticks and its
// real-time clock run their fraction, the DOS clock never behind; the controls' keys work outside
// the screen and the screen's keys still go to the PC; a replay held, stepped and run fast to its
// golden end.
//   node time_test.js BROWSER SITE_DIR NODE_MODULES SERVE_SCRIPT CASES_DIR
"use strict";
const fs = require("fs");
const path = require("path");
const { extraArgs, fail, until, panelValue, panelHas, open, ended, main } = require("./harness");

const [casesDir] = extraArgs;

// A panel's number, and the value of one of the program's variables, as numbers.
const panelNumber = async (page, name) => Number(await panelValue(page, name));
const variable = (page, name) => page.$$eval("#variable-rows tr", (rows, name) => {
  const row = rows.find((r) => r.querySelector("th").textContent == name);
  return row ? Number(row.querySelector("td").textContent) : NaN;
}, name);
const variableIs = (name, op, value) => "Number(([...document.querySelectorAll('#variable-rows tr')].find((r) => " +
  "r.querySelector('th').textContent == " + JSON.stringify(name) + ") || { querySelector: () => ({}) })" +
  ".querySelector('td').textContent) " + op + " " + value;
const panelIs = (name, op, value) => "Number((document.getElementById('panel').textContent.split('\\n').find((l) => " +
  "l.startsWith(" + JSON.stringify(name + "  ") + ")) || '').slice(" + name.length + ")) " + op + " " + value;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What stands still while the machine is held, read at once.
async function standing(page) {
  return {
    time: await variable(page, "time"),
    bios: await panelNumber(page, "BIOS ticks"),
    handler: await panelNumber(page, "handler ticks"),
    calls: await panelNumber(page, "service calls"),
    rows: await page.$$eval("#screen div", (d) => d.map((x) => x.textContent).join("\n")),
  };
}

// Paused, washcycle's count, the BIOS count, the handler's ticks, its calls and its screen stand
// (unlike ESC's pause, whose handler goes on); keys typed meanwhile wait outside and come in
// order once it goes on: "ab" after ESC resumes nothing but stays typed. Resumed, time goes on and
// reads 90 at konec.
async function pauseHoldsTheMachine(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  if (!(await until(page, "time counts", variableIs("time", ">=", 3)))) return page.close();
  await page.click("#pause");
  await until(page, "the panel says paused", panelHas("program", "paused"));
  if ((await page.title()) != "washcycle — realmode (paused)") fail("the title while paused: " + (await page.title()));
  for (const id of ["#step-tick", "#step-call"])
    if (await page.$eval(id, (b) => b.disabled)) fail(id + " is disabled while paused");
  const before = await standing(page);
  await page.click("#screen");
  await page.keyboard.type("ab");
  await sleep(800);
  const after = await standing(page);
  for (const k of Object.keys(before))
    if (before[k] !== after[k]) fail("paused, " + k + " moved: " + before[k] + " then " + after[k]);
  if ((await panelValue(page, "keys waiting")) != "none") fail("paused, keys reached the BIOS buffer");
  await page.click("#pause");
  if ((await page.title()) != "washcycle — realmode") fail("the title once resumed: " + (await page.title()));
  await until(page, "resumed, time goes on", variableIs("time", ">", before.time));
  await until(page, "washcycle comes to konec", "rows.some((r) => r.startsWith('konec'))");
  await until(page, "time reads 90 at konec", variableIs("time", "==", 90));
  // The two keys came after the pause's end, a and b: neither is ESC, so nothing paused washcycle.
  if ((await page.$$eval("#screen div", (d) => d.some((r) => r.textContent.startsWith("proces zastaven")))))
    fail("a key typed in the pause paused washcycle");
  await page.click("#screen");
  await page.keyboard.press("Enter");
  await ended(page, "washcycle", "the program returned", 0);
  if (!(await page.$eval("#pause", (b) => b.disabled))) fail("Pause is still there to press after the end");
  await page.close();
}

// Paused, each step of a tick raises one: washcycle's time, the BIOS count and the handler's ticks
// one more each; a step of a call makes one call, and the time stands.
async function stepsOfATickAndACall(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  if (!(await until(page, "time counts", variableIs("time", ">=", 2)))) return page.close();
  await page.click("#pause");
  await until(page, "the panel says paused", panelHas("program", "paused"));
  const at = await standing(page);
  for (let step = 1; step <= 3; ++step) {
    await page.click("#step-tick");
    if (!(await until(page, "step " + step + ": time is one more", variableIs("time", "==", at.time + step)))) break;
    await until(page, "step " + step + ": the handler's ticks one more", panelIs("handler ticks", "==", at.handler + step));
  }
  await sleep(300);
  const ticked = await standing(page);
  if (ticked.time != at.time + 3 || ticked.bios != at.bios + 3 || ticked.handler != at.handler + 3)
    fail("three steps of a tick made " + JSON.stringify([at, ticked]));
  for (let step = 1; step <= 2; ++step) {
    await page.click("#step-call");
    await until(page, "a step of a call makes one", panelIs("service calls", "==", ticked.calls + step));
  }
  await sleep(300);
  const called = await standing(page);
  if (called.calls != ticked.calls + 2) fail("two steps of a call made " + (called.calls - ticked.calls));
  if (called.time != ticked.time || called.bios != ticked.bios) fail("a step of a call moved the time");
  await page.close();
}

// tickrace's two clocks at 1/10 of real time: the BIOS count runs at most a tenth of the ticks
// real time gives, the real-time clock falls behind the browser's by the time held back, and the
// DOS clock is never behind it, slowed or resumed.
async function slowedClocksKeepTheirRelation(browser, address) {
  const page = await open(browser, address, "?run=tickrace");
  if (!(await until(page, "tickrace shows its clocks", "/\\d:/.test(rows[9])"))) return page.close();
  const clocks = () => page.$$eval("#screen div", (d) => [8, 9].map((r) => d[r].textContent.slice(9, 17)));
  const seconds = (text) => text.split(":").map(Number).reduce((a, b) => a * 60 + b, 0);
  // DOS's clock no later than a second behind (its shown seconds cut off) nor half a day ahead.
  // The rows are read as one frame drew them, which may fall between tickrace's two writes: a
  // second's difference either way is that.
  const related = ([rtc, dos], what) => {
    const d = ((seconds(dos) - seconds(rtc)) % 86400 + 86400) % 86400;
    if (d >= 43200 && 86400 - d > 1) fail(what + ": the DOS clock " + dos + " is behind the real-time clock " + rtc);
  };
  await page.select("#speed", await page.$eval("#speed", (s) => [...s.options].find((o) => o.text == "1/10").value));
  const slowedAt = Date.now();
  const bios = await panelNumber(page, "BIOS ticks");
  const [rtcThen] = await clocks();
  await sleep(3000);
  const ranMs = Date.now() - slowedAt;
  const biosNow = await panelNumber(page, "BIOS ticks");
  const ran = biosNow - bios;
  console.log("  slowed to 1/10: " + ran + " ticks in " + ranMs + " ms (real time gives " +
    (ranMs * 1193182 / 65536 / 1000).toFixed(1) + ")");
  if (!(ran <= ranMs * 1193182 / 65536 / 1000 / 10 + 2)) fail("at 1/10 the machine made " + ran + " ticks in " + ranMs + " ms");
  await until(page, "slowed, the ticks still come", panelIs("BIOS ticks", ">", bios));
  const slowed = await clocks();
  related(slowed, "at 1/10");
  const heldBack = ((seconds(slowed[0]) - seconds(rtcThen)) % 86400 + 86400) % 86400;
  if (!(heldBack <= 2)) fail("at 1/10 for " + ranMs + " ms the real-time clock went on " + heldBack + " s");
  await page.select("#speed", "0");
  await sleep(1500);
  related(await clocks(), "resumed at real time");
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  await page.close();
}

// The controls' keys act while the focus is outside the screen; on the screen the same key goes to
// the PC: keycode shows 112 for p and does not pause.
async function keysOutsideTheScreen(browser, address) {
  const page = await open(browser, address, "?run=keycode");
  await page.keyboard.press("p");
  await until(page, "on the screen p goes to the PC", "rows[0].startsWith('112 ')");
  if ((await page.$eval("#pause", (b) => b.textContent)) != "Pause") fail("p on the screen paused the machine");
  await page.$eval("#keys", (k) => k.blur());  // the focus leaves the screen, to the page itself
  await page.keyboard.press("p");
  await until(page, "p outside the screen pauses", panelHas("program", "paused"));
  if ((await page.$eval("#pause", (b) => b.textContent)) != "Resume") fail("paused, the button does not say Resume");
  // In a field that takes text, the keys are the field's.
  await page.focus("#code");
  await page.keyboard.press("p");
  if ((await page.$eval("#pause", (b) => b.textContent)) != "Resume") fail("p in the code's field resumed");
  await page.focus("#step-tick");  // on a button, the keys are the controls'
  await page.keyboard.press("-");
  const speed = await page.$eval("#speed", (s) => s.selectedOptions[0].text);
  if (speed != "1/2") fail("- outside the screen chose " + speed);
  await page.keyboard.press("p");
  await until(page, "p again resumes", "!" + panelHas("program", "paused"));
  await page.click("#screen");
  await page.keyboard.press("a");
  await until(page, "keycode still shows each key", "rows[0].startsWith(' 97 ')");
  await page.keyboard.press("Escape");
  await ended(page, "keycode", "the program returned", 0);
  await page.close();
}

// A replay, paused, steps a tick at a time; then as fast as it goes, it comes to its golden end.
async function aReplayHeldSteppedAndRunFast(browser, address) {
  const what = "washcycle/a_pause_in_mid_phase";
  const script = path.join(casesDir, "washcycle", "a_pause_in_mid_phase.script");
  const golden = fs.readFileSync(path.join(casesDir, "washcycle", "a_pause_in_mid_phase.transcript"), "utf8");
  const page = await open(browser, address, "");
  // A break point set before it starts holds the replay's time at washcycle's first line.
  await page.$eval("#break-line", (b) => { b.checked = true; });
  await (await page.$("#replay-file")).uploadFile(script);
  // The script names no program: the page asks which.
  if (!(await until(page, "the page asks for the program", "!document.getElementById('ask').hidden"))) return page.close();
  await page.click("#ask button[data-program=washcycle]");
  if (await until(page, "a line written holds the replay", "!document.getElementById('stopped').hidden")) {
    const said = await page.$eval("#stopped", (p) => p.textContent);
    if (!/^stopped at a line written: .*INT 21h 40h write to handle/.test(said)) fail("the replay's break: " + said);
    const rows = await page.$$eval("#screen div", (d) => d.map((x) => x.textContent.trim()).filter((r) => r));
    if (rows.join("|") != "napoustim vodu") fail("held at the first line, the screen shows " + rows.join("|"));
  }
  await page.click("#break-line");
  await page.click("#pause");
  if (!(await until(page, what + " runs", panelIs("BIOS ticks", ">", 0)))) return page.close();
  const options = await page.$$eval("#speed option", (o) => o.map((x) => x.text));
  if (options.join() != "as fast as it goes,10×,2×,real time,1/2,1/5,1/10,1/50") fail("a replay's speeds: " + options);
  await page.click("#pause");
  await until(page, "the replay is paused", panelHas("program", "paused"));
  const bios = await panelNumber(page, "BIOS ticks");
  for (let step = 1; step <= 2; ++step) {
    await page.click("#step-tick");
    await until(page, "a replay's step of a tick", panelIs("BIOS ticks", "==", bios + step));
  }
  await page.select("#speed", "0");
  const from = Date.now();
  await page.click("#pause");
  if (await until(page, what + " ends", "status != ''")) {
    console.log("  the rest as fast as it goes in " + (Date.now() - from) + " ms");
    const transcript = await page.$eval("#transcript-file", (a) => fetch(a.href).then((r) => r.text()));
    if (transcript != golden) fail(what + ": the replay's transcript differs from the golden one:\n" + transcript);
  }
  await page.close();
}

// Each kind of break point pauses the machine once the call it is set on has ended, and the page
// shows the trace's line of that call; resumed, the run goes on. The boxes are set before the
// program starts, on the page of the list, and hold from its first call.
async function eachBreakPoint(browser, address) {
  const cases = [
    { what: "a key read", query: "?run=keycode", box: "#break-key", key: "a",
      line: /INT 16h 00h read keystroke → AX=..61$/, after: "rows[0].startsWith(' 97 ')" },
    { what: "the service asked for", query: "?run=keycode", box: "#break-service", int: "10", ah: "00", key: "b",
      line: /INT 10h 00h set video mode/, after: "rows[0].startsWith(' 98 ')" },
    { what: "vector 1Ch changing hands", query: "?run=washcycle", box: "#break-vector",
      line: /INT 21h 25h set interrupt vector/, after: "rows.some((r) => r.startsWith('napoustim vodu'))" },
    { what: "a write to the timer's ports", query: "?run=tickrace&arg=32768", box: "#break-timer",
      line: /OUT 4[03]h/, after: "/\\d:/.test(rows[9])" },
    { what: "a line written", query: "?run=washcycle", box: "#break-line",
      line: /INT 21h 40h write to handle/, after: "rows.some((r) => r.startsWith('>'))" },
  ];
  for (const c of cases) {
    let page;
    if (c.key) {
      page = await open(browser, address, c.query);
      await page.click(c.box);
      if (c.int) {
        await page.$eval("#break-int", (i, v) => { i.value = v; i.dispatchEvent(new Event("change")); }, c.int);
        await page.$eval("#break-ah", (i, v) => { i.value = v; i.dispatchEvent(new Event("change")); }, c.ah);
      }
    } else {
      // One that comes at the program's start: its box checked before the program's first call, as
      // the page's own script has run and the program's module is still loading.
      page = await browser.newPage();
      page.on("pageerror", (e) => fail(c.query + ": the page threw: " + e.message));
      await page.evaluateOnNewDocument((box) => {
        document.addEventListener("DOMContentLoaded", () => { document.querySelector(box).checked = true; });
      }, c.box);
      await page.goto(address + c.query);
    }
    if (c.key) {
      await page.click("#screen");
      await page.keyboard.press(c.key);
    }
    if (await until(page, c.what + " pauses the machine", "!document.getElementById('stopped').hidden")) {
      const said = await page.$eval("#stopped", (p) => p.textContent);
      if (!said.startsWith("stopped at " + c.what + ": ") || !c.line.test(said)) fail(c.what + ": the page says " + said);
      if ((await page.$eval("#pause", (b) => b.textContent)) != "Resume") fail(c.what + ": Pause does not say Resume");
      await until(page, c.what + ": the panel says paused", panelHas("program", "paused"));
      await page.click(c.box);  // off, so that the run goes on past it
      await page.click("#pause");
      await until(page, c.what + ": resumed, the run goes on", c.after);
    }
    await page.close();
  }
}

// Paused before the program's module has started, the machine stands at the program's first call
// as it powers on; resumed, it runs, the keys typed meanwhile its.
async function pausedFromTheStart(browser, address) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail("paused from the start: the page threw: " + e.message));
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("DOMContentLoaded", () => document.getElementById("pause").click());
  });
  await page.goto(address + "?run=keycode");
  if (!(await until(page, "the machine stands at its first call", panelHas("program", "paused")))) return page.close();
  if ((await panelNumber(page, "service calls")) != 1)
    fail("paused from the start, calls " + (await panelValue(page, "service calls")));
  await page.click("#screen");
  await page.keyboard.type("k");
  await sleep(300);
  if ((await panelNumber(page, "service calls")) != 1)
    fail("paused, keycode went on to " + (await panelValue(page, "service calls")));
  await page.click("#pause");
  await until(page, "resumed, keycode shows the k typed meanwhile", "rows[0].startsWith('107 ')");
  await page.close();
}

main([pausedFromTheStart, eachBreakPoint, pauseHoldsTheMachine, stepsOfATickAndACall, slowedClocksKeepTheirRelation, keysOutsideTheScreen,
  aReplayHeldSteppedAndRunFast]);
