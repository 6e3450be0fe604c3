"""Reads a REALMODE_TRACE file, and the run of washcycle it holds.

read_trace() turns the trace's lines into entries: the heading, events (a service, a port, a key,
the end), ticks raised into a handler, and folds, the lines that stand for repeats of the lines
above. washcycle_run() follows washcycle's handler through them: the ticks raised into it, the
count it holds (the ticks that came while it was not paused), its pauses and the lines it wrote.

A fold gives only the ticks that came while its repeats ran, not when each came: the reader keeps
the span of time they fell in, and a picture drawn from it must not pretend to know more.
Needs nothing but Python's standard library.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import Iterable, Optional, Union


class TraceError(ValueError):
    """A file that is not a trace, or a run that cannot be followed through it."""


@dataclass(frozen=True)
class Heading:
    program: str   # "washcycle"
    machine: str   # "host" or "virtual"
    started: str   # the wall-clock time at start, as written: "07:58:28.709"
    count: int     # the timer count at start, 1 to 65536
    stdout: str    # "console" or "file"
    stdin: str


@dataclass(frozen=True)
class TickRange:
    first: int     # ticks from power-on
    last: int
    handler: str   # the far address they were raised into: "1000:0100"

    @property
    def size(self) -> int:
        return self.last - self.first + 1


@dataclass(frozen=True)
class Event:
    """A line for a service call, a port, a key or the end: "INT 16h 00h read keystroke → AX=001B"."""
    line: int      # its line number in the file, from 1
    ms: float      # machine time since power-on
    tick: int      # the tick whose period the machine was in
    head: str      # what it is: "INT 16h 00h read keystroke", "key", "end"
    inputs: tuple[str, ...] = ()   # the items it passed: "AL=1C", "\"text\\r\\n\""
    outputs: tuple[str, ...] = ()  # the items it gave

    def item(self, name: str, outputs: bool = True) -> Optional[str]:
        """The value of the register item NAME= ("AX" gives "001B"), or None."""
        for item in self.outputs if outputs else self.inputs:
            if item.startswith(name + "="):
                return item[len(name) + 1:]
        return None

    def quoted(self) -> Optional[str]:
        """The first quoted item, passed or given, as written; None if there is none."""
        return next((i for i in self.inputs + self.outputs if i.startswith('"')), None)


@dataclass(frozen=True)
class Ticks:
    """Ticks raised into a handler, the last of them noticed at `ms`."""
    line: int
    ms: float
    tick: int
    range: TickRange


@dataclass(frozen=True)
class Fold:
    """"… the N lines above ×R more": the last `period` events above repeated `repeats` more times,
    the last repeat ending at `ms`, with `ranges` of ticks raised meanwhile."""
    line: int
    ms: float
    tick: int
    period: int
    repeats: int
    changing: bool                   # "with changing values": data items took new values
    ranges: tuple[TickRange, ...] = ()


Entry = Union[Event, Ticks, Fold]


@dataclass
class Trace:
    heading: Heading
    entries: list[Entry] = field(default_factory=list)
    complete: bool = True   # False when the file stops before the end of the run


_HEADING = re.compile(
    r"realmode trace: (?P<program>\S+) on the (?P<machine>\S+) machine, started (?P<started>\S+), "
    r"timer count (?P<count>\d+), stdout (?P<stdout>\w+), stdin (?P<stdin>\w+)$")
_COLUMNS = re.compile(r"\s*ms\s+tick\s+event$")
_LINE = re.compile(r" *(?P<ms>\d+\.\d+) +(?P<tick>\d+)  (?P<body>.*)$")
_RANGE = r"(?:tick (?P<{0}1>\d+)|ticks (?P<{0}a>\d+)–(?P<{0}b>\d+))"
_TICKS = re.compile(r"IRQ 0 → INT 1Ch (?P<handler>[0-9A-F]{4}:[0-9A-F]{4}): " + _RANGE.format("r") + "$")
_FOLD = re.compile(r"… the (?:line above|(?P<period>\d+) lines above) ×(?P<repeats>\d+(?: \d{3})*) more"
                   r"(?P<changing>, with changing values)?(?:; (?P<ranges>.*) meanwhile)?$")
_FOLD_RANGE = re.compile(_RANGE.format("r") + r" into (?P<handler>[0-9A-F]{4}:[0-9A-F]{4})$")


def _range(match: re.Match, handler: str) -> TickRange:
    if match["r1"] is not None:
        return TickRange(int(match["r1"]), int(match["r1"]), handler)
    return TickRange(int(match["ra"]), int(match["rb"]), handler)


def unquote(item: str) -> str:
    """The text of a quoted item ("\\"konec\\\\r\\\\n\\"" gives "konec\\r\\n"); a text cut short
    ("…" after the quote) gives what was written of it."""
    body = item[1:item.rindex('"')] if item.count('"') >= 2 else item[1:]
    out, i = [], 0
    simple = {"r": "\r", "n": "\n", "t": "\t", '"': '"', "\\": "\\"}
    while i < len(body):
        c = body[i]
        if c == "\\" and i + 1 < len(body):
            e = body[i + 1]
            if e == "x" and i + 3 < len(body):
                out.append(bytes([int(body[i + 2:i + 4], 16)]).decode("latin-1"))
                i += 4
                continue
            out.append(simple.get(e, e))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def _items(text: str) -> list[str]:
    """Items separated by spaces; a quoted text (with its escapes, perhaps "…" after it) is one."""
    items, i = [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        if text[i] == '"':
            j = i + 1
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, len(text))
            while j < len(text) and text[j] != " ":
                j += 1  # "…" after a text cut short
        else:
            j = text.find(" ", i)
            j = len(text) if j < 0 else j
        items.append(text[i:j])
        i = j
    return items


def _split_outside_quotes(text: str, sep: str) -> tuple[str, Optional[str]]:
    """TEXT cut at the first SEP that stands outside a quoted text."""
    quoted, i = False, 0
    while i < len(text):
        if text[i] == '"':
            quoted = not quoted
        elif text[i] == "\\" and quoted:
            i += 1
        elif not quoted and text.startswith(sep, i):
            return text[:i], text[i + len(sep):]
        i += 1
    return text, None


def _event(number: int, ms: float, tick: int, body: str) -> Event:
    # head  inputs → outputs; the head is words with single spaces, the inputs follow two.
    left, right = _split_outside_quotes(body, " → ")
    head, inputs = _split_outside_quotes(left, "  ")
    return Event(number, ms, tick, head, tuple(_items(inputs or "")), tuple(_items(right or "")))


def read_trace(lines: Iterable[str]) -> Trace:
    """The trace in LINES (a file's lines, with or without their newlines)."""
    it = iter(enumerate(lines, start=1))
    first = next(it, None)
    match = _HEADING.match(first[1].rstrip("\n")) if first else None
    if not match:
        raise TraceError("not a REALMODE_TRACE file: its first line is no trace heading")
    heading = Heading(match["program"], match["machine"], match["started"], int(match["count"]),
                      match["stdout"], match["stdin"])
    trace = Trace(heading)
    ended = False
    for number, raw in it:
        whole = raw.endswith("\n")
        text = raw.rstrip("\n")
        if number == 2 and _COLUMNS.match(text):
            continue
        line = _LINE.match(text)
        if not line:
            if not whole:  # the last line of a run that was cut off as it was being written
                trace.complete = False
                break
            raise TraceError(f"line {number}: not a line of a trace: {text!r}")
        ms, tick, body = float(line["ms"]), int(line["tick"]), line["body"]
        if m := _TICKS.match(body):
            trace.entries.append(Ticks(number, ms, tick, _range(m, m["handler"])))
        elif m := _FOLD.match(body):
            ranges = []
            for part in (m["ranges"].split(", ") if m["ranges"] else []):
                r = _FOLD_RANGE.match(part)
                if not r:
                    raise TraceError(f"line {number}: not a range of ticks: {part!r}")
                ranges.append(_range(r, r["handler"]))
            trace.entries.append(Fold(number, ms, tick, int(m["period"] or 1),
                                      int(m["repeats"].replace(" ", "")), m["changing"] is not None,
                                      tuple(ranges)))
        else:
            event = _event(number, ms, tick, body)
            ended = ended or event.head == "end"
            trace.entries.append(event)
    trace.complete = trace.complete and ended
    return trace


# washcycle's run -------------------------------------------------------------------------------

SET_VECTOR = "INT 21h 25h set interrupt vector"
READ_KEYSTROKE = "INT 16h 00h read keystroke"
WRITE = "INT 21h 40h write to handle"
ESC = 0x1B


@dataclass(frozen=True)
class Rise:
    """Ticks raised into washcycle's handler, all of them after `after_ms` and by `by_ms` (the same
    moment when the trace says when they came)."""
    after_ms: float
    by_ms: float
    ticks: int     # how many came
    counted: int   # how many of them the handler counted: all, or none while paused


@dataclass(frozen=True)
class Pause:
    start_ms: float              # ESC read
    end_ms: Optional[float]      # the next other key read; None: still paused where the trace ends


@dataclass(frozen=True)
class Written:
    """Text washcycle wrote to standard output; `times` > 1 within a fold, written at moments
    between `after_ms` and `ms` that the trace does not give."""
    ms: float
    text: str
    after_ms: float
    times: int = 1
    cut: bool = False    # the trace shows only the beginning of a long text


@dataclass
class WashcycleRun:
    heading: Heading
    handler: str                       # the handler washcycle put on vector 1Ch
    released_ms: Optional[float]       # when it gave the vector back
    end_ms: float                      # the last moment in the trace
    end_text: Optional[str]            # how the run ended: "the program returned, exit status 0"
    complete: bool
    rises: list[Rise] = field(default_factory=list)
    pauses: list[Pause] = field(default_factory=list)
    writes: list[Written] = field(default_factory=list)

    def raised(self) -> list[tuple[float, int]]:
        """The ticks raised into the handler so far, as (ms, total) corners of a line that is exact
        where the trace says when ticks came and straight across spans it does not."""
        return self._line(lambda r: r.ticks)

    def count(self) -> list[tuple[float, int]]:
        """The count the handler holds, derived from the ticks and the pauses, as raised() draws it."""
        return self._line(lambda r: r.counted)

    def count_at(self, ms: float) -> int:
        """The count the handler held at the moment MS, from the ticks known to have come by then."""
        return sum(r.counted for r in self.rises if r.by_ms <= ms)

    def _line(self, size) -> list[tuple[float, int]]:
        total = 0
        corners = [(0.0, 0)]  # the count is 0 from the start; a tick can be noticed as it is hooked
        for r in self.rises:
            corners.append((r.after_ms, total))
            total += size(r)
            corners.append((r.by_ms, total))
        corners.append((self.released_ms if self.released_ms is not None else self.end_ms, total))
        return corners


def _keystroke_code(event: Event) -> int:
    ax = event.item("AX")
    if ax is None:
        raise TraceError(f"line {event.line}: a keystroke read without AX")
    return int(ax, 16) & 0xFF


def washcycle_run(trace: Trace) -> WashcycleRun:
    """washcycle's run in TRACE: raises TraceError for another program's trace, or where a fold
    hides whether its ticks came while paused."""
    if trace.heading.program != "washcycle":
        raise TraceError(f"a trace of {trace.heading.program}, not of washcycle")
    hooks = [e for e in trace.entries
             if isinstance(e, Event) and e.head == SET_VECTOR and e.item("AL", False) == "1C"]
    if not hooks:
        raise TraceError("washcycle never set vector 1Ch in this trace")
    handler = hooks[0].item("DS:DX", False)
    released = next((e.ms for e in hooks[1:] if e.item("DS:DX", False) != handler), None)
    end = next((e for e in trace.entries if isinstance(e, Event) and e.head == "end"), None)
    run = WashcycleRun(trace.heading, handler, released, trace.entries[-1].ms,
                       " ".join(end.inputs) if end else None, trace.complete)

    paused = False
    last_ms = 0.0          # the moment of the line before, after which a line's ticks came
    events: list[Event] = []   # the events written so far, for what a fold repeats

    def pause_or_resume(ms: float, code: int) -> None:
        nonlocal paused
        if code == ESC and not paused:
            run.pauses.append(Pause(ms, None))
        elif code != ESC and paused:
            run.pauses[-1] = Pause(run.pauses[-1].start_ms, ms)
        paused = code == ESC

    def rise(after_ms: float, by_ms: float, ranges: Iterable[TickRange]) -> None:
        ticks = sum(r.size for r in ranges if r.handler == handler)
        if ticks:
            run.rises.append(Rise(after_ms, by_ms, ticks, 0 if paused else ticks))

    def write(e: Event, ms: float, after_ms: float, times: int) -> None:
        item = e.quoted() if e.head == WRITE and e.item("BX", False) == "0001" else None
        if item is not None:
            run.writes.append(Written(ms, unquote(item), after_ms, times, item.endswith("…")))

    for e in trace.entries:
        if isinstance(e, Ticks):
            # A range may have been noticed over several moments since the line before.
            rise(e.ms if e.range.size == 1 else last_ms, e.ms, [e.range])
        elif isinstance(e, Fold):
            repeated = events[-e.period:]
            codes = {_keystroke_code(r) == ESC for r in repeated if r.head == READ_KEYSTROKE}
            if len(codes) > 1:
                raise TraceError(f"line {e.line}: the folded lines read ESC and another key, so "
                                 "which of the ticks meanwhile came while paused is unknown")
            # The repeats read the same kind of key as the lines they repeat: the pause stays.
            rise(last_ms, e.ms, e.ranges)
            for r in repeated:
                write(r, e.ms, last_ms, e.repeats)
        else:
            if e.head == READ_KEYSTROKE:
                pause_or_resume(e.ms, _keystroke_code(e))
            write(e, e.ms, e.ms, 1)
            events.append(e)
        last_ms = e.ms
    return run
