"""Each cause of a switch found from small fixtures of the scheduler's
state, one of each, and switches the state cannot explain counted as
such: a tick that found the running thread still protected, or no tick;
and the same on CFS, by its own rule and in its own terms."""

import unittest

from tools.sched_state.causes import (
    ENDED,
    OTHER_TASK,
    TICK,
    UNEXPLAINED,
    WAITED,
    WAKEUP,
    YIELDED,
    Switch,
    counts,
    explain,
)
from tools.sched_state.cfs_settings import CfsSettings
from tools.sched_state.fields import Fields
from tools.sched_state.reading import Sample, State

MAIN, STARTED, CPU = 10, 11, 0
WEIGHT = 1048576
US = 1000


def entity(vruntime, deadline, protection):
    return {
        "vruntime": vruntime,
        "deadline": deadline,
        "protection": protection,
        "weight": WEIGHT,
        "runtime": 0,
    }


def queue(base, weighted_sum, weight_sum):
    return {"base": base, "weighted_sum": weighted_sum, "weight_sum": weight_sum, "shift": 0}


# The started thread waits, placed 1.8 ms behind the base with a deadline
# half a 2.8 ms slice after its virtual runtime, earlier than the main thread's.
WAITING = queue(1_726_413_119, -1_854_405 * WEIGHT, WEIGHT)
STARTED_AT_PLACEMENT = entity(1_724_558_714, 1_725_958_714, 1_725_958_714)


def tick(time, running_entity):
    return Sample("tick", time, CPU, MAIN, entity=running_entity, queue=WAITING)


def came(time):
    return Sample("in", time, CPU, STARTED, other=MAIN, source="queue", entity=STARTED_AT_PLACEMENT)


def handover(at):
    return Switch(at, CPU, MAIN, STARTED, "preempted", began=0)


def state(*samples):
    return State("test", "tick_nohz_handler", Fields(), sorted(samples, key=lambda s: s.time))


PAST_PROTECTION = entity(1_728_267_525, 1_731_067_525, 1_726_108_350)
STILL_PROTECTED = entity(1_728_267_525, 1_731_067_525, 1_729_000_000)


class Causes(unittest.TestCase):
    def test_each_cause_from_its_state(self):
        switch_at = 4_000 * US
        cases = [
            (
                "a tick past the protected point",
                [tick(switch_at - 63 * US, PAST_PROTECTION), came(switch_at + 10 * US)],
                handover(switch_at),
                TICK,
            ),
            (
                "a wake-up after the last tick",
                [
                    tick(switch_at - 3_000 * US, STILL_PROTECTED),
                    Sample("wakeup", switch_at - 5 * US, CPU, STARTED, other=MAIN),
                    came(switch_at + 10 * US),
                ],
                handover(switch_at),
                WAKEUP,
            ),
            (
                "a yield just before",
                [Sample("yield", switch_at - 2 * US, CPU, MAIN), came(switch_at + 10 * US)],
                handover(switch_at),
                YIELDED,
            ),
            ("a wait", [], Switch(switch_at, CPU, MAIN, -1, "blocked", 0), WAITED),
            ("an end", [], Switch(switch_at, CPU, MAIN, -1, "exited", 0), ENDED),
            (
                "a tick that found the thread still protected",
                [tick(switch_at - 63 * US, STILL_PROTECTED), came(switch_at + 10 * US)],
                handover(switch_at),
                UNEXPLAINED,
            ),
            (
                "no tick at all",
                [came(switch_at + 10 * US)],
                handover(switch_at),
                UNEXPLAINED,
            ),
        ]
        for name, samples, switch, expected in cases:
            with self.subTest(name):
                (cause,) = explain([switch], state(*samples), tick_period=4_000 * US)
                self.assertEqual(cause.cause, expected, cause.why)

    def test_a_tick_decision_says_its_delay_and_whether_a_write_was_under_way(self):
        switch_at = 4_000 * US
        samples = state(tick(switch_at - 63 * US, PAST_PROTECTION), came(switch_at + 10 * US))
        write = (MAIN, switch_at - 80 * US, switch_at - 5 * US)
        (cause,) = explain([handover(switch_at)], samples, [write], 4_000 * US)
        self.assertEqual(cause.cause, TICK)
        self.assertEqual(cause.delay, 63 * US)
        self.assertTrue(cause.during_call)
        self.assertLess(cause.numbers["coming_deadline"], cause.numbers["running_deadline"])
        self.assertLess(cause.numbers["coming_vruntime"], cause.numbers["average_vruntime"])

    def test_a_tick_older_than_a_period_decides_nothing(self):
        switch_at = 10_000 * US
        samples = state(tick(switch_at - 5_000 * US, PAST_PROTECTION), came(switch_at + 10 * US))
        (cause,) = explain([handover(switch_at)], samples, tick_period=4_000 * US)
        self.assertEqual(cause.cause, UNEXPLAINED)

    def test_counts_name_every_cause(self):
        causes = explain(
            [Switch(1, CPU, MAIN, -1, "exited", 0), Switch(2, CPU, MAIN, -1, "blocked", 0)],
            state(),
        )
        self.assertEqual(
            counts(causes),
            {TICK: 0, WAKEUP: 0, YIELDED: 0, WAITED: 1, ENDED: 1, OTHER_TASK: 0, UNEXPLAINED: 0},
        )


