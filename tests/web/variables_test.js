// The programs' own variables beside the page's machine, read from their memory by the symbols the
// web build wrote: washcycle's count standing through a pause while its handler's ticks go on, 90
// and 't' at its end, the vector it keeps as segment:offset; drawn only while shown and only
// as they change, so that a program that polls costs the page no frames; read anew
// once the memory has grown; what each holds on hover and focus; a program without any says so.
//   node variables_test.js BROWSER PAGE NODE_MODULES SERVE_SCRIPT PROGRAMS_TXT
"use strict";
const fs = require("fs");
const { extraArgs, symbolsTable, fail, until, panelValue, panelHas, open, ended, main } = require("./harness");

const [programsTxt] = extraArgs;

// The value shown beside a variable's name, or null where no row names it.
function shown(page, name) {
  return page.$$eval("#variable-rows tr", (rows, name) => {
    const row = rows.find((r) => r.querySelector("th").textContent == name);
    return row ? row.querySelector("td").textContent : null;
  }, name);
}
// The same as an expression for until(): the value of `name` as a number.
const numberOf = (name) => "Number(([...document.querySelectorAll('#variable-rows tr')].find((r) => " +
  "r.querySelector('th').textContent == " + JSON.stringify(name) + ") || { querySelector: () => ({}) })" +
  ".querySelector('td').textContent)";
const handlerTicks = "Number((document.getElementById('panel').textContent.match(/handler ticks +(\\d+)/) || [])[1])";

// washcycle's four, in the order of its source; time stands through ESC's pause while the
// handler is still entered on every tick, goes on after another key, and reads 90 with halt 't'
// once "konec" is on the screen; old is the handler that held the vector, which the panel shows
// in it again at the end.
async function washcycleVariables(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  if (!(await until(page, "washcycle's variables are listed",
    "[...document.querySelectorAll('#variable-rows th')].map((t) => t.textContent).join() == 'time,stop,halt,old'")))
    return page.close();
  if ((await page.$eval("#variables-title", (c) => c.textContent)) != "washcycle's variables")
    fail("the variables' title: " + (await page.$eval("#variables-title", (c) => c.textContent)));
  await until(page, "time counts", numberOf("time") + " >= 3");
  if ((await shown(page, "stop")) != "0") fail("stop before ESC: " + (await shown(page, "stop")));
  if ((await shown(page, "halt")) != "'f' (102)") fail("halt at the start: " + (await shown(page, "halt")));

  await page.keyboard.press("Escape");
  await until(page, "ESC pauses washcycle", "rows.some((r) => r.startsWith('proces zastaven'))");
  await until(page, "stop reads 1 in the pause", numberOf("stop") + " == 1");
  const paused = { time: await shown(page, "time"), ticks: Number(await panelValue(page, "handler ticks")) };
  await until(page, "the handler's ticks go on in the pause", handlerTicks + " >= arg", paused.ticks + 15);
  const still = await shown(page, "time");
  if (still != paused.time)
    fail("time moved in the pause: " + paused.time + " then " + still + ", the handler's ticks " + paused.ticks +
      " then " + (await panelValue(page, "handler ticks")));

  await page.keyboard.press("x");
  await until(page, "stop reads 0 after another key", numberOf("stop") + " == 0");
  await until(page, "time goes on after another key", numberOf("time") + " > arg", Number(paused.time));
  await until(page, "washcycle comes to its end", "rows.some((r) => r.startsWith('konec'))");
  await until(page, "halt reads 't' at konec", "[...document.querySelectorAll('#variable-rows td')]" +
    ".some((d) => d.textContent == \"'t' (116)\")");
  await until(page, "the vector is given back", panelHas("program", "waiting for a line"));
  const end = await shown(page, "time");
  if (end != "90") fail("time at konec reads " + end);
  const vector = (await panelValue(page, "vector 1Ch")).split(" ")[0];
  if ((await shown(page, "old")) != vector) fail("old reads " + (await shown(page, "old")) + ", the vector " + vector);
  if (!/^[0-9A-F]{4}:[0-9A-F]{4}$/.test(vector)) fail("the panel's vector 1Ch: " + vector);
  await page.keyboard.press("Enter");
  await ended(page, "washcycle", "the program returned", 0);
  if ((await shown(page, "time")) != "90") fail("time after the end reads " + (await shown(page, "time")));
  await page.close();
}

// Hidden by their box, the variables are not drawn, though the count goes on; shown again, they are.
async function hiddenNotDrawn(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "time counts", numberOf("time") + " >= 2");
  await page.click("#show-variables");
  if (!(await page.$eval("#variables", (v) => v.hidden))) fail("the box does not hide the variables");
  const before = { time: await shown(page, "time"), ticks: Number(await panelValue(page, "handler ticks")) };
  await until(page, "the handler's ticks go on", handlerTicks + " >= arg", before.ticks + 10);
  if ((await shown(page, "time")) != before.time)
    fail("the hidden variables were drawn: time " + before.time + " then " + (await shown(page, "time")));
  await page.click("#show-variables");
  await until(page, "shown again, time is drawn again", numberOf("time") + " > arg", Number(before.time) + 5);
  await page.close();
}

