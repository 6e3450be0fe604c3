// Replays in the page: golden cases of the virtual machine opened or dropped on the page, whose
// transcripts must be the golden ones byte for byte; a recording made in the page, replayed by the
// native program and in the page again; a bad script's one-line error, as the native program
// gives it; the pause; and a script that names no program.
//   node replay_test.js BROWSER SITE NODE_MODULES SERVE_SCRIPT CASES_DIR PROGRAM...
// (CASES_DIR: tests/vm/cases; then the default build's programs by path, each named by its file
// name, which replay natively.)
"use strict";
const { execFileSync, spawnSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { extraArgs, fail, until, panelValue, panelHas, open, main } = require("./harness.js");

const [casesDir, ...nativePaths] = extraArgs;
const native = {};
// Absolute, since each runs from the folder of its script.
nativePaths.forEach((p) => { native[path.basename(p)] = path.resolve(p); });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "realmode-replay-"));
process.on("exit", () => fs.rmSync(scratch, { recursive: true, force: true }));

// The page's status at the end of a run, as the transcript's end says it.
function statusOf(transcript) {
  const why = transcript.match(/^end @\d+: (.*)$/m)[1];
  const status = transcript.match(/^exit status: (.*)$/m)[1];
  return why + (status == "none, still running" ? ", still running" : ", exit status " + status);
}

// The text behind one of the page's download links, as bytes, or null where it is not offered.
async function downloaded(page, id) {
  // As base64, which a transcript of megabytes crosses to node in one string.
  const base64 = await page.$eval("#" + id, async (a) => {
    if (a.hidden) return null;
    const blob = await (await fetch(a.href)).blob();
    return new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(",") + 1));
      reader.readAsDataURL(blob);
    });
  });
  return base64 === null ? null : Buffer.from(base64, "base64");
}

// Gives the page's list the file at `file`: through the file control, or as a drop on the page.
async function give(page, file, how) {
  if (how == "open") {
    await (await page.$("#replay-file")).uploadFile(file);
    return;
  }
  const bytes = Array.from(fs.readFileSync(file));
  await page.evaluate((name, bytes) => {
    const drop = new DataTransfer();
    drop.items.add(new File([new Uint8Array(bytes)], name));
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: drop, bubbles: true, cancelable: true }));
  }, path.basename(file), bytes);
}

// Answers the page's question which program runs a script that names none.
async function choose(page, program, args = "") {
  if (!(await until(page, "the page asks for the program", "!document.getElementById('ask').hidden"))) return false;
  await page.type("#ask-args", args);
  await page.click(`#ask button[data-program=${program}]`);
  return true;
}

// Waits for the run to end with `status`; the transcript it offers, or null.
async function replayEnds(page, what, status) {
  if (!(await until(page, what + " ends: " + status, "status == arg", status))) return null;
  const title = await page.title();
  if (!title.endsWith(" — realmode (ended)")) fail(what + ": the title at the end is '" + title + "'");
  return downloaded(page, "transcript-file");
}

// The transcript the native program gives for the script at `file`, from the file's folder.
function nativeReplay(program, file, args = []) {
  return execFileSync(native[program], args, {
    cwd: path.dirname(file),
    env: { ...process.env, REALMODE_VM: path.basename(file) },
    maxBuffer: 256 * 1024 * 1024,  // a fast count's transcript, every redraw in it, runs to megabytes
  });
}

// A key's code as the page names it: a printable one with its character, Ctrl+ a letter for 1 to
// 26, and the keyboard's names for the keys the trace names (these scripts use no other).
function keyNamed(code) {
  const c = Number(code);
  const names = { 8: "Backspace", 9: "Tab", 13: "Enter", 27: "ESC" };
  if (c in names) return c + " " + names[c];
  if (c >= 32 && c < 127) return c + " '" + String.fromCharCode(c) + "'";
  if (c >= 1 && c <= 26) return c + " Ctrl+" + String.fromCharCode(64 + c);
  return String(c);
}

function withoutMachineLine(transcript) {
  return transcript.toString().replace(/^machine: .*\n/m, "");
}

