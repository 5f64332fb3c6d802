"""The summary's figures on small fixtures of rows: every median is one
setting's own (a one- and a two-processor setting whose runs differ by far
never mix), runs into the null device are counted as not read back, and
each fair run's handover is judged against the ticks of its own processor,
or said to have none."""

import unittest
from dataclasses import dataclass

from tools.policies.handover_check import WAITED, judge_rows, ticks_by_cpu
from tools.policies.kernel_config import Machine
from tools.policies.policy_summary import policy_entry, summary_text
from tools.policies.run_figures import RunFigures
from tools.policies.run_rows import Row
from tools.runs.settings import OUTPUTS, parse_settings
from tools.sched_state.cfs_settings import CfsSettings
from tools.sched_state.handover import AGREES, NO_TICK

MS = 1_000_000
MACHINE = Machine(15, 15, "7.3.0", 250, "CONFIG_HZ", 100, 2_800_000, "sched_getattr", "", False)


@dataclass
class Tick:  # what the state reading gives of a tick
    time: int
    cpu: int


def row(name, run, before, slice_ms, handover_ms=None, cpu=0, reason="preempted", policy="other"):
    setting = parse_settings(name, [0, 1, 2], OUTPUTS, policy)[0]
    figures = RunFigures(
        2, round(slice_ms * MS), "preempted", "started thread", 0, True, 1000, "preempted", 2
    )
    if handover_ms is not None:
        figures.created_ns, figures.handover_ns = 1 * MS, round(handover_ms * MS)
        figures.handover_reason, figures.handover_cpu, figures.stretch_start_ns = reason, cpu, 0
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
        self.assertAlmostEqual(by["two-pipe"]["main_first_slice_us_median"], 600)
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
        self.assertAlmostEqual(entry["measured_first_slice_us_median"], 3200)
        text = "\n".join(
            summary_text(
                {
                    "machine": MACHINE.as_dict(),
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
        self.assertIn("ticks: none recorded (no bpftrace)", text)


class Judged(unittest.TestCase):
    TICKS = [Tick(n * 4 * MS, 0) for n in range(6)] + [
        Tick(n * 4 * MS + 2 * MS, 1) for n in range(6)
    ]

    def test_each_run_against_its_own_processors_ticks(self):
        rows = [
            row("one-null", 1, None, 3.0, handover_ms=4.1, cpu=0),  # the first tick on 0
            row("one-null", 2, None, 3.0, handover_ms=6.1, cpu=1),  # after 1's second tick, at 6 ms
            row("one-pipe", 1, 10, 3.0, handover_ms=2.0, reason="blocked"),
            row("two-pipe", 1, 10, 3.0, handover_ms=4.1),  # not one processor: not judged
        ]
        judge_rows(rows, ticks_by_cpu(self.TICKS), 4 * MS)
        self.assertEqual(
            [r.judged.verdict if r.judged else None for r in rows],
            [AGREES, "disagrees", WAITED, None],
        )
        counts = policy_entry("other", rows, MACHINE)["by_setting"]["one-null"]["first_tick"]
        self.assertEqual((counts[AGREES], counts["disagrees"]), (1, 1))

    def test_on_cfs_each_run_by_cfs_rule(self):
        # Linux 6.1's settings on four processors: a share of 9 ms; ticks every 4 ms on processor 0.
        cfs = CfsSettings(18 * MS, 2_250_000, 3 * MS, "debugfs")
        ticks = ticks_by_cpu([Tick(n * 4 * MS, 0) for n in range(8)])
        rows = [
            row("one-pipe", 1, 10, 3.0, handover_ms=12.1),  # the first tick past 1 + 9 ms: CFS's
            row("one-pipe", 2, 10, 3.0, handover_ms=4.1),  # the first after the creation: EEVDF's
        ]
        judge_rows(rows, ticks, 4 * MS, cfs, kernel_is_cfs=True)
        self.assertEqual(
            [(r.judged.rule, r.judged.verdict) for r in rows],
            [("CFS", AGREES), ("CFS", "disagrees")],
        )
        cfs_machine = Machine(
            4, 4, "6.1.0-59-amd64", 250, "CONFIG_HZ", 100, 9 * MS, "debugfs", "", True
        )
        entry = policy_entry("other", rows, cfs_machine)
        self.assertIn("CFS", entry["explanation"])
        self.assertIn("share of the latency target", entry["by_setting"]["one-pipe"]["statement"])
        # The same runs on an EEVDF kernel are judged by the first tick after the creation.
        judge_rows(rows, ticks, 4 * MS, cfs)
        self.assertEqual(
            [(r.judged.rule, r.judged.verdict) for r in rows],
            [("EEVDF", "disagrees"), ("EEVDF", AGREES)],
        )

    def test_without_ticks_no_run_agrees(self):
        rows = [row("one-null", 1, None, 3.0, handover_ms=4.1)]
        judge_rows(rows, None, 4 * MS)
        self.assertEqual(rows[0].judged.verdict, NO_TICK)
        self.assertIsNone(policy_entry("other", rows, MACHINE)["agrees"])


if __name__ == "__main__":
    unittest.main()
