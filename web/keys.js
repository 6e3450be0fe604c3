// The PC's keyboard in the page: keys typed while the screen has the focus, as the PC's character
// codes, one table for the keys that are not characters; the focus shown, F6 out of the screen, and
// a field for the codes of keys the browser keeps.
import { $ } from "./dom.js";

// A phone or a tablet: a touch screen and no mouse or touchpad. The page needs a keyboard, and
// says so there.
const coarseOnly = matchMedia("(pointer: coarse)").matches && !matchMedia("(any-pointer: fine)").matches;

const modifiers = ["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "ScrollLock", "OS"];
// Keys without a character: the PC's code 0.
const codeless = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "Delete", "Insert", "PageUp",
  "PageDown"];
const ctrlCodes = { "[": 27, "\\": 28, "]": 29, "^": 30, "6": 30, "_": 31, "-": 31, " ": 0, "@": 0, "2": 0 };

// A character as the PC's code: ASCII as it is, anything else its code page 437 code (`cp437`, the
// machine's table: a code, or below 0 for none), or 0.
function charCode(c, cp437) {
  const cp = c.codePointAt(0);
  if (cp >= 0x20 && cp < 0x7f) return cp;
  const code = cp437(cp);
  return code > 0 ? code : 0;
}

// The PC's character code for a key, 0 for a key without one, or null for a key that is not the
// PC's (a modifier alone, the browser's own shortcuts).
function pcCode(e, cp437) {
  const k = e.key;
  if (e.isComposing || k == "Dead" || k == "Unidentified" || modifiers.includes(k)) return null;
  if (e.metaKey) return null;
  if (e.altKey && !e.ctrlKey) return 0;  // Alt+key has a scan code only
  const named = { Enter: 13, Backspace: 8, Escape: 27, Tab: e.shiftKey ? 0 : 9 };
  if (k in named) return named[k];
  if (/^F\d+$/.test(k) || codeless.includes(k)) return 0;
  if (e.ctrlKey) {
    if (/^[a-zA-Z]$/.test(k)) return k.toLowerCase().charCodeAt(0) - 96;
    return k in ctrlCodes ? ctrlCodes[k] : null;
  }
  return [...k].length == 1 ? charCode(k, cp437) : null;
}

// Whether the page has text selected.
function hasSelection() {
  const selection = window.getSelection();
  return selection !== null && !selection.isCollapsed && selection.toString() != "";
}

// The keyboard of a run on the screen `screen` (its element): each code typed handed to `type`
// while `running()` says the run goes on. A replay's keys are the script's: it takes none
// (`takesKeys` false), though F6 and the browser's copy still work.
export function keyboard({ screen, takesKeys, running, type, cp437 }) {
  const field = $("keys");
  const typing = $("machine");
  $("keyboard").hidden = !takesKeys;
  $("coarse").hidden = !coarseOnly;

  // The screen has the focus when the field that stands for it has, or the screen itself: a drag
  // that selects text on it leaves the focus there, off the field, so that the browser's copy
  // takes the selection.
  const screenFocused = (at = document.activeElement) => at == field || at == screen;
  // Marks the screen as typed into, or shows the note that it is not; on a focusout, by where the
  // focus goes.
  function showFocus(e) {
    const focused = screenFocused(e && e.type == "focusout" ? e.relatedTarget : undefined);
    typing.classList.toggle("typing", focused && running());
    $("unfocused").hidden = focused || !running() || coarseOnly;
  }
  document.addEventListener("focusin", showFocus);
  document.addEventListener("focusout", showFocus);
  // A click gives the field the focus, but not one that ends a drag over text, which would lose
  // what it selected.
  screen.addEventListener("click", () => { if (!hasSelection()) field.focus(); });
  // A phone's on-screen keyboard would come up at once, and has no ESC, Ctrl or F keys to give.
  if (!coarseOnly) field.focus();
  showFocus();

  // Moves the focus to the next of the page's controls after the screen, or the one before it.
  function leaveScreen(back) {
    const stops = [...document.querySelectorAll("a[href], button, input, textarea, select")]
      .filter((el) => el == field || (!el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0));
    const at = stops.indexOf(field);
    const to = stops[(at + (back ? stops.length - 1 : 1)) % stops.length];
    if (to != field) to.focus();
    else field.blur();
  }

  // Keys are the PC's while the screen has the focus and the program runs. Tab is the PC's too, so
  // the way out is F6 (Shift+F6 back), which browsers already give to moving between the regions
  // of a window: Shift+Tab is the PC's code 0, and ESC a key the programs act on. F6 is one of a
  // dozen keys that all give code 0, so a program loses nothing it could tell apart.
  document.addEventListener("keydown", (e) => {
    if (!running() || (e.target != field && e.target != screen)) return;
    if (e.key == "F6" && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      leaveScreen(e.shiftKey);
      return;
    }
    // Ctrl+C over a selection is the browser's copy.
    if (e.ctrlKey && !e.altKey && e.key.toLowerCase() == "c" && hasSelection()) return;
    if (!takesKeys) return;
    const code = pcCode(e, cp437);
    if (code === null) return;
    e.preventDefault();
    field.focus();
    type(code);
  });
  // A code typed as a number, for the keys the browser keeps for itself (Ctrl+W, Ctrl+T, Ctrl+N).
  $("send-code").addEventListener("submit", (e) => {
    e.preventDefault();
    const code = Number($("code").value);
    if (running() && takesKeys && Number.isInteger(code) && code >= 0 && code <= 255) type(code);
  });
  // Text that came without a key of its own: a composed character, or one pasted or inserted.
  field.addEventListener("input", () => {
    if (running() && takesKeys) for (const c of field.value) type(charCode(c, cp437));
    field.value = "";
  });

  return {
    // The focus back on the screen.
    focus: () => field.focus(),
    // The screen's focus shown anew: at the end, the screen is no longer typed into.
    showFocus: () => showFocus(),
  };
}
