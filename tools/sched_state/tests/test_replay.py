"""The kernel's pick replayed from its own state, on real states cut from
records made here (records/, each file's second line says where from):
the prediction is made from the reading at the creation and the ticks
alone, then held against the handover the same record shows.

- second-tick.txt: Linux 7.3's slice; the main thread 508 µs short of its
  protection at the creation, the first tick 0.37 ms after it: the second
  tick decides;
- creation.txt: a slice of 0.1 ms, the protection past at the creation and
  another task waiting on the queue: the creation decides;
- protection-past.txt: a slice of 0.1 ms, the protection past, nothing
  else waiting: the first tick decides;
- another-task.txt: a slice of 20 ms set before the placement; a worker of
  the kernel's took the processor before the third tick: earlier;
- slice-100ms.txt: a slice of 100 ms set before the placement;
- cfs.txt: Linux 6.1 (CFS): its share, not the first tick, decides."""

import unittest
from pathlib import Path

from tools.sched_state.at_creation import AtCreation, at_creation
from tools.sched_state.cfs_replay import predict_cfs
from tools.sched_state.eevdf_replay import placed, predict_eevdf
from tools.sched_state.handover_verdict import (
    AGREES,
    EARLIER,
    OTHER_TASK,
    Handover,
    judge,
)
from tools.sched_state.prediction import CFS, EEVDF, NoTicks
from tools.sched_state.reading import State, read_state

RECORDS = Path(__file__).resolve().parent / "records"
PERIOD = 4_000_000  # CONFIG_HZ=250 on both machines
US, MS = 1_000, 1_000_000


def threads(state: State) -> tuple:
    """(main, started) of the one run a cut record holds."""
    made = next(s for s in state.samples if s.kind == "wakeup-new")
    return made.tid, made.other


def handover_in(state: State) -> Handover:
    """The handover as the state shows it: the started thread's first time
    on the processor, and the main thread's switch before it (to a task
    outside the program where another came; 0, or 6.1's 256 for a
    preempted thread, where it could still run)."""
    main, started = threads(state)
    came = next(s for s in state.samples if s.kind == "in" and s.tid == started)
    left = [s for s in state.samples if s.kind == "out" and s.tid == main and s.time < came.time]
    other = "" if left[-1].other == started else f"task {left[-1].other}"
    return Handover(came.time, "preempted" if left[-1].state in (0, 256) else "blocked", other)


def replayed(name: str):
    state = read_state(RECORDS / name)
    main, started = threads(state)
    at = at_creation(state, started)
    assert at is not None
    ticks = sorted(t.time for t in state.ticks if t.cpu == at.cpu)
    if state.scheduler == CFS and state.cfs is not None:
        prediction = predict_cfs(at, ticks, PERIOD, state.cfs)
    else:
        prediction = predict_eevdf(at, ticks, PERIOD)
    return state, at, prediction, judge(prediction, handover_in(state), ticks, PERIOD)