// A program that polls and changes none of its variables has the page make no frame for them:
// washcycle paused by ESC, the panel hidden and the trace out of view, asks for no animation frame
// in 2 s of its handler's ticks; resumed, its count moves and frames are asked for again.
async function pollingAsksNoFrame(browser, address) {
  const page = await browser.newPage();
  page.on("pageerror", (e) => fail("washcycle: the page threw: " + e.message));
  await page.setViewport({ width: 1280, height: 800 });
  await page.evaluateOnNewDocument(() => {
    window.framesAsked = 0;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => {
      ++window.framesAsked;
      return ask(f);
    };
  });
  await page.goto(address + "?run=washcycle");
  await until(page, "time counts", numberOf("time") + " >= 1");
  await page.keyboard.press("Escape");
  await until(page, "ESC pauses washcycle", "rows.some((r) => r.startsWith('proces zastaven'))");
  const ticks = Number(await panelValue(page, "handler ticks"));
  await page.click("#show-panel");
  await page.focus("#keys");
  if (await page.$eval("#trace", (t) => t.getBoundingClientRect().top < innerHeight)) fail("the trace is in view at 1280 × 800");
  await new Promise((resolve) => setTimeout(resolve, 500));
  const asked = await page.evaluate(() => window.framesAsked);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  const more = (await page.evaluate(() => window.framesAsked)) - asked;
  if (more) fail("paused, the page asked for " + more + " frames in 2 s");
  await page.click("#show-panel");
  await until(page, "the handler's ticks went on in the pause", handlerTicks + " >= arg", ticks + 40);
  await page.click("#show-panel");
  await page.focus("#keys");
  const resumed = await page.evaluate(() => window.framesAsked);
  await page.keyboard.press("x");
  await until(page, "time goes on after another key", numberOf("time") + " > arg", Number(await shown(page, "time")));
  if (!((await page.evaluate(() => window.framesAsked)) > resumed)) fail("no frame was asked for as time moved");
  await page.close();
}

// The program's memory grown (a view of it from before is then empty): the variables are still read.
async function readAfterGrowth(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "time counts", numberOf("time") + " >= 2");
  const grown = await page.evaluate(() => {
    const before = Module.HEAPU8;
    const length = before.length;
    Module._malloc(64 << 20);
    return { from: length, to: Module.HEAPU8.length, old: before.length };
  });
  if (!(grown.to > grown.from && grown.old == 0)) fail("the memory did not grow as meant: " + JSON.stringify(grown));
  const at = Number(await shown(page, "time"));
  await until(page, "time is read after the memory grew", numberOf("time") + " >= arg", at + 3);
  if ((await shown(page, "halt")) != "'f' (102)") fail("halt after the memory grew: " + (await shown(page, "halt")));
  await page.close();
}

// What a variable holds, in the words of the comment above it in the program's source and where it
// is, on hover and on focus; the hint again once the pointer or the focus leaves.
async function explained(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "washcycle's variables are listed", "document.querySelectorAll('#variable-rows tr').length == 4");
  const about = () => page.$eval("#variable-about", (p) => p.textContent);
  const hint = await about();
  const cases = [
    { name: "time", how: "hover", words: "Ticks counted since control was installed, leaving out those that came while paused",
      where: /^washcycle::time: std::__2::atomic<short>, 2 bytes at 0x[0-9A-F]{4} \(washcycle\.cpp line \d+\)$/m },
    { name: "halt", how: "focus", words: "Becomes 't' when the last phase is announced",
      where: /^washcycle::halt: unsigned char, 1 byte at 0x[0-9A-F]{4} \(washcycle\.cpp line \d+\)$/m },
  ];
  const rows = await page.$$("#variable-rows tr");
  const names = await page.$$eval("#variable-rows th", (t) => t.map((x) => x.textContent));
  for (const c of cases) {
    const row = rows[names.indexOf(c.name)];
    if (c.how == "hover") await row.hover();
    else await row.focus();
    const text = await about();
    if (!text.startsWith(c.words) || !c.where.test(text)) fail(c.name + " on " + c.how + " is explained as: " + text);
    const title = await row.evaluate((r) => r.title);
    if (title != text) fail(c.name + "'s title differs from its note: " + title);
    if (c.how == "hover") await page.mouse.move(0, 0);
    else await page.click("#screen");
    if ((await about()) != hint) fail("after " + c.name + "'s " + c.how + " the note reads: " + (await about()));
  }
  await page.close();
}

// Each program whose table lists no variable says so where they would be.
async function noneSaid(browser, address) {
  const programs = fs.readFileSync(programsTxt, "utf8").split("\n").filter(Boolean);
  let some = 0;
  for (const program of programs) {
    const table = await symbolsTable(browser, address, program);
    if (table.programs[program].length) continue;
    ++some;
    const page = await open(browser, address, "?run=" + program);
    await until(page, program + " says it has no variables", "document.getElementById('variable-about').textContent == arg",
      program + " has no file-scope variables: all it keeps is in its functions' locals.");
    if (await page.$("#variable-rows tr")) fail(program + " lists variables");
    await page.close();
  }
  if (!some) fail("every program has variables: none shows the note");
}

main([washcycleVariables, hiddenNotDrawn, pollingAsksNoFrame, readAfterGrowth, explained, noneSaid]);
