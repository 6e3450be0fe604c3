// The page in each browser, headless: each program started as `./run web` serves it, keys
// typed as a user types them, and the screen and the end read back from the page.
//   node page_test.js BROWSER PAGE NODE_MODULES SERVE_SCRIPT KEYS_TABLE
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const { extraArgs, siteDir, fail, until, panelValue, panelHas, open, downloadedFile, ended, pressCtrlC, main } =
  require("./harness");

const [keysTable] = extraArgs;

// tickrace's two clocks, "%2x:%2x:%2x" and "%2d:%2d:%2d": a tens digit of 0 is a blank, so 9:05:07
// reads " 9: 5: 7" on both.
const clockShape = "/^( \\d|1\\d|2[0-3]):( \\d|[1-5]\\d):( \\d|[1-5]\\d)$/";
const kDaySeconds = 86400;
const kDayHundredths = kDaySeconds * 100;

// How far apart two times of day are, either way round the clock.
function apart(a, b, day) {
  const d = (((a - b) % day) + day) % day;
  return Math.min(d, day - d);
}

async function keycode(browser, address) {
  const page = await open(browser, address, "?run=keycode");
  await page.keyboard.press("a");
  if (await until(page, "keycode shows 97 for a", "rows[0].startsWith(' 97 ')")) {
    const title = await page.title();
    if (title != "keycode — realmode") fail("keycode: the title while it runs is '" + title + "'");
  }
  await page.keyboard.type("é");
  await until(page, "keycode shows 130 for é", "rows[0].startsWith('130 ')");
  await page.keyboard.press("Escape");
  await ended(page, "keycode", "the program returned", 0);
  await page.close();
}

async function washcycle(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "washcycle fills", "rows.some((r) => r.startsWith('napoustim vodu'))");
  await until(page, "the panel shows vector 1Ch as the program's",
    "/^vector 1Ch +[0-9A-F]{4}:[0-9A-F]{4} \\(program\\)$/m.test(document.getElementById('panel').textContent)");
  await until(page, "the handler's ticks count", "Number((document.getElementById('panel').textContent" +
    ".match(/handler ticks +(\\d+)/) || [])[1]) > 0");
  await page.keyboard.press("Escape");
  await until(page, "ESC pauses washcycle", "rows.some((r) => r.startsWith('proces zastaven'))");
  await until(page, "the trace shows the key read",
    "/^ +[\\d.]+ +\\d+  INT 16h 00h read keystroke → AX=..1B$/m.test(document.getElementById('trace').textContent)");
  await until(page, "the trace says the key was typed in the page",
    "/^ +[\\d.]+ +\\d+  key  typed in the page, IRQ 1 → code 27 ESC$/m.test(document.getElementById('trace').textContent)");
  const heading = await page.$eval("#trace", (t) => t.textContent.split("\n")[0]);
  if (!heading.startsWith("realmode trace: washcycle on the browser machine, started "))
    fail("the trace's heading is '" + heading + "'");
  // Paused, the program's count stands and no phase begins; the handler is still entered on every
  // tick, and says so.
  const phases = async () => (await page.$$eval("#screen div", (d) => d.filter((r) => r.textContent.trim()).length));
  const before = { phases: await phases(), ticks: Number(await panelValue(page, "handler ticks")) };
  await new Promise((r) => setTimeout(r, 1500));
  const after = { phases: await phases(), ticks: Number(await panelValue(page, "handler ticks")) };
  if (after.phases != before.phases) fail("washcycle went on while paused: " + JSON.stringify([before, after]));
  if (!(after.ticks >= before.ticks + 15))
    fail("the handler's ticks did not move while paused: " + JSON.stringify([before, after]));
  if ((await panelValue(page, "program")) != "running") fail("paused washcycle polls: the panel says otherwise");
  await page.keyboard.press("x");
  await until(page, "washcycle comes to its end", "rows.some((r) => r.startsWith('konec'))");
  if (after.phases >= (await phases())) fail("washcycle did not go on after another key");
  await until(page, "the panel shows vector 1Ch as the BIOS's after the end",
    panelHas("vector 1Ch", "F000:FF53 (BIOS)"));
  await until(page, "the panel shows washcycle waiting for a line", panelHas("program", "waiting for a line"));
  const stood = Number(await panelValue(page, "handler ticks"));
  await page.keyboard.type("hotovo");
  await until(page, "the line typed is echoed", "rows.some((r) => r.startsWith('hotovo'))");
  await page.keyboard.press("Enter");
  await ended(page, "washcycle", "the program returned", 0);
  await until(page, "the panel shows the end", panelHas("program", "ended"));
  if (Number(await panelValue(page, "handler ticks")) != stood)
    fail("ticks were counted as the handler's once the vector was the BIOS's");
  await page.close();
}

