"""The whole timeline command, run as `make timeline` runs it: real runs of
the release program recorded in a pinned and an unpinned setting, checked
on the files the command wrote against an independent reading of them; a
run that hangs or crashes under the record; and the refusals, one of them
as an unprivileged user. Nothing here asserts what the scheduler chose."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from PIL import Image

from tools.paths import RELEASE_PROGRAM as PROGRAM, REPO
from tools.sched_state.recorder import why_not_available
from tools.testing.commands import STAND_IN, count_lines, left_in, run_tool, running

WHY_NO_STATE = why_not_available()
RECORD_FILES = {
    "perf.data",
    "processors.data",
    "record.json",
    "summary.json",
    "perf.log",
    "output.txt",
    "timeline.png",
    "timeline.svg",
    "trace.json",
    "summary.txt",
}
# The scheduler's state is there where bpftrace may read it.
WRITTEN = RECORD_FILES | ({"state.txt", "virtual_time.png"} if not WHY_NO_STATE else set())
SVG = "{http://www.w3.org/2000/svg}"
PARANOID = Path("/proc/sys/kernel/perf_event_paranoid")


def kernel_keeps_written_bytes() -> bool:
    """Whether this kernel's sys_enter_write holds the first bytes of each
    write (`__buf_val`, Linux 7), as its own description of the event says."""
    for tracefs in ("/sys/kernel/tracing", "/sys/kernel/debug/tracing"):
        format_file = Path(tracefs, "events/syscalls/sys_enter_write/format")
        if format_file.exists():
            return "__buf_val" in format_file.read_text()
    raise unittest.SkipTest("no tracefs to read sys_enter_write's format from")


def command(*args, env=None, user=None):
    return run_tool("timeline", *args, env=env, user=user)


def stood_for(element, many: str) -> int:
    """How many stretches or writes a mark of the SVG stands for, by its
    tooltip: "12 writes by ..." for those of a pixel column, else one."""
    found = re.match(rf"(\d+) {many} ", element.find(f"{SVG}title").text)
    return int(found.group(1)) if found else 1


def first_time(element) -> float:
    """The earliest time (µs) a write's tooltip names."""
    found = re.search(r"returned (?:at|from) ([\d.]+) µs", element.find(f"{SVG}title").text)
    assert found is not None, "a write's tooltip without its time"
    return float(found.group(1))


