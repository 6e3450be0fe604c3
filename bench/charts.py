#!/usr/bin/python3
"""Draws the charts of docs/performance.md from the figures and samples of one bench/run:

    bench/charts.py --figures FILE --samples DIR --out DIR

writes into the out directory, as SVG:

- tick-lateness.svg   the tick lateness distribution at each count, polling as washcycle does;
- storm-lateness.svg  the same with the main flow asleep (the tick storm);
- storm-cpu.svg       tick delivery's CPU per wall second at each count, beside the bare timer
                      signal's at the same wake rate (timer_floor);
- key-latency.svg     keyecho's and keycode's key-to-screen latency beside the one-write floor.

A chart for which the run measured nothing is not drawn, and says so on standard error; a series
the run did not measure is left out and named in the chart's note. The exit status is 1 only when
matplotlib is missing and cannot be installed, or a file of the run cannot be read.

matplotlib is Debian's (python3-matplotlib), installed with apt-get when it is missing, as root or
through sudo; run this with /usr/bin/python3, which sees Debian's packages.
"""

import argparse
import importlib
import math
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_data  # noqa: E402  (beside this file)

WIDTH_IN, DPI = 8.0, 100  # 800 px, the width of a README


def matplotlib_or_install():
    """Imports matplotlib, installing Debian's package first when it is missing."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        print("installing: python3-matplotlib", file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        quiet = {"stdout": subprocess.DEVNULL}
        ok = (
            subprocess.run(sudo + ["apt-get", "update", "-qq"], env=env, **quiet).returncode == 0
            and subprocess.run(
                sudo + ["apt-get", "install", "-y", "-qq", "python3-matplotlib"], env=env, **quiet
            ).returncode
            == 0
        )
        if not ok:
            sys.exit("bench/charts.py: python3-matplotlib is missing and could not be installed")
        importlib.invalidate_caches()  # so that the import below sees what was just installed
    try:
        import matplotlib
    except ImportError:
        sys.exit("bench/charts.py: python3-matplotlib is installed for /usr/bin/python3: "
                 "run this with it")

    matplotlib.use("svg")
    # The same run draws the same file: no date, and ids from a fixed salt.
    matplotlib.rcParams.update(
        {
            "svg.hashsalt": "realmode",
            "svg.fonttype": "path",
            "font.size": 10,
            "axes.grid": True,
            "grid.alpha": 0.3,
        }
    )
    import matplotlib.pyplot as plt

    return plt


# Percentiles marked on the curves' x axis, as x = 1 / (1 − p).
PERCENTILE_TICKS = [(1, "0%")] + [
    (1 / (1 - p), f"{p * 100:.7f}".rstrip("0").rstrip(".") + "%") for p in bench_data.MARKED
]


def label_log_axis(ax, values):
    """Marks the log-scale y axis at 1, 2 and 5 times each power of ten within the values' range,
    as plain numbers, so that a range narrower than a decade still reads."""
    low, high = min(values), max(values)
    marks = []
    for exponent in range(math.floor(math.log10(low)) - 1, math.ceil(math.log10(high)) + 1):
        for step in (1, 2, 5):
            mark = step * 10.0**exponent
            if low / 1.5 <= mark <= high * 1.5:
                marks.append(mark)
    if len(marks) > 12:  # many decades: the powers of ten alone
        marks = [m for m in marks if f"{m:g}".lstrip("0.").startswith("1")]
    ax.set_yticks(marks, [f"{m:g}" for m in marks])


def percentile_chart(plt, path, title, series, goal_ms, goal_label, note=""):
    """A chart of percentile curves: the value (ms, log scale) below which each share of the
    samples lies, the share on a scale that widens towards the tail; the p99 and the goal
    marked."""
    fig, ax = plt.subplots(figsize=(WIDTH_IN, 4.8), dpi=DPI)
    largest = 1
    shown = []  # every value drawn, in ms
    notes = [note] if note else []
    for s in series:
        # A log scale has no room for 0 or less: such values are left out, and the note says so.
        curve = [(x, v) for x, v in s.samples.percentile_curve() if v > 0]
        if s.samples.values[0] <= 0:
            at_most_0 = sum(c for v, c in zip(s.samples.values, s.samples.counts) if v <= 0)
            notes.append(f"{s.label}: {at_most_0} samples of 0 or less, not on the log scale")
        if not curve:
            continue
        xs = [x for x, _ in curve]
        ys = [v for _, v in curve]
        shown += ys
        ax.step(xs, ys, where="pre", label=s.label, linewidth=1.4)
        ax.plot(xs[-1:], ys[-1:], marker="o", markersize=3, color=ax.lines[-1].get_color())
        largest = max(largest, xs[-1])
    ax.set_xscale("log")
    ax.set_yscale("log")
    ticks = [(x, label) for x, label in PERCENTILE_TICKS if x <= largest * 1.0001]
    if largest > 10_000:  # 0 % and 50 % would run into each other; the axis starts at 0 %
        ticks = ticks[1:]
    ax.set_xticks([x for x, _ in ticks], [label for _, label in ticks])
    ax.minorticks_off()
    label_log_axis(ax, shown + [goal_ms])
    ax.set_xlim(1, largest * 1.3)
    ax.axhline(goal_ms, color="firebrick", linestyle="--", linewidth=1, label=goal_label)
    ax.axvline(100, color="grey", linestyle=":", linewidth=1)
    ax.set_xlabel("percentile: the share of the samples at or below the value (a dot: the slowest)")
    ax.set_ylabel("milliseconds (log scale)")
    ax.set_title(title)
    # The curves climb to the right: the lower right is where they leave room.
    ax.legend(fontsize=8, loc="lower right")
    if notes:
        fig.text(0.01, 0.01, "; ".join(notes), fontsize=8, color="dimgrey")
    fig.tight_layout(rect=(0, 0.03 if notes else 0, 1, 1))
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)


def cpu_chart(plt, path, rows):
    """Grouped bars: tick delivery's CPU per wall second at each count and the bare timer signal's
    at the same wake rate, on a log scale, each bar labelled with its value; the goal at the two
    smallest counts marked."""
    fig, ax = plt.subplots(figsize=(WIDTH_IN, 4.8), dpi=DPI)
    width = 0.38
    places = range(len(rows))
    unmeasured = []
    for offset, label, value_of, colour in (
        (-width / 2, "tick delivery (tick_bench asleep)", lambda r: r.delivery, "tab:blue"),
        (width / 2, "bare timer signal at the same wake rate (timer_floor)", lambda r: r.floor,
         "tab:grey"),
    ):
        xs = [i + offset for i, r in zip(places, rows) if value_of(r) is not None]
        ys = [value_of(r) for r in rows if value_of(r) is not None]
        bars = ax.bar(xs, ys, width, label=label, color=colour)
        ax.bar_label(bars, labels=[f"{y:.4f}" if y < 0.01 else f"{y:.3f}" for y in ys],
                     fontsize=7, padding=2)
        unmeasured += [f"{label.split(' (')[0]} at count {r.count}" for r in rows
                       if value_of(r) is None]
    names = []
    for r in rows:
        rate = "?" if r.ticks_per_s is None else (
            f"{r.ticks_per_s:.1f}" if r.ticks_per_s < 1000 else f"{r.ticks_per_s:,.0f}")
        wakes = "" if r.wakes_per_s is None else f"\n{r.wakes_per_s:,.0f} wakes/s"
        names.append(f"{r.count}\n{rate} ticks/s{wakes}")
    ax.set_xticks(list(places), names, fontsize=8)
    ax.set_yscale("log")
    goal_at = [i for i, r in zip(places, rows) if r.count <= 2]
    if goal_at:
        ax.hlines(0.25, min(goal_at) - 0.5, max(goal_at) + 0.5, color="firebrick",
                  linestyle="--", linewidth=1, label="goal at counts 2 and 1: ≤ 0.25")
    ax.set_xlabel("timer count")
    ax.set_ylabel("CPU seconds per wall second (log scale)")
    ax.set_title("Tick storm: the CPU that delivering the ticks takes, against a bare timer signal")
    # Room above the tallest bar for the legend, on the log scale.
    tallest = max([r.delivery or 0 for r in rows] + [r.floor or 0 for r in rows] + [0.25])
    lowest = min(v for r in rows for v in (r.delivery, r.floor) if v is not None)
    ax.set_ylim(lowest / 3, tallest * 12)
    ax.legend(fontsize=8, loc="upper left")
    if unmeasured:
        fig.text(0.01, 0.01, "Not measured: " + ", ".join(unmeasured), fontsize=8,
                 color="dimgrey")
    fig.tight_layout(rect=(0, 0.03 if unmeasured else 0, 1, 1))
    fig.savefig(path, metadata={"Date": None})
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--figures", required=True, help="the run's figures file")
    parser.add_argument("--samples", required=True, help="the run's directory of samples")
    parser.add_argument("--out", required=True, help="where the SVG files go")
    args = parser.parse_args()
    try:
        figures = bench_data.read_figures(args.figures)
        polling = bench_data.lateness_series(args.samples, asleep=False)
        asleep = bench_data.lateness_series(args.samples, asleep=True)
        keys, keys_missing = bench_data.key_series(args.samples)
    except (OSError, bench_data.DataError) as e:
        sys.exit(f"bench/charts.py: {e}")
    cpu = bench_data.storm_cpu(figures)

    plt = matplotlib_or_install()
    os.makedirs(args.out, exist_ok=True)
    out = lambda name: os.path.join(args.out, name)  # noqa: E731
    drawn = 0
    tick_goal = "goal: p99 ≤ 0.5 ms"
    if polling:
        percentile_chart(plt, out("tick-lateness.svg"),
                         "Tick lateness, main flow polling as washcycle does", polling, 0.5,
                         tick_goal)
        drawn += 1
    if asleep:
        percentile_chart(plt, out("storm-lateness.svg"),
                         "Tick lateness in the tick storm, main flow asleep", asleep, 0.5,
                         tick_goal)
        drawn += 1
    cpu_measured = any(r.delivery is not None or r.floor is not None for r in cpu)
    if cpu_measured:
        cpu_chart(plt, out("storm-cpu.svg"), cpu)
        drawn += 1
    if keys:
        note = "Not measured: " + ", ".join(keys_missing) if keys_missing else ""
        percentile_chart(plt, out("key-latency.svg"),
                         "Key to screen: from a key's byte at the pty to its digits on screen",
                         keys, 1.0, "goal: p99 ≤ 1 ms", note)
        drawn += 1
    for name, measured in (("tick-lateness", polling), ("storm-lateness", asleep),
                           ("storm-cpu", cpu_measured), ("key-latency", keys)):
        if not measured:
            print(f"bench/charts.py: {name}: nothing measured, not drawn", file=sys.stderr)
    print(f"bench/charts.py: {drawn} charts in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