async function washcycleBreak(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "washcycle fills", "rows.some((r) => r.startsWith('napoustim vodu'))");
  await pressCtrlC(page);
  await ended(page, "washcycle", "broken off by Ctrl-C", 130);
  await page.close();
}

// Stop ends a run as SIGTERM does: keycode while it waits for a key, tickrace while it polls.
async function stopped(browser, address) {
  for (const [query, shown] of [["?run=keycode", null], ["?run=tickrace", "/\\d:/.test(rows[9])"]]) {
    const name = query.slice(5);
    const page = await open(browser, address, query);
    if (shown) await until(page, name + " shows its clocks", shown);
    else await until(page, name + " waits for a key", panelHas("program", "waiting for a key"));
    await page.click("#stop");
    await ended(page, name, "stopped by Stop", 143);
    if (!(await page.$eval("#stop", (b) => b.disabled))) fail(name + ": Stop is still there to press at the end");
    await page.close();
  }
}

// tickrace only looks whether a key waits; DOS's look breaks on a Ctrl-C there, and takes it.
async function tickraceBreak(browser, address) {
  const page = await open(browser, address, "?run=tickrace");
  await until(page, "tickrace shows its clocks", "/\\d:/.test(rows[9])");
  await pressCtrlC(page);
  await ended(page, "tickrace", "broken off by Ctrl-C", 130);
  const left = await page.evaluate(() => Module.realmode.keys.length);
  if (left != 0) fail("tickrace's break left " + left + " keys queued");
  await until(page, "the panel shows no key waiting after the break", panelHas("keys waiting", "none"));
  await page.close();
}

// Two clocks, rows 9 and 10 (from 1), columns 10 to 17; the count stays for the next program.
// Started from the list, its count typed in the field.
async function tickrace(browser, address) {
  const page = await open(browser, address, "");
  const names = await page.$$eval("#programs a", (a) => a.map((x) => x.textContent));
  const listed = fs.readFileSync(__dirname + "/../../programs.txt", "utf8").split("\n").filter((l) => l);
  if (names.join(" ") != listed.join(" ")) fail("the list shows " + names.join(" ") + ", not " + listed.join(" "));
  await page.type("#programs input[name=arg]", "32768");
  await Promise.all([page.waitForNavigation(), page.keyboard.press("Enter")]);
  const query = await page.evaluate(() => location.search);
  if (query != "?run=tickrace&arg=32768") fail("the list's field starts tickrace as " + query);
  await until(page, "tickrace shows two clocks",
    `${clockShape}.test(rows[8].slice(9, 17)) && ${clockShape}.test(rows[9].slice(9, 17))`);
  await until(page, "the panel shows count 32768 at 36.4 ticks a second",
    panelHas("timer count", "32768, 36.4 ticks a second"));
  // The DOS time is the BIOS tick count at the standard rate, as DOS works it out; both read from
  // one drawing of the panel, and compared round the clock, since the count wraps at midnight.
  const [ticks, dos] = await page.$eval("#panel", (p) => ["BIOS ticks", "DOS time"].map((name) =>
    (p.textContent.split("\n").find((l) => l.startsWith(name + "  ")) || "").slice(name.length).trim()));
  const [h, m, sec] = dos.split(":").map(Number);
  const shown = ((h * 60 + m) * 60 + sec) * 100;
  const worked = Math.floor(Number(ticks) * 65536 * 100 / 1193182);
  if (!(apart(shown, worked, kDayHundredths) < 100))
    fail("the panel's DOS time " + dos + " is not " + ticks + " ticks");
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem("realmode.timer")));
  if (!kept || kept.count != 32768 || !(Math.abs(Date.now() - kept.loaded) < 60000))
    fail("tickrace's count is kept with the time it was loaded: " + JSON.stringify(kept));
  // Back to the list, served or from the disk: the same page without a program.
  await Promise.all([page.waitForNavigation(), page.click("#list")]);
  const back = await page.evaluate(() => [location.search, !!document.getElementById("programs") &&
    !document.getElementById("programs").hidden]);
  if (back[0] != "" || !back[1]) fail("the link to the four programs leads to " + (await page.evaluate(() => location.href)));
  await page.close();
}