class RecordedRuns(unittest.TestCase):
    """One run each of a pinned setting into a pipe and an unpinned one at
    a pseudo-terminal."""

    SETTINGS = ("one-pipe", "all-pty")

    @classmethod
    def setUpClass(cls):
        cls.folder = Path(
            cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-"))
        )
        cls.kept = kernel_keeps_written_bytes()
        cls.results = {
            setting: command(
                "--setting", setting, "--out", str(cls.folder / setting), "--program", str(PROGRAM)
            )
            for setting in cls.SETTINGS
        }

    def each(self):
        for setting in self.SETTINGS:
            with self.subTest(setting):
                result = self.results[setting]
                self.assertEqual(result.returncode, 0, result.stderr)
                yield setting, self.folder / setting

    def trace(self, out):
        events = json.loads((out / "trace.json").read_text())["traceEvents"]
        names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M"}
        return events, {name.split()[0]: tid for tid, name in names.items()}

    def test_writes_every_file_and_nothing_else(self):
        for setting, out in self.each():
            self.assertEqual(left_in(out), WRITTEN)
            self.assertTrue((out / "perf.data").read_bytes().startswith(b"PERFILE2"))
            summary = (out / "summary.txt").read_text()
            self.assertIn(summary.strip(), self.results[setting].stdout)
            if self.kept:
                self.assertRegex(summary, r"written bytes: .*every one is the saved output's")
            else:
                self.assertRegex(summary, r"written bytes: .*could not be compared")
            log = (out / "perf.log").read_text()
            self.assertRegex(log, r"^\$ \S*perf record ")
            if self.kept:  # a print format perf 6.1 cannot print: it says so at every command
                self.assertRegex(log, r"(?m)^\$ \S*perf script --force -i")

    def test_summary_json_holds_the_summary_and_the_runs_beside_it(self):
        for setting, out in self.each():
            said = json.loads((out / "summary.json").read_text())
            self.assertEqual(said["summary"], (out / "summary.txt").read_text().splitlines())
            figures = said["figures"]
            output = (out / "output.txt").read_bytes()
            first_one = output.find(b"Vlakno 1\r\n")
            self.assertEqual(
                figures["observer_effect"]["recorded"]["twos_before_first_one"],
                count_lines(output[:first_one], b"Vlakno 2"),
            )
            made = json.loads((out / "record.json").read_text())
            self.assertEqual(len(made["unrecorded"]), 10)
            self.assertEqual(made["setting"]["name"], setting)
            self.assertEqual(figures["observer_effect"]["unrecorded"]["runs"], 10)
            self.assertRegex(
                (out / "summary.txt").read_text(),
                r'(?m)^not recorded, \d+ runs of the same setting: median [\d,]+ "Vlakno 2" lines',
            )
            self.assertRegex(
                (out / "summary.txt").read_text(),
                r"(?m)^perf's lag behind the scheduler, .* at \d+ ends?, median ",
            )

    @unittest.skipIf(WHY_NO_STATE, f"the scheduler's state is not read here: {WHY_NO_STATE}")
    def test_every_switch_has_its_cause_from_the_schedulers_state(self):
        for _, out in self.each():
            trace = json.loads((out / "trace.json").read_text())
            events = trace["traceEvents"]
            ends = sorted(round(e["ts"] + e["dur"], 3) for e in events if e["ph"] == "X")
            causes = sorted(round(e["ts"], 3) for e in events if e.get("cat") == "cause")
            self.assertEqual(causes, ends)
            summary = (out / "summary.txt").read_text()
            found = re.search(
                r"(?m)^switches of the program's threads, by cause: (\d+): (.*); (\d+) to", summary
            )
            self.assertIsNotNone(found, summary)
            counted = [int(n) for n in re.findall(r"(\d+) [a-z]", found.group(2))]
            self.assertEqual(sum(counted) + int(found.group(3)), len(ends))
            fields = trace["otherData"]["scheduler"]["fields"]
            states = [e for e in events if e.get("cat") == "state"]
            self.assertTrue(states)
            for state in states:  # every value as the kernel held it, by the kernel's names
                self.assertIn(fields["vruntime"], state["args"]["entity"])
                self.assertTrue(all(isinstance(v, int) for v in state["args"]["entity"].values()))
            svg = ElementTree.parse(out / "timeline.svg")
            ids = {element.get("id") for element in svg.iter()}
            self.assertIn("vruntime-virtual-whole-main", ids)
            switch_titles = [
                element.find(f"{SVG}title").text
                for element in svg.iter()
                if (element.get("id") or "").startswith("switch-virtual-whole-")
            ]
            self.assertEqual(len(switch_titles), len(ends))
            self.assertTrue(
                all(": the " in title and "thread left" in title for title in switch_titles)
            )

    def test_the_trace_has_stretches_of_both_threads_that_never_overlap(self):
        for _, out in self.each():
            events, tids = self.trace(out)
            self.assertEqual(set(tids), {"main", "started"})
            stretches = [e for e in events if e["ph"] == "X"]
            self.assertEqual({e["tid"] for e in stretches}, set(tids.values()))
            for e in stretches:
                self.assertIn(e["args"]["end"], {"preempted", "blocked", "exited"})
                self.assertIsInstance(e["args"]["cpu"], int)
            for key in ("tid", "cpu"):
                groups = {}
                for e in stretches:
                    groups.setdefault(e["tid"] if key == "tid" else e["args"]["cpu"], []).append(e)
                for group in groups.values():
                    group.sort(key=lambda e: e["ts"])
                    for a, b in zip(group, group[1:]):
                        self.assertLessEqual(a["ts"] + a["dur"], b["ts"] + 1e-6, (a, b))
            for tid in tids.values():  # each thread's last stretch ends with its exit
                last = max((e for e in stretches if e["tid"] == tid), key=lambda e: e["ts"])
                self.assertEqual(last["args"]["end"], "exited")

    def test_the_writes_carry_the_saved_output(self):
        for setting, out in self.each():
            output = (out / "output.txt").read_bytes()
            events, tids = self.trace(out)
            writes = [e for e in events if e["ph"] == "i" and e["cat"] == "write"]
            self.assertEqual(sum(e["args"]["bytes"] for e in writes), len(output))
            recorded = subprocess.run(
                ["perf", "script", "-i", str(out / "perf.data"), "-F", "event"],
                capture_output=True,
                text=True,
                check=True,
            ).stdout
            self.assertEqual(recorded.count("sys_exit_write"), len(writes))
            offset = 0  # where the kernel keeps each write's first bytes, they are the output's
            for e in sorted(writes, key=lambda e: e["ts"]):
                if not self.kept:
                    self.assertNotIn("captured", e["args"])
                    continue
                kept = e["args"]["captured"].encode("latin-1")
                self.assertTrue(0 < len(kept) <= e["args"]["bytes"], e)
                self.assertEqual(kept, output[offset : offset + len(kept)])
                offset += e["args"]["bytes"]
            if setting.endswith("pty"):  # a line a write: "Vlakno 1" only from the started thread
                ones = [e for e in writes if e["args"]["lines"].get("Vlakno 1")]
                self.assertEqual(len(ones), count_lines(output, b"Vlakno 1"))
                self.assertEqual({e["tid"] for e in ones}, {tids["started"]})

    def test_the_summary_counts_the_saved_output_lines(self):
        for _, out in self.each():
            output = (out / "output.txt").read_bytes()
            summary = (out / "summary.txt").read_text()
            for thread, line in (("main", "Vlakno 2"), ("started", "Vlakno 1")):
                found = re.search(
                    rf'^{thread} thread \d+: .*printed (\d+) "{line}" lines', summary, re.M
                )
                self.assertIsNotNone(found, summary)
                self.assertEqual(int(found.group(1)), count_lines(output, line.encode()))
            self.assertRegex(
                summary, r"handovers between the threads: \d+ \(\d+ preempted, \d+ waiting"
            )
            self.assertRegex(summary, r"wall time: [\d.]+ (ms|µs)")

    def test_pictures_show_a_lane_per_thread_with_tooltips(self):
        for _, out in self.each():
            with Image.open(out / "timeline.png") as picture:
                self.assertEqual(picture.format, "PNG")
                self.assertGreater(min(picture.size), 500)
                picture.verify()
            ids = {
                e.get("id"): e
                for e in ElementTree.parse(out / "timeline.svg").iter()
                if e.get("id")
            }
            self.assertEqual(
                sorted(name for name in ids if name.startswith("lane-whole-")),
                ["lane-whole-main", "lane-whole-started"],
            )
            events, _ = self.trace(out)
            # Each bar and tick stands for one stretch or write, or for those of a pixel
            # column, as many as its tooltip says: together, every one of the trace's.
            bars = [name for name in ids if re.match(r"stretche?s?-whole-", name)]
            ticks = [name for name in ids if re.match(r"writes?-whole-", name)]
            for name in bars + ticks:
                title = ids[name].find(f"{SVG}title")
                self.assertIsNotNone(title, name)
            self.assertEqual(
                sum(stood_for(ids[name], "stretches") for name in bars),
                sum(1 for e in events if e["ph"] == "X"),
            )
            self.assertEqual(
                sum(stood_for(ids[name], "writes") for name in ticks),
                sum(1 for e in events if e["ph"] == "i" and e["cat"] == "write"),
            )
            single = [name for name in bars if name.startswith("stretch-whole-")]
            self.assertRegex(
                ids[single[0]].find(f"{SVG}title").text, r"on processor \d+: from .* ended "
            )
            first_tick = ids[min(ticks, key=lambda name: first_time(ids[name]))]
            first_tick = first_tick.find(f"{SVG}title").text
            began = "; it began with “Hlavni program: Spoustime"
            if re.match(r"\d+ writes by ", first_tick):
                # The first write may share its pixel column with the next ones; its own
                # bytes are then in trace.json, checked above.
                self.assertRegex(first_tick, r"returned from .*: \d+ bytes to fd 1; lines ending")
            else:
                self.assertRegex(first_tick, r"\d+ bytes to fd 1, returned at ")
                if self.kept:
                    self.assertIn(began, first_tick)
                else:
                    self.assertNotIn(began, first_tick)


