"""The summary's figures on small fixtures of rows: every median is one
setting's own (a one- and a two-processor setting whose runs differ by far
never mix), runs into the null device are counted as not read back, and
each fair run's handover is predicted from its own state at the creation
(states cut from real records) and judged, or says why it is not."""

import unittest

from pathlib import Path

from tools.policies.handover_check import judge_rows
from tools.policies.kernel_config import Machine
from tools.policies.policy_summary import policy_entry, real_time_beside, summary_text
from tools.policies.quantum_ticks import first_tick_after_start, ticks_held
from tools.policies.run_figures import RunFigures
from tools.policies.run_rows import COLUMNS, Row, judged_cells
from tools.runs.settings import OUTPUTS, parse_settings
from tools.sched_state.handover_verdict import AGREES, EARLIER, OTHER_TASK, Interruption
from tools.sched_state.reading import read_state

MS = 1_000_000
CUT = Path(__file__).resolve().parents[2] / "sched_state/tests/records"
MACHINE = Machine(15, 15, "7.3.0", 250, "CONFIG_HZ", 100, 2_800_000, "sched_getattr", "", False)


def row(name, run, before, slice_ms, handover_ms=None, reason="preempted", policy="other"):
    setting = parse_settings(name, [0, 1, 2], OUTPUTS, policy)[0]
    figures = RunFigures(
        2, round(slice_ms * MS), "preempted", "started thread", 0, True, "preempted", 2
    )
    if handover_ms is not None:
        figures.created_ns, figures.taken_over_ns = 1 * MS, round(handover_ms * MS)
        figures.taken_over_reason = reason
    return Row(setting, run, "ended", figures, 0, 0.1, 10.0, None, 1, 2, before, slice_ns=100 * MS)


class PerSetting(unittest.TestCase):
    def test_no_median_across_settings(self):
        rows = [
            row("one-pipe", 1, 20_000, 3.0),
            row("one-pipe", 2, 22_000, 3.4),
            row("one-pipe", 3, 24_000, 3.2),
            row("two-pipe", 1, 1_000, 0.5),
            row("two-pipe", 2, 1_200, 0.7),
            row("one-null", 1, None, 3.6),
            row("one-null", 2, None, 3.8),
        ]
        entry = policy_entry("other", rows, MACHINE)
        by = entry["by_setting"]
        self.assertEqual(list(by), ["one-pipe", "two-pipe", "one-null"])
        self.assertEqual(by["one-pipe"]["v2_before_first_v1_median"], 22_000)
        self.assertEqual(by["one-pipe"]["v2_before_first_v1_range"], [20_000, 24_000])
        self.assertEqual(by["two-pipe"]["v2_before_first_v1_median"], 1_100)
        self.assertAlmostEqual(by["two-pipe"]["main_first_stretch_us_median"], 600)
        # the null device's runs are counted, as not read back, not left out
        self.assertEqual(
            (
                by["one-null"]["runs"],
                by["one-null"]["not_read_back"],
                by["one-null"]["lines_read_back"],
            ),
            (2, 2, False),
        )
        self.assertIsNone(by["one-null"]["v2_before_first_v1_median"])
        # the policy's own slice figure is one setting's, named
        self.assertEqual(entry["measured_setting"], "one-pipe")
        self.assertAlmostEqual(entry["measured_first_stretch_us_median"], 3200)
        text = "\n".join(
            summary_text(
                {
                    "machine": MACHINE.as_dict(),
                    "record": {"writes_traced": False},
                    "state": {"ticks": None, "why_not": "no bpftrace"},
                    "policies": [entry],
                    "slices": None,
                    "timelines": {},
                    "timeline_reasons": {},
                    "left_out": [],
                }
            )
        )
        self.assertIn("not read back (2 runs)", text)
        self.assertIn("the scheduler's state: not recorded (no bpftrace)", text)
        self.assertIn("the record: the scheduler only", text)