// tickrace's "%2d:%2d:%2d" of a time of day in seconds.
function clockText(seconds) {
  const s = ((seconds % kDaySeconds) + kDaySeconds) % kDaySeconds;
  return [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60].map((n) => String(n).padStart(2)).join(":");
}
// Seconds since midnight of a clock as tickrace shows it, or as the panel does.
function clockSeconds(text) {
  return text.split(":").map(Number).reduce((a, b) => a * 60 + b, 0);
}
// The BIOS's tick count for a time of day in milliseconds, rounded up to the tick, and the DOS
// time in hundredths that a tick count gives.
const biosTicks = (ms) => Math.ceil(ms * 1193182 / 65536000) % 1573040;
const dosHundredths = (ticks) => Math.floor(ticks * 65536 * 100 / 1193182);

// The first call of the trace like `pattern` (its event after the tick): [ms, tick, match].
async function firstTraced(page, pattern) {
  const text = await page.$eval("#trace", (t) => t.textContent);
  for (const line of text.split("\n")) {
    const m = /^ *([\d.]+) +(\d+)  (.*)$/.exec(line);
    const event = m && pattern.exec(m[3]);
    if (event) return [Number(m[1]), Number(m[2]), event];
  }
  return null;
}

// A machine with a time of its own (time=): tickrace's two clocks start at that time of day, the
// real-time clock going on from it by the browser's clock and the DOS clock by the BIOS's ticks;
// past midnight both read 0 again, and the tick count with them. At count 32768 the DOS clock
// passes midnight first. It is a fresh machine: the count kept in this browser is neither taken
// nor replaced.
async function tickraceAtFixedTimes(browser, address) {
  const kept = JSON.stringify({ count: 1000, loaded: Date.now() - 5000, bios: 100 });
  const cases = [
    { time: "00:00:05" },
    { time: "09:05:07" },
    { time: "23:59:55", midnight: "both" },
    { time: "23:59:50", arg: "32768", midnight: "DOS first" },
  ];
  const page = await open(browser, address, "");
  for (const { time, arg, midnight } of cases) {
    const name = "tickrace" + (arg ? " " + arg : "") + " at " + time;
    const start = clockSeconds(time);
    await page.evaluate((k) => localStorage.setItem("realmode.timer", k), kept);
    await page.goto(address + "?run=tickrace" + (arg ? "&arg=" + arg : "") + "&time=" + time);
    if (!(await until(page, name + " shows two clocks",
      `${clockShape}.test(rows[8].slice(9, 17)) && ${clockShape}.test(rows[9].slice(9, 17))`))) continue;
    await until(page, name + ": the trace has the first pass", "/ INT 21h 2Ch get time /.test(" +
      "document.getElementById('trace').textContent)");
    const heading = await page.$eval("#trace", (t) => t.textContent.split("\n")[0]);
    if (!heading.startsWith("realmode trace: tickrace on the browser machine, started " + time + ".000, "))
      fail(name + ": the trace's heading is '" + heading + "'");
    // The first pass: the real-time clock at the time given, give or take the moment it came (a
    // few milliseconds of the browser's clock against the machine's at a second's turn); the DOS
    // clock from the tick count the BIOS set from that time, with the ticks since.
    const rtc = await firstTraced(page, /^INT 1Ah 02h read real-time clock time → CH=(..) CL=(..) DH=(..)/);
    const dos = await firstTraced(page, /^INT 21h 2Ch get time → CH=(..) CL=(..) DH=(..) DL=(..)/);
    const writes = [];
    for (const line of (await page.$eval("#trace", (t) => t.textContent)).split("\n")) {
      const m = / INT 21h 40h write to handle  BX=0001 CX=0008 "(.{8})"/.exec(line);
      if (m && writes.push(m[1]) == 2) break;
    }
    if (rtc && dos && writes.length == 2) {
      const rtcRead = clockSeconds(rtc[2].slice(1, 4).join(":"));  // BCD reads as decimal
      const rtcWanted = [-5, 5].map((d) => start + Math.floor((rtc[0] + d) / 1000));
      if (!rtcWanted.includes(rtcRead))
        fail(name + ": the real-time clock first reads " + clockText(rtcRead) + " at " + rtc[0] + " ms");
      const [h, m, sec, hund] = dos[2].slice(1, 5).map((x) => parseInt(x, 16));
      const dosRead = ((h * 60 + m) * 60 + sec) * 100 + hund;
      const dosWanted = [dos[1] - 1, dos[1]].map((t) => dosHundredths((biosTicks(start * 1000) + t) % 1573040));
      if (!dosWanted.includes(dosRead))
        fail(name + ": the DOS clock first reads " + dos[2].slice(1, 5).join(":") + " (hex) at tick " + dos[1]);
      if (writes[0] != clockText(rtcRead) || writes[1] != clockText(Math.floor(dosRead / 100)))
        fail(name + ": the first pass writes " + JSON.stringify(writes));
    } else {
      fail(name + ": the trace lacks the first pass:\n" + (await page.$eval("#trace", (t) => t.textContent.slice(0, 2000))));
    }
    const timerLine = await page.$eval("#timer", (t) => t.textContent);
    if (!timerLine.startsWith("This machine's clock started at " + time + ": "))
      fail(name + ": the line under the screen says '" + timerLine + "'");
    if (!arg && (await panelValue(page, "timer count")) != "65536, 18.2 ticks a second")
      fail(name + ": the machine took the count kept in the browser");

    if (midnight == "both") {
      if (await until(page, name + ": both clocks pass midnight",
        "rows[8].slice(9, 17).startsWith(' 0: 0:') && rows[9].slice(9, 17).startsWith(' 0: 0:')")) {
        const ticks = Number(await panelValue(page, "BIOS ticks"));
        if (!(ticks < 60 * 18.2)) fail(name + ": the BIOS tick count after midnight is " + ticks);
      }
    } else if (midnight == "DOS first") {
      if (await until(page, name + ": the DOS clock passes midnight", "rows[9].slice(9, 17).startsWith(' 0: 0:')")) {
        const rtcRow = await page.$$eval("#screen div", (d) => d[8].textContent.slice(9, 17));
        if (!rtcRow.startsWith("23:59:5")) fail(name + ": as the DOS clock passed midnight the real-time clock read " + rtcRow);
        await until(page, name + ": the real-time clock passes midnight", "rows[8].slice(9, 17).startsWith(' 0: 0:')");
      }
    }
    await page.keyboard.press("q");
    await ended(page, "tickrace", "the program returned", 0);
    const after = await page.evaluate(() => localStorage.getItem("realmode.timer"));
    if (after !== kept) fail(name + ": the count kept in the browser became " + after);
  }
  // A time that is no time of day runs nothing and says why.
  for (const time of ["24:00:00", "12:60:00", "9:5:7", "noon", ""]) {
    await page.goto(address + "?run=tickrace&time=" + encodeURIComponent(time));
    const status = await page.$eval("#status", (s) => s.textContent);
    if (status != "time=" + time + " is no time of day: it takes HH:MM:SS")
      fail("time=" + time + " gives the status '" + status + "'");
    if (!(await page.$eval("#screen", (s) => s.hidden))) fail("time=" + time + " runs the program all the same");
  }
  await page.close();
}

