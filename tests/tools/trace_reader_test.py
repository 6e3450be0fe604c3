"""Tests of scripts/trace_reader.py on traces of real runs and on small traces made for one case.

Run through CTest; WASHCYCLE_BIN names the washcycle of the build, which one test runs on the
virtual machine to read the trace it writes today.
"""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from trace_reader import (Event, Fold, Ticks, TickRange, TraceError, read_trace, unquote,
                          washcycle_run)

HERE = Path(__file__).parent
TRACES = HERE / "traces"
PICTURE_TRACE = HERE.parent.parent / "docs" / "washcycle-run.trace"

# The count at which each phase line is written, by washcycle's phase table.
PHASE_FROM = {"napoustim vodu": 0, ">": 20, "<": 30, "vypoustim vodu": 60, "konec": 90}


def heading(program="washcycle", machine="virtual", count=65536):
    return (f"realmode trace: {program} on the {machine} machine, started 00:00:00, "
            f"timer count {count}, stdout console, stdin console\n"
            f"{'ms':>12} {'tick':>10}  event\n")


def line(ms, tick, body):
    return f"{ms:12.3f}{tick:10d}  {body}\n"


HOOK = line(0.0, 0, "INT 21h 25h set interrupt vector  AL=1C DS:DX=1000:0100")
CHECK = "INT 16h 01h check for keystroke → ZF=1"


def read_key(code):
    return f"INT 16h 00h read keystroke → AX={code:04X}"


def write(text):
    return f'INT 21h 40h write to handle  BX=0001 CX=0003 "{text}" → AX=0003 CF=0'


def run_of(*lines, **kw):
    return washcycle_run(read_trace((heading(**kw) + "".join(lines)).splitlines(keepends=True)))


def read_file(path):
    with open(path, encoding="utf-8") as f:
        return read_trace(f)


def phase_writes(run):
    """(text without its line end, count when written) of every phase line."""
    return [(w.text.rstrip("\r\n"), run.count_at(w.ms)) for w in run.writes
            if w.text.rstrip("\r\n") in PHASE_FROM]


class Lines(unittest.TestCase):
    def test_each_kind_of_line(self):
        cases = [
            ("a service with what it passed and gave",
             "INT 21h 35h get interrupt vector  AL=1C → ES:BX=F000:FF53",
             Event(3, 1.5, 7, "INT 21h 35h get interrupt vector", ("AL=1C",), ("ES:BX=F000:FF53",))),
            ("a service that passes nothing", CHECK,
             Event(3, 1.5, 7, "INT 16h 01h check for keystroke", (), ("ZF=1",))),
            ("a text with two spaces and an arrow's look-alike in it",
             'INT 21h 40h write to handle  BX=0001 CX=0007 "a  b -> c" → AX=0007 CF=0',
             Event(3, 1.5, 7, "INT 21h 40h write to handle", ("BX=0001", "CX=0007", '"a  b -> c"'),
                   ("AX=0007", "CF=0"))),
            ("a keystroke at the terminal", "key  1b → code 27 ESC",
             Event(3, 1.5, 7, "key", ("1b",), ("code", "27", "ESC"))),
            ("one tick", "IRQ 0 → INT 1Ch 1000:0100: tick 7",
             Ticks(3, 1.5, 7, TickRange(7, 7, "1000:0100"))),
            ("a range of ticks", "IRQ 0 → INT 1Ch 1000:0100: ticks 3–7",
             Ticks(3, 1.5, 7, TickRange(3, 7, "1000:0100"))),
            ("a fold of one line", "… the line above ×5 more; ticks 3–7 into 1000:0100 meanwhile",
             Fold(3, 1.5, 7, 1, 5, False, (TickRange(3, 7, "1000:0100"),))),
            ("a fold of two lines, its count grouped, values changing, no ticks",
             "… the 2 lines above ×1 532 more, with changing values",
             Fold(3, 1.5, 7, 2, 1532, True, ())),
            ("a fold with ranges into two handlers",
             "… the 3 lines above ×12 345 678 more; tick 4 into 1000:0100, ticks 6–9 into 2000:0010 "
             "meanwhile",
             Fold(3, 1.5, 7, 3, 12345678, False,
                  (TickRange(4, 4, "1000:0100"), TickRange(6, 9, "2000:0010")))),
        ]
        for name, body, entry in cases:
            with self.subTest(name):
                trace = read_trace((heading() + line(1.5, 7, body)).splitlines(keepends=True))
                self.assertEqual(trace.entries, [entry])

    def test_the_heading(self):
        trace = read_trace(heading("tickrace", "host", 1193).splitlines(keepends=True))
        h = trace.heading
        self.assertEqual((h.program, h.machine, h.started, h.count, h.stdout, h.stdin),
                         ("tickrace", "host", "00:00:00", 1193, "console", "console"))

    def test_texts_with_their_escapes_undone(self):
        cases = [
            (r'"konec\r\n"', "konec\r\n"),
            (r'"say \"hi\" \\ ok\t"', 'say "hi" \\ ok\t'),
            (r'"\x82\x1b"', "\x82\x1b"),
            (r'"cut short"…', "cut short"),
        ]
        for quoted, text in cases:
            with self.subTest(quoted):
                self.assertEqual(unquote(quoted), text)

    def test_files_that_are_no_traces_are_refused(self):
        cases = [
            ("empty", ""),
            ("a transcript", "machine: virtual\nstart: 00:00:00, count 65536\n"),
            ("a heading and then something else", heading() + "hello\n"),
        ]
        for name, text in cases:
            with self.subTest(name), self.assertRaises(TraceError):
                read_trace(text.splitlines(keepends=True))

    def test_a_trace_cut_off_midway_is_read_up_to_its_last_whole_line(self):
        text = heading() + HOOK + line(54.9, 1, "IRQ 0 → INT 1Ch 1000:0100: tick 1") + "   109.8"
        trace = read_trace(text.splitlines(keepends=True))
        self.assertFalse(trace.complete)
        self.assertEqual(len(trace.entries), 2)
        self.assertEqual(washcycle_run(trace).raised()[-1], (54.9, 1))

    def test_a_trace_that_reaches_the_end_is_complete(self):
        trace = read_file(TRACES / "vm_pause.trace")
        self.assertTrue(trace.complete)
        self.assertEqual(trace.entries[-1].head, "end")


