"""The figures and samples of one bench/run, read into plain data for the charts.

bench/run keeps two kinds of file in its temporary directory:

- the figures: a line "NAME VALUE" for each figure, where NAME is letters, digits, '.' and '_' and
  VALUE the rest of the line; a name written twice keeps its last value;
- the samples: a file NAME.samples for each set, named after the set's figures (tick.65536,
  tick.12_sleep, keys.keyecho), holding the exact multiset of the set's samples in nanoseconds:
  comment lines beginning with '#', then a line "VALUE COUNT" for each distinct value, in
  ascending order.

This module reads both and shapes what each chart shows, with nothing but the standard library, so
that it can be tested where no plotting package is installed. Quantiles are taken as the
benchmarks take them (nearest rank), so a chart and the tables beside it agree.
"""

import bisect
import math
import os
import re

# A percentile stands on a set when at least this many samples lie above it (bench/report.h).
BEYOND = 10


def samples_needed(percent):
    """The samples the `percent`-th percentile needs to stand: 1000 for 99, 20 for 50."""
    return BEYOND * 100 // (100 - percent)


# The percentiles a chart marks on its axis: 50 %, 90 %, 99 %, 99.9 % and on.
MARKED = [0.5, 0.9, 0.99, 0.999, 0.9999, 0.99999, 0.999999, 0.9999999]


class DataError(ValueError):
    """A file of the run that cannot be read as what it should be, with the place it went wrong."""


def read_figures(path):
    """The figures file at `path` as a dict of name to value (both strings)."""
    figures = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip():
                continue
            name, _, value = line.partition(" ")
            if not re.fullmatch(r"[a-z0-9_.]+", name):
                raise DataError(f"{path}:{number}: not a figure name: {name[:40]!r}")
            figures[name] = value
    return figures


def number(figures, name):
    """The figure `name` as a float, or None where the run did not measure it as a number ("—",
    "not measured", missing)."""
    value = figures.get(name)
    if value is None:
        return None
    try:
        result = float(value)
    except ValueError:
        return None
    return result if math.isfinite(result) else None


class Samples:
    """A multiset of samples in nanoseconds: distinct values in ascending order, each with its
    count."""

    def __init__(self, values, counts, about=""):
        if len(values) != len(counts):
            raise ValueError("values and counts differ in length")
        self.values = list(values)
        self.counts = list(counts)
        self.about = about
        self.cumulative = []
        total = 0
        for count in self.counts:
            total += count
            self.cumulative.append(total)

    @property
    def n(self):
        return self.cumulative[-1] if self.cumulative else 0

    def at_rank(self, rank):
        """The value of rank `rank` (1 … n) in ascending order, in nanoseconds."""
        if not 1 <= rank <= self.n:
            raise IndexError(f"rank {rank} outside 1 … {self.n}")
        return self.values[bisect.bisect_left(self.cumulative, rank)]

    def quantile(self, p):
        """The p-quantile (0 … 1) by the nearest-rank method, as bench/report.h takes it."""
        if self.n == 0:
            raise ValueError("no samples")
        rank = int(p * self.n + 0.999999)
        return self.at_rank(min(max(rank, 1), self.n))

    def stands(self, percent):
        """Whether the `percent`-th percentile stands on these samples."""
        return self.n >= samples_needed(percent)

    @property
    def max(self):
        return self.values[-1]

    def percentile_curve(self, points=400):
        """The samples as a percentile curve, for a step chart drawn with each value reaching
        back to the point before it: (x, value in ms) pairs, where x = 1 / (1 − p) for the
        p-quantile (x 1 at the least value, 2 at the median, 100 at the p99), so that on a log
        scale the tail takes as much room as the bulk. The value of rank r stands at
        x = n / (n − r), the last p for which it is the nearest-rank quantile; the curve ends with
        the maximum at x = n, above the value of rank n − 1. With more samples than `points`, the
        ranks are taken at `points` steps even on that scale, and at the MARKED percentiles."""
        n = self.n
        if n == 0:
            return []
        if n == 1:
            return [(1.0, self.values[0] / 1e6)]
        if n <= points:
            ranks = list(range(1, n))
        else:
            chosen = set()
            for i in range(1, points):
                x = n ** (i / (points - 1))
                chosen.add(min(n - 1, max(1, math.floor(n - n / x))))
            # The percentiles a chart marks read exactly where they are marked.
            for p in MARKED:
                chosen.add(min(n - 1, max(1, int(p * n + 0.999999))))
            ranks = sorted(chosen)
        curve = [(1.0, self.at_rank(1) / 1e6)]
        curve += [(n / (n - r), self.at_rank(r) / 1e6) for r in ranks]
        curve.append((float(n), self.max / 1e6))
        return curve


