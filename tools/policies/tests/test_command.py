"""The whole policies command, run as `make policies` runs it: real runs of
the release program under each policy, checked on the files the command
wrote against what each policy guarantees (never against what the
scheduler happened to choose), read independently of the command's own
code; the refusals, one set as an unprivileged user who may record but has
no right to the real-time policies."""

import csv
import json
import os
import re
import shutil
import statistics
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from PIL import Image

from tools.paths import RELEASE_PROGRAM as PROGRAM, REPO
from tools.testing.commands import left_in, run_tool

CONTRACT = {"runs.csv", "policies.png", "policies.svg", "summary.txt", "summary.json", "timelines"}
RECORDS = CONTRACT | {"perf.data", "perf.log"}
STATE = {"sched_state.txt", "sched_state.bt", "sched_state.log"}  # where BPF may record
WRITTEN = RECORDS | STATE
COLUMNS = [
    "policy",
    "setting",
    "run",
    "outcome",
    "v2_before_first_v1",
    "main_first_stretch_us",
    "handover_after_creation_us",
    "first_handover",
    "handovers",
    "slice_ms",
    "remaining_slice_us",
    "remaining_protection_us",
    "predicted_decision",
    "handover_decision",
    "handover_verdict",
    "earlier_cause",
    "later_cause",
    "repredicted_decision",
    "handover_delay_us",
]
VERDICTS = {"agrees", "earlier", "later"}
DECISION = re.compile(r"^(creation|tick [1-9][0-9]*)$")
RUNS = 2
QUANTUM = Path("/proc/sys/kernel/sched_rr_timeslice_ms")
ROOT = os.geteuid() == 0 and len(os.sched_getaffinity(0)) >= 2
# The kernel refuses a deadline task a narrowed affinity: where the tests
# themselves run on some of the machine's processors only (`taskset`), no
# deadline run can be made.
WHOLE_MACHINE = len(os.sched_getaffinity(0)) == os.sysconf("SC_NPROCESSORS_ONLN")
NARROWED = "a deadline task may not run with a narrowed affinity, and these tests have one"


def command(*args, **options):
    return run_tool("policies", *args, timeout=600, **options)


def read_csv(folder: Path):
    with open(folder / "runs.csv", newline="", encoding="utf-8") as file:
        return list(csv.DictReader(file))


def rows_of(rows, policy, setting=None):
    return [r for r in rows if r["policy"] == policy and setting in (None, r["setting"])]