def cut_run(name: str, run: int, setting: str = "one-null") -> tuple:
    """A row for the one run of a state cut from a real record
    (tools/sched_state/tests/records/NAME), with the figures the record of
    that run gave: the threads, the creation and the handover."""
    state = read_state(CUT / name)
    made = next(s for s in state.samples if s.kind == "wakeup-new")
    main, started = made.tid, made.other
    came = next(s for s in state.samples if s.kind == "in" and s.tid == started)
    left = [s for s in state.samples if s.kind == "out" and s.tid == main and s.time < came.time]
    stretch_start = max(
        (
            s.time
            for s in state.samples
            if s.kind == "in" and s.tid == main and s.time < left[-1].time
        ),
        default=made.time - MS,
    )
    r = row(setting, run, None, 3.0, handover_ms=left[-1].time / MS)
    f = r.figures
    f.main_tid, f.started_tid, f.created_ns = main, started, made.time
    f.taken_over_ns, f.taken_over_reason = (
        came.time,
        "preempted" if left[-1].state in (0, 256) else "blocked",
    )
    f.taken_over_turn_ns, f.taken_over_end_ns = stretch_start, left[-1].time
    f.taken_over_by = "" if left[-1].other == started else f"kworker/0:3 ({left[-1].other})"
    return state, r


class Judged(unittest.TestCase):
    def test_each_run_from_its_own_state_at_the_creation(self):
        past, protected = cut_run("protection-past.txt", 1), cut_run("another-task.txt", 2)
        state = past[0]
        state.samples = sorted(past[0].samples + protected[0].samples, key=lambda s: s.time)
        two = row("two-pipe", 1, 10, 3.0, handover_ms=4.1)  # not one processor: not judged
        rows = [past[1], protected[1], two]
        judge_rows(rows, state, 4 * MS)
        self.assertEqual(
            [(r.judged.verdict, r.judged.earlier_cause) if r.judged else None for r in rows],
            [(AGREES, ""), (EARLIER, OTHER_TASK), None],
        )
        entry = policy_entry("other", rows, MACHINE)["by_setting"]["one-null"]
        self.assertEqual(entry["handover"]["verdicts"], {AGREES: 1, EARLIER: 1, "later": 0})
        self.assertEqual(entry["handover"]["earlier_causes"], {OTHER_TASK: 1})
        self.assertEqual(entry["handover_decisions"], {"tick 1": 1, "tick 2": 1})
        first, second = entry["judged_runs"]
        self.assertLess(first["left_to_protection_ns"], 0)  # past it at the creation
        self.assertEqual(
            (first["predicted_decision"], second["predicted_decision"]), ("tick 1", "tick 3")
        )
        self.assertIn("kworker/0:3", second["cause_words"])
        self.assertIn("in the one run a tick or the creation decided", entry["rule_sentence"])
        self.assertIn("1 run because another task took the processor", entry["rule_sentence"])
        for cells in (judged_cells(r) for r in rows[:2]):
            self.assertEqual(
                len(cells), COLUMNS.index("not_judged") - COLUMNS.index("remaining_slice_us") + 1
            )

    def test_on_cfs_each_run_by_cfs_rule(self):
        state, cfs_row = cut_run("cfs.txt", 1, "one-pipe")
        judge_rows([cfs_row], state, 4 * MS)
        assert cfs_row.judged is not None
        self.assertEqual(
            (
                cfs_row.judged.prediction.rule,
                cfs_row.judged.verdict,
                cfs_row.judged.prediction.decision,
            ),
            ("CFS", AGREES, "tick 3"),
        )
        cfs_machine = Machine(
            4, 4, "6.1.0-59-amd64", 250, "CONFIG_HZ", 100, 9 * MS, "debugfs", "", True
        )
        entry = policy_entry("other", [cfs_row], cfs_machine)
        self.assertIn("CFS", entry["explanation"])
        self.assertIn(
            "share of the latency target", entry["by_setting"]["one-pipe"]["rule_sentence"]
        )
        # Beside it, where EEVDF's ticks could first have handed over: the first tick after it.
        self.assertLess(cfs_row.other_rule_tick_ns, cfs_row.judged.prediction.decided_at)

    def test_a_cfs_run_another_task_set_back_is_later_with_its_cause(self):
        """The cut CFS run, named tick 3 from its state at the creation,
        with a worker taking the processor 4 ms after the creation and a
        handover after the next tick: later, with the worker named, and
        predicted again from the main thread's pick after it (its share
        counted anew there, 9 ms, run by tick 4, 13.6 ms after the creation):
        the measured tick; the row, the summary's entry, its sentence and
        its text say so. Without the worker the same run is the model's
        fault."""
        for name, worker, cause, again in (
            ("a worker in between", True, "another task in between", "tick 4"),
            ("nothing in between", False, "a fault of the prediction", ""),
        ):
            with self.subTest(name):
                state, r = cut_run("cfs.txt", 1, "one-pipe")
                f = r.figures
                created = f.created_ns
                assert created is not None
                if worker:
                    f.interrupted = [
                        Interruption(
                            "kworker/0:1 (40)", created + 4 * MS, created + 4 * MS + 60_000
                        )
                    ]
                f.taken_over_ns = 64_412_189_037 + 300_000  # after the fourth tick
                judge_rows([r], state, 4 * MS)
                assert r.judged is not None
                self.assertEqual(
                    (r.judged.prediction.decision, r.judged.handover_decision, r.judged.verdict),
                    ("tick 3", "tick 4", "later"),
                )
                cells = dict(zip(COLUMNS[COLUMNS.index("remaining_slice_us") :], judged_cells(r)))
                self.assertEqual(
                    (cells["later_cause"], cells["repredicted_decision"]), (cause, again)
                )
                cfs = Machine(
                    4, 4, "6.1.0-59-amd64", 250, "CONFIG_HZ", 100, 9 * MS, "debugfs", "", True
                )
                entry = policy_entry("other", [r], cfs)
                setting = entry["by_setting"]["one-pipe"]
                run = setting["judged_runs"][0]
                self.assertEqual(run["later_cause"], cause)
                self.assertEqual(setting["handover"]["later_causes"], {cause: 1})
                text = "\n".join(
                    summary_text(
                        {
                            "machine": cfs.as_dict(),
                            "record": {"writes_traced": False},
                            "state": {"ticks": 17},
                            "policies": [entry],
                            "slices": None,
                            "timelines": {},
                            "timeline_reasons": {},
                            "left_out": [],
                        }
                    )
                )
                self.assertIn(
                    f"later: one-pipe run 1: predicted tick 3, measured tick 4: {cause}", text
                )
                if worker:
                    self.assertEqual(
                        run["in_between"][0],
                        {"task": "kworker/0:1 (40)", "start_ns": 4 * MS, "end_ns": 4 * MS + 60_000},
                    )
                    self.assertEqual(
                        (run["repredicted"]["decision"], run["repredicted"]["agrees"]),
                        ("tick 4", True),
                    )
                    self.assertIn(
                        "1 run came later: another task ran in between (kworker/0:1), and CFS "
                        "counts the share anew from the pick after it",
                        setting["rule_sentence"],
                    )
                    # the one run was set back by another task: none a tick from the creation decided
                    self.assertTrue(
                        setting["rule_sentence"].startswith("No run was decided by a tick")
                    )
                else:
                    self.assertNotIn("in_between", run)
                    self.assertIn(
                        "came later than it names (a fault of the rule's prediction",
                        setting["rule_sentence"],
                    )

    def test_without_the_state_no_run_is_judged_and_each_says_why(self):
        _, r = cut_run("protection-past.txt", 1)
        judge_rows([r], None, 4 * MS, "no bpftrace")
        self.assertEqual((r.judged, r.not_judged), (None, "no bpftrace"))
        entry = policy_entry("other", [r], MACHINE)
        self.assertIsNone(entry["agrees"])
        self.assertEqual(entry["by_setting"]["one-null"]["not_judged"], {"no bpftrace": 1})
        self.assertEqual(judged_cells(r)[-1], "no bpftrace")