// Three golden cases, each a different program and end; the washcycle one takes its 97 ticks, about
// 5.3 s, since the page replays at the recorded speed.
async function goldenCasesReplayToTheirTranscripts(browser, address) {
  const cases = [
    { program: "washcycle", name: "a_pause_in_mid_phase", how: "drop" },
    { program: "tickrace", name: "ctrl_c_breaks_and_the_timer_stays", how: "open" },
    { program: "keyecho", name: "esc_shows_27_and_ends", how: "open" },
  ];
  for (const c of cases) {
    const what = c.program + "/" + c.name;
    const script = path.join(casesDir, c.program, c.name + ".script");
    const golden = fs.readFileSync(path.join(casesDir, c.program, c.name + ".transcript"));
    const page = await open(browser, address, "");
    await give(page, script, c.how);
    // A case's arguments are in a comment of its own, "# args: …", which the page cannot know.
    const args = (fs.readFileSync(script, "utf8").match(/^# args: (.*)$/m) || [, ""])[1];
    if (await choose(page, c.program, args)) {
      const transcript = await replayEnds(page, what, statusOf(golden.toString()));
      if (transcript && !transcript.equals(golden))
        fail(what + ": the page's transcript differs from the golden one:\n" + transcript);
      const title = await page.title();
      if (title != c.program + " — realmode (ended)") fail(what + ": the title is '" + title + "'");
    }
    await page.close();
  }
}

// A washcycle run in the page with a pause and the final line typed, a Backspace in it; its
// recording, replayed by the native program and then in the page, gives the live run's
// transcript but for its machine.
async function aPageRecordingReplaysNativelyAndInThePage(browser, address) {
  const live = await open(browser, address, "?run=washcycle");
  if (!(await until(live, "washcycle starts", "rows[0].startsWith('napoustim vodu')"))) return;
  await new Promise((r) => setTimeout(r, 700));
  await live.keyboard.press("Escape");
  if (!(await until(live, "the pause shows", "rows.some((r) => r.startsWith('proces zastaven'))"))) return;
  await new Promise((r) => setTimeout(r, 500));
  await live.keyboard.type("x");
  if (!(await until(live, "washcycle reaches konec", "rows.some((r) => r.startsWith('konec'))"))) return;
  await live.keyboard.type("ox");
  await live.keyboard.press("Backspace");
  await live.keyboard.type("k");
  await live.keyboard.press("Enter");
  const liveTranscript = await replayEnds(live, "the live run", "the program returned, exit status 0");
  const recording = await downloaded(live, "recording-file");
  await live.close();
  if (!liveTranscript || !recording) return fail("the live run offers no transcript or no recording");
  const heading = recording.toString().split("\n")[0];
  if (heading != "# realmode: a run of washcycle on the browser machine, recorded for the virtual machine")
    fail("the recording's heading: " + heading);
  if (!recording.toString().includes("\nprogram washcycle\n")) fail("the recording names no program:\n" + recording);
  if (!/^read @\d+ console "ok\\r\\n"$/m.test(liveTranscript.toString()))
    fail("the live run did not read the line ok:\n" + liveTranscript);
  if (!liveTranscript.toString().startsWith("machine: browser\n")) fail("the live transcript's machine");

  const file = path.join(scratch, "washcycle.recording");
  fs.writeFileSync(file, recording);
  const replayed = nativeReplay("washcycle", file);
  if (withoutMachineLine(replayed) != withoutMachineLine(liveTranscript))
    fail("the native replay of the page's recording differs:\n--- live\n" + liveTranscript +
      "\n--- replay\n" + replayed);

  const again = await open(browser, address, "");
  await give(again, file, "open");
  const inPage = await replayEnds(again, "the recording replayed in the page", "the program returned, exit status 0");
  if (inPage && !inPage.equals(replayed))
    fail("the page's replay of its recording differs from the native one:\n--- native\n" + replayed +
      "\n--- page\n" + inPage);
  if (await downloaded(again, "recording-file")) fail("a replay offers a recording of itself");
  await again.close();
}

// tickrace with a count, recorded in the page: the page reads the count back from the recording's
// program line, quoted as the recorder quotes it, and its replay loads it as the live run did; the
// key that ended it is left unread there, in the replays too (natively given the count itself).
async function aRecordingGivesItsArguments(browser, address) {
  const live = await open(browser, address, "?run=tickrace&arg=1000");
  if (!(await until(live, "tickrace shows its clocks", "/\\d:/.test(rows[9])"))) return;
  await new Promise((r) => setTimeout(r, 1500));
  await live.keyboard.type("q");
  const liveTranscript = await replayEnds(live, "tickrace 1000", "the program returned, exit status 0");
  const recording = await downloaded(live, "recording-file");
  await live.close();
  if (!liveTranscript || !recording) return fail("tickrace 1000 offers no transcript or no recording");
  if (!recording.toString().includes('\nprogram tickrace "1000"\n'))
    fail("the recording's program line:\n" + recording.toString().split("\n").slice(0, 6).join("\n"));
  const file = path.join(scratch, "tickrace.recording");
  fs.writeFileSync(file, recording);
  const again = await open(browser, address, "");
  const given = Date.now();
  await give(again, file, "drop");
  const inPage = await replayEnds(again, "tickrace 1000 replayed", "the program returned, exit status 0");
  // How fast the page replays a run that polls without pause: a figure, not a check.
  const end = recording.toString().match(/^end ticks (\d+) at (\d+)$/m);
  if (end) {
    console.log("  tickrace 1000: " + end[2] + " calls over " + end[1] + " ticks (" +
      (end[1] * 1000 / 1193182 * 1000).toFixed(0) + " ms) replayed in " + (Date.now() - given) + " ms");
  }
  if (inPage && !inPage.includes("\ntimer count: 1000\n")) fail("the replay did not load the count:\n" + inPage);
  if (inPage && withoutMachineLine(inPage) != withoutMachineLine(liveTranscript))
    fail("tickrace 1000 replayed differs:\n--- live\n" + liveTranscript + "\n--- page\n" + inPage);
  if (!liveTranscript.includes("\nkeys unread: 113\n")) fail("the live run's q is not left unread:\n" + liveTranscript);
  const replayed = nativeReplay("tickrace", file, ["1000"]);
  if (inPage && !inPage.equals(replayed))
    fail("tickrace 1000 replayed natively differs:\n--- native\n" + replayed + "\n--- page\n" + inPage);
  await again.close();
}

// The program line as the script reader reads it, for the page asks the reader itself: words and
// C-quoted strings, each escape one byte, the bytes of an argument read as UTF-8, a # that begins a
// word ending the line. A line the reader refuses names no program (a call, a line past its bound,
// an escape it has not), though a later line may, and the program then refuses the script as at
// the terminal. Given to the page, each file runs the program it names with its arguments, or the
// page asks which one runs it.
async function theProgramLineIsReadAsTheReaderReadsIt(browser, address) {
  const cases = [
    ['program tickrace "32768"\n', { program: "tickrace", args: ["32768"] }],
    ['# a comment\nclock 10:00:00\r\nprogram  keycode\tplain "a b" x#y # "not read"\n',
      { program: "keycode", args: ["plain", "a b", "x#y"] }],
    ['program washcycle "\\x41\\t\\"\\\\\\r\\n\\e" "\\xc3\\xa9" ""',
      { program: "washcycle", args: ["A\t\"\\\r\n\x1b", "é", ""] }],
    ["key 0 a\n", null],
    ['program "keycode"\n', null],
    ["program keycode at 5\n", null],
    ["program keycode " + "x".repeat(4096) + "\n", null],
    ['program keycode "\\q"\n', null],
    ['key 0 frob\nprogram keyecho "\\x00a" "\\xff"\r\n', { program: "keyecho", args: ["\0a", "\ufffd"] }],
    ['clock 10:00:00.250\nkey 1 a at 3\nprogram tickrace "1000"\nend ticks 2 at 5\n',
      { program: "tickrace", args: ["1000"] }],
    ["program keycode\nprogram tickrace\n", { program: "keycode", args: [] }],
    ['stdin text "program keycode"\nkey 0 a # program keycode\nPROGRAM keycode\n', null],
    ['program frob "x"\n', { program: "frob", args: ["x"] }],
  ];
  const shown = (x) => { const json = JSON.stringify(x); return json.length > 100 ? json.slice(0, 100) + "…" : json; };
  const page = await open(browser, address, "");
  for (const [text, want] of cases) {
    // The site's module, or the one file's bundled copy of it.
    const got = await page.evaluate(async (text) => {
      const replay = globalThis.realmodeOneFile ? globalThis.realmodeOneFile.modules["replay.js"] :
        await import(new URL("replay.js", location.href));
      return replay.namedProgram(new TextEncoder().encode(text));
    }, text);
    if (JSON.stringify(got) != JSON.stringify(want))
      fail("the program line of " + shown(text) + ": " + shown(got) + ", not " + shown(want));
  }
  await page.close();

  for (const [i, [text, want]] of cases.entries()) {
    const what = "the page given " + shown(text);
    const file = path.join(scratch, "line" + i + ".script");
    fs.writeFileSync(file, text);
    const given = await open(browser, address, "");
    await give(given, file, "drop");
    if (!(await until(given, what + " runs a program or asks for one",
      "!document.getElementById('ask').hidden || (window.Module && Module.realmode) !== undefined"))) continue;
    const run = await given.evaluate(() => (document.getElementById("ask").hidden ?
      { program: Module.thisProgram, args: Module.arguments } : document.getElementById("ask-what").textContent));
    const asked = "line" + i + ".script names " + (want ? want.program + ", none of the four programs" : "no program") +
      ": which one runs it?";
    const wanted = want && want.program in native ? want : asked;
    if (JSON.stringify(run) != JSON.stringify(wanted))
      fail(what + ": " + shown(run) + ", not " + shown(wanted));
    await given.close();
  }
}

// A script the reader refuses: the page's status is the line the native program writes to
// standard error for the same file, which it ends on with exit status 2.
async function aBadScriptShowsTheNativeError(browser, address) {
  const cases = [
    { name: "bad_key.script", text: "program keycode\nkey 0 a frob\n" },
    { name: "late_end.recording", text: "program keyecho\nend ticks 2 at 5\nkey 1 a at 6\n" },
  ];
  for (const c of cases) {
    const file = path.join(scratch, c.name);
    fs.writeFileSync(file, c.text);
    const run = spawnSync(native.keycode, [], { cwd: scratch, env: { ...process.env, REALMODE_VM: c.name } });
    const line = run.stderr.toString().trimEnd();
    if (run.status != 2 || line.includes("\n") || !line.includes(c.name))
      fail(c.name + ": the native program's error is not one line naming the file: " + run.status + " " + line);
    const page = await open(browser, address, "");
    await give(page, file, "open");
    await until(page, c.name + ": the status is the native error " + line, "status == arg", line);
    await page.close();
  }
}

// The largest file the page takes is a script's bound at the terminal, 8 MiB, which the module's
// memory grows to hold: a keycode script of that size, of key lines and of type lines (a keystroke
// a character, over eight million), replays in the page to the native transcript. Its keys come
// after an ESC that ends keycode, so that the run is short; the script is read whole all the same.
// A byte more and the page gives the native error.
async function theLargestScriptReplays(browser, address) {
  const kMost = 8 << 20;
  const head = "program keycode\nkey 1 a\nkey 1 esc\n";
  const lines = {
    keys: (i) => "key 2 code " + (32 + (i % 200)) + "\n",
    types: () => 'type 2 "' + "0123456789abcdef".repeat(250) + '"\n',
  };
  for (const [kind, line] of Object.entries(lines)) {
    const parts = [head];
    let size = head.length;
    for (let i = 0; ; ++i) {
      const next = line(i);
      if (size + next.length >= kMost) break;
      parts.push(next);
      size += next.length;
    }
    parts.push("#".repeat(kMost - size - 1) + "\n");  // a comment to the last byte
    const file = path.join(scratch, kind + ".script");
    fs.writeFileSync(file, parts.join(""));
    if (fs.statSync(file).size != kMost) fail(kind + ": the script is " + fs.statSync(file).size + " bytes");
    const nativeTranscript = nativeReplay("keycode", file);
    const page = await open(browser, address, "");
    const started = Date.now();
    await give(page, file, "open");
    const transcript = await replayEnds(page, kind + " script of 8 MiB", statusOf(nativeTranscript.toString()));
    if (transcript && !transcript.equals(nativeTranscript))
      fail(kind + " script of 8 MiB: the page's transcript differs from the native one:\n" + transcript);
    // The keys still to come are unread: the page names the first 64 and how many in all.
    const unread = nativeTranscript.toString().match(/^keys unread: (.*)$/m)[1].split(" ");
    const shown = await page.$eval("#unread", (u) => u.textContent);
    const named = unread.slice(0, 64).map(keyNamed).join(", ");
    if (!(unread.length > 64) || shown != "keys unread: " + named + " … " + unread.length + " keys in all")
      fail(kind + " script of 8 MiB: the page shows '" + shown.slice(0, 400) + "' for " + unread.length + " keys unread");
    const memory = await page.evaluate(() => (typeof HEAPU8 == "undefined" ? 0 : HEAPU8.length));
    console.log("  " + kind + " script of 8 MiB replayed in " + (Date.now() - started) + " ms, the module's memory " +
      (memory >> 20) + " MiB");
    await page.close();

    fs.appendFileSync(file, "\n");
    const run = spawnSync(native.keycode, [], { cwd: scratch, env: { ...process.env, REALMODE_VM: path.basename(file) } });
    const error = run.stderr.toString().trimEnd();
    if (run.status != 2 || !error.includes("past 8 MiB")) fail(kind + ": the native program takes a byte more: " + error);
    const over = await open(browser, address, "");
    await give(over, file, "open");
    await until(over, kind + " script of 8 MiB and a byte: the status is the native error " + error, "status == arg", error);
    await over.close();
  }
}

// Paused, the screen and the panel's BIOS ticks stand still; resumed, the replay goes on to its
// golden end. At the recorded speed it takes at least its ticks' time and the pause's. Keys typed
// meanwhile (ESC would pause washcycle) are not the program's: the transcript stays the golden one.
async function thePauseHoldsTheReplay(browser, address) {
  const what = "washcycle/a_pause_in_mid_phase, paused";
  const script = path.join(casesDir, "washcycle", "a_pause_in_mid_phase.script");
  const golden = fs.readFileSync(path.join(casesDir, "washcycle", "a_pause_in_mid_phase.transcript"));
  const page = await open(browser, address, "");
  await give(page, script, "open");
  if (!(await choose(page, "washcycle"))) return;
  const started = Date.now();
  if (!(await until(page, "the first phase shows", "rows[0].startsWith('napoustim vodu')"))) return;
  await page.keyboard.press("Escape");
  await page.keyboard.type("q");
  await new Promise((r) => setTimeout(r, 500));
  await page.click("#pause");
  const title = await page.title();
  if (title != "washcycle — realmode (paused)") fail("the title while paused is '" + title + "'");
  const pausedAt = Date.now();
  if (!(await until(page, "the panel says the program is paused", panelHas("program", "paused")))) return;
  const screen = async () => page.$$eval("#screen div", (d) => d.map((x) => x.textContent).join("\n"));
  const before = { screen: await screen(), ticks: await panelValue(page, "BIOS ticks") };
  await new Promise((r) => setTimeout(r, 1500));
  const after = { screen: await screen(), ticks: await panelValue(page, "BIOS ticks") };
  if (before.ticks === null || before.ticks != after.ticks || before.screen != after.screen)
    fail("the replay went on while paused: BIOS ticks " + before.ticks + " then " + after.ticks);
  // Taken before the click that resumes it, as pausedAt after the one that paused it: the pause the
  // page held is at least this long, however long each click took to arrive.
  const resumedAt = Date.now();
  await page.click("#pause");
  const pausedMs = resumedAt - pausedAt;
  const transcript = await replayEnds(page, what, statusOf(golden.toString()));
  const tookMs = Date.now() - started;
  if (transcript && !transcript.equals(golden)) fail(what + ": the transcript differs:\n" + transcript);
  const recordedMs = 97 * 65536 / 1193182 * 1000;
  console.log("  replayed 97 ticks (" + recordedMs.toFixed(0) + " ms) with a pause of " + pausedMs + " ms in " +
    tookMs + " ms, from the file given to its end");
  if (tookMs < recordedMs + pausedMs - 50)
    fail(what + ": took " + tookMs + " ms, less than its ticks' " + recordedMs.toFixed(0) + " ms and the pause's " +
      pausedMs + " ms");
}

// Stop ends a replay as it ends a live run, as SIGTERM does, also while paused.
async function stopEndsAReplay(browser, address) {
  const script = path.join(casesDir, "washcycle", "a_pause_in_mid_phase.script");
  for (const paused of [false, true]) {
    const what = "a replay stopped" + (paused ? " while paused" : "");
    const page = await open(browser, address, "");
    await give(page, script, "open");
    if (!(await choose(page, "washcycle"))) return;
    if (!(await until(page, what + ": the first phase shows", "rows[0].startsWith('napoustim vodu')"))) return;
    if (paused) await page.click("#pause");
    await page.click("#stop");
    const transcript = await replayEnds(page, what, "stopped by Stop, exit status 143");
    if (transcript && !/^end @\d+: ended by signal 15$/m.test(transcript.toString()))
      fail(what + ": the transcript's end:\n" + transcript);
    if (!(await page.$eval("#pause", (b) => b.disabled))) fail(what + ": Pause is still there to press");
    await page.close();
  }
}

// A script without a program line: nothing runs until the page has been told which program.
async function aScriptWithoutAProgramAsksForOne(browser, address) {
  const script = path.join(casesDir, "keycode", "a_code_clears_the_one_before.script");
  const golden = fs.readFileSync(path.join(casesDir, "keycode", "a_code_clears_the_one_before.transcript"));
  const page = await open(browser, address, "");
  await give(page, script, "drop");
  if (!(await until(page, "the page asks for the program", "!document.getElementById('ask').hidden"))) return;
  const asked = await page.$eval("#ask-what", (p) => p.textContent);
  if (!asked.startsWith("a_code_clears_the_one_before.script names no program"))
    fail("the question does not name the file: " + asked);
  if (!(await page.$eval("#screen", (s) => s.hidden))) fail("a screen shows before the program is chosen");
  await choose(page, "keycode");
  const transcript = await replayEnds(page, "keycode chosen", statusOf(golden.toString()));
  if (transcript && !transcript.equals(golden)) fail("keycode chosen: the transcript differs:\n" + transcript);
  await page.close();
}

// keycode given 26 keys at once while the page holds the machine, more than the BIOS buffer's 15,
// and ESC after them: its recording, replayed natively, reads every key in order as the live run
// did, and gives the live run's transcript.
async function keysBeyondTheBufferReplayAsTyped(browser, address) {
  const live = await open(browser, address, "?run=keycode");
  await live.keyboard.press("0");
  if (!(await until(live, "keycode shows 48", "rows[0].startsWith(' 48 ')"))) return live.close();
  await live.click("#pause");
  await until(live, "paused", panelHas("program", "paused"));
  await live.click("#screen");
  await live.keyboard.type("abcdefghijklmnopqrstuvwxyz");
  await live.keyboard.press("Escape");
  await live.click("#pause");
  const liveTranscript = await replayEnds(live, "keycode's 28 keys", "the program returned, exit status 0");
  const recording = await downloaded(live, "recording-file");
  await live.close();
  if (!liveTranscript || !recording) return fail("keycode's run offers no transcript or no recording");
  const keys = (recording.toString().match(/^key /gm) || []).length;
  if (keys != 28) fail("the recording has " + keys + " keys, not 28:\n" + recording);
  const file = path.join(scratch, "keycode.recording");
  fs.writeFileSync(file, recording);
  const replayed = nativeReplay("keycode", file);
  if (withoutMachineLine(replayed) != withoutMachineLine(liveTranscript))
    fail("the native replay of keys beyond the buffer differs:\n--- live\n" + liveTranscript + "\n--- replay\n" + replayed);
}

main([
  goldenCasesReplayToTheirTranscripts,
  aPageRecordingReplaysNativelyAndInThePage,
  keysBeyondTheBufferReplayAsTyped,
  aRecordingGivesItsArguments,
  theProgramLineIsReadAsTheReaderReadsIt,
  aBadScriptShowsTheNativeError,
  theLargestScriptReplays,
  thePauseHoldsTheReplay,
  stopEndsAReplay,
  aScriptWithoutAProgramAsksForOne,
]);