// The count left behind runs the next program's DOS clock at twice the rate: it draws ahead of the
// real-time clock by a second a second, and the next washcycle's ticks come twice as fast, until
// tickrace 0. Restarting the machine forgets it.
async function tickraceKept(browser, address) {
  const page = await open(browser, address, "?run=tickrace");
  const ahead = "((t) => { const s = (x) => x.split(':').reduce((a, b) => a * 60 + Number(b), 0);" +
    " return (s(t(9)) - s(t(8)) + 86400) % 86400; })((r) => rows[r].slice(9, 17))";
  await until(page, "the DOS clock runs 3 s ahead after tickrace 32768", ahead + " >= 3 && " + ahead + " < 600");
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  // washcycle on that count counts its phases in ticks that come twice as fast: by the machine's
  // clock in its trace, a tick every 27.5 ms rather than 54.9. tickrace 0 gives the standard back.
  const msPerTick = async (query) => {
    await page.goto(address + query);
    await until(page, "washcycle's trace shows its second phase", "document.getElementById('trace')" +
      ".textContent.split('\\n').filter((l) => / INT 21h 40h write /.test(l)).length >= 2");
    const line = await page.$eval("#trace", (t) => t.textContent.split("\n").filter((l) =>
      / INT 21h 40h write /.test(l)).map((l) => l.trim().split(/ +/).slice(0, 2).map(Number)).pop());
    await pressCtrlC(page);
    await ended(page, "washcycle", "broken off by Ctrl-C", 130);
    return line && line[1] > 0 ? line[0] / line[1] : NaN;
  };
  const fast = await msPerTick("?run=washcycle");
  if (!(fast > 25 && fast < 30)) fail("washcycle after tickrace 32768 takes " + fast + " ms a tick");
  if ((await panelValue(page, "timer count")) != "32768, 36.4 ticks a second")
    fail("washcycle's panel does not show the count tickrace left");
  await page.goto(address + "?run=tickrace&arg=0");
  await until(page, "tickrace 0 shows its clocks", "/\\d:/.test(rows[9])");
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  const standard = await msPerTick("?run=washcycle");
  if (!(standard > 52 && standard < 58)) fail("washcycle after tickrace 0 takes " + standard + " ms a tick");
  await page.goto(address + "?run=tickrace");
  await Promise.all([page.waitForNavigation(), page.click("#restart")]);
  const kept = await page.evaluate(() => localStorage.getItem("realmode.timer"));
  if (kept !== null) fail("restarting the machine leaves the timer state " + kept);
  // On the fresh machine, tickrace without an argument kept nothing; an empty arg= is one empty
  // argument, which loads the count 0, that is 65536.
  await page.goto(address + "?run=tickrace&arg=");
  await until(page, "tickrace with an empty argument shows its clocks", "/\\d:/.test(rows[9])");
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  const count = await page.evaluate(() => (JSON.parse(localStorage.getItem("realmode.timer")) || {}).count);
  if (count != 65536) fail("tickrace with an empty argument leaves the count " + count);
  await page.close();
}