class WithoutTheState(unittest.TestCase):
    """Where bpftrace cannot run, the timeline is drawn all the same, without
    the scheduler's state, and says why in one line."""

    def test_drawn_without_the_state_and_said_why(self):
        out = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-")))
        result = command(
            "--bpftrace",
            "/nonexistent/bpftrace",
            "--unrecorded",
            "0",
            "--out",
            out,
            "--program",
            PROGRAM,
        )
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Traceback", result.stdout + result.stderr)
        self.assertEqual(left_in(out), RECORD_FILES)
        said = [
            line for line in result.stdout.splitlines() if line.startswith("the scheduler's state")
        ]
        self.assertEqual(
            said,
            [
                "the scheduler's state: not read: no bpftrace to read the scheduler's "
                "state with (Debian's bpftrace)"
            ],
        )
        trace = json.loads((out / "trace.json").read_text())
        self.assertFalse(
            [e for e in trace["traceEvents"] if e.get("cat") in ("state", "cause", "tick")]
        )
        ids = {element.get("id") for element in ElementTree.parse(out / "timeline.svg").iter()}
        self.assertFalse([i for i in ids if i and i.startswith("vruntime-")])


class WithoutWrites(unittest.TestCase):
    """--no-writes records the scheduler only: no write in the record, the
    trace or the summary, and the checks that need them say so."""

    def test_no_write_anywhere(self):
        out = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-")))
        result = command("--no-writes", "--unrecorded", "2", "--out", out, "--program", PROGRAM)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(left_in(out), WRITTEN)
        recorded = subprocess.run(
            ["perf", "evlist", "-i", str(out / "perf.data")],
            capture_output=True,
            text=True,
            check=True,
        ).stdout.split()
        self.assertIn("sched:sched_switch", recorded)
        self.assertFalse([event for event in recorded if event.startswith("syscalls:")], recorded)
        events = json.loads((out / "trace.json").read_text())["traceEvents"]
        self.assertFalse([e for e in events if e.get("cat") == "write"])
        self.assertTrue([e for e in events if e["ph"] == "X"])
        summary = (out / "summary.txt").read_text()
        self.assertIn("not checked: the record holds no writes (--no-writes)", summary)
        self.assertEqual(summary.count("its writes were not recorded (--no-writes)"), 2)
        self.assertNotRegex(summary, r"made \d+ writes?")
        figures = json.loads((out / "summary.json").read_text())["figures"]
        self.assertFalse(figures["writes_recorded"])
        for thread in figures["threads"].values():
            self.assertNotIn("writes", thread)