@unittest.skipUnless(ROOT and shutil.which("perf"), "needs root, perf and 2 processors")
class RealRuns(unittest.TestCase):
    """A few runs of every policy whose guarantee is its own (batch and idle
    are run by the unprivileged user below), with their timelines."""

    POLICIES = ("other", "rr", "fifo") + (("deadline",) if WHOLE_MACHINE else ())

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(
            cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-policies-"))
        )
        cls.result = command(
            "--policies",
            ",".join(cls.POLICIES),
            "--runs",
            RUNS,
            "--time-limit",
            0.5,
            "--out",
            cls.folder,
            "--program",
            PROGRAM,
        )
        ok = cls.result.returncode == 0
        cls.rows = read_csv(cls.folder) if ok else []
        cls.summary = json.loads((cls.folder / "summary.json").read_text()) if ok else {}

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)

    def test_every_file_and_a_row_for_every_run(self):
        self.assertTrue(RECORDS <= left_in(self.folder) <= WRITTEN, left_in(self.folder))
        ticked = self.summary["state"]["ticks"] is not None
        self.assertEqual(STATE <= left_in(self.folder), ticked)
        self.assertEqual(list(self.rows[0])[: len(COLUMNS)], COLUMNS)
        for entry in self.summary["policies"]:
            with self.subTest(entry["policy"]):
                rows = rows_of(self.rows, entry["policy"])
                self.assertEqual(
                    sorted((r["setting"], int(r["run"])) for r in rows),
                    sorted((s, n) for s in entry["settings"] for n in range(1, RUNS + 1)),
                )
                self.assertEqual(entry["runs"], len(rows))
        self.assertEqual({r["problem"] for r in self.rows}, {""})

    def test_fifo_into_the_null_device_never_gives_the_started_thread_the_processor(self):
        rows = rows_of(self.rows, "fifo", "one-null")
        self.assertEqual(len(rows), RUNS)
        fifo = next(e for e in self.summary["policies"] if e["policy"] == "fifo")
        figures = fifo["by_setting"]["one-null"]
        self.assertEqual(
            (figures["handover_after_creation_us_median"], figures["never_ran"]), (None, RUNS)
        )
        self.assertGreater(figures["main_first_stretch_us_median"], 0)
        for row in rows:
            self.assertEqual(row["outcome"], "killed at the limit")
            # no handover, though a task of the kernel's may have taken the processor and given
            # it back to the main thread
            self.assertEqual(
                (row["handover_after_creation_us"], row["first_handover"]), ("", "none")
            )
            self.assertEqual((row["v1_lines"], row["v2_before_first_v1"]), ("0", ""))
            self.assertGreater(int(row["v2_lines"]), 0)  # the kernel's count of its writes
            self.assertGreaterEqual(float(row["wall_time_s"]), 0.5)

    @unittest.skipUnless(WHOLE_MACHINE, NARROWED)
    def test_deadline_does_not_start_the_thread(self):
        rows = rows_of(self.rows, "deadline")
        self.assertEqual(len(rows), RUNS)
        for row in rows:
            self.assertEqual((row["outcome"], row["exit_status"]), ("thread not started", "11"))
            self.assertEqual(
                (row["handover_after_creation_us"], row["v2_before_first_v1"]), ("", "")
            )

    def test_rr_on_one_processor_keeps_it_for_half_a_quantum_at_least(self):
        quantum_us = int(QUANTUM.read_text()) * 1000
        rows = rows_of(self.rows, "rr", "one-null")
        self.assertEqual(len(rows), RUNS)
        for row in rows:
            self.assertEqual(row["outcome"], "ended")
            self.assertGreaterEqual(float(row["main_first_stretch_us"]), quantum_us / 2)

    def test_the_default_policy_meets_the_programs_guarantees(self):
        for row in rows_of(self.rows, "other"):
            self.assertEqual(
                (row["outcome"], row["exit_status"], row["problem"]), ("ended", "0", "")
            )
            self.assertNotEqual(row["main_first_stretch_us"], "")
            if row["setting"] != "one-null":
                self.assertGreaterEqual(int(row["v1_lines"]), 1)
                self.assertGreaterEqual(int(row["v2_lines"]), 2)

    def test_the_summary_agrees_with_the_rows(self):
        machine = self.summary["machine"]
        self.assertEqual(machine["processors"], os.sysconf("SC_NPROCESSORS_ONLN"))
        self.assertEqual(machine["rr_quantum_ms"], int(QUANTUM.read_text()))
        self.assertIn(
            machine["default_slice_source"], ("sched_getattr", "debugfs base_slice_ns", "formula")
        )
        self.assertEqual([e["policy"] for e in self.summary["policies"]], list(self.POLICIES))
        for entry in self.summary["policies"]:
            with self.subTest(entry["policy"]):
                rows = rows_of(self.rows, entry["policy"])
                counted = {o: sum(1 for r in rows if r["outcome"] == o) for o in entry["outcomes"]}
                self.assertEqual(entry["outcomes"], counted)
                for name, figures in entry["by_setting"].items():  # each setting's own
                    runs = rows_of(rows, entry["policy"], name)
                    self.assertEqual(figures["runs"], len(runs))
                    stretches = [
                        float(r["main_first_stretch_us"])
                        for r in runs
                        if r["main_first_stretch_us"]
                    ]
                    self.assertAlmostEqual(
                        figures["main_first_stretch_us_median"] or 0,
                        statistics.median(stretches) if stretches else 0,
                        delta=0.1,
                    )
                    counted = figures["handover"]
                    if counted is not None:  # the verdicts' counts are the rows'
                        self.assertEqual(
                            counted["verdicts"],
                            {v: sum(r["handover_verdict"] == v for r in runs) for v in VERDICTS},
                        )
                        self.assertEqual(
                            len(figures["judged_runs"]), sum(counted["verdicts"].values())
                        )
                    if name.endswith("-null"):
                        self.assertEqual(figures["not_read_back"], len(runs))
                if entry["measured_setting"]:
                    self.assertEqual(
                        entry["measured_first_stretch_us_median"],
                        entry["by_setting"][entry["measured_setting"]][
                            "main_first_stretch_us_median"
                        ],
                    )
                self.assertIn(entry["agrees"], (True, False, None))
                self.assertTrue(entry["explanation"])
        printed = self.result.stdout
        self.assertIn((self.folder / "summary.txt").read_text().strip(), printed)

    def test_timelines_drawn_by_the_timeline_command_or_said_why_not(self):
        timelines = self.summary["timelines"]
        self.assertEqual(set(timelines), set(self.POLICIES))
        if WHOLE_MACHINE:
            self.assertIsNone(timelines["deadline"])
            self.assertIn("not started", self.summary["timeline_reasons"]["deadline"])
        for policy, trace in timelines.items():
            if trace is None:
                continue
            with self.subTest(policy):
                self.assertEqual(trace, f"timelines/{policy}/trace.json")
                made = self.folder / "timelines" / policy
                self.assertTrue({"trace.json", "timeline.svg", "summary.txt"} <= left_in(made))
                self.assertIn(f", {policy})", (made / "summary.txt").read_text().splitlines()[0])
        self.assertIsNotNone(timelines["other"])

    def test_the_default_policys_handover_is_judged_on_one_processor(self):
        for row in rows_of(self.rows, "other"):
            with self.subTest(setting=row["setting"], run=row["run"]):
                self.assertEqual(row["slice_ms"], "")
                if not row["setting"].startswith("one-"):
                    self.assertEqual(row["handover_verdict"], "")
                    continue
                self.assertNotEqual(row["handover_after_creation_us"], "")
                if self.summary["state"]["ticks"] is None:
                    self.assertEqual(row["handover_verdict"], "")
                    self.assertEqual(row["not_judged"], self.summary["state"]["why_not"])
                    continue
                # One prediction per run, from its state at the creation, and a verdict.
                self.assertRegex(row["predicted_decision"], DECISION)
                self.assertRegex(row["handover_decision"], DECISION)
                self.assertIn(row["handover_verdict"], VERDICTS)
                float(row["remaining_slice_us"]), float(row["remaining_protection_us"])
                self.assertEqual(row["earlier_cause"] != "", row["handover_verdict"] == "earlier")
                # Every later run has its cause; only one another task set back is predicted
                # again, from the pick after it.
                self.assertEqual(row["later_cause"] != "", row["handover_verdict"] == "later")
                self.assertIn(
                    row["later_cause"], ("", "another task in between", "a fault of the prediction")
                )
                self.assertEqual(
                    row["repredicted_decision"] != "" and row["later_cause"] != "",
                    row["repredicted_decision"] != "",
                )
                self.assertEqual(
                    row["handover_verdict"] == "agrees",
                    row["predicted_decision"] == row["handover_decision"],
                )
                # the same handover after the creation in runs.csv and in summary.json
                other = next(e for e in self.summary["policies"] if e["policy"] == "other")
                judged = other["by_setting"][row["setting"]]["judged_runs"]
                entry = next(j for j in judged if j["run"] == int(row["run"]))
                self.assertEqual(
                    f"{entry['handover_after_creation_ns'] / 1000:.1f}",
                    row["handover_after_creation_us"],
                )

    def test_the_picture_has_a_panel_per_policy(self):
        with Image.open(self.folder / "policies.png") as picture:
            self.assertEqual(picture.format, "PNG")
            picture.verify()
        ids = {e.get("id") for e in ElementTree.parse(self.folder / "policies.svg").iter()}
        self.assertTrue({f"panel-{policy}" for policy in self.POLICIES} <= ids)