if __name__ == "__main__":
    unittest.main()


class Words(unittest.TestCase):
    """What the summary says where a figure does not exist, or needs its
    band or its reason beside it."""

    def test_a_started_thread_that_never_ran_has_no_handover(self):
        killed = []
        for run in (1, 2):
            r = row("one-null", run, None, 1000.0, policy="fifo")
            r.outcome, r.figures.started_ran = "killed at the limit", False
            r.figures.main_tid, r.figures.started_tid = 100, 101
            r.figures.main_first_taken_by, r.figures.interruptions = "", 3
            killed.append(r)
        entry = policy_entry("fifo", killed, MACHINE)
        figures = entry["by_setting"]["one-null"]
        self.assertEqual(
            (figures["handover_after_creation_us_median"], figures["never_ran"]), (None, 2)
        )
        self.assertEqual(figures["main_first_stretch_us_median"], 1_000_000)
        text = "\n".join(summary_text(summary_of([entry])))
        self.assertIn("- (never ran)", text)
        self.assertIn("the started thread never ran in 2 of 2", text)
        self.assertNotRegex(text, r"fifo.*\n.*\n.*one-null .*\d ms \(")
        # a thread never started (deadline) did not wait to run: no "never ran"
        refused = row("all-pipe", 1, None, 0.4, policy="deadline")
        refused.outcome, refused.figures.started_ran = "thread not started", False
        figures = policy_entry("deadline", [refused], MACHINE)["by_setting"]["all-pipe"]
        self.assertEqual(figures["never_ran"], 0)

    def test_the_quantum_band_in_numbers(self):
        runs = [row("one-pipe", n, 1_000, ms, policy="rr") for n, ms in ((1, 97.9), (2, 98.1))]
        entry = policy_entry("rr", runs, MACHINE)
        self.assertIn(
            "within the band of 96 ms to 104 ms (the quantum, a tick either side)",
            entry["explanation"],
        )
        self.assertIn("its median first stretch, 98 ms,", entry["explanation"])
        self.assertIn(
            "the 25 ticks of the quantum are counted from when chrt gave", entry["explanation"]
        )

    def test_rr_and_fifo_beside_follow_the_wait(self):
        def beside(policy, pairs):
            rows = []
            for n, (wait_us, lines) in enumerate(pairs, 1):
                r = row("two-pipe", n, lines, 1.3, handover_ms=1 + wait_us / 1000, policy=policy)
                r.figures.first_handover = "none"
                rows.append(r)
            return policy_entry(policy, rows, MACHINE)

        rr = beside("rr", [(52, 138), (78, 588), (169, 4_141)])
        fifo = beside("fifo", [(47, 108), (105, 1_748), (161, 4_167)])
        self.assertAlmostEqual(rr["by_setting"]["two-pipe"]["lines_follow_wait"], 1.0)
        self.assertIn(
            "ran on the other processor at once in 3", rr["by_setting"]["two-pipe"]["statement"]
        )
        self.assertNotIn("in the rest", rr["by_setting"]["two-pipe"]["statement"])
        said = " ".join(real_time_beside([rr, fifo]))
        self.assertIn("rr and fifo in two-pipe", " ".join(summary_text(summary_of([rr, fifo]))))
        self.assertIn("a median 78 µs and 105 µs after the creation", said)
        self.assertIn("why fifo's started thread took longer", said)


