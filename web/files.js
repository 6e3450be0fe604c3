// What a run leaves: its trace, its transcript and, of a live run, its recording, kept whole as
// they come and offered as files at the end, named after the program; and the keys it left unread,
// named as the machine says them at the end (else as the transcript says them).
import { $ } from "./dom.js";

// A transcript's "keys unread: 48 49 …" as the page shows it: its first 64 codes, and how many it
// names in all where there are more (a replayed script's keys still to come are unread, millions
// of them at most; the transcript's file has them all).
export function firstCodes(line) {
  const kShown = 64;
  let end = line.indexOf(" ");  // after "keys"
  for (let n = 0; n <= kShown && end >= 0; ++n) end = line.indexOf(" ", end + 1);
  if (end < 0) return line;
  let codes = 0;
  for (let at = line.indexOf(" "); (at = line.indexOf(" ", at + 1)) >= 0; ) ++codes;
  return line.slice(0, end) + " … " + codes + " keys in all";
}

// A link that downloads `pieces` as one text file named `name`.
function offer(link, pieces, name) {
  link.href = URL.createObjectURL(new Blob(pieces, { type: "text/plain;charset=utf-8" }));
  link.download = name;
  link.hidden = false;
}

// The files of a run of `program`, each kept in the pieces it comes in.
export function runFiles(program) {
  const traced = [];
  const transcribed = [];
  const recorded = [];
  let unreadNamed = null;  // the keys left unread, named, as the machine says them at the end
  return {
    trace: (text) => { traced.push(text); },
    transcript: (text) => { transcribed.push(text); },
    recording: (text) => { recorded.push(text); },
    unread: (text) => { unreadNamed = text; },
    // The run's end: the keys it left unread, shown, and its files offered.
    offer() {
      const unread = transcribed.join("").split("\n").find((l) => l.startsWith("keys unread:"));
      $("unread").textContent = unreadNamed !== null ? "keys unread: " + unreadNamed : unread ? firstCodes(unread) : "";
      offer($("trace-file"), traced, program + ".trace");
      offer($("transcript-file"), transcribed, program + ".transcript");
      if (recorded.length) offer($("recording-file"), recorded, program + ".recording");
    },
  };
}
