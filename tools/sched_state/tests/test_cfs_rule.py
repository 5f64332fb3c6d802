"""CFS's rule on small fixtures: its settings and shares as the kernel
computes them, and its first handover predicted and judged on a table of
runs (ticks every 4 ms from 0, the settings of a four-processor machine:
an 18 ms latency target, 2.25 ms minimum granularity, a 9 ms share each
for two threads, and the started thread placed a share ahead)."""

import tempfile
import unittest
from pathlib import Path

from tools.sched_state.cfs_handover import handover_tick, judge_cfs
from tools.sched_state.cfs_settings import CfsSettings, by_formula, read_settings, runs_cfs
from tools.sched_state.handover import AGREES, CANNOT_TELL, DISAGREES, NO_TICK

MS, US = 1_000_000, 1_000
PERIOD = 4 * MS
TICKS = [n * PERIOD for n in range(0, 12)]  # 0 to 44 ms
FOUR = CfsSettings(18 * MS, 2_250_000, 3 * MS, "test")


class Settings(unittest.TestCase):
    def test_shares(self):
        for name, runnable, weight, queue_weight, share in (
            ("two threads of one weight split the target", 2, 1024, 0, 9 * MS),
            ("one thread has all of it", 1, 1024, 0, 18 * MS),
            ("more than fit stretch the period to the granularity each", 10, 1024, 0, 2_250_000),
            ("twice the weight, twice the share", 2, 2048, 3072, 12 * MS),
            ("never below the granularity", 2, 100, 100_000, 2_250_000),
        ):
            with self.subTest(name):
                self.assertEqual(FOUR.share_ns(runnable, weight, queue_weight), share)

    def test_read_from_debugfs_else_by_formula(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, value in (
                ("latency_ns", 12_000_000),
                ("min_granularity_ns", 1_500_000),
                ("wakeup_granularity_ns", 2_000_000),
            ):
                Path(folder, name).write_text(f"{value}\n")
            read = read_settings(folder)
            self.assertEqual(
                (read.latency_ns, read.min_granularity_ns, read.wakeup_granularity_ns),
                (12 * MS, 1_500_000, 2 * MS),
            )
            self.assertTrue(read.source.startswith("debugfs"))
            Path(folder, "latency_ns").unlink()
            guessed = read_settings(folder, processors=4)
            self.assertEqual((guessed.latency_ns, guessed.min_granularity_ns), (18 * MS, 2_250_000))
            self.assertIn("not readable", guessed.source)
        for processors, latency in (
            (1, 6 * MS),
            (2, 12 * MS),
            (4, 18 * MS),
            (15, 24 * MS),
            (64, 24 * MS),
        ):
            self.assertEqual(by_formula(processors).latency_ns, latency, processors)

    def test_which_kernels_are_cfs(self):
        for release, cfs in (
            ("6.1.0-59-amd64", True),
            ("5.10.0", True),
            ("6.6.1", False),
            ("7.3.0-fc-v793", False),
            ("", False),
        ):
            self.assertEqual(runs_cfs(release), cfs, release)


class Prediction(unittest.TestCase):
    def test_the_handover_tick(self):
        share, grain = FOUR.share_ns(2), FOUR.min_granularity_ns
        for name, created, picked, lead, expected in (
            # At 4 ms its turn is long over, but its virtual runtime is still the smaller: picked
            # again, its turn still over, until it has passed the other's, 9 ms after the creation.
            (
                "picked long before the creation: the first tick past the lead",
                1 * MS,
                -100 * MS,
                share,
                12 * MS,
            ),
            ("picked just before: its share ends past 9.5 ms", 1 * MS, 500 * US, share, 12 * MS),
            ("picked later: its share ends past 14 ms", 1 * MS, 5 * MS, share, 16 * MS),
            ("placed level with it: the first tick past its share", 1 * MS, 500 * US, 0, 12 * MS),
            (
                "placed 1 ms ahead, its turn long over: the first tick past 2 ms",
                1 * MS,
                -100 * MS,
                1 * MS,
                4 * MS,
            ),
            (
                "beyond the recorded ticks, they go on every period",
                40 * MS,
                39 * MS,
                share,
                52 * MS,
            ),
        ):
            with self.subTest(name):
                self.assertEqual(
                    handover_tick(TICKS, PERIOD, created, picked, share, grain, lead), expected
                )

    def test_the_second_test_past_a_share_of_virtual_runtime(self):
        # A share shorter than the ticks: after the granularity, lying a share past the other's
        # virtual runtime hands over even inside its turn.
        # Picked at 2 ms, it has run 2 ms of its 3 ms share at 4 ms, but lies 4 ms past the
        # other's virtual runtime (placed 1 ms behind it).
        self.assertEqual(
            handover_tick(TICKS, PERIOD, 1 * MS, 2 * MS, 3 * MS, 750 * US, -1 * MS), 4 * MS
        )
        # Short of the granularity, the second test waits.
        self.assertEqual(
            handover_tick(TICKS, PERIOD, 1 * MS, 3_500_000, 3 * MS, 750 * US, -1 * MS), 8 * MS
        )


class Verdicts(unittest.TestCase):
    def test_cases(self):
        # name, created, handover, picked, ticks, settings,
        # (verdict, predicted, tick, delay, the first tick after the creation)
        # fmt: off
        cases = (
            ("70 µs after the predicted tick", 1 * MS, 12 * MS + 70 * US, 500 * US, TICKS, FOUR,
             (AGREES, 12 * MS, 3, 70 * US, 4 * MS)),
            ("at the first tick after the creation: EEVDF's rule, not CFS's", 1 * MS, 4 * MS + 70 * US,
             500 * US, TICKS, FOUR, (DISAGREES, 12 * MS, 1, 70 * US, 4 * MS)),
            ("a tick later than predicted", 1 * MS, 16 * MS + 70 * US, 500 * US, TICKS, FOUR,
             (DISAGREES, 12 * MS, 4, 70 * US, 4 * MS)),
            ("before any tick", 1 * MS, 2 * MS, 500 * US, TICKS, FOUR, (DISAGREES, 12 * MS, None, None, 4 * MS)),
            ("a share shorter than a tick: both rules name the first tick", 1 * MS, 4 * MS + 70 * US,
             -100 * MS, TICKS, CfsSettings(1 * MS, 100 * US, 100 * US, "test"),
             (CANNOT_TELL, 4 * MS, 1, 70 * US, 4 * MS)),
            ("no tick recorded", 1 * MS, 12 * MS, 500 * US, [], FOUR, (NO_TICK, None, None, None, None)),
        )
        # fmt: on
        for name, created, handover, picked, ticks, settings, expected in cases:
            with self.subTest(name):
                judged = judge_cfs(created, handover, ticks, PERIOD, settings, picked)
                found = (
                    judged.verdict,
                    judged.predicted_ns,
                    judged.tick,
                    judged.delay_ns,
                    judged.other_rule_tick_ns,
                )
                self.assertEqual(found, expected)
                self.assertEqual(judged.rule, "CFS")


if __name__ == "__main__":
    unittest.main()
