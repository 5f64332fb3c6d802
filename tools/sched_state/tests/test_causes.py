"""Each cause of a switch found from small fixtures of the scheduler's
state, one of each, and switches the state cannot explain counted as
such: a tick that found the running thread still protected, or no tick."""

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


if __name__ == "__main__":
    unittest.main()
