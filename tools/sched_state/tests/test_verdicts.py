"""A prediction held against the handover that came, on small fixtures
(ticks every 4 ms from 0, a creation at 1 ms): the measured decision point,
the verdict, an earlier run's cause named from what the record shows, a
later run's state at the tick the rule named; and the rule's sentence,
built from the verdicts' counts alone, never saying more than they do."""

import unittest

from tools.sched_state.handover_verdict import (
    AGREES,
    BETWEEN_TICKS,
    EARLIER,
    EARLIER_TICK,
    LATER,
    OTHER_TASK,
    QUEUED_TASK,
    THE_CREATION,
    WAIT,
    YIELD,
    Counts,
    Handover,
    judge,
)
from tools.sched_state.prediction import EEVDF, Prediction
from tools.sched_state.reading import Sample
from tools.sched_state.rule_words import rule_sentence

MS, US = 1_000_000, 1_000
PERIOD = 4 * MS
TICKS = [n * PERIOD for n in range(6)]
CREATED = 1 * MS


def predicted(tick: int) -> Prediction:
    """A prediction naming the creation (0) or the tick-th tick after it."""
    at = CREATED if tick == 0 else tick * PERIOD
    return Prediction(EEVDF, tick, at, CREATED, TICKS[1 : tick + 1])


class Judged(unittest.TestCase):
    def test_verdicts_and_causes(self):
        # name, predicted tick, the handover, (measured, verdict, cause, delay)
        for name, tick, handover, expected in (
            (
                "after the named tick",
                1,
                Handover(4 * MS + 80 * US, "preempted"),
                ("tick 1", AGREES, "", 80 * US),
            ),
            (
                "the creation named, and it decided",
                0,
                Handover(CREATED + 50 * US, "preempted"),
                ("creation", AGREES, "", 50 * US),
            ),
            (
                "a full pipe before the named tick",
                2,
                Handover(5 * MS, "blocked"),
                ("tick 1", EARLIER, WAIT, 1 * MS),
            ),
            (
                "a worker of the kernel's took the processor first",
                2,
                Handover(6 * MS, "preempted", "kworker/0:3 (16394)"),
                ("tick 1", EARLIER, OTHER_TASK, 2 * MS),
            ),
            (
                "the main thread yielded",
                1,
                Handover(2 * MS, "preempted", yielded=True),
                ("creation", EARLIER, YIELD, 1 * MS),
            ),
            (
                "straight to the started thread, soon after the creation: the creation decided",
                1,
                Handover(CREATED + 60 * US, "preempted"),
                ("creation", EARLIER, THE_CREATION, 60 * US),
            ),
            (
                "straight to it, soon after an earlier tick: that tick decided",
                3,
                Handover(4 * MS + 70 * US, "preempted"),
                ("tick 1", EARLIER, EARLIER_TICK, 70 * US),
            ),
            (
                "straight to it, long after any tick: nothing recorded explains it",
                2,
                Handover(6 * MS, "preempted"),
                ("tick 1", EARLIER, BETWEEN_TICKS, 2 * MS),
            ),
            (
                "past the record's last tick, the ticks go on every period",
                1,
                Handover(24 * MS + 90 * US, "preempted"),
                ("tick 6", LATER, "", 90 * US),
            ),
        ):
            with self.subTest(name):
                judged = judge(predicted(tick), handover, TICKS, PERIOD)
                self.assertEqual(
                    (judged.handover_decision, judged.verdict, judged.earlier_cause),
                    expected[:3],
                )
                self.assertEqual(judged.delay_ns, expected[3])
                self.assertEqual(
                    judged.decided_by_the_rule, expected[2] in ("", THE_CREATION, EARLIER_TICK)
                )

    def test_a_wait_says_where(self):
        judged = judge(predicted(2), Handover(5 * MS, "blocked"), TICKS, PERIOD, "pipe")
        self.assertIn("on the pipe", judged.words)

    def test_a_later_run_says_what_the_state_showed_at_the_named_tick(self):
        short = {"vruntime": 10 * MS, "protection": 10 * MS + 30 * US, "weight": 1024 << 10}
        readings = {4 * MS: Sample("tick", 4 * MS, 0, 1, entity=short)}
        judged = judge(
            predicted(1), Handover(8 * MS + 70 * US, "preempted"), TICKS, PERIOD, "", readings
        )
        self.assertEqual((judged.verdict, judged.handover_decision), (LATER, "tick 2"))
        self.assertIn("30.0 µs short of its protection", judged.words)

    def test_an_earlier_tick_asked_one_level_up_by_another_task_on_the_queue(self):
        """A tick whose reading shows the threads' group entity past its
        protection with another entity on the processor's queue asked for
        the pick itself: another task's doing, not the rule's fault; without
        that entity beside it, or short of its protection, the fault is the
        rule's."""
        main = {"vruntime": 10 * MS, "protection": 30 * MS, "weight": 1024 << 10}
        for name, group, cause in (
            (
                "past it, with another beside",
                {"vruntime": 5 * MS, "protection": 4 * MS, "weight": 1 << 20, "queue queued": 2},
                QUEUED_TASK,
            ),
            (
                "past it, alone there",
                {"vruntime": 5 * MS, "protection": 4 * MS, "weight": 1 << 20, "queue queued": 1},
                EARLIER_TICK,
            ),
            (
                "short of it",
                {"vruntime": 3 * MS, "protection": 4 * MS, "weight": 1 << 20, "queue queued": 2},
                EARLIER_TICK,
            ),
        ):
            with self.subTest(name):
                readings = {4 * MS: Sample("tick", 4 * MS, 0, 1, entity=main, group=group)}
                handover = Handover(4 * MS + 40 * US, "preempted")
                judged = judge(predicted(3), handover, TICKS, PERIOD, "", readings)
                self.assertEqual((judged.verdict, judged.earlier_cause), (EARLIER, cause))
                self.assertEqual(judged.decided_by_the_rule, cause == EARLIER_TICK)


