// The machine's time in hand: Pause and Resume, one tick or one service call at a time while
// paused, and its speed. Each is a button with a key of its own that works while the focus is
// outside the screen, so that every key typed on the screen still goes to the PC.
import { $ } from "./dom.js";

// The speeds offered, [num, den, words]: the machine's time runs num/den of real time. A replay
// can also go faster than it was recorded, or as fast as it goes (num 0).
// Listed fastest first.
const slower = [[1, 1, "real time"], [1, 2, "1/2"], [1, 5, "1/5"], [1, 10, "1/10"], [1, 50, "1/50"]];
const faster = [[0, 1, "as fast as it goes"], [10, 1, "10×"], [2, 1, "2×"]];

// Inputs that take no text: a key typed on one is the page's.
const textless = ["checkbox", "radio", "button", "submit", "reset", "file", "range", "color"];

// Whether a key typed where `at` has the focus is the page's to act on: not on the screen (the
// PC's) nor in a field that takes text or a choice.
function forControls(at) {
  if (!at || at.id == "keys" || at.id == "screen") return false;
  if (at.tagName == "INPUT") return textless.includes(at.type);
  return !(at.isContentEditable || ["TEXTAREA", "SELECT"].includes(at.tagName));
}

// The break points the page's boxes set, [kinds, number, ah]: a bit of `kinds` for each, in the
// order of pc/machine/break_points.h, and the service's INT and AH, written in hexadecimal; the
// service's is set only where both are bytes.
export function breakPoints() {
  const byte = (id) => {
    const text = $(id).value.trim();
    const n = parseInt(text, 16);
    return /^[0-9a-f]{1,2}$/i.test(text) ? n : -1;
  };
  const number = byte("break-int");
  const ah = byte("break-ah");
  let kinds = 0;
  ["break-service", "break-vector", "break-timer", "break-key", "break-line"].forEach((id, i) => {
    if ($(id).checked && (i > 0 || (number >= 0 && ah >= 0))) kinds |= 1 << i;
  });
  return [kinds, Math.max(number, 0), Math.max(ah, 0)];
}

// The controls of a run of `program` on `machine` (bridge.js's handle); `replay` whether it is a
// replay, which offers the faster speeds too. Returns what the page tells them: the run's end.
export function timeControls({ machine, program, replay }) {
  const pause = $("pause");
  const tick = $("step-tick");
  const call = $("step-call");
  const speed = $("speed");
  const speeds = replay ? faster.concat(slower) : slower;
  speed.replaceChildren(...speeds.map(([, , words], i) => new Option(words, String(i))));
  speed.value = String(speeds.indexOf(slower[0]));
  pause.hidden = false;
  $("time-controls").hidden = false;
  let paused = false;
  let ended = false;

  function show() {
    pause.textContent = paused ? "Resume" : "Pause";
    pause.setAttribute("aria-pressed", String(paused));
    pause.disabled = ended;
    speed.disabled = ended;
    tick.disabled = call.disabled = ended || !paused;
    if (!ended) document.title = program + " — realmode" + (paused ? " (paused)" : "");
  }
  const chosen = () => speeds[Number(speed.value)] || speeds[0];
  function go() {
    const [num, den] = chosen();
    machine.time(0, num, den);
  }
  function toggle() {
    if (ended) return;
    paused = !paused;
    $("stopped").hidden = true;
    if (paused) machine.time(1);
    else go();
    show();
  }
  function step(what) {
    if (!ended && paused) machine.time(what);
  }
  // One speed on in the list, slower (-1) or faster (+1).
  function respeed(by) {
    const to = Number(speed.value) + by;
    if (ended || to < 0 || to >= speeds.length) return;
    speed.value = String(to);
    if (!paused) go();
  }

  // The break points: set anew whenever one changes (the program asks for them at its start).
  $("break-points").hidden = false;
  const setBreaks = () => machine.breakPoints(...breakPoints());
  for (const el of document.querySelectorAll("#break-points input")) el.addEventListener("change", setBreaks);

  pause.addEventListener("click", toggle);
  tick.addEventListener("click", () => step(2));
  call.addEventListener("click", () => step(3));
  speed.addEventListener("change", () => { if (!paused) go(); });

  // The keys, as each button's aria-keyshortcuts names them.
  const keys = { p: toggle, t: () => step(2), c: () => step(3), "-": () => respeed(1), "+": () => respeed(-1),
    "=": () => respeed(-1) };
  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey || !forControls(e.target)) return;
    const act = keys[e.key.toLowerCase()];
    if (!act) return;
    e.preventDefault();
    act();
  });
  show();

  return {
    // How the controls hold the machine's time, [paused, num, den], for a machine that starts
    // after they were used.
    state: () => [paused ? 1 : 0, ...chosen().slice(0, 2)],
    // A break point has held the machine (`words`, as pc/machine/break_points.h says it): shown
    // paused, with the trace's line of the call that stopped it (`lastLine`).
    broke(words, lastLine) {
      paused = true;
      show();
      const said = $("stopped");
      said.textContent = "stopped at " + words + (lastLine ? ": " + lastLine : "");
      said.hidden = false;
    },
    // The run is over: nothing left to hold or step.
    end() {
      ended = true;
      show();
    },
  };
}