// What the browser keeps of the timer is taken only as a program of the page leaves it: a whole
// count of 1 to 65536, loaded no later than now, with a tick count below a day's. Anything else is
// a fresh machine, and the page says nothing of it. A state taken never has the DOS clock start
// behind the real-time clock.
async function keptStates(browser, address) {
  const now = Date.now();
  const fresh = [
    ["5", "5"], ["str", "str"], ["a JSON string", '"str"'], ["null", "null"], ["an array", "[32768]"],
    ["count 0", { count: 0 }], ["count 1e9", { count: 1e9 }], ["count 1.5", { count: 1.5 }],
    ["count as text", { count: "32768" }], ["no loaded", { loaded: undefined }],
    ["loaded in an hour", { loaded: now + 3600000 }], ["loaded 1e300", { loaded: 1e300 }],
    ["loaded -1", { loaded: -1 }], ["loaded as text", { loaded: String(now - 1000) }],
    ["bios -1", { bios: -1 }], ["bios a day", { bios: 1573040 }], ["bios 1.5", { bios: 1.5 }],
  ].map(([what, value]) => [what, typeof value == "string" ? value :
    JSON.stringify({ count: 32768, loaded: now - 1000, bios: 100, ...value })]);
  const page = await open(browser, address, "");
  // The two clocks in one look: [real-time clock, DOS clock], seconds since midnight.
  const clocks = async () => (await page.$$eval("#screen div", (d) => [8, 9].map((r) => d[r].textContent.slice(9, 17))))
    .map(clockSeconds);
  const shows = "/\\d:/.test(rows[8]) && /\\d:/.test(rows[9])";
  for (const [what, stored] of fresh) {
    await page.evaluate((v) => localStorage.setItem("realmode.timer", v), stored);
    await page.goto(address + "?run=tickrace");
    if (!(await until(page, what + ": tickrace shows its clocks", shows))) continue;
    const line = await page.$eval("#timer", (t) => t.textContent);
    if (line != "") fail(what + " (" + stored + "): the line under the screen says '" + line + "'");
    const count = await panelValue(page, "timer count");
    if (count != "65536, 18.2 ticks a second") fail(what + " (" + stored + "): the machine runs at count " + count);
    const [rtc, dos] = await clocks();
    if (apart(rtc, dos, kDaySeconds) > 1)
      fail(what + ": a fresh machine's DOS clock reads " + clockText(dos) + " by the real-time clock's " + clockText(rtc));
    await page.keyboard.press("q");
    await ended(page, "tickrace", "the program returned", 0);
  }
  // Taken: the count runs on, and a tick count that reads behind the clock it was loaded by (kept
  // in another time zone, or edited) has the DOS clock start at the real-time clock instead.
  for (const [what, behindMs] of [["a tick count of then", 0], ["a tick count an hour behind", 3600000]]) {
    const stored = await page.evaluate((behindMs) => {
      const d = new Date(Date.now() - 1000);
      const ms = ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds();
      const day = 86400000;
      const bios = Math.ceil((((ms - behindMs) % day) + day) % day * 1193182 / 65536000) % 1573040;
      const state = { count: 32768, loaded: d.getTime(), bios: bios };
      localStorage.setItem("realmode.timer", JSON.stringify(state));
      return state;
    }, behindMs);
    await page.goto(address + "?run=tickrace");
    if (!(await until(page, what + ": tickrace shows its clocks", shows))) continue;
    const line = await page.$eval("#timer", (t) => t.textContent);
    if (!line.startsWith("The timer runs at count 32768, loaded "))
      fail(what + ": the line under the screen says '" + line + "'");
    if ((await panelValue(page, "timer count")) != "32768, 36.4 ticks a second")
      fail(what + ": the kept count " + JSON.stringify(stored) + " is not taken");
    const [rtc, dos] = await clocks();
    const ahead = (((dos - rtc) % kDaySeconds) + kDaySeconds) % kDaySeconds;
    if (!(ahead <= 60)) fail(what + ": the DOS clock starts at " + clockText(dos) + " by the real-time clock's " + clockText(rtc));
    await page.keyboard.press("q");
    await ended(page, "tickrace", "the program returned", 0);
  }
  await page.close();
}