@unittest.skipUnless(ROOT and shutil.which("perf"), "needs root, perf and 2 processors")
class Slices(unittest.TestCase):
    """The slice experiment, short: the default policy in one-null with two
    slices of its own beside the kernel's."""

    ASKED = ("0.1", "100")

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(
            cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-policies-"))
        )
        cls.result = command(
            *("--policies", "other", "--settings", "one-null", "--runs", RUNS),
            *("--slices", ",".join(cls.ASKED), "--no-timelines", "--out", cls.folder),
            *("--program", PROGRAM),
        )
        ok = cls.result.returncode == 0
        cls.rows = read_csv(cls.folder) if ok else []
        cls.summary = json.loads((cls.folder / "summary.json").read_text()) if ok else {}

    def test_the_columns_and_the_summary(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        refused = self.summary["slices"]["why_not"]
        by_slice = {}
        for row in self.rows:
            by_slice.setdefault(row["slice_ms"], []).append(row)
            self.assertEqual((row["outcome"], row["problem"]), ("ended", ""))
            # into the null device the main thread is always preempted after the creation
            self.assertGreater(float(row["handover_after_creation_us"]), 0)
        self.assertEqual(len(by_slice[""]), RUNS)
        if refused:
            self.assertEqual(set(by_slice), {""})
            self.assertIn(f"policies: no slice experiment: {refused}", self.result.stderr)
            return
        self.assertEqual(
            {k: len(v) for k, v in by_slice.items()}, {"": RUNS, "0.1": RUNS, "100": RUNS}
        )
        found = self.summary["slices"]["by_slice"]
        self.assertEqual([e["slice_ms"] for e in found], [None, 0.1, 100.0])
        self.assertEqual([e["slice_ns"] for e in found[1:]], [100_000, 100_000_000])
        for entry in found:
            self.assertEqual(entry["runs"], RUNS)
        # The slice governs the main thread from its placement: at the creation it holds it, and
        # with 100 ms most of its first deadline, half that slice, is still to come.
        if self.summary["state"]["ticks"] is not None:
            at_creation = {e["slice_ms"]: e["at_creation"] for e in found}
            self.assertEqual(at_creation[100.0]["main_slices_ns"], [100_000_000])
            self.assertGreater(at_creation[100.0]["left_to_deadline_ns_median"], 40_000_000)
            self.assertEqual(at_creation[0.1]["main_slices_ns"], [100_000])
        self.assertTrue(self.summary["slices"]["found"])
        ids = {e.get("id") for e in ElementTree.parse(self.folder / "policies.svg").iter()}
        self.assertIn("panel-slices", ids)


@unittest.skipUnless(ROOT and shutil.which("perf"), "needs root, perf and 2 processors")
class WithWrites(unittest.TestCase):
    """--writes: the record traces every write too, and the summary says so."""

    def test_the_writes_are_recorded_and_said(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-policies-")))
        result = command(
            *("--policies", "other", "--settings", "one-pipe", "--runs", RUNS, "--writes"),
            *("--no-timelines", "--out", folder, "--program", PROGRAM),
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        summary = json.loads((folder / "summary.json").read_text())
        self.assertEqual(summary["record"], {"writes_traced": True})
        self.assertIn("every write (--writes)", (folder / "summary.txt").read_text())
        for row in read_csv(folder):
            self.assertEqual((row["outcome"], row["problem"]), ("ended", ""))


class Refusals(unittest.TestCase):
    """What stops the command before any run: one line, status 2, nothing
    written."""

    def refused(self, result, out: Path, message):
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith("policies: "), result.stderr)
        self.assertIn(message, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertFalse(left_in(out) & WRITTEN)

    def test_one_clear_line_and_status_2(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-policies-")))
        a_file = folder / "a-file"
        a_file.write_text("")
        cases = [
            ("unknown policy", ["--policies", "other,fast"], "unknown policy 'fast'"),
            ("policy twice", ["--policies", "rr,rr"], "policy 'rr' is given twice"),
            ("unknown setting", ["--settings", "one-file"], "unknown setting 'one-file'"),
            ("no runs", ["--runs", "0"], "at least 1"),
            ("a slice of nothing", ["--slices", "0.1,0"], "more than 0 ms"),
            ("a slice twice", ["--slices", "2.8,2.8"], "given twice"),
            (
                "deadline where it cannot run",
                ["--policies", "deadline", "--settings", "one-pipe"],
                (
                    "deadline cannot run in any setting asked for"
                    if WHOLE_MACHINE
                    else "deadline needs every processor of the machine"
                ),
            ),
            ("output folder under a file", ["--out", a_file / "policies"], "cannot write into"),
            ("no perf", ["--perf", folder / "perf"], "install Debian's linux-perf"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                result = command("--program", PROGRAM, "--out", folder / "out", *args)
                self.refused(result, folder / "out", message)

    @unittest.skipUnless(os.geteuid() == 0, "needs root for a real-time policy")
    def test_a_real_time_policy_named_on_one_processor(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-policies-")))
        cpu = min(os.sched_getaffinity(0))
        result = command("--policies", "fifo", "--out", folder, cpus={cpu})
        self.refused(result, folder, "fifo cannot run in any setting asked for")
        self.assertIn("it needs 2, one of them its own to stop the run", result.stderr)


@unittest.skipUnless(
    os.geteuid() == 0 and shutil.which("perf"), "needs root to become another user"
)
class Unprivileged(unittest.TestCase):
    """The user `nobody`, who may record the scheduler (CAP_PERFMON;
    CAP_IPC_LOCK for perf's large buffers, CAP_DAC_READ_SEARCH to read the
    tracepoints' formats) but has no right to the real-time policies (no
    CAP_SYS_NICE)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(
            cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-policies-"))
        )
        cls.folder.chmod(0o755)
        # A copy the other user may read: the repository may sit in root's home.
        shutil.copytree(
            REPO / "tools", cls.folder / "tools", ignore=shutil.ignore_patterns("tests", "*.png")
        )
        shutil.copy(PROGRAM, cls.folder / "vlakna")

    def as_nobody(self, *args, may_record=True):
        out = self.folder / f"out-{len(list(self.folder.iterdir()))}"
        out.mkdir()
        shutil.chown(out, "nobody")
        result = run_tool(
            "policies",
            *("--program", self.folder / "vlakna", "--out", out, *args),
            user="nobody",
            caps=("perfmon", "ipc_lock", "dac_read_search") if may_record else (),
            repo=self.folder,
            env={"HOME": str(out)},
        )
        return out, result

    def test_the_default_runs_what_it_may_and_says_what_it_left_out(self):
        out, result = self.as_nobody("--runs", RUNS, "--no-timelines")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        no_state = [line for line in result.stderr.splitlines() if "no scheduler's state" in line]
        self.assertEqual(len(no_state), 1, result.stderr)  # why, in one line
        self.assertTrue(
            no_state[0].startswith("policies: no scheduler's state, so no handover is predicted: ")
        )
        self.assertIn("root", no_state[0])
        left_out = [line for line in result.stderr.splitlines() if "left out" in line]
        self.assertEqual(
            left_out,
            [
                "policies: left out rr, fifo, deadline: each needs root or CAP_SYS_NICE "
                "(run it with sudo)"
            ],
        )
        rows = read_csv(out)
        self.assertEqual({r["policy"] for r in rows}, {"other", "batch", "idle"})
        for row in rows:  # the other policies meet the program's guarantees
            self.assertEqual(
                (row["outcome"], row["exit_status"], row["problem"]), ("ended", "0", "")
            )
        summary = json.loads((out / "summary.json").read_text())
        self.assertEqual(set(summary["timelines"].values()), {None})
        self.assertIsNone(summary["state"]["ticks"])
        judged = [r for r in rows if r["setting"].startswith("one-")]
        self.assertEqual({r["handover_verdict"] for r in judged}, {""})  # none without the state
        self.assertTrue(all("root" in r["not_judged"] for r in judged))

    def test_a_real_time_policy_named_ends_the_command(self):
        out, result = self.as_nobody("--policies", "other,rr")
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(
            result.stderr, "policies: rr needs root or CAP_SYS_NICE (run it with sudo)\n"
        )
        self.assertFalse(left_in(out) & WRITTEN)

    def test_without_the_right_to_record(self):
        if int(Path("/proc/sys/kernel/perf_event_paranoid").read_text()) <= -1:
            self.skipTest("the tracepoints are open to every user here")
        out, result = self.as_nobody(may_record=False)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("needs root (sudo make policies)", result.stderr)
        self.assertFalse(left_in(out) & WRITTEN)


if __name__ == "__main__":
    unittest.main()
