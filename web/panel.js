// What the page shows of the machine beside its screen: the panel, its state as the program's
// machine writes it, and under it the trace of the run as it comes (whole lines), shown once a
// frame at its end, so that what is shown already is not laid out again; past a megabyte the
// oldest lines go, so that a long run stays light. Following it scrolls to the end.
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

const kTraceShown = 1000000;  // characters of the trace shown at most
const kTraceBlockLines = 64;

// The trace shown, empty. While `running()` says so the trace waits for the next frame; after, it
// is shown at once (the end's).
export function traceView(running) {
  $("tracing").hidden = false;
  const element = $("trace");
  let shownChars = 0;  // characters of the trace shown
  let due = [];        // the pieces that came since the last frame, their last megabyte
  let dueChars = 0;

  // Shows the trace that came since the last frame, in blocks of lines each laid out only while in
  // view (page.css): following the trace, the browser lays out its end rather than every line that
  // passes.
  function show() {
    if (!due.length) return;
    const text = due.join("");
    due = [];
    dueChars = 0;
    for (let at = 0; at < text.length; ) {
      let end = at;
      for (let n = 0; n < kTraceBlockLines && end < text.length; ++n) {
        const line = text.indexOf("\n", end);
        end = line < 0 ? text.length : line + 1;
      }
      const block = document.createElement("div");
      block.textContent = text.slice(at, end);
      element.appendChild(block);
      at = end;
    }
    shownChars += text.length;
    while (shownChars > kTraceShown && element.firstChild != element.lastChild) {
      shownChars -= element.firstChild.textContent.length;
      element.firstChild.remove();
    }
    if ($("follow").checked) element.scrollTop = element.scrollHeight;
  }

  return {
    add(text) {
      if (!due.length && running()) requestAnimationFrame(show);
      due.push(text);
      dueChars += text.length;
      while (dueChars - due[0].length > kTraceShown) dueChars -= due.shift().length;
      if (!running()) show();
    },
    // Whatever waits for the next frame, shown now.
    show,
    // The last line the trace has, shown now: the line of the call a break point stopped at.
    lastLine() {
      show();
      const text = element.lastChild ? element.lastChild.textContent : "";
      return text.trimEnd().split("\n").pop().trim();
    },
  };
}
