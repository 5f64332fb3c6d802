"""CFS's rule on small fixtures: its settings and shares as the kernel
computes them, its first handover predicted from a state at the creation,
and predicted again from the pick after another task that set it back
(ticks every 4 ms from 0, the settings of a four-processor
machine: an 18 ms latency target, 2.25 ms minimum granularity, a 9 ms share
each for two threads, and the started thread placed a share ahead). A real
run of Linux 6.1 is replayed in test_replay.py."""

import tempfile
import unittest
from pathlib import Path

from tools.sched_state.at_creation import AtCreation
from tools.sched_state.cfs_replay import predict_cfs, repredict_cfs, turn_over
from tools.sched_state.cfs_settings import CfsSettings, by_formula, read_settings, runs_cfs
from tools.sched_state.handover_verdict import (
    IN_BETWEEN,
    LATER,
    LATER_FAULT,
    Handover,
    Interruption,
    judge,
)
from tools.sched_state.interruptions import pick_after
from tools.sched_state.reading import Sample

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


def creation(created: int, picked: int, base_ahead: int = 0) -> AtCreation:
    """The state at a creation at `created` of a main thread last picked at
    `picked` and running since (so it has run `created - picked`), the
    queue's min_vruntime `base_ahead` ns past its virtual runtime."""
    vruntime, runtime = 1_000 * MS, 500 * MS
    entity = {
        "vruntime": vruntime,
        "weight": 1024 << 10,
        "runtime": runtime,
        "picked_runtime": runtime - (created - picked),
    }
    return AtCreation(created, 0, 1, 2, entity, {"base": vruntime + base_ahead, "queued": 2})


class Prediction(unittest.TestCase):
    def test_the_handover_tick(self):
        share = FOUR.share_ns(2)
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
                made = predict_cfs(creation(created, picked), TICKS, PERIOD, FOUR, lead_ns=lead)
                self.assertEqual((made.rule, made.decided_at), ("CFS", expected))
                self.assertEqual(made.ticks[-1], expected)

    def test_the_placement_is_a_share_past_min_vruntime(self):
        """Unless told, the started thread lies a share past the queue's
        min_vruntime (START_DEBIT), which is the main thread's own here."""
        made = predict_cfs(creation(1 * MS, 500 * US), TICKS, PERIOD, FOUR)
        self.assertEqual(made.inputs["lead_ns"], FOUR.share_ns(2))
        behind = predict_cfs(creation(1 * MS, 500 * US, base_ahead=-1 * MS), TICKS, PERIOD, FOUR)
        self.assertEqual(behind.inputs["lead_ns"], FOUR.share_ns(2) - 1 * MS)

    def test_the_second_test_past_a_share_of_virtual_runtime(self):
        """`check_preempt_tick`'s second test, for two threads (turn_over):
        after the granularity, lying a share past the other's virtual
        runtime hands over even inside the turn; short of the granularity it
        waits; past its share, only once past the other thread."""
        for name, ran, past, expected in (
            ("inside its turn, a share past the other", 2 * MS, 4 * MS, True),
            ("inside its turn, short of the granularity", 500 * US, 4 * MS, False),
            ("inside its turn, less than a share past", 2 * MS, 2 * MS, False),
            ("its turn over, past the other", 4 * MS, 1, True),
            ("its turn over, still the smaller", 4 * MS, -1, False),
        ):
            with self.subTest(name):
                self.assertEqual(turn_over(ran, past, 3 * MS, 750 * US), expected)


if __name__ == "__main__":
    unittest.main()


class SetBackByAnotherTask(unittest.TestCase):
    """A CFS run interrupted before its predicted tick: at the creation (1
    ms) the main thread has run 6.85 ms of its 9 ms share and the started
    thread lies a share ahead, so tick 3 (12 ms) is the first with its share
    run and its virtual runtime past the other's. A worker takes the
    processor at 7 ms and gives it back 50 µs later; the pick that brings
    the main thread back starts its turn anew (`set_next_entity`), so from
    there it needs 9 ms more: past 16.05 ms, tick 5 (20 ms)."""

    WORKER = Interruption("kworker/0:1 (40)", 7 * MS, 7 * MS + 50 * US)

    def made(self):
        return predict_cfs(creation(1 * MS, 1 * MS - 6_850 * US), TICKS, PERIOD, FOUR)

    def judged(self, handover_at: int, comings=None):
        def again(made, found):
            pick = pick_after(found, made.created, comings or {})
            return repredict_cfs(made, pick, TICKS, PERIOD, FOUR) if pick else None

        handover = Handover(handover_at, "preempted", interruptions=[self.WORKER])
        return judge(self.made(), handover, TICKS, PERIOD, "pipe", {}, again)

    def test_later_with_the_task_named_and_predicted_again_from_its_pick(self):
        main = creation(1 * MS, 0).entity
        # Its reading as it came back: 6 ms of virtual runtime on, its turn just begun.
        came = dict(
            main, vruntime=main["vruntime"] + 6 * MS, runtime=600 * MS, picked_runtime=600 * MS
        )
        reading = Sample("in", 7 * MS + 58 * US, 0, 1, entity=came)
        for name, comings in (
            ("from the record's stretches", None),
            ("from the reading at the pick", {reading.time: reading}),
        ):
            with self.subTest(name):
                judged = self.judged(20 * MS + 300 * US, comings)
                self.assertEqual(self.made().decision, "tick 3")
                self.assertEqual(
                    (judged.verdict, judged.later_cause, judged.handover_decision),
                    (LATER, IN_BETWEEN, "tick 5"),
                )
                assert judged.repredicted is not None
                self.assertEqual(
                    (judged.repredicted.decision, judged.repredicted_agrees), ("tick 5", True)
                )
                self.assertEqual(judged.repredicted.inputs["ran_since_creation_ns"], 6 * MS)
                self.assertFalse(judged.decided_by_the_rule)
                for words in (
                    "kworker/0:1 (40)",
                    "6.00 ms after the creation",
                    "CFS counts the main thread's share anew",
                    "tick 5, 19.000 ms after the creation",
                    "tick 5, the one measured",
                ):
                    self.assertIn(words, judged.words)

    def test_a_measured_tick_the_second_prediction_does_not_name_is_said(self):
        judged = self.judged(24 * MS + 300 * US)
        self.assertEqual((judged.later_cause, judged.handover_decision), (IN_BETWEEN, "tick 6"))
        self.assertFalse(judged.repredicted_agrees)
        self.assertIn("tick 5, not the measured tick 6", judged.words)

    def test_uninterrupted_it_stays_a_fault_of_the_model(self):
        handover = Handover(20 * MS + 300 * US, "preempted")
        judged = judge(self.made(), handover, TICKS, PERIOD, "pipe", {}, lambda made, found: None)
        self.assertEqual((judged.verdict, judged.later_cause), (LATER, LATER_FAULT))
        self.assertTrue(judged.decided_by_the_rule)
        self.assertIsNone(judged.repredicted)