def counts(agreed=0, later=0, **causes) -> Counts:
    earlier = sum(causes.values())
    named = {
        {"wait": WAIT, "other": OTHER_TASK, "tick": EARLIER_TICK, "creation": THE_CREATION}[k]: n
        for k, n in causes.items()
    }
    return Counts({AGREES: agreed, EARLIER: earlier, LATER: later}, named)


class RuleSentence(unittest.TestCase):
    def test_it_says_what_the_counts_say(self):
        # name, counts, what it must say, what it must not
        for name, counted, said, unsaid in (
            (
                "every run a tick decided agreed",
                counts(agreed=20, other=3),
                ["in all 20 runs", "3 runs handed over earlier", "3 runs because another task"],
                ["later", "do not show"],
            ),
            (
                "one of one",
                counts(agreed=1),
                ["in the one run"],
                ["earlier", "later"],
            ),
            (
                "95 % of them",
                counts(agreed=19, later=1),
                ["in 19 of the 20 runs", "1 run came later than it names"],
                ["in all"],
            ),
            (
                "an earlier tick counts against the rule",
                counts(agreed=19, tick=1, wait=2),
                [
                    "in 19 of the 20 runs",
                    "3 runs handed over earlier",
                    "2 runs because the main thread had to wait",
                    "1 run because the rule's own point came too soon",
                ],
                ["in all"],
            ),
            (
                "too few agreed: the runs do not show the rule",
                counts(agreed=10, later=5, creation=5),
                ["These runs do not show EEVDF's rule", "only 10 of the 20 runs"],
                ["in all", "came where"],
            ),
            (
                "nothing a tick decided",
                counts(wait=4),
                ["No run was decided by a tick or the creation", "4 runs handed over earlier"],
                ["came where", "in all"],
            ),
        ):
            with self.subTest(name):
                sentence = rule_sentence(EEVDF, counted)
                for words in said:
                    self.assertIn(words, sentence)
                for words in unsaid:
                    self.assertNotIn(words, sentence)
                self.assertTrue(sentence.endswith("."))

    def test_each_rule_is_named(self):
        self.assertIn("lesser of its deadline and its protection", rule_sentence(EEVDF, counts(1)))
        self.assertIn("share of the latency target", rule_sentence("CFS", counts(1)))


if __name__ == "__main__":
    unittest.main()