# What a failed run keeps of its record in the output folder (no picture, no trace),
# and the one line that says where: the scheduler's state is there where it was read.
KEPT_AFTER_FAILURE = {"perf.data", "processors.data", "perf.log", "output.txt"} | (
    {"state.txt"} if not WHY_NO_STATE else set()
)


class BrokenRuns(unittest.TestCase):
    """A program that hangs or crashes under the record is reported, and
    what was recorded of it is kept in the folder, which one line names."""

    def run_stand_in(self, mode, *args):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-")))
        pids = folder / "pids"
        result = command(
            "--out",
            str(folder / "out"),
            "--program",
            str(STAND_IN),
            "--setting",
            "all-pty",
            *args,
            env={"STAND_IN": mode, "STAND_IN_PIDS": str(pids)},
        )
        return folder, result, [int(pid) for pid in pids.read_text().split()]

    def assert_kept(self, result, out: Path):
        """The record is in the folder, nothing drawn, and the first of the two
        lines on standard error says where; the last says what went wrong."""
        self.assertEqual(left_in(out), KEPT_AFTER_FAILURE)
        said = result.stderr.splitlines()
        self.assertEqual(len(said), 2, result.stderr)
        head = f"timeline: the record is kept in {out}: "
        self.assertTrue(said[0].startswith(head), said[0])
        self.assertEqual(set(said[0][len(head) :].split(", ")), KEPT_AFTER_FAILURE)
        self.assertTrue((out / "perf.data").read_bytes().startswith(b"PERFILE2"))

    def test_a_hanging_run_is_killed_at_the_time_limit(self):
        # Time for perf and the stand-in's Python to start and write its pid:
        # an emulated machine took more than 1 s.
        folder, result, pids = self.run_stand_in("hang", "--time-limit", "3")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("did not end within 3 s under the record", result.stderr)
        self.assert_kept(result, folder / "out")
        for pid in pids:
            self.assertFalse(running(pid), pid)

    def test_the_programs_own_standard_error_is_seen_and_perfs_is_not(self):
        folder, result, _ = self.run_stand_in("errors")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("wrote to standard error: b'stand-in: a word", result.stderr)
        self.assertNotIn("libtraceevent", result.stderr)
        self.assert_kept(result, folder / "out")
        self.assertIn("libtraceevent", (folder / "out" / "perf.log").read_text())

    def test_a_crashing_run_is_reported(self):
        folder, result, _ = self.run_stand_in("crash")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("ended with exit status 3", result.stderr)
        self.assert_kept(result, folder / "out")


