// The PC's 80 × 25 text screen in the page: a row of text each, as the program's machine draws it.
import { $ } from "./dom.js";

// The screen shown, blank: its element, and how a row is drawn.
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
  return {
    element,
    drawRow: (row, text) => { rows[row].textContent = text; },
  };
}
