"""Tests of bench_data, the reader of a bench/run's figures and samples behind the charts. They
need no plotting package. With TICK_BENCH naming the tick_bench binary, a short run of it checks
that the samples it writes give the quantiles it reports."""

import math
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_data  # noqa: E402

RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata", "run")


def write(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def nearest_rank(expanded, p):
    """The p-quantile of a sorted list by the nearest-rank method, written out plainly."""
    return expanded[max(1, math.ceil(p * len(expanded) - 1e-9)) - 1]


def step_value(curve, x):
    """The value a step chart drawn with each value reaching back to the point before it shows
    at x: that of the first point at or after x."""
    for point_x, value in curve:
        if point_x >= x - 1e-9:
            return value
    raise AssertionError(f"the curve ends before {x}")


class ReadSamples(unittest.TestCase):
    def test_the_multiset_as_written(self):
        s = bench_data.read_samples(os.path.join(RUN, "tick.65536.samples"))
        self.assertEqual(s.n, 6)
        self.assertEqual(s.values, [81000, 90000, 150000, 1600000])
        self.assertEqual(s.counts, [1, 3, 1, 1])
        self.assertEqual(s.max, 1600000)
        self.assertEqual(s.about, "tick lateness, count 65536, main flow polling")

    def test_quantiles_by_nearest_rank(self):
        s = bench_data.read_samples(os.path.join(RUN, "tick.65536.samples"))
        expanded = [81000, 90000, 90000, 90000, 150000, 1600000]
        for p in (0.0, 0.1, 1 / 6, 0.2, 0.5, 0.51, 0.66, 0.67, 0.9, 0.99, 1.0):
            with self.subTest(p=p):
                self.assertEqual(s.quantile(p), nearest_rank(expanded, p))

    def test_a_p99_stands_on_1000_samples_and_a_median_on_20(self):
        cases = [(19, 50, False), (20, 50, True), (999, 99, False), (1000, 99, True)]
        for n, percent, stands in cases:
            with self.subTest(n=n, percent=percent):
                self.assertEqual(bench_data.Samples([5], [n]).stands(percent), stands)

    def test_lines_that_are_not_a_multiset_name_their_place(self):
        cases = {
            "one field": ("10 1\n20\n", ":2:"),
            "not a number": ("10 1\n2o 1\n", ":2:"),
            "three fields": ("10 1 1\n", ":1:"),
            "a count of 0": ("10 0\n", ":1:"),
            "a value twice": ("10 1\n10 2\n", ":2:"),
            "values going down": ("# about\n20 1\n10 1\n", ":3:"),
        }
        with tempfile.TemporaryDirectory() as d:
            for name, (text, place) in cases.items():
                with self.subTest(name):
                    path = write(d, "bad.samples", text)
                    with self.assertRaisesRegex(bench_data.DataError, place):
                        bench_data.read_samples(path)

    def test_negative_values_are_read_as_they_are(self):
        with tempfile.TemporaryDirectory() as d:
            s = bench_data.read_samples(write(d, "early.samples", "-300 1\n0 2\n500 1\n"))
        self.assertEqual((s.n, s.quantile(0.0), s.max), (4, -300, 500))


class PercentileCurve(unittest.TestCase):
    def check_curve(self, samples, expanded):
        curve = samples.percentile_curve(points=50)
        xs = [x for x, _ in curve]
        self.assertEqual(xs, sorted(xs))
        self.assertEqual(curve[0], (1.0, expanded[0] / 1e6))
        self.assertEqual(curve[-1], (float(len(expanded)), expanded[-1] / 1e6))
        # Each marked percentile reads on the curve as the tables give it.
        for p in bench_data.MARKED:
            if 1 / (1 - p) <= len(expanded):
                with self.subTest(p=p):
                    self.assertEqual(step_value(curve, 1 / (1 - p)),
                                     nearest_rank(expanded, p) / 1e6)
        return curve

    def test_every_rank_of_a_small_set(self):
        expanded = [10, 20, 20, 30, 40, 50, 60, 70, 80, 90_000]
        samples = bench_data.Samples([10, 20, 30, 40, 50, 60, 70, 80, 90_000],
                                     [1, 2, 1, 1, 1, 1, 1, 1, 1])
        curve = self.check_curve(samples, expanded)
        # The least, ranks 1 … n − 1, and the maximum.
        self.assertEqual(len(curve), len(expanded) + 1)

    def test_a_large_set_in_a_bounded_number_of_points(self):
        values = list(range(1, 20_001))
        counts = [1 + v % 7 for v in values]
        expanded = [v for v, c in zip(values, counts) for _ in range(c)]
        curve = self.check_curve(bench_data.Samples(values, counts), expanded)
        self.assertLessEqual(len(curve), 50 + len(bench_data.MARKED) + 2)

    def test_one_sample_is_one_point(self):
        self.assertEqual(bench_data.Samples([42_000], [1]).percentile_curve(), [(1.0, 0.042)])


class ReadFigures(unittest.TestCase):
    def test_the_last_value_of_a_name_counts(self):
        figures = bench_data.read_figures(os.path.join(RUN, "figures.txt"))
        self.assertEqual(figures["tick.65536_sleep.cpu"], "0.000763")
        self.assertEqual(figures["keys.floor_sentence"], "not measured")

    def test_only_measured_numbers_are_numbers(self):
        figures = bench_data.read_figures(os.path.join(RUN, "figures.txt"))
        cases = [("tick.1_sleep.rate", 1193182.0), ("settings.keys", 1000.0),
                 ("floor.1.cpu", None), ("tick.65536.late_p99", None),
                 ("keys.floor_sentence", None), ("no.such.figure", None)]
        for name, value in cases:
            with self.subTest(name):
                self.assertEqual(bench_data.number(figures, name), value)

    def test_a_line_that_is_no_figure_names_its_place(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "figures.txt", "tick.1.cpu 0.5\n\nTick 1.cpu 0.5\n")
            with self.assertRaisesRegex(bench_data.DataError, "figures.txt:3:"):
                bench_data.read_figures(path)


class ChartData(unittest.TestCase):
    def test_lateness_at_each_count_without_a_terminal_largest_first(self):
        polling = bench_data.lateness_series(RUN, asleep=False)
        self.assertEqual([s.samples.n for s in polling], [6, 3])
        self.assertEqual(polling[0].label, "count 65536 (18.2 ticks/s, 6 ticks)")
        self.assertEqual(polling[1].label, "count 1193 (1,000 ticks/s, 3 ticks)")
        asleep = bench_data.lateness_series(RUN, asleep=True)
        self.assertEqual([s.label for s in asleep], ["count 65536 (18.2 ticks/s, 2 ticks)"])

    def test_keys_beside_the_floor_and_what_was_not_measured(self):
        series, missing = bench_data.key_series(RUN)
        self.assertEqual([s.label for s in series],
                         ["keyecho (4 keys)", "floor: bench_echo, one write (2 keys)"])
        self.assertEqual(missing, ["keycode", "floor: bench_echo, one write, again"])

    def test_storm_cpu_at_each_count_with_the_floor_where_measured(self):
        rows = bench_data.storm_cpu(bench_data.read_figures(os.path.join(RUN, "figures.txt")))
        got = [(r.count, r.ticks_per_s, r.delivery, r.floor, r.wakes_per_s) for r in rows]
        self.assertEqual(got, [(65536, 18.2, 0.000763, 0.000639, 18.2),
                               (1, 1193182.0, 0.122367, None, 8939.2)])

    def test_a_directory_with_no_samples_gives_no_series(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(bench_data.lateness_series(d, asleep=False), [])
            self.assertEqual(bench_data.key_series(d)[0], [])
        self.assertEqual(bench_data.lateness_series(os.path.join(RUN, "absent"), asleep=True), [])


@unittest.skipUnless(os.environ.get("TICK_BENCH"), "TICK_BENCH names no tick_bench binary")
class AgainstTickBench(unittest.TestCase):
    def test_the_samples_give_the_quantiles_tick_bench_reports(self):
        with tempfile.TemporaryDirectory() as d:
            figures = os.path.join(d, "figures.txt")
            # A session of its own: no terminal, so it reads no keys and touches no terminal.
            subprocess.run([os.environ["TICK_BENCH"], "--ticks", "0", "--out", os.devnull,
                            "--figures", figures, "--samples", d, "1", "119"],
                           check=True, stdin=subprocess.DEVNULL, start_new_session=True,
                           timeout=60)
            reported = bench_data.read_figures(figures)
            samples = bench_data.read_samples(os.path.join(d, "tick.119.samples"))
        self.assertEqual(str(samples.n), reported["tick.119.late_n"])
        self.assertTrue(samples.stands(99))
        self.assertEqual(f"{samples.quantile(0.5) / 1e6:.3f}", reported["tick.119.late_median"])
        self.assertEqual(f"{samples.quantile(0.99) / 1e6:.3f}", reported["tick.119.late_p99"])
        self.assertEqual(f"{samples.max / 1e6:.3f}", reported["tick.119.late_max"])


if __name__ == "__main__":
    unittest.main()