@unittest.skipUnless(
    os.geteuid() == 0 and len(os.sched_getaffinity(0)) >= 3, "needs root and 3 processors"
)
class UnderPolicies(unittest.TestCase):
    """--policy puts the recorded run under a real-time policy, whose time
    limit counts from the program's start, not perf's."""

    def test_fifo_on_two_processors_is_drawn(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-")))
        result = command("--policy", "fifo", "--setting", "two-pipe", "--out", folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(left_in(folder), WRITTEN)
        self.assertIn("two-pipe (taskset -c 0,1, pipe, fifo)", (folder / "summary.txt").read_text())

    def test_fifo_that_spins_is_killed_a_second_after_it_starts(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-")))
        result = command("--policy", "fifo", "--setting", "one-pty", "--out", folder)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("did not end within 1 s under the record", result.stderr.splitlines()[-1])
        self.assertIn(f"the record is kept in {folder}: perf.data", result.stderr)
        self.assertFalse(left_in(folder) & {"timeline.svg", "trace.json", "summary.txt"})


class Refusals(unittest.TestCase):
    """What stops the command before the record: one line, status 2,
    nothing written."""

    def refused(self, result, out: Path, message):
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith("timeline: "), result.stderr)
        self.assertIn(message, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertFalse(left_in(out) & WRITTEN)

    def test_one_clear_line_and_status_2(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-")))
        a_file = folder / "a-file"
        a_file.write_text("")
        cases = [
            ("unknown setting", ["--setting", "one-file"], "unknown setting 'one-file'"),
            ("the null device", ["--setting", "one-null"], "cannot read what the program printed"),
            ("unknown policy", ["--policy", "fast"], "unknown policy 'fast'"),
            ("deadline pinned", ["--policy", "deadline"], "refuses a deadline task a narrowed"),
            ("two settings", ["--setting", "one-pipe,one-pty"], "one setting at a time"),
            ("time limit of 0", ["--time-limit", "0"], "--time-limit"),
            ("unknown option", ["--colour"], "unrecognized arguments: --colour"),
            ("no program", ["--program", str(folder / "vlakna")], "no program at"),
            ("no perf", ["--perf", str(folder / "perf")], "install Debian's linux-perf"),
            (
                "output folder under a file",
                ["--out", str(a_file / "timeline")],
                "cannot write into",
            ),
            ("unrecorded runs below 0", ["--unrecorded", "-1"], "at least 0"),
            ("--from a folder without a record", ["--from", str(folder)], "holds no perf.data"),
            (
                "--from with a setting",
                ["--from", str(folder), "--setting", "one-pty"],
                "--setting cannot change it",
            ),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                result = command("--program", str(PROGRAM), "--out", str(folder / "out"), *args)
                self.refused(result, folder / "out", message)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the command as another user")
    def test_an_unprivileged_user_is_told_what_recording_needs(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-timeline-")))
        folder.chmod(0o755)
        # A copy the other user may read: the repository may sit in root's home.
        shutil.copytree(
            REPO / "tools", folder / "tools", ignore=shutil.ignore_patterns("tests", "*.png")
        )
        shutil.copy(PROGRAM, folder / "vlakna")
        out = folder / "out"
        out.mkdir()
        shutil.chown(out, "nobody")
        before = PARANOID.read_text()
        if int(before) <= -1:  # tracepoints would be open to everyone: close them for the test
            PARANOID.write_text("2")
            self.addCleanup(PARANOID.write_text, before)
        result = run_tool(
            "timeline",
            "--program",
            folder / "vlakna",
            "--out",
            out,
            user="nobody",
            repo=folder,
            env={"HOME": str(out)},
            timeout=120,
        )
        self.refused(result, out, "needs root (sudo make timeline)")
        self.assertIn("kernel.perf_event_paranoid=-1", result.stderr)


if __name__ == "__main__":
    unittest.main()