class WashcycleRuns(unittest.TestCase):
    def test_a_run_on_the_virtual_machine_paused_at_tick_25_and_resumed_at_tick_32(self):
        run = washcycle_run(read_file(TRACES / "vm_pause.trace"))
        self.assertEqual(run.handler, "1000:0100")
        self.assertEqual(run.released_ms, 5327.764)
        self.assertEqual(run.end_text, "the program returned, exit status 0")
        self.assertEqual([(p.start_ms, p.end_ms) for p in run.pauses], [(1373.135, 1757.613)])
        self.assertEqual([(w.ms, w.text, run.count_at(w.ms)) for w in run.writes], [
            (0.0, "napoustim vodu\r\n", 0), (1098.508, ">\r\n", 20),
            (1373.135, "proces zastaven\r\n", 25), (2032.24, "<\r\n", 30), (2581.494, ">\r\n", 40),
            (3130.748, "<\r\n", 50), (3680.002, "vypoustim vodu\r\n", 60),
            (5327.764, "konec\r\n", 90)])
        # Ticks 26 to 32 came while paused: raised into the handler, not counted.
        self.assertEqual(run.raised()[-1], (5327.764, 97))
        self.assertEqual(run.count()[-1], (5327.764, 90))

    def test_a_tick_at_a_known_moment_is_a_step_and_a_folded_range_a_straight_stretch(self):
        corners = washcycle_run(read_file(TRACES / "vm_pause.trace")).raised()
        # tick 1 at 54.925 ms; ticks 3–20 folded between the line at 109.851 ms and 1098.508 ms
        for a, b in [((54.925, 0), (54.925, 1)), ((109.851, 2), (1098.508, 20))]:
            with self.subTest(a=a, b=b):
                self.assertIn(b, corners)
                self.assertEqual(corners[corners.index(b) - 1], a)

    def test_ticks_in_batches_at_timer_count_50(self):
        run = washcycle_run(read_file(TRACES / "host_count50.trace"))
        self.assertEqual(run.pauses, [])
        self.assertEqual(phase_writes(run), [("napoustim vodu", 10), (">", 21), ("<", 30),
                                             (">", 40), ("<", 52), ("vypoustim vodu", 61),
                                             ("konec", 92)])
        # Ticks 2–3 came, in one line, after the line at 0.176 ms and by 0.212 ms.
        self.assertIn(((0.176, 1), (0.212, 3)), list(zip(run.raised(), run.raised()[1:])))

    def test_every_phase_line_is_written_once_its_count_is_reached(self):
        for path in [TRACES / "vm_pause.trace", TRACES / "host_count50.trace", PICTURE_TRACE]:
            with self.subTest(path.name):
                run = washcycle_run(read_file(path))
                writes = phase_writes(run)
                self.assertEqual([t for t, _ in writes],
                                 ["napoustim vodu", ">", "<", ">", "<", "vypoustim vodu", "konec"])
                for text, count in writes:
                    self.assertGreaterEqual(count, PHASE_FROM[text], text)
                raised, count = run.raised(), run.count()
                for series in (raised, count):
                    self.assertEqual(series, sorted(series), "time and total only go forward")
                self.assertTrue(all(c <= r for (_, c), (_, r) in zip(count, raised)))

    def test_the_picture_s_run_was_paused_once_and_its_ticks_meanwhile_went_uncounted(self):
        run = washcycle_run(read_file(PICTURE_TRACE))
        self.assertEqual(run.heading.machine, "host")
        self.assertEqual(len(run.pauses), 1)
        start, end = run.pauses[0].start_ms, run.pauses[0].end_ms
        lost = run.raised()[-1][1] - run.count()[-1][1]
        self.assertGreater(lost, 0)
        self.assertEqual(lost, sum(r.ticks for r in run.rises if start < r.by_ms <= end))

    def test_pauses_and_folds(self):
        tick = lambda ms, n: line(ms, n, f"IRQ 0 → INT 1Ch 1000:0100: tick {n}")
        cases = [
            ("ESC pauses, another key resumes",
             [tick(1, 1), line(2, 1, read_key(0x1B)), tick(3, 2), tick(4, 3),
              line(5, 3, read_key(0x61)), tick(6, 4)], 4, 2, [(2, 5)]),
            ("ESC while paused keeps the pause",
             [line(1, 0, read_key(0x1B)), tick(2, 1), line(3, 1, read_key(0x1B)), tick(4, 2)],
             2, 0, [(1, None)]),
            ("a key without a character resumes too",
             [line(1, 0, read_key(0x1B)), tick(2, 1), line(3, 1, read_key(0x3B00)), tick(4, 2)],
             2, 1, [(1, 3)]),
            ("ticks folded while paused stay uncounted",
             [line(1, 0, read_key(0x1B)), line(2, 0, CHECK), line(3, 0, CHECK),
              line(9, 5, "… the line above ×4 more; ticks 1–5 into 1000:0100 meanwhile")],
             5, 0, [(1, None)]),
            ("a fold that repeats ESC keeps the pause through it",
             [line(1, 0, read_key(0x1B)), line(2, 0, CHECK), line(3, 0, read_key(0x1B)),
              line(4, 0, CHECK),
              line(9, 6, "… the 2 lines above ×3 more; ticks 1–6 into 1000:0100 meanwhile")],
             6, 0, [(1, None)]),
            ("a fold that repeats another key counts through it",
             [line(1, 0, read_key(0x78)), line(2, 0, CHECK), line(3, 0, read_key(0x78)),
              line(4, 0, CHECK),
              line(9, 6, "… the 2 lines above ×3 more; ticks 1–6 into 1000:0100 meanwhile")],
             6, 6, []),
            ("ticks into another handler are not washcycle's",
             [line(1, 1, "IRQ 0 → INT 1Ch 2000:0000: tick 1"), tick(2, 2),
              line(9, 4, "… the line above ×2 more; ticks 3–4 into 2000:0000 meanwhile")],
             1, 1, []),
        ]
        for name, lines, raised, counted, pauses in cases:
            with self.subTest(name):
                run = run_of(HOOK, *lines)
                self.assertEqual(run.raised()[-1][1], raised)
                self.assertEqual(run.count()[-1][1], counted)
                self.assertEqual([(p.start_ms, p.end_ms) for p in run.pauses], pauses)

    def test_a_fold_that_reads_esc_and_another_key_is_refused(self):
        lines = [line(1, 0, read_key(0x1B)), line(2, 0, read_key(0x78)), line(3, 0, read_key(0x1B)),
                 line(4, 0, read_key(0x78)),
                 line(9, 6, "… the 2 lines above ×3 more; ticks 1–6 into 1000:0100 meanwhile")]
        with self.assertRaisesRegex(TraceError, "line 8"):
            run_of(HOOK, *lines)

    def test_lines_written_in_a_fold_keep_their_count_and_span(self):
        run = run_of(HOOK, line(1, 0, write(r"a\r\n")), line(2, 0, CHECK), line(3, 0, write(r"a\r\n")),
                     line(4, 0, CHECK), line(9, 0, "… the 2 lines above ×5 more"))
        folded = run.writes[-1]
        self.assertEqual((folded.text, folded.ms, folded.after_ms, folded.times),
                         ("a\r\n", 9, 4, 5))

    def test_runs_that_cannot_be_followed_are_refused(self):
        cases = [
            ("another program", heading("tickrace") + line(1, 0, CHECK)),
            ("no handler set", heading() + line(1, 0, CHECK)),
        ]
        for name, text in cases:
            with self.subTest(name), self.assertRaises(TraceError):
                washcycle_run(read_trace(text.splitlines(keepends=True)))

    def test_the_trace_washcycle_writes_today(self):
        binary = os.environ.get("WASHCYCLE_BIN")
        if not binary:
            self.skipTest("WASHCYCLE_BIN names no washcycle")
        with tempfile.TemporaryDirectory() as scratch:
            trace = Path(scratch) / "trace"
            env = dict(os.environ, REALMODE_VM=str(TRACES / "vm_pause.script"),
                       REALMODE_TRACE=str(trace))
            subprocess.run([binary], env=env, stdout=subprocess.DEVNULL, check=True)
            today = washcycle_run(read_file(trace))
        fixture = washcycle_run(read_file(TRACES / "vm_pause.trace"))
        self.assertEqual(today.raised(), fixture.raised())
        self.assertEqual(today.count(), fixture.count())
        self.assertEqual(today.pauses, fixture.pauses)
        self.assertEqual(today.writes, fixture.writes)


if __name__ == "__main__":
    unittest.main()