// keyecho over the key table the terminal's tests read: each key the page can type, its code's
// last two digits in row 1.
async function keyecho(browser, address) {
  const typed = {
    "a": ["press", "a"], "z": ["press", "z"], "b": ["press", "b"], "tilde": ["press", "~"],
    "F1": ["press", "F1"], "F5": ["press", "F5"], "Up": ["press", "ArrowUp"], "Home": ["press", "Home"],
    "Del": ["press", "Delete"], "Enter": ["press", "Enter"], "Tab": ["press", "Tab"],
    "Shift+Tab": ["chord", "Shift", "Tab"], "Backspace": ["press", "Backspace"],
    "Alt+x": ["chord", "Alt", "x"], "Ctrl+C": ["chord", "Control", "c"],
    "Ctrl+Backslash": ["chord", "Control", "\\"], "e acute": ["type", "é"], "u umlaut": ["type", "ü"],
    "box corner": ["type", "╔"], "Ctrl+Space": ["chord", "Control", " "],
  };
  const keys = fs.readFileSync(keysTable, "utf8").split("\n").filter((l) => l && !l.startsWith("#"))
    .map((l) => l.split("|").map((f) => f.trim())).filter(([name]) => name in typed);
  if (keys.length < 15) fail("the key table names only " + keys.length + " of the keys the page types");
  const page = await open(browser, address, "?run=keyecho");
  for (const [name, , code] of keys) {
    const [how, a, b] = typed[name];
    if (how == "press") await page.keyboard.press(a);
    else if (how == "type") await page.keyboard.type(a);
    else { await page.keyboard.down(a); await page.keyboard.press(b); await page.keyboard.up(a); }
    const digits = String(Number(code) % 100).padStart(2, "0");
    await until(page, "keyecho shows " + digits + " for " + name, "rows[1].slice(1, 3) == arg", digits);
  }
  await page.keyboard.press("Escape");
  await until(page, "keyecho shows 27 for ESC", "rows[1].slice(1, 3) == '27'");
  await ended(page, "keyecho", "the program returned", 0);
  await page.close();
}

