// The PC's 80 × 25 text screen in the page: a row of text each, as the program's machine draws it,
// and the cursor where the BIOS has it, text mode's blinking underline (page.css). The rows are
// the screen's text, which a screen reader reads; the cursor is only drawn.
import { $ } from "./dom.js";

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
  return {
    element,
    drawRow: (row, text) => { rows[row].textContent = text; },
    drawCursor,
  };
}
