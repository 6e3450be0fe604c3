// The panel beside the screen: the machine's state, as the program's machine writes it.
import { $ } from "./dom.js";

// The panel shown, and hidden or shown again by its box. It is drawn only while shown: each redraw
// is a frame the browser must make, at the tick rate while a program polls.
export function panel() {
  const element = $("panel");
  element.hidden = false;
  const box = $("show-panel");
  box.addEventListener("change", () => { element.hidden = !box.checked; });
  return {
    shown: () => !element.hidden,
    // Each line of the panel a text node of its own, rewritten only when it changed: most of a
    // redraw (a tick or two more) is one line, and the page lays out only what changed.
    draw(text) {
      const lines = text.split(/(?<=\n)/);
      while (element.childNodes.length > lines.length) element.lastChild.remove();
      lines.forEach((line, i) => {
        const node = element.childNodes[i];
        if (!node) element.appendChild(document.createTextNode(line));
        else if (node.data != line) node.data = line;
      });
    },
  };
}