class ReplayedFromRealStates(unittest.TestCase):
    def test_each_run_predicted_then_judged(self):
        # name, rule, predicted, measured, verdict, earlier cause
        for name, rule, predicted, measured, verdict, cause in (
            ("second-tick.txt", EEVDF, "tick 2", "tick 2", AGREES, ""),
            ("creation.txt", EEVDF, "creation", "creation", AGREES, ""),
            ("protection-past.txt", EEVDF, "tick 1", "tick 1", AGREES, ""),
            ("another-task.txt", EEVDF, "tick 3", "tick 2", EARLIER, OTHER_TASK),
            ("slice-100ms.txt", EEVDF, "tick 13", "tick 13", AGREES, ""),
            ("cfs.txt", CFS, "tick 3", "tick 3", AGREES, ""),
        ):
            with self.subTest(name):
                _, _, prediction, judged = replayed(name)
                self.assertEqual(
                    (prediction.rule, prediction.decision, judged.handover_decision),
                    (rule, predicted, measured),
                )
                self.assertEqual((judged.verdict, judged.earlier_cause), (verdict, cause))

    def test_the_second_tick_by_the_arithmetic(self):
        """508 µs of running left to the protection (and to the deadline,
        the same point); the first tick 0.37 ms after the creation falls
        short of it, the second, 4.37 ms after, is past it."""
        _, at, prediction, judged = replayed("second-tick.txt")
        self.assertEqual(at.entity["deadline"], at.entity["protection"])
        left = prediction.inputs["left_to_protection_ns"]
        self.assertAlmostEqual(left, 508_199, delta=1)
        first, second = prediction.ticks_after_ns
        self.assertLess(first, left)
        self.assertGreater(second, left)
        self.assertLess(judged.delay_ns, 1 * MS)  # the switch came soon after that tick

    def test_the_placement_read_at_the_creation_is_the_started_threads_own(self):
        """The started thread's virtual runtime and deadline, derived from
        the queue at the creation (its average, and half a slice on), are
        the ones its first reading on the processor shows: a thread that
        waits keeps what it was placed with."""
        for name in ("creation.txt", "protection-past.txt"):
            with self.subTest(name):
                state, at, _, _ = replayed(name)
                first = next(
                    s for s in state.samples if s.kind == "in" and s.tid == at.started and s.entity
                )
                self.assertEqual(placed(at), (first.entity["vruntime"], first.entity["deadline"]))

    def test_past_the_protection_at_the_creation(self):
        """With another task waiting the creation decides; alone, the first
        tick, whatever its distance."""
        for name, others, decision in (
            ("creation.txt", 1, "creation"),
            ("protection-past.txt", 0, "tick 1"),
        ):
            with self.subTest(name):
                _, at, prediction, _ = replayed(name)
                self.assertLess(prediction.inputs["left_to_protection_ns"], 0)
                self.assertEqual((at.others_queued, prediction.decision), (others, decision))

    def test_the_slice_set_before_the_placement_governs_the_first_deadline(self):
        """A slice the launcher set on itself before it started the program:
        at the creation the main thread holds it, and its deadline lies half
        that slice past its placement, less what it has run since: the
        first deadline was placed with it (PLACE_DEADLINE_INITIAL)."""
        for name, slice_ns in (("slice-100ms.txt", 100 * MS), ("another-task.txt", 20 * MS)):
            with self.subTest(name):
                _, at, prediction, _ = replayed(name)
                self.assertEqual(at.entity["slice"], slice_ns)
                ran = at.entity["runtime"]
                left = prediction.inputs["left_to_deadline_ns"]
                self.assertAlmostEqual(left + ran, slice_ns / 2, delta=50 * US)

    def test_cfs_places_the_started_thread_a_share_ahead(self):
        state, at, prediction, _ = replayed("cfs.txt")
        assert state.cfs is not None
        share = state.cfs.share_ns(2)
        self.assertEqual(prediction.inputs["share_ns"], share)
        self.assertAlmostEqual(prediction.inputs["lead_ns"], share, delta=10 * US)
        # The first tick after the creation, where EEVDF's ticks could hand over first, did not.
        self.assertGreater(prediction.decided_at - at.time, share)
        # Its run since the pick is the kernel's own count, and the words give both its terms,
        # so that the figure adds up from what they show.
        runtime, picked = at.entity["runtime"], at.entity["picked_runtime"]
        self.assertEqual(prediction.inputs["ran_ns"], runtime - picked)
        for ms in (runtime - picked, runtime, picked):
            self.assertIn(f"{ms / 1e6:.3f} ms", prediction.why)

    def test_the_running_a_deadline_takes_follows_the_weight(self):
        """64-bit kernels keep weights scaled by 2^10: SCHED_IDLE's 3 as 3072.
        Its virtual time runs 1024/3 times as fast as a nice-0 thread's, so
        the same virtual distance to the protection takes that much less
        running, and the tick that reaches it comes sooner."""
        for name, weight, left in (("nice 0", 1024 << 10, 6 * MS), ("idle", 3 << 10, 17_578)):
            with self.subTest(name):
                entity = {"vruntime": 0, "deadline": 6 * MS, "protection": 6 * MS}
                entity.update(weight=weight, slice=2_800_000)
                at = AtCreation(1 * MS, 0, 1, 2, entity, {"queued": 2})
                made = predict_eevdf(at, [n * PERIOD for n in range(5)], PERIOD)
                self.assertAlmostEqual(made.inputs["left_to_protection_ns"], left, delta=1)
                self.assertEqual(made.decision, "tick 2" if name == "nice 0" else "tick 1")

    def test_no_prediction_without_ticks(self):
        """None recorded, none after the creation, or the first more than
        three periods after it (a record that lost ticks): no prediction;
        a tick late by up to three periods, as an emulated guest's comes, is
        the tick."""
        state = read_state(RECORDS / "second-tick.txt")
        at = at_creation(state, threads(state)[1])
        assert at is not None
        for ticks in ([], [at.time - PERIOD], [at.time + 4 * PERIOD]):
            with self.subTest(ticks=ticks), self.assertRaises(NoTicks):
                predict_eevdf(at, ticks, PERIOD)
        late = predict_eevdf(at, [at.time + 6 * MS], PERIOD)
        self.assertEqual((late.decision, late.ticks_after_ns[0]), ("tick 1", 6 * MS))


if __name__ == "__main__":
    unittest.main()
