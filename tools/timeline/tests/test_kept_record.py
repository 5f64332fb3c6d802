"""Real records kept in the project, one of each generation of the fair
scheduler, both of the program on one processor into a pipe: Linux 7.3's
(EEVDF; records/linux-7.3/one-pipe, a folder `make timeline` wrote, with
what it drew then) and Debian 12's Linux 6.1 (CFS; the page's kept record,
made in the emulated guest). Their stretches begin and end at the
scheduler's own switches, read here independently from perf's printed
text of the processors' record; each kernel's state reads back to what
decided its first handover by that kernel's own rule; and a user who may
not record draws each again, the same stretches as the first time."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from tools.paths import REPO
from tools.sched_state.first_handover import first_handover
from tools.sched_state.prediction import decision_name
from tools.sched_state.reading import read_state
from tools.sched_state.trace_counters import MOVED
from tools.testing.commands import left_in, run_tool
from tools.timeline.creation import BPF_WAKEUP
from tools.timeline.recorded_folder import read_folder
from tools.timeline.trace_model import PROGRAM_START, SCHEDULER

KEPT = Path(__file__).resolve().parent / "records/linux-7.3/one-pipe"
KEPT_6_1 = REPO / "tools/page/records/linux-6.1/timeline"
RECORD = {"perf.data", "processors.data", "output.txt", "record.json", "state.txt"}
DRAWN = {
    "perf.log",
    "timeline.png",
    "timeline.svg",
    "virtual_time.png",
    "trace.json",
    "summary.txt",
    "summary.json",
}
# perf script -F cpu,time,trace: "[000]  1056.222182256: prev_comm=perf prev_pid=18442 ...
#   prev_state=D ==> next_comm=migration/0 next_pid=18 next_prio=0"
SWITCH = re.compile(
    r"^\[(\d+)\]\s+(\d+)\.(\d{9}): prev_comm=.* prev_pid=(\d+) .*==> .* next_pid=(\d+) "
)


def printed_switches(data: Path) -> list:
    """(time, cpu, prev, next) of every sched_switch, from perf's own text."""
    text = subprocess.run(
        ["perf", "script", "--force", "-i", str(data), "--ns", "-F", "cpu,time,trace"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    found = [SWITCH.match(line) for line in text.splitlines() if line.strip()]
    return [(int(m[2]) * 10**9 + int(m[3]), int(m[1]), int(m[4]), int(m[5])) for m in found if m]


# The summary's lines the tools have worded anew since the page's Linux 6.1 record was kept
# (the creation counted from the kernel's wake-up of the new thread, CFS's run since the pick
# as the kernel counts it, the placement and the yields): that record, which only the lead
# makes again, in the emulated guest, is compared on its other lines until then; the
# timeline's own kept record is drawn again with each change and compared whole.
WORDED_ANEW = (
    "started thread: created",
    "where the difference comes from",
    "the first handover, predicted",
    "the started thread's placement",
    "yields, stretch by stretch",
    "  the started thread yielded",
    "  the main thread yielded",
)


def comparable(lines: list, kept: Path) -> list:
    """The summary's lines to compare with the kept record's: all of them,
    but for a record the tools have not drawn again since they worded some
    lines anew (one whose summary does not say what the creation is counted
    from)."""
    drawn_now = any("is counted from the kernel's wake-up" in line for line in lines_of(kept))
    return lines if drawn_now else [line for line in lines if not line.startswith(WORDED_ANEW)]


def lines_of(kept: Path) -> list:
    return (kept / "summary.txt").read_text().splitlines()


def stretches_of(trace_json: Path) -> list:
    events = json.loads(trace_json.read_text())["traceEvents"]
    return [(e["tid"], e["ts"], e["dur"], e["args"]) for e in events if e["ph"] == "X"]


class EachKeptRecord:
    """What holds of every kept record; KEPT is the folder."""

    KEPT: Path

    @classmethod
    def setUpClass(cls):
        folder = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-")))
        cls.recorded = read_folder(cls.KEPT, "perf", folder / "perf.log")

    def test_stretches_begin_and_end_at_the_schedulers_switches(self):
        trace = self.recorded.trace
        # Within the program's life: on Linux 6.1 an ended main thread still switches a few times
        # in the kernel's exit work, after its last stretch.
        switches = [
            s
            for s in printed_switches(self.KEPT / "processors.data")
            if trace.begun <= s[0] <= trace.ended
        ]
        off = {(prev, cpu, time) for time, cpu, prev, _ in switches if prev in trace.threads}
        on = {(nxt, cpu, time) for time, cpu, _, nxt in switches if nxt in trace.threads}
        self.assertEqual({(s.tid, s.cpu, s.end) for s in trace.stretches}, off)
        self.assertEqual(
            {(s.tid, s.cpu, s.start) for s in trace.stretches if s.begun_by != PROGRAM_START},
            on,
        )
        self.assertEqual([s.begun_by for s in trace.stretches].count(PROGRAM_START), 1)
        self.assertEqual({s.ended_by for s in trace.stretches}, {SCHEDULER})
        lag = self.recorded.figures["perf_lag"]
        for where in ("ends", "starts"):
            self.assertGreater(lag[where]["count"], 0)
            self.assertGreaterEqual(lag[where]["median_ns"], 0)

    def test_one_creation_instant_in_every_figure(self):
        """The handover after the creation is one figure, counted from the
        reading the prediction reads the state at (the kernel's wake-up of
        the new thread), in the summary's lines and in its prediction; in
        the emulated guest the fork lies some 100 µs before it. The main
        thread's printing runs from that instant to the end of its stretch
        before the handover, which is the started thread's first time on a
        processor only where no task of the kernel's came between them (in
        the kept Linux 6.1 record ksoftirqd/0 did, for 195 µs)."""
        figures = self.recorded.figures
        judged = figures["state"]["first_handover"]
        self.assertEqual(figures["creation"]["source"], BPF_WAKEUP)
        after = figures["started_thread"]["first_on_after_creation_ns"]
        self.assertEqual(after, judged["handover_after_creation_ns"])
        printing = figures["observer_effect"]["where_from"]["main_printing_before_handover_ns"]
        trace = self.recorded.trace
        main, started = trace.threads
        left = [s for s in trace.of(main) if s.end <= trace.of(started)[0].start][-1]
        self.assertEqual(printing, left.end - judged["created_ns"])
        self.assertEqual(
            figures["started_thread"]["created_after_start_ns"], judged["created_ns"] - trace.begun
        )

    def test_the_summary_is_the_one_drawn_then(self):
        kept = comparable(lines_of(self.KEPT), self.KEPT)
        drawn = comparable(self.recorded.summary, self.KEPT)
        self.assertEqual(drawn, kept[: len(drawn)])
        self.assertEqual(stretches_of(self.KEPT / "trace.json")[0][0], self.recorded.trace.pid)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the command as another user")
    def test_an_unprivileged_user_draws_it_again(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-")))
        folder.chmod(0o755)
        # Copies the other user may read: the repository may sit in root's home.
        shutil.copytree(
            REPO / "tools", folder / "tools", ignore=shutil.ignore_patterns("tests", "*.png")
        )
        source = folder / "kept"
        shutil.copytree(
            self.KEPT, source, ignore=shutil.ignore_patterns("*.png", "made.json", "README.md")
        )
        out, home = folder / "out", folder / "home"
        for own in (out, home):
            own.mkdir()
            shutil.chown(own, "nobody")
        result = run_tool(
            "timeline",
            "--from",
            source,
            "--out",
            out,
            user="nobody",
            repo=folder,
            env={"HOME": str(home)},
            timeout=120,
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(left_in(out), RECORD | DRAWN)
        self.assertEqual(stretches_of(out / "trace.json"), stretches_of(self.KEPT / "trace.json"))
        redrawn = (out / "summary.txt").read_text().splitlines()
        kept = comparable(lines_of(self.KEPT), self.KEPT)
        # All but what perf said while it read, which is this reading's
        self.assertEqual(comparable(redrawn, self.KEPT)[:-1], kept[:-1])
        self.assertRegex(redrawn[-1], r"^perf's own messages: ")
        self.assertEqual(redrawn[: len(self.recorded.summary)], self.recorded.summary)
        self.assertEqual(json.loads((out / "summary.json").read_text())["summary"], redrawn)
        for name in RECORD:
            self.assertEqual((out / name).read_bytes(), (self.KEPT / name).read_bytes(), name)
        # The scheduler's own readings go into trace.json, the virtual runtime of both threads.
        readings = [
            e
            for e in json.loads((out / "trace.json").read_text())["traceEvents"]
            if e.get("cat") == "state"
        ]
        self.assertEqual(
            {e["tid"] for e in readings if "vruntime" in e["args"]["entity"]},
            set(self.recorded.trace.threads),
        )


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class KeptRecordOfEevdf(EachKeptRecord, unittest.TestCase):
    KEPT = KEPT

    def test_the_state_read_back_explains_the_first_handover_by_eevdf(self):
        view = self.recorded.state
        self.assertIsNotNone(view, self.recorded.summary)
        trace = self.recorded.trace
        main, started = trace.threads
        # The slice the kernel gave, as sched_getattr said it where the record was made,
        # is the slice every reading of both threads holds.
        self.assertEqual(view.state.slice_ns, 2_800_000)
        slices = {r.entity["slice"] for readings in view.readings.values() for r in readings}
        self.assertEqual(slices, {view.state.slice_ns})
        self.assertEqual(view.tick_period, 4_000_000)  # CONFIG_HZ=250 there
        first = next(c for c in view.causes if c.switch.leaving == main)
        self.assertEqual((first.switch.coming, first.cause), (started, "tick"))
        n = first.numbers
        self.assertGreaterEqual(n["running_vruntime"], n["running_protection"])
        self.assertLessEqual(n["coming_vruntime"], n["average_vruntime"])
        self.assertLess(n["coming_deadline"], n["running_deadline"])
        # The tick that decided it came after the creation, and before the switch.
        self.assertLess(trace.created[started], first.tick)
        self.assertLess(first.tick, first.switch.time)
        self.assertNotIn("unexplained", {c.cause for c in view.causes})
        # Predicted from the state at the creation, that tick is the one the rule names: the
        # first by which the main thread reached its protection.
        judged = self.recorded.figures["state"]["first_handover"]
        self.assertEqual(judged["predicted_ns"], first.tick)
        self.assertEqual(judged["predicted_decision"], judged["handover_decision"])
        self.assertEqual(judged["verdict"], "agrees")
        left = judged["left_to_protection_ns"]
        ticks = judged["ticks_after_creation_ns"]
        self.assertTrue(all(t < left for t in ticks[:-1]) and ticks[-1] >= left, (left, ticks))

    def test_every_switch_is_in_the_trace_as_the_kernel_held_it(self):
        """Each switch bpftrace read is there, the threads' last ones too:
        those are on the root group's queue, said so, and off the counters."""
        state = read_state(self.KEPT / "state.txt")
        trace = self.recorded.trace
        read = {
            (s.tid, s.time)
            for s in state.samples
            if s.kind in ("out", "in") and s.tid in trace.threads
        }
        events = json.loads((self.KEPT / "trace.json").read_text())["traceEvents"]
        # each reading at its own stamp (read_ns; time_ns is perf's time of the switch)
        kept = {
            (e["tid"], e["args"].get("read_ns", e["args"]["time_ns"]))
            for e in events
            if e.get("cat") in ("state", MOVED) and e["args"]["kind"] in ("out", "in")
        }
        self.assertEqual(kept & read, {k for k in read if trace.begun <= k[1]})
        moved = [e for e in events if e.get("cat") == MOVED]
        self.assertEqual({e["tid"] for e in moved}, set(trace.threads))
        for event in moved:
            self.assertIn("root group's queue", event["args"]["moved"])
            held = next(
                s
                for s in state.samples
                if (s.tid, s.time)
                == (event["tid"], event["args"].get("read_ns", event["args"]["time_ns"]))
            )
            self.assertEqual(event["args"]["entity"]["vruntime"], held.entity["vruntime"])
        # off the thread's counter track (the coming thread's reading at the same switch has
        # the same time, on its own track)
        counted = {(e["name"], e["ts"]) for e in events if e.get("ph") == "C"}
        self.assertFalse(
            {(f"virtual time: {trace.name(e['tid'])} thread", e["ts"]) for e in moved} & counted
        )


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class KeptRecordOfCfs(EachKeptRecord, unittest.TestCase):
    KEPT = KEPT_6_1

    def test_the_state_read_back_explains_the_first_handover_by_cfs(self):
        view = self.recorded.state
        self.assertIsNotNone(view, self.recorded.summary)
        state, trace = view.state, self.recorded.trace
        main, started = trace.threads
        self.assertEqual((state.kernel.split()[0][:3], state.scheduler), ("6.1", "CFS"))
        # What that kernel has, by its own names: no deadlines, the queue's smallest virtual runtime.
        self.assertIn("deadline", state.fields.missing)
        self.assertEqual(state.fields.roles()["base"], "min_vruntime")
        # Its latency settings as its debugfs showed them, scaled for its four processors.
        cfs = state.cfs
        self.assertTrue(cfs.source.startswith("debugfs"), cfs.source)
        self.assertEqual(
            (cfs.latency_ns, cfs.min_granularity_ns, cfs.wakeup_granularity_ns, state.processors),
            (18_000_000, 2_250_000, 3_000_000, 4),
        )
        self.assertEqual(view.tick_period, 4_000_000)
        self.assertTrue(view.readings[main] and view.readings[started])
        # Predicted from the state at the creation: the started thread placed a share of the
        # latency target ahead of the main thread, and the handover at the tick after it has run
        # that far, not at the first tick after the creation.
        judged = first_handover(view, trace)
        verdict = judged.verdict
        assert verdict is not None, judged.why_not
        made = verdict.prediction
        self.assertAlmostEqual(made.inputs["lead_ns"], cfs.share_ns(2), delta=10_000)
        # It agrees, or came later because another task took the processor in between and CFS
        # counted the share anew from the pick after it, where the prediction made again from
        # that pick names the tick measured: never an unexplained miss, whichever run was kept.
        self.assertEqual(made.rule, "CFS")
        named = verdict.later_cause == "another task in between" and verdict.repredicted_agrees
        self.assertTrue(verdict.verdict == "agrees" or named, verdict.words)
        self.assertGreater(made.tick, 1)
        assert judged.other_rule_tick_ns is not None
        self.assertLess(judged.other_rule_tick_ns, made.decided_at)
        self.assertGreater(made.decided_at - trace.created[started], cfs.share_ns(2))
        summary = self.recorded.figures["state"]["first_handover"]
        self.assertEqual(
            (summary["predicted_decision"], summary["handover_decision"], summary["verdict"]),
            (made.decision, decision_name(verdict.handover_tick), verdict.verdict),
        )
        self.assertNotIn("unexplained", {c.cause for c in view.causes})


if __name__ == "__main__":
    unittest.main()