def summary_of(entries) -> dict:
    return {
        "machine": MACHINE.as_dict(),
        "record": {"writes_traced": False},
        "state": {"ticks": None, "why_not": "no bpftrace"},
        "policies": entries,
        "slices": None,
        "timelines": {},
        "timeline_reasons": {},
        "left_out": [],
    }


class QuantumTicks(unittest.TestCase):
    """Under rr the first stretch is counted in the ticks it held, from the
    program's start: the quantum's last tick ends it."""

    def test_the_ticks_a_first_stretch_held(self):
        ticks = {0: [n * 4 * MS + 300_000 for n in range(-1, 40)]}  # every 4 ms, 0.3 ms past
        cases = [
            # begun, end of the first stretch, cpu, expected
            ("from before the first tick to just after the 25th", 0, 96.3 * MS + 60_000, 0, 25),
            ("one tick came before the start", 1 * MS, 96.3 * MS + 60_000, 0, 24),
            ("no ticks recorded on its processor", 0, 96.3 * MS, 1, None),
            ("ticks recorded only from after the start", -5 * MS, 96.3 * MS, 0, None),
        ]
        for name, begun, end, cpu, expected in cases:
            with self.subTest(name):
                f = RunFigures(2, 0, "preempted", "started thread", 0, True, "preempted", 2)
                f.begun_ns, f.main_first_end_ns, f.main_first_cpu = begun, round(end), cpu
                self.assertEqual(ticks_held(f, ticks), expected)

    def test_the_first_tick_after_the_start(self):
        ticks = {0: [n * 4 * MS + 300_000 for n in range(-1, 40)]}
        for begun, expected in ((0, 300_000), (1 * MS, 3_300_000), (-5 * MS, None)):
            with self.subTest(begun=begun):
                f = RunFigures(2, 0, "preempted", "started thread", 0, True, "preempted", 2)
                f.begun_ns, f.main_first_cpu = begun, 0
                self.assertEqual(first_tick_after_start(f, ticks), expected)

    def test_said_with_the_band(self):
        runs = [row("one-pipe", n, 1_000, 98.0, policy="rr") for n in (1, 2, 3)]
        for r, held in zip(runs, (24, 25, 25)):
            r.quantum_ticks = held
        entry = policy_entry("rr", runs, MACHINE)
        self.assertIn(
            "ended at tick 25 on its processor after the program's start (median; 24 to 25 in "
            "its runs), of the quantum's 25: all of them came after the program's start",
            entry["explanation"],
        )