// At the end the page shows the keys left unread, as the transcript says them, and runs the
// program again with its arguments on the same machine: the count kept, the keys left behind.
async function ranAgain(browser, address) {
  const unread = (page) => page.$eval("#unread", (u) => u.textContent);
  const page = await open(browser, address, "?run=tickrace&arg=32768");
  await until(page, "tickrace shows its clocks", "/\\d:/.test(rows[9])");
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  const left = await unread(page);
  if (!/^keys unread: \d+ [^,]+(, \d+ [^,]+)*$/.test(left) || !left.slice(13).split(", ").includes("113 'q'"))
    fail("tickrace ended by q shows '" + left + "'");
  await Promise.all([page.waitForNavigation(), page.click("#again")]);
  let query = await page.evaluate(() => location.search);
  if (query != "?run=tickrace&arg=32768") fail("run again starts tickrace as " + query);
  await until(page, "tickrace run again shows its clocks", "/\\d:/.test(rows[9])");
  // The q left unread is not the new run's: it goes on until a key of its own.
  await new Promise((r) => setTimeout(r, 500));
  const still = await page.$eval("#status", (s) => s.textContent);
  if (still) fail("tickrace run again has ended at once: " + still);
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);

  await page.goto(address + "?run=keycode");
  await page.keyboard.press("Escape");
  await ended(page, "keycode", "the program returned", 0);
  if ((await unread(page)) != "keys unread: none") fail("keycode ended by ESC shows '" + (await unread(page)) + "'");
  await Promise.all([page.waitForNavigation(), page.click("#again")]);
  query = await page.evaluate(() => location.search);
  if (query != "?run=keycode") fail("run again starts keycode as " + query);
  if ((await unread(page)) != "") fail("run again shows the keys unread before the end");
  await until(page, "keycode run again keeps the count tickrace loaded",
    panelHas("timer count", "32768, 36.4 ticks a second"));
  await page.keyboard.press("a");
  await until(page, "keycode run again shows 97 for a", "rows[0].startsWith(' 97 ')");
  await page.keyboard.press("Escape");
  await ended(page, "keycode", "the program returned", 0);
  await page.close();
}

// Hidden, the panel is not drawn at all; shown again, it is drawn again.
async function panelHidden(browser, address) {
  const page = await open(browser, address, "?run=tickrace");
  await until(page, "tickrace shows its clocks", "/\\d:/.test(rows[9])");
  await page.evaluate(() => {
    const m = Module.realmode, draw = m.drawPanel;
    window.panelDraws = 0;
    m.drawPanel = (text) => { ++window.panelDraws; draw(text); };
  });
  await until(page, "the panel is drawn as tickrace runs", "window.panelDraws > 3");
  await page.click("#show-panel");
  if (!(await page.$eval("#panel", (p) => p.hidden))) fail("the box does not hide the panel");
  const before = await page.evaluate(() => window.panelDraws);
  await new Promise((r) => setTimeout(r, 500));
  const after = await page.evaluate(() => window.panelDraws);
  if (after != before) fail("the hidden panel was drawn " + (after - before) + " times");
  await page.click("#show-panel");
  await until(page, "the panel shown again is drawn again", "window.panelDraws > arg + 3", after);
  await page.click("#screen");  // the box had the focus
  await page.keyboard.press("q");
  await ended(page, "tickrace", "the program returned", 0);
  await page.close();
}

