// The timer state a program left behind, as this browser keeps it until the machine restarts: read,
// checked and kept here alone. The program's machine only asks for it (bridge.js).
import { $ } from "./dom.js";

const timerKey = "realmode.timer";
// The BIOS counts this many ticks a day (pc/devices/timer.h).
const ticksPerDay = 0x1800B0;

// The state kept, {count, loaded, bios}: a whole count of 1 to 65536, the moment it was loaded
// (Date.now()), no later than now, and the BIOS's tick count then, below a day's. Anything else is
// null, a fresh machine.
export function keptTimer() {
  let state;
  try {
    state = JSON.parse(localStorage.getItem(timerKey));
  } catch (e) {
    return null;  // no JSON, or no storage to read
  }
  const whole = (x, least, most) => Number.isInteger(x) && x >= least && x <= most;
  if (!state || typeof state != "object" || !whole(state.count, 1, 65536) || !whole(state.bios, 0, ticksPerDay - 1) ||
      typeof state.loaded != "number" || !(state.loaded >= 0 && state.loaded <= Date.now()))
    return null;
  return { count: state.count, loaded: state.loaded, bios: state.bios };
}

// Keeps the timer state a program leaves, for the next program.
export function keepTimer(count, loaded, bios) {
  try {
    localStorage.setItem(timerKey, JSON.stringify({ count, loaded, bios }));
  } catch (e) {
    console.warn("the timer's count could not be kept: " + e);
  }
}

// Forgets it: the machine restarts with the standard count.
export function forgetTimer() {
  localStorage.removeItem(timerKey);
}

// Says under the screen the count a program left in the timer; a machine whose clock started at a
// time of its own (`ownStart`, as time= gives it, or null) neither takes nor keeps one.
export function showTimer(ownStart) {
  if (ownStart !== null) {
    $("timer").textContent = "This machine's clock started at " + ownStart +
      ": it neither takes nor keeps the timer's count.";
    return;
  }
  const state = keptTimer();
  $("timer").textContent = state && state.count != 65536 ?
    "The timer runs at count " + state.count + ", loaded " + new Date(state.loaded).toLocaleTimeString() + "." : "";
}
