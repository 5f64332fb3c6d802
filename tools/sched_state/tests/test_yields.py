"""The yields of each stretch against yield_task_fair's rule, the started
thread's placement half a slice before its first deadline, and each
reading at a switch joined to perf's time of that switch: on a state cut
from the kept Linux 7.3 record (records/yields.txt), whose started thread
yielded twice in its first stretch, picked again after the first."""

import unittest
from dataclasses import dataclass
from pathlib import Path

from tools.sched_state.placement import apart_ns
from tools.sched_state.reading import Sample, read_state
from tools.sched_state.switch_times import switch_time
from tools.sched_state.yields import placement_of, yields_of

STATE = Path(__file__).resolve().parent / "records/yields.txt"
MAIN, STARTED = 9163, 9164
PERF_LAG = 5_000  # ns: perf's stamp of a switch after the BPF program's readings of it


@dataclass
class Stretch:
    tid: int
    cpu: int
    start: int
    end: int


@dataclass
class Trace:
    """What the functions read of the timeline's trace: its threads and stretches."""

    threads: list
    stretches: list
    begun: int = 6_095_778_776_000


def trace_of(state) -> Trace:
    """The stretches the switches of the cut state give, each end and start
    at perf's stamp, PERF_LAG after the BPF program's reading of it."""
    stretches, start = [], {MAIN: Trace.begun}
    for s in state.samples:
        if s.kind == "in":
            start[s.tid] = s.time + PERF_LAG
        elif s.kind == "out":
            stretches.append(Stretch(s.tid, 0, start.pop(s.tid), s.time + PERF_LAG))
    return Trace([MAIN, STARTED], stretches)


class Yields(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.state = read_state(STATE)
        cls.trace = trace_of(cls.state)

    def test_each_stretchs_yields_against_the_rule(self):
        found = {(y.tid, len(y.times)): y for y in yields_of(self.state, self.trace)}
        self.assertEqual(sorted(found), [(MAIN, 1), (STARTED, 2)])
        cases = [
            # thread, yields, came with, left with (vruntime, deadline, ns as the kernel held them)
            (STARTED, 2, (602_188, 2_002_188), (4_802_188, 7_602_188)),
            (MAIN, 1, (4_450_282, 7_207_608), (7_207_608, 10_007_608)),
        ]
        for tid, k, came, left in cases:
            with self.subTest(tid=tid):
                y = found[(tid, k)]
                self.assertEqual((y.came.entity["vruntime"], y.came.entity["deadline"]), came)
                self.assertEqual((y.left.entity["vruntime"], y.left.entity["deadline"]), left)
                # one slice more than a single yield would give: k yields, not one
                self.assertEqual(y.by_the_rule(), left)

    def test_picked_again_after_the_first_yield(self):
        started = next(y for y in yields_of(self.state, self.trace) if y.tid == STARTED)
        first, second = started.kept_by_the_pick()
        self.assertEqual((first["vruntime"], first["deadline"]), (2_002_188, 4_802_188))
        self.assertEqual((first["eligible"], first["earliest_deadline"]), (True, True))
        self.assertEqual(first["other_deadline"], 7_207_608)
        self.assertFalse(second["eligible"])  # past the average: the main thread came

    def test_the_first_deadline_half_a_slice_after_the_placement(self):
        placed = placement_of(self.state, self.trace)
        self.assertEqual(
            (placed.vruntime, placed.deadline, placed.slice), (602_188, 2_002_188, 2_800_000)
        )
        self.assertEqual(placed.deadline_after_ns, placed.slice / 2)
        self.assertAlmostEqual(placed.average, 602_188, delta=1)  # at the queue's average


class SwitchTimes(unittest.TestCase):
    def test_a_reading_at_a_switch_joins_perfs_time_of_it(self):
        trace = Trace(
            [MAIN, STARTED],
            [Stretch(MAIN, 0, 0, 31_003_000), Stretch(STARTED, 0, 31_003_000, 32_000_000)],
        )
        cases = [
            # Linux 6.1 in an emulated guest: the readings 190 and 84 µs before perf's stamp
            ("the thread leaving", Sample("out", 30_813_000, 0, MAIN), 31_003_000),
            ("the thread coming", Sample("in", 30_919_000, 0, STARTED), 31_003_000),
            ("another processor", Sample("out", 30_813_000, 1, MAIN), None),
            ("after perf's stamp", Sample("out", 31_004_000, 0, MAIN), None),
            ("a tick", Sample("tick", 30_813_000, 0, MAIN), None),
        ]
        for name, sample, expected in cases:
            with self.subTest(name):
                self.assertEqual(switch_time(trace, sample), expected)


class AroundZero(unittest.TestCase):
    """A thread of a new group may sit just below virtual time 0, which the
    kernel's u64 holds as just below 2^64: it compares by the signed
    difference, and so must the yields' arithmetic (a real make timeline
    run here showed "-18,446,744,073,708,092.0 µs")."""

    def test_signed_differences(self):
        for value, reference, expected in (
            (5, 2, 3),
            (2, 5, -3),
            ((1 << 64) - 595_059, 2_204_941, -2_800_000),
            (2_204_941, (1 << 64) - 595_059, 2_800_000),
        ):
            with self.subTest(value=value, reference=reference):
                self.assertEqual(apart_ns(value, reference), expected)

    def test_the_yields_below_zero(self):
        state = read_state(STATE)
        shift = 3_000_000  # the started thread and its first deadline go below 0
        for s in state.samples:
            for part, roles in (
                (s.entity, ("vruntime", "deadline", "protection")),
                (s.queue, ("base",)),
            ):
                for role in roles:
                    if role in part:
                        part[role] = (part[role] - shift) % (1 << 64)
        trace = trace_of(state)
        started = next(y for y in yields_of(state, trace) if y.tid == STARTED)
        held = (started.left.entity["vruntime"], started.left.entity["deadline"])
        self.assertEqual(started.by_the_rule(), held)
        first, second = started.kept_by_the_pick()
        self.assertEqual(
            (first["eligible"], first["earliest_deadline"], second["eligible"]), (True, True, False)
        )
        self.assertEqual(placement_of(state, trace).deadline_after_ns, 1_400_000)
