"""The handover's prediction and verdict on a small table of runs: ticks
every 4 ms from 0, a main thread that began its stretch at 1 ms."""

import unittest

from tools.sched_state.handover import (
    AGREES,
    CANNOT_TELL,
    DISAGREES,
    NO_TICK,
    judge,
    slice_end_tick,
)

MS, US = 1_000_000, 1_000
PERIOD = 4 * MS
TICKS = [n * PERIOD for n in range(0, 6)]  # 0 to 20 ms
START = 1 * MS

# name, created, handover, slice, ticks, (verdict, predicted, tick, delay, slice end's tick)
CASES = [
    (
        "a long slice: only the first tick after the creation can explain it",
        2 * MS,
        4 * MS + 70 * US,
        100 * MS,
        TICKS,
        (AGREES, 4 * MS, 1, 70 * US, 104 * MS),
    ),
    (
        "the kernel's slice ends at the same tick: cannot tell",
        2 * MS,
        4 * MS + 70 * US,
        2_800_000,
        TICKS,
        (CANNOT_TELL, 4 * MS, 1, 70 * US, 4 * MS),
    ),
    (
        "a short slice is renewed at every tick: cannot tell",
        9 * MS,
        12 * MS + 60 * US,
        100 * US,
        TICKS,
        (CANNOT_TELL, 12 * MS, 1, 60 * US, 12 * MS),
    ),
    (
        "a slice that ends past the first tick: the first tick agrees",
        2 * MS,
        4 * MS + 80 * US,
        3_500_000,
        TICKS,
        (AGREES, 4 * MS, 1, 80 * US, 8 * MS),
    ),
    (
        "a slice that ended before the creation is noticed at the same tick",
        3_900_000,
        4 * MS + 80 * US,
        2_800_000,
        TICKS,
        (CANNOT_TELL, 4 * MS, 1, 80 * US, 4 * MS),
    ),
    (
        "after the second tick",
        2 * MS,
        8 * MS + 70 * US,
        100 * MS,
        TICKS,
        (DISAGREES, 4 * MS, 2, 70 * US, 104 * MS),
    ),
    (
        "before any tick: the main thread switched away on its own",
        2 * MS,
        3 * MS,
        100 * MS,
        TICKS,
        (DISAGREES, 4 * MS, None, None, 104 * MS),
    ),
    (
        "a millisecond after the first tick (a task the tick woke ran first): still its doing",
        2 * MS,
        5 * MS,
        100 * MS,
        TICKS,
        (AGREES, 4 * MS, 1, 1 * MS, 104 * MS),
    ),
    ("no tick recorded", 2 * MS, 4 * MS, 100 * MS, [], (NO_TICK, None, None, None, None)),
    (
        "ticks lost around the creation",
        2 * MS,
        12 * MS + 70 * US,
        100 * MS,
        [0, 12 * MS, 16 * MS],
        (NO_TICK, None, None, None, None),
    ),
    (
        "no tick recorded after the creation",
        21 * MS,
        24 * MS,
        100 * MS,
        TICKS,
        (NO_TICK, None, None, None, None),
    ),
]


class Verdicts(unittest.TestCase):
    def test_cases(self):
        for name, created, handover, slice_ns, ticks, expected in CASES:
            with self.subTest(name):
                judged = judge(created, handover, ticks, PERIOD, slice_ns, START)
                self.assertEqual(
                    (
                        judged.verdict,
                        judged.predicted_ns,
                        judged.tick,
                        judged.delay_ns,
                        judged.slice_end_tick_ns,
                    ),
                    expected,
                )

    def test_the_slice_end_goes_on_past_the_last_recorded_tick(self):
        self.assertEqual(slice_end_tick(TICKS, START, 30 * MS, 2 * MS, PERIOD), 32 * MS)


if __name__ == "__main__":
    unittest.main()
