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
    IN_BETWEEN,
    LATER,
    LATER_FAULT,
    OTHER_TASK,
    QUEUED_TASK,
    THE_CREATION,
    WAIT,
    YIELD,
    Counts,
    Handover,
    Interruption,
    count,
    judge,
)
from tools.sched_state.prediction import CFS, EEVDF, Prediction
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

    def test_a_cfs_tick_that_asked_for_a_pick_which_came_past_the_started_thread(self):
        """Linux 6.1's kept run 10: the main thread had run its share by tick
        3, 7.3 µs of running short of the started thread's virtual runtime
        at the tick's own time, so the rule named tick 4; the pick came at the
        return from the write, 372.6 µs later, past it. The words say so;
        where the share was not yet run, the tick asked nothing, and the
        earlier tick stays the rule's fault, said plainly."""
        created = 29_000_000_000
        after = [789_630, 4_820_120, 8_893_770, 12_770_890]
        ticks = [created + t for t in after]
        for name, ran, words in (
            ("its share run", 14_610_101, "the pick came 372.6 µs after the tick"),
            ("its share not run", 0, "tick 3 decided it"),
        ):
            with self.subTest(name):
                inputs = {
                    "ran_ns": ran,
                    "share_ns": 9_000_000,
                    "lead_ns": 9_000_000,
                    "tick_accounting_lag_ns": 98_914,
                }
                rule = Prediction(CFS, 4, ticks[3], created, ticks, inputs)
                handover = Handover(created + 9_266_340, "preempted")
                judged = judge(rule, handover, ticks, PERIOD, "pipe", {})
                self.assertEqual((judged.verdict, judged.earlier_cause), (EARLIER, EARLIER_TICK))
                self.assertIn(words, judged.words)
                self.assertTrue(judged.decided_by_the_rule)


def counts(agreed=0, later=0, in_between=0, **causes) -> Counts:
    """`later` runs the model's fault, `in_between` ones another task set
    back (kworker/0:1 in each, each predicted again from the pick after it
    and agreeing)."""
    earlier = sum(causes.values())
    named = {
        {"wait": WAIT, "other": OTHER_TASK, "tick": EARLIER_TICK, "creation": THE_CREATION}[k]: n
        for k, n in causes.items()
    }
    verdicts = {AGREES: agreed, EARLIER: earlier, LATER: later + in_between}
    later_causes = {IN_BETWEEN: in_between} if in_between else {}
    tasks = {"kworker/0:1": in_between} if in_between else {}
    return Counts(verdicts, named, {}, later_causes, tasks, in_between, in_between)


class LaterRuns(unittest.TestCase):
    def test_another_task_in_between_is_named_else_the_model_is_at_fault(self):
        """Tick 1 named, the handover after tick 2: a task that took the
        processor after the creation and before tick 1, and gave it back,
        set the main thread's turn back, and is named with when it ran; one
        before the creation (already in the state the rule read) or after
        tick 1 (which found the turn over) explains nothing, and the run
        stays the model's fault."""
        worker = "kworker/0:1 (40)"
        for name, interruptions, cause in (
            (
                "between the creation and tick 1",
                [Interruption(worker, 3 * MS, 3 * MS + 50 * US)],
                IN_BETWEEN,
            ),
            ("none", [], LATER_FAULT),
            ("before the creation", [Interruption(worker, 500 * US, 600 * US)], LATER_FAULT),
            ("after tick 1", [Interruption(worker, 5 * MS, 5 * MS + 50 * US)], LATER_FAULT),
        ):
            with self.subTest(name):
                handover = Handover(8 * MS + 70 * US, "preempted", interruptions=interruptions)
                judged = judge(predicted(1), handover, TICKS, PERIOD)
                self.assertEqual((judged.verdict, judged.later_cause), (LATER, cause))
                self.assertEqual(judged.decided_by_the_rule, cause == LATER_FAULT)
                self.assertIsNone(judged.repredicted)  # nothing to predict it again with
                if cause == IN_BETWEEN:
                    self.assertIn(
                        f"{worker} took the processor from the main thread 2.00 ms after "
                        "the creation and gave it back 50.0 µs later",
                        judged.words,
                    )
                    self.assertIn("not predicted again from that pick", judged.words)
                else:
                    self.assertNotIn("another task", judged.words)

    def test_counted_by_cause_and_by_task(self):
        worker = Interruption("kworker/0:1 (40)", 3 * MS, 3 * MS + 50 * US)
        again = Prediction(EEVDF, 2, 8 * MS, CREATED, TICKS[2:3])
        runs = [
            judge(
                predicted(1),
                Handover(8 * MS + 70 * US, "preempted", interruptions=[worker]),
                TICKS,
                PERIOD,
                repredict=lambda made, found: again,
            ),
            judge(predicted(1), Handover(8 * MS + 70 * US, "preempted"), TICKS, PERIOD),
            judge(predicted(1), Handover(4 * MS + 70 * US, "preempted"), TICKS, PERIOD),
        ]
        counted = count(runs)
        self.assertEqual(counted.later_causes, {IN_BETWEEN: 1, LATER_FAULT: 1})
        self.assertEqual(counted.in_between_tasks, {"kworker/0:1": 1})
        self.assertEqual((counted.repredicted, counted.repredicted_agreed), (1, 1))
        self.assertEqual((counted.later_faults, counted.decided), (1, 2))
        self.assertEqual(Counts.from_json(counted.as_json()), counted)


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
                "another task in between: named, not against the rule",
                counts(agreed=19, in_between=1),
                [
                    "in all 19 runs",
                    "1 run came later: another task ran in between (kworker/0:1), and EEVDF sets "
                    "the main thread's protection anew at the pick after it (predicted again from "
                    "that pick, the tick named was the measured one in 1 of 1)",
                ],
                ["a fault of the prediction"],
            ),
            (
                "a later run another task set back beside one no task explains",
                counts(agreed=19, later=1, in_between=1),
                [
                    "in 19 of the 20 runs",
                    "1 run came later: another task ran in between",
                    "1 run came later than it names (a fault of the rule's prediction, listed)",
                ],
                ["in all"],
            ),
            (
                "an earlier tick counts against the rule",
                counts(agreed=19, tick=1, wait=2),
                [
                    "in 19 of the 20 runs",
                    "3 runs handed over earlier",
                    "2 runs because the main thread had to wait",
                    "1 run because the creation or a tick before the one the rule named handed over",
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
        self.assertIn(
            "and CFS counts the share anew from the pick after it",
            rule_sentence("CFS", counts(19, in_between=1)),
        )


if __name__ == "__main__":
    unittest.main()