// At the end the page offers the run's trace, its transcript and its recording as files, named after
// the program, which its links save.
async function runFiles(browser, address) {
  const page = await open(browser, address, "?run=washcycle");
  await until(page, "washcycle fills", "rows.some((r) => r.startsWith('napoustim vodu'))");
  await pressCtrlC(page);
  await ended(page, "washcycle", "broken off by Ctrl-C", 130);
  const file = (id) => page.$eval("#" + id, async (a) => ({
    name: a.download, shown: !a.hidden, text: a.href ? await (await fetch(a.href)).text() : "",
  }));
  const trace = await file("trace-file");
  const transcript = await file("transcript-file");
  const recording = await file("recording-file");
  // Each link clicked saves its file under its name, the text read behind it.
  for (const [id, { name, text }] of [["trace-file", trace], ["transcript-file", transcript],
    ["recording-file", recording]]) {
    if (!name) continue;
    await page.click("#" + id);
    const saved = await downloadedFile(name, "the link " + id);
    if (saved && saved.toString() != text)
      fail("the link " + id + " saved " + saved.length + " bytes, not the " + Buffer.byteLength(text) + " behind it");
  }
  if (recording.name != "washcycle.recording" || !recording.shown)
    fail("the recording is offered as " + JSON.stringify(recording.name));
  if (trace.name != "washcycle.trace" || !trace.shown) fail("the trace is offered as " + JSON.stringify(trace.name));
  if (transcript.name != "washcycle.transcript" || !transcript.shown)
    fail("the transcript is offered as " + JSON.stringify(transcript.name));
  if (!trace.text.startsWith("realmode trace: washcycle on the browser machine, started "))
    fail("the trace's file begins '" + trace.text.slice(0, 80) + "'");
  // Its last lines the Ctrl-C typed and the end, worded as the status words it.
  const last = trace.text.split("\n").filter((l) => l).slice(-2).map((l) => l.slice(24));
  if (last[0] != "key  typed in the page, IRQ 1 → code 3 Ctrl+C" ||
      last[1] != "end  broken off by Ctrl-C → vector 1Ch F000:FF53 (BIOS)")
    fail("the trace's file does not end with the Ctrl-C and the run's end: '" + trace.text.slice(-200) + "'");
  const lines = transcript.text.split("\n");
  // At whatever tick it came: a loaded machine may raise one before the program's first write.
  if (!lines.some((l) => /^write @\d+ console "napoustim vodu\\r\\n"$/.test(l)))
    fail("the transcript's file lacks washcycle's first write:\n" + transcript.text.slice(0, 400));
  const screen = lines.indexOf("screen:");
  const rows = screen < 0 ? [] : lines.slice(screen + 1);
  if (rows.length != 26 || rows[25] != "" || !rows.slice(0, 25).every((r, i) =>
      r.startsWith(String(i).padStart(2, "0") + "|") && r.endsWith("|")) || !rows[0].startsWith("00|napoustim vodu"))
    fail("the transcript's file does not end with the screen:\n" + transcript.text.slice(-400));
  await page.close();
}

// Runs `use(address)` with the site served on 127.0.0.1 by a static server of this test's own that
// sends the .wasm as `wasmType` and answers 404 for a file named in `missing`.
async function servedOtherwise(wasmType, missing, use) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json",
    ".woff2": "font/woff2", ".wasm": wasmType };
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://x").pathname).replace(/^\/$/, "/index.html");
    if (missing.includes(path.basename(name))) return response.writeHead(404).end();
    fs.readFile(path.join(siteDir, path.normalize(name)), (error, bytes) => {
      if (error) return response.writeHead(404).end();
      response.writeHead(200, { "Content-Type": types[path.extname(name)] || "application/octet-stream" }).end(bytes);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    await use("http://127.0.0.1:" + server.address().port + "/");
  } finally {
    server.close();
  }
}

// A static server that sends the .wasm as bytes of no type it names (application/octet-stream):
// streaming compilation refuses it, and the page compiles it from its bytes instead. One that
// has no washcycle.wasm: the page says it cannot load it, the run over. The one file fetches no
// .wasm.
async function wasmOfAnotherTypeOrNone(browser) {
  if (!siteDir) {
    console.log("  (the one file fetches no .wasm)");
    return;
  }
  await servedOtherwise("application/octet-stream", [], async (address) => {
    const page = await open(browser, address, "?run=washcycle");
    await until(page, "washcycle fills, its .wasm sent as application/octet-stream",
      "rows.some((r) => r.startsWith('napoustim vodu'))");
    await page.close();
  });
  await servedOtherwise("application/wasm", ["washcycle.wasm"], async (address) => {
    // The browser says the 404 itself on the console: the page's own words are what is checked.
    const page = await browser.newPage();
    await page.goto(address + "?run=washcycle");
    if (await until(page, "the page says it cannot load washcycle.wasm", "status.startsWith(arg)",
      "cannot load washcycle.wasm: 404")) {
      const title = await page.title();
      if (title != "washcycle — realmode (ended)") fail("with no washcycle.wasm the title is '" + title + "'");
    }
    await page.close();
  });
}

main([keycode, washcycle, washcycleBreak, stopped, tickraceBreak, keyecho, ranAgain, runFiles, panelHidden,
  tickrace, tickraceKept, tickraceAtFixedTimes, keptStates, wasmOfAnotherTypeOrNone], [tickraceKept]);
