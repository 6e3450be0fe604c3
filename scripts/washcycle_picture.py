#!/usr/bin/python3
"""Draws one washcycle run from its trace as an SVG picture:

    REALMODE_TRACE=/tmp/trace ./run washcycle      (ESC pauses it, another key resumes it)
    scripts/washcycle_picture.py /tmp/trace washcycle-run.svg

Time runs along the bottom. Above it: the ticks raised into washcycle's handler on vector 1Ch, the
count the handler holds (derived from those ticks and the pauses, since the trace does not show
the count itself), each line the program wrote at the moment it wrote it, and each pause shaded.
Where the trace folds ticks into a range it says only that they came between two lines, and the
picture draws those stretches straight.

Uses Debian's matplotlib (python3-matplotlib), which it installs with apt-get when it is missing,
as root or through sudo; it runs as /usr/bin/python3, the Python that sees Debian's packages.
"""

import importlib
import os
import subprocess
import sys

from trace_reader import TraceError, read_trace, washcycle_run

PACKAGE = "python3-matplotlib"


def install_matplotlib():
    print(f"installing: {PACKAGE}", file=sys.stderr)
    root = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(root + ["apt-get", "update", "-qq"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(root + ["env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y",
                           "-qq", PACKAGE], check=True, stdout=subprocess.DEVNULL)
    importlib.invalidate_caches()


def pyplot():
    try:
        import matplotlib
    except ImportError:
        install_matplotlib()
        try:
            import matplotlib
        except ImportError:
            sys.exit(f"{PACKAGE} is installed for /usr/bin/python3: run this script with it")
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "realmode"  # the same trace draws the same file
    import matplotlib.pyplot as plt
    return plt


def label_of(text):
    """A written text as its label: its lines without their ends, in quotes."""
    lines = [line for line in text.replace("\r", "").split("\n") if line]
    return " / ".join(f"“{line}”" for line in lines) or "“”"


def overlaps(box, boxes):
    return any(box.overlaps(other) for other in boxes)


def place_labels(fig, ax, points, color):
    """Writes each (x, y, text) above and to the left of its point (to the right where the left
    edge would cut it), lifting a label that would cover one written before it."""
    renderer = fig.canvas.get_renderer()
    left_edge = ax.get_window_extent(renderer).x0
    placed = []
    for x, y, text in points:
        lift, side = 4, -1
        while True:
            note = ax.annotate(text, (x, y), xytext=(5 * side, lift), textcoords="offset points",
                               ha="right" if side < 0 else "left", va="bottom", fontsize=8.5,
                               color=color)
            box = note.get_window_extent(renderer).expanded(1.05, 1.1)
            if side < 0 and box.x0 < left_edge:
                side = 1
            elif not overlaps(box, placed) or lift > 200:
                placed.append(box)
                break
            else:
                lift += 11
            note.remove()


def draw(run, path):
    plt = pyplot()
    # The wait for the last line of input can be long: the picture ends soon after the vector is
    # given back, and says when the run ended if that is later.
    last_ms = run.end_ms
    if run.released_ms is not None and run.end_ms > run.released_ms * 1.15:
        last_ms = run.released_ms * 1.1
    unit, scale = ("s", 1000.0) if last_ms >= 1000 else ("ms", 1.0)

    def xs(corners):
        return [ms / scale for ms, _ in corners]

    fig, ax = plt.subplots(figsize=(8.3, 4.7), dpi=96)
    raised, count = run.raised(), run.count()
    ax.plot(xs(raised), [n for _, n in raised], color="#8fa9c4", linewidth=1.6,
            label="ticks raised into its handler (vector 1Ch)")
    ax.plot(xs(count), [n for _, n in count], color="#1f4e87", linewidth=2.4,
            label="count the handler holds (derived: the ticks raised while not paused)")
    for i, p in enumerate(run.pauses):
        end = p.end_ms if p.end_ms is not None else run.end_ms
        ax.axvspan(p.start_ms / scale, end / scale, color="#f2c14e", alpha=0.3, linewidth=0,
                   label="paused: from reading ESC to reading another key" if i == 0 else None)

    written = [(w.ms / scale, run.count_at(w.ms),
                label_of(w.text) + (" …" if w.cut else "") + (f" ×{w.times}" if w.times > 1 else ""))
               for w in run.writes]
    ax.plot([x for x, _, _ in written], [y for _, y, _ in written], linestyle="none", marker="o",
            markersize=4.5, color="#b3261e", label="a line it wrote, at the count it held then")

    top = max(n for _, n in raised)
    ax.set_xlim(0, last_ms / scale * 1.02)
    ax.set_ylim(0, max(top * 1.18, 10))
    ax.set_xlabel(f"machine time since start ({unit})")
    ax.set_ylabel("ticks")
    h = run.heading
    ax.set_title(f"One washcycle run, traced on the {h.machine} machine (timer count {h.count})",
                 fontsize=11.5)
    ax.grid(True, color="0.9", linewidth=0.8)
    ax.set_axisbelow(True)
    ax.legend(loc="upper left", fontsize=8.5, frameon=False)

    # Moments of the run, at the foot of the axes.
    foot = ax.get_xaxis_transform()
    if run.released_ms is not None:
        ax.axvline(run.released_ms / scale, color="0.45", linestyle=":", linewidth=1)
        ax.annotate("vector 1Ch given back", (run.released_ms / scale, 0.01), xycoords=foot,
                    xytext=(-4, 0), textcoords="offset points", fontsize=8, color="0.35",
                    ha="right", va="bottom")
    if run.end_text is not None:
        end = f"end: {run.end_text}"
        if run.end_ms <= last_ms:
            ax.axvline(run.end_ms / scale, color="0.45", linestyle=":", linewidth=1)
            ax.annotate(end, (run.end_ms / scale, 0.98), xycoords=foot, xytext=(-4, 0),
                        textcoords="offset points", fontsize=8, color="0.35", ha="right",
                        va="top")
    notes = ["Straight stretches: ticks that the trace folds into one range, saying only that they "
             "came between two of its lines."]
    if not run.complete:
        notes.append("The trace stops before the run ended.")
    elif run.end_ms > last_ms:
        notes.append(f"The run ended at {run.end_ms / scale:.{3 if unit == 's' else 1}f} {unit}: "
                     f"{run.end_text}.")
    fig.text(0.01, 0.01, "\n".join(notes), fontsize=7.5, color="0.4", va="bottom")
    fig.tight_layout(rect=(0, 0.02 + 0.025 * len(notes), 1, 1))
    place_labels(fig, ax, written, "#7a1a14")
    fig.savefig(path, format="svg", metadata={"Date": None})


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: scripts/washcycle_picture.py TRACE PICTURE.svg")
    try:
        with open(argv[1], encoding="utf-8") as f:
            run = washcycle_run(read_trace(f))
    except (OSError, TraceError) as e:
        sys.exit(f"{argv[1]}: {e}")
    draw(run, argv[2])


if __name__ == "__main__":
    main(sys.argv)