MS = 1000 * US
CFS_SETTINGS = CfsSettings(18 * MS, 2_250 * US, 3 * MS, "test")  # a share of 9 ms for two threads
CFS_QUEUE = {"base": 100 * MS, "queued": 2, "load": 2 * WEIGHT}
STARTED_PLACED = {"vruntime": 109 * MS, "weight": WEIGHT, "runtime": 0, "picked_runtime": 0}


def cfs_running(ran, vruntime):
    return {
        "vruntime": vruntime,
        "weight": WEIGHT,
        "runtime": 50 * MS + ran,
        "picked_runtime": 50 * MS,
    }


def cfs_state(*samples):
    return State(
        "6.1.0 x86_64",
        "tick_sched_timer",
        Fields(missing=["deadline"]),
        sorted(samples, key=lambda s: s.time),
        250,
        "voluntary",
        0,
        CFS_SETTINGS,
        4,
    )


class CfsCauses(unittest.TestCase):
    def test_each_cause_by_cfs_rule(self):
        at = 20 * MS
        came_in = Sample(
            "in", at + 10 * US, CPU, STARTED, other=MAIN, source="queue", entity=STARTED_PLACED
        )

        def at_tick(ran, vruntime):
            return Sample(
                "tick", at - 300 * US, CPU, MAIN, entity=cfs_running(ran, vruntime), queue=CFS_QUEUE
            )

        cases = [
            (
                "its share over and the other's virtual runtime the smaller",
                [at_tick(10 * MS, 110 * MS), came_in],
                TICK,
                "past its share of the 18.00 ms latency target, 9.00 ms",
            ),
            (
                "within its share, but further past the other's virtual runtime than a share",
                [at_tick(3 * MS, 119 * MS), came_in],
                TICK,
                "more than its share",
            ),
            (
                "its share over, but its own virtual runtime still the smaller",
                [at_tick(10 * MS, 105 * MS), came_in],
                UNEXPLAINED,
                "still had the smaller virtual runtime",
            ),
            (
                "within its share and less than a share past",
                [at_tick(5 * MS, 111 * MS), came_in],
                UNEXPLAINED,
                "had run 5.00 ms of its share",
            ),
            (
                "woken far enough behind",
                [
                    Sample(
                        "out",
                        at,
                        CPU,
                        MAIN,
                        other=STARTED,
                        state=256,
                        entity=cfs_running(1 * MS, 114 * MS),
                        queue=CFS_QUEUE,
                    ),
                    Sample(
                        "wakeup",
                        at - 50 * US,
                        CPU,
                        STARTED,
                        other=MAIN,
                        entity=STARTED_PLACED,
                        queue=CFS_QUEUE,
                    ),
                    came_in,
                ],
                WAKEUP,
                "more than the wake-up granularity (3.00 ms)",
            ),
        ]
        for name, samples, expected, words in cases:
            with self.subTest(name):
                (cause,) = explain([handover(at)], cfs_state(*samples), tick_period=4 * MS)
                self.assertEqual(cause.cause, expected, cause.why)
                self.assertIn(words, cause.why)

    def test_a_slow_yield_and_an_end_the_record_does_not_show(self):
        at = 20 * MS
        came_in = Sample(
            "in", at + 10 * US, CPU, STARTED, other=MAIN, source="queue", entity=STARTED_PLACED
        )
        # In an emulated guest a yield takes some 200 µs to reach its switch.
        slow = cfs_state(Sample("yield", at - 200 * US, CPU, MAIN), came_in)
        self.assertEqual(explain([handover(at)], slow, tick_period=4 * MS)[0].cause, YIELDED)
        # A tick between the yield and the switch could have decided it instead: not put down to the yield.
        ticked = cfs_state(
            Sample("yield", at - 200 * US, CPU, MAIN),
            Sample(
                "tick",
                at - 100 * US,
                CPU,
                MAIN,
                entity=cfs_running(10 * MS, 110 * MS),
                queue=CFS_QUEUE,
            ),
            came_in,
        )
        self.assertEqual(explain([handover(at)], ticked, tick_period=4 * MS)[0].cause, TICK)
        # Linux 6.1's record of the program alone holds no exit: the state's dying thread ends it.
        dying = cfs_state(
            Sample(
                "out",
                at,
                CPU,
                MAIN,
                other=STARTED,
                state=0x10,
                entity=cfs_running(1, 1),
                queue=CFS_QUEUE,
            )
        )
        self.assertEqual(explain([handover(at)], dying, tick_period=4 * MS)[0].cause, ENDED)


if __name__ == "__main__":
    unittest.main()
