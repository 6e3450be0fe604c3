// The PC's 80 × 25 text screen in the page: a row of text each, as the program's machine draws it,
// and the cursor where the BIOS has it, text mode's blinking underline (page.css). The rows are
// the screen's text, which a screen reader reads; the cursor is only drawn.
//
// The blink is a timer's, not a CSS animation's: an animation has the browser's compositor make a
// frame at every refresh while it runs, twice a second's changes or not, where a timer makes one
// frame a change.
import { $ } from "./dom.js";

// Each half of the cursor's blink: on, then off, about once a second.
const kBlinkPhaseMs = 533;

// The screen shown, blank, the cursor at the top left: its element, and how a row and the cursor
// are drawn.
export function screen() {
  const element = $("screen");
  element.hidden = false;
  const rows = [];
  for (let i = 0; i < 25; ++i) {
    const row = document.createElement("div");
    row.textContent = " ".repeat(80);
    element.appendChild(row);
    rows.push(row);
  }
  const cursor = document.createElement("span");
  cursor.id = "cursor";
  cursor.setAttribute("aria-hidden", "true");
  element.appendChild(cursor);
  const drawCursor = (row, col) => {
    cursor.hidden = !(row >= 0 && row < 25 && col >= 0 && col < 80);
    cursor.style.setProperty("--row", row);
    cursor.style.setProperty("--col", col);
  };
  drawCursor(0, 0);
  if (!matchMedia("(prefers-reduced-motion: reduce)").matches)
    setInterval(() => cursor.classList.toggle("off"), kBlinkPhaseMs);
  return {
    element,
    drawRow: (row, text) => { rows[row].textContent = text; },
    drawCursor,
  };
}