def read_samples(path):
    """The samples file at `path`, as Samples."""
    values, counts, about = [], [], ""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if line.startswith("#"):
                if not about:
                    about = line[1:].strip()
                continue
            fields = line.split()
            try:
                if len(fields) != 2:
                    raise ValueError
                value, count = int(fields[0]), int(fields[1])
            except ValueError:
                raise DataError(f"{path}:{number}: not \"VALUE COUNT\": {line[:40]!r}") from None
            if count < 1:
                raise DataError(f"{path}:{number}: a count of {count}")
            if values and value <= values[-1]:
                raise DataError(f"{path}:{number}: {value} does not come after {values[-1]}")
            values.append(value)
            counts.append(count)
    return Samples(values, counts, about)


def sample_sets(directory, pattern):
    """The sample files in `directory` whose set name matches `pattern` (a regular expression
    with one group, a timer count), as {count: path}."""
    found = {}
    if not os.path.isdir(directory):
        return found
    for entry in os.listdir(directory):
        if not entry.endswith(".samples"):
            continue
        match = re.fullmatch(pattern, entry[: -len(".samples")])
        if match:
            found[int(match.group(1))] = os.path.join(directory, entry)
    return found


class Series:
    """One line of a chart: its label and its samples."""

    def __init__(self, label, samples):
        self.label = label
        self.samples = samples


def count_label(count, samples):
    """"count 65536 (18.2 ticks/s, 1000 ticks)"."""
    rate = 1193182 / count
    rate_text = f"{rate:.1f}" if rate < 1000 else f"{rate:,.0f}"
    return f"count {count} ({rate_text} ticks/s, {samples.n:,} ticks)"


def lateness_series(directory, asleep):
    """The tick lateness at each count the run measured without a terminal, the largest count
    first: polling (tick.COUNT) or asleep (tick.COUNT_sleep)."""
    pattern = r"tick\.(\d+)_sleep" if asleep else r"tick\.(\d+)"
    sets = sample_sets(directory, pattern)
    series = []
    for count in sorted(sets, reverse=True):
        samples = read_samples(sets[count])
        if samples.n:
            series.append(Series(count_label(count, samples), samples))
    return series


# The sets of key latencies a chart shows, in order, with their labels.
KEY_SETS = [
    ("keyecho", "keyecho"),
    ("keycode", "keycode"),
    ("floor1", "floor: bench_echo, one write"),
    ("floor1_again", "floor: bench_echo, one write, again"),
]


def key_series(directory):
    """The key-to-screen latencies of keyecho and keycode and of the one-write floor, those the
    run measured, and the labels of those it did not."""
    series, missing = [], []
    for name, label in KEY_SETS:
        path = os.path.join(directory, f"keys.{name}.samples")
        samples = read_samples(path) if os.path.exists(path) else None
        if samples and samples.n:
            series.append(Series(f"{label} ({samples.n:,} keys)", samples))
        else:
            missing.append(label)
    return series, missing


class CpuRow:
    """Tick delivery's CPU at one count, beside the bare timer signal's at the same wake rate
    (None where the run did not measure it)."""

    def __init__(self, count, ticks_per_s, delivery, floor, wakes_per_s):
        self.count = count
        self.ticks_per_s = ticks_per_s
        self.delivery = delivery
        self.floor = floor
        self.wakes_per_s = wakes_per_s


def storm_cpu(figures):
    """The tick storm's CPU seconds per wall second at each count the run measured, the largest
    count first."""
    counts = set()
    for name in figures:
        match = re.fullmatch(r"tick\.(\d+)_sleep\.cpu", name)
        if match:
            counts.add(int(match.group(1)))
    rows = []
    for count in sorted(counts, reverse=True):
        rows.append(
            CpuRow(
                count,
                number(figures, f"tick.{count}_sleep.rate"),
                number(figures, f"tick.{count}_sleep.cpu"),
                number(figures, f"floor.{count}.cpu"),
                number(figures, f"tick.{count}_sleep.wakes"),
            )
        )
    return rows
