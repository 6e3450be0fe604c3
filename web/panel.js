// What the page shows of the machine beside its screen: the panel, its state as the program's
// machine writes it, and under it the trace of the run as it comes (whole lines), shown once a
// frame at its end, so that what is shown already is not laid out again; past a megabyte the
// oldest lines go, so that a long run stays light. Following it scrolls to the end.
import { $ } from "./dom.js";
import { panelWords, services } from "./words.js";
import { explainLine } from "./trace_line.js";

// What a line of the panel means, by the field it begins with (words.js), or "". A line with no
// name of its own goes on the field above it (the buffer ring's head and tail).
function fieldWords(line, above) {
  if (line.startsWith(" ")) return above;
  const name = Object.keys(panelWords).find((n) => line.startsWith(n + " "));
  return name ? panelWords[name] : "";
}

// The panel shown, and hidden or shown again by its box, with its legend. It is drawn only while
// shown: each redraw is a frame the browser must make, at the tick rate while a program polls.
// Each field says what it means on hover (its title) and on focus (under the panel).
export function panel() {
  const element = $("panel");
  element.hidden = false;
  const legend = $("panel-legend"), about = $("field-about");
  const box = $("show-panel");
  box.addEventListener("change", () => {
    element.hidden = legend.hidden = about.hidden = !box.checked;
  });
  const rows = $("panel-legend-rows");
  for (const [name, words] of Object.entries(panelWords)) {
    const dt = document.createElement("dt");
    dt.textContent = name;
    const dd = document.createElement("dd");
    dd.textContent = words;
    rows.append(dt, dd);
  }
  element.addEventListener("focusin", (e) => { about.textContent = e.target.title; });
  element.addEventListener("focusout", () => { about.textContent = ""; });
  return {
    shown: () => !element.hidden,
    // Each line of the panel an element of its own, its text rewritten only when it changed: most
    // of a redraw (a tick or two more) is one line, and the page lays out only what changed.
    draw(text) {
      const lines = text.split(/(?<=\n)/);
      while (element.children.length > lines.length) element.lastChild.remove();
      lines.forEach((line, i) => {
        let node = element.children[i];
        if (!node) {
          node = document.createElement("span");
          node.tabIndex = 0;
          element.appendChild(node);
        }
        if (node.firstChild && node.firstChild.data == line) return;
        if (node.firstChild) node.firstChild.data = line;
        else node.textContent = line;
        const words = fieldWords(line, i > 0 ? element.children[i - 1].title : "");
        if (node.title != words) node.title = words;
      });
    },
  };
}

const kTraceShown = 1000000;  // characters of the trace shown at most
const kTraceBlockLines = 64;

// The trace shown, empty. While `running()` says so the trace waits for the next frame; after, it
// is shown at once (the end's). Under its lines stands what the trace still holds back as it reads
// now (an open fold so far, "×N so far"), replaced as the machine sends it and gone once the lines
// it stood for are written; the file keeps only the lines. What is held back is drawn only while the
// trace is in view: out of it, a line that changes at every tick would still cost the page a frame
// a tick. `element.machineClock` says, as of what is shown, the machine's time (nowMs), the time
// and tick of its latest event (eventMs, eventTick), and when the page had them (at,
// performance.now()).
export function traceView(running) {
  $("tracing").hidden = false;
  const element = $("trace");
  const heldLines = document.createElement("div");
  heldLines.className = "held";
  heldLines.title = "still growing: the trace writes this line as it stands once the run moves on";
  element.appendChild(heldLines);
  let shownChars = 0;  // characters of the trace shown
  let due = [];        // the pieces that came since the last frame, their last megabyte
  let dueChars = 0;
  let held = null;     // what the trace holds back, where it came since the last frame
  let clock = null;    // the machine's time and tick with it
  let frameAsked = false;
  let inView = true;
  const chosen = lineChooser(element, heldLines);
  new IntersectionObserver((seen) => {
    inView = seen[seen.length - 1].isIntersecting;
    if (inView && held !== null) showSoon();
  }).observe(element);

  // Shows the trace that came since the last frame, in blocks of lines each laid out only while in
  // view (page.css): following the trace, the browser lays out its end rather than every line that
  // passes.
  function show() {
    frameAsked = false;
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
      element.insertBefore(block, heldLines);
      at = end;
    }
    shownChars += text.length;
    while (shownChars > kTraceShown && element.firstChild.nextSibling != heldLines) {
      shownChars -= element.firstChild.textContent.length;
      chosen.leaving(element.firstChild);
      element.firstChild.remove();
    }
    if (held !== null && (inView || !running())) {
      if (heldLines.textContent != held) {
        chosen.leaving(heldLines);
        heldLines.textContent = held;
      }
      held = null;
      element.machineClock = clock;
    }
    if ($("follow").checked) element.scrollTop = element.scrollHeight;
  }

  // Has what came shown at the next frame, or now once the run is over.
  function showSoon() {
    if (!running()) return show();
    if (!frameAsked) requestAnimationFrame(show);
    frameAsked = true;
  }

  return {
    add(text) {
      due.push(text);
      dueChars += text.length;
      while (dueChars - due[0].length > kTraceShown) dueChars -= due.shift().length;
      showSoon();
    },
    // What the trace holds back now; the machine's time, and its latest event's, as it was sent.
    // A frame only where it changes what is shown.
    held(text) {
      held = text;
      if ((inView || !running()) && (text != heldLines.textContent || due.length)) showSoon();
      else if (!due.length && inView) element.machineClock = clock;
    },
    clock(nowMs, eventMs, eventTick) {
      clock = { nowMs, eventMs, eventTick, at: performance.now() };
    },
    // Whatever waits for the next frame, shown now.
    show,
    // The last line the trace has written, shown now: the line of the call a break point stopped
    // at (what is held back under it is no call's line).
    lastLine() {
      show();
      const text = heldLines.previousSibling ? heldLines.previousSibling.textContent : "";
      return text.trimEnd().split("\n").pop().trim();
    },
  };
}

// The line of the trace chosen by a click, or by the arrow keys while the trace has the focus: marked
// in its block, and said in plain words under the trace (trace_line.js). `held` is the block of
// what the trace holds back, which a new send replaces.
function lineChooser(element, held) {
  const box = $("trace-line");
  let at = null;  // {block, index}

  function unmark() {
    if (at) at.block.textContent = at.block.textContent;  // the block's lines as one text again
  }
  function choose(block, index) {
    unmark();
    $("follow").checked = false;  // the line chosen stays in view
    const lines = block.textContent.split("\n");
    if (lines[lines.length - 1] == "") lines.pop();
    if (!lines.length) return;
    index = Math.max(0, Math.min(index, lines.length - 1));
    at = { block, index };
    const before = lines.slice(0, index).map((l) => l + "\n").join("");
    const after = lines.slice(index + 1).map((l) => l + "\n").join("");
    const mark = document.createElement("span");
    mark.className = "chosen";
    mark.textContent = lines[index] + "\n";
    block.replaceChildren(before, mark, after);
    mark.scrollIntoView({ block: "nearest" });
    say(lines[index]);
  }
  function say(line) {
    const said = explainLine(line, services);
    box.hidden = false;
    const title = document.createElement("strong");
    title.textContent = said ? said.title : "a line the page cannot read";
    const rows = document.createElement("dl");
    for (const [what, value] of said ? said.rows : []) {
      const dt = document.createElement("dt");
      dt.textContent = what;
      const dd = document.createElement("dd");
      dd.textContent = value;
      rows.append(dt, dd);
    }
    const about = document.createElement("p");
    about.textContent = said ? said.about : line;
    box.replaceChildren(title, rows, about);
  }
  // The block and the offset in its text of a point the selection stands at.
  function offsetIn(block, node, offset) {
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    let before = 0;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n == node) return before + offset;
      before += n.data.length;
    }
    return before;
  }

  element.addEventListener("click", () => {
    const selection = getSelection();
    if (!selection.isCollapsed || !element.contains(selection.anchorNode)) return;
    const node = selection.anchorNode;
    const block = (node.nodeType == Node.TEXT_NODE ? node.parentElement : node).closest("#trace > div");
    if (!block) return;
    const offset = offsetIn(block, node, selection.anchorOffset);
    choose(block, block.textContent.slice(0, offset).split("\n").length - 1);
  });
  element.addEventListener("keydown", (e) => {
    const step = { ArrowDown: 1, ArrowUp: -1 }[e.key];
    if (!step) return;
    e.preventDefault();
    if (!at) {
      const block = step > 0 ? element.firstElementChild : held.previousElementSibling || held;
      if (block) choose(block, step > 0 ? 0 : Infinity);
      return;
    }
    const count = at.block.textContent.replace(/\n$/, "").split("\n").length;
    const index = at.index + step;
    if (index >= 0 && index < count) return choose(at.block, index);
    const next = step > 0 ? at.block.nextElementSibling : at.block.previousElementSibling;
    if (next && next.textContent) choose(next, step > 0 ? 0 : Infinity);
  });

  return {
    // A block about to be replaced or removed: its chosen line goes with it.
    leaving(block) {
      if (at && at.block == block) at = null;
    },
  };
}
