"""A record of which perf lost events, drawn from what it kept: a real one
kept in records/ (made with a buffer of one page, so that perf lost 106
events in two places and wrote one record twice), drawn again as any user
may, and one made now the same way. Every figure the summary gives of the
loss is held against perf's own text of the record, read here on its own;
the writes that keep their place in the output carry its bytes there."""

import json
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from collections import Counter
from pathlib import Path
from typing import TYPE_CHECKING

from tools.paths import RELEASE_PROGRAM as PROGRAM
from tools.perf.recording import why_not_allowed
from tools.testing.commands import run_tool

KEPT = Path(__file__).resolve().parent / "records/linux-7.3/one-pipe-lost"
SVG = "{http://www.w3.org/2000/svg}"
LOST = re.compile(r"\[(\d+)\]\s+(\d+)\.(\d{9}): PERF_RECORD_LOST lost (\d+)")


def perfs_losses(data: Path) -> list:
    """perf's records of lost events, as perf prints them: (processor, ns, lost)."""
    printed = subprocess.run(
        ["perf", "script", "--force", "-i", str(data), "--show-lost-events", "--ns"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return [
        (int(cpu), int(s) * 10**9 + int(ns), int(n)) for cpu, s, ns, n in LOST.findall(printed)
    ]


def perfs_repeats(data: Path) -> int:
    """The events perf prints twice, to the nanosecond, with the same fields."""
    printed = subprocess.run(
        ["perf", "script", "--force", "-i", str(data), "--ns", "-F", "tid,cpu,time,event,trace"],
        capture_output=True,
        text=True,
        errors="replace",
        check=True,
    ).stdout
    # A write's kept bytes are printed over several lines: an event is a block.
    events = re.split(r"\n(?=\s*\d+ \[\d+\])", printed)
    return sum(n - 1 for n in Counter(events).values())


class Drawn:
    """What the command drew of a record that lost events."""

    def __init__(self, out: Path, stdout: str):
        self.out = out
        self.summary = (out / "summary.txt").read_text()
        self.figures = json.loads((out / "summary.json").read_text())["figures"]
        self.events = json.loads((out / "trace.json").read_text())["traceEvents"]
        self.svg = {e.get("id"): e for e in ElementTree.parse(out / "timeline.svg").iter()}
        self.stdout = stdout


# The checks below are a TestCase's, mixed into each of the two below it.
if TYPE_CHECKING:
    CheckedCase = unittest.TestCase
else:
    CheckedCase = object


class LossChecks(CheckedCase):
    """The checks of a drawn record that lost events, for either record."""

    drawn: Drawn

    def test_the_summary_says_what_was_lost_and_where_as_perf_does(self):
        data = self.drawn.out / "perf.data"
        losses = perfs_losses(data)
        self.assertTrue(losses)
        said = re.search(
            r"(?m)^lost by perf \(its records of lost events\): (\d+) events of the record of "
            r"the program \((.*?)\): (.*)$",
            self.drawn.summary,
        )
        self.assertIsNotNone(said, self.drawn.summary)
        self.assertEqual(int(said.group(1)), sum(n for _, _, n in losses))
        places = re.findall(r"(\d+) on processor (\d+) between ([\d.]+) (ms|µs)", said.group(3))
        self.assertEqual(
            [(int(n), int(c)) for n, c, _, _ in places], [(n, c) for c, _, n in losses]
        )
        figures = self.drawn.figures["perf_losses"]["program"]
        self.assertEqual([loss["lost"] for loss in figures["losses"]], [n for _, _, n in losses])
        self.assertNotIn("cannot be read", self.drawn.stdout)

    def test_each_loss_is_marked_in_the_trace_and_the_picture(self):
        slices = [e for e in self.drawn.events if e.get("cat") == "loss"]
        losses = perfs_losses(self.drawn.out / "perf.data")
        self.assertEqual(len([e for e in slices if e["ph"] == "b"]), len(losses))
        self.assertEqual(len([e for e in slices if e["ph"] == "e"]), len(losses))
        marks = [name for name in self.drawn.svg if name and name.startswith("loss-whole-")]
        self.assertEqual(len(marks), len(losses))
        for name in marks:
            self.assertRegex(
                self.drawn.svg[name].find(f"{SVG}title").text,
                r"^perf lost \d+ events of its record of the program here, on processor \d+",
            )

    def test_the_writes_kept_carry_the_output_where_their_place_is_known(self):
        output = (self.drawn.out / "output.txt").read_bytes()
        writes = sorted(
            (e for e in self.drawn.events if e.get("cat") == "write"), key=lambda e: e["ts"]
        )
        kept = sum(e["args"]["bytes"] for e in writes)
        self.assertEqual(self.drawn.figures["perf_losses"]["program"]["kept_bytes"], kept)
        lost = self.drawn.figures["perf_losses"]["program"]["lost_by_event"]
        if not any(name.startswith("syscalls:") for name in lost):
            self.assertEqual(kept, len(output))  # no write lost: every one has its place
            return
        self.assertLess(kept, len(output))
        for e in writes:
            if not e["args"].get("placed", True):
                self.assertEqual(e["args"]["lines"], {})
        # Those before the first loss carry the output from its start, those begun after
        # the last its end; the kernel's first bytes of each are the output's there.
        losses = [e for e in self.drawn.events if e.get("cat") == "loss"]
        first = min(e["ts"] for e in losses if e["ph"] == "b")
        last = max(e["ts"] for e in losses if e["ph"] == "e")
        head = [e for e in writes if e["ts"] <= first]
        tail = [e for e in writes if e["args"]["began_us"] >= last]
        self.assertTrue(head or tail)
        self.assert_carry(head, output, 0)
        self.assert_carry(tail, output, len(output) - sum(e["args"]["bytes"] for e in tail))
        self.assertRegex(self.drawn.summary, r"(?m)^written bytes: the kernel kept the first")

    def assert_carry(self, writes, output: bytes, offset: int):
        """The writes, one after the other from `offset`, carry the output there."""
        for e in writes:
            self.assertTrue(e["args"].get("placed", True), e)
            captured = e["args"]["captured"].encode("latin-1")
            self.assertEqual(captured, output[offset : offset + len(captured)])
            offset += e["args"]["bytes"]

    def test_the_stretches_come_from_the_record_of_the_processors(self):
        figures = self.drawn.figures["boundaries"]
        stretches = sum(1 for e in self.drawn.events if e.get("ph") == "X")
        self.assertEqual(figures["ends"]["sched_switch"], stretches)
        self.assertEqual(figures["starts"]["sched_switch"], stretches - 1)
        self.assertEqual(figures["starts"]["the program's start"], 1)


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class KeptRecord(LossChecks, unittest.TestCase):
    """The kept record, drawn again as any user may (`--from`)."""

    @classmethod
    def setUpClass(cls):
        out = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-lost-")))
        done = run_tool("timeline", "--from", KEPT, "--out", out)
        if done.returncode != 0:
            raise AssertionError(done.stderr)
        cls.drawn = Drawn(out, done.stdout)

    def test_what_perf_wrote_twice_is_read_once(self):
        repeats = perfs_repeats(self.drawn.out / "perf.data")
        self.assertEqual(repeats, 1)
        self.assertEqual(self.drawn.figures["perf_losses"]["program"]["twice"], repeats)
        self.assertRegex(
            self.drawn.summary, r"(?m)^written twice by perf: 1 record of the program, the same"
        )

    def test_the_figures_of_this_record(self):
        # 106 lost in two places, writes only: 54 starts and 52 returns of writes.
        program = self.drawn.figures["perf_losses"]["program"]
        self.assertEqual(program["lost"], 106)
        self.assertEqual(
            program["lost_by_event"],
            {"syscalls:sys_enter_write": 54, "syscalls:sys_exit_write": 52},
        )
        self.assertEqual(program["cut_writes"], 2)
        self.assertIsNone(self.drawn.figures["perf_losses"]["processors"]["losses"] or None)


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class MadeNow(LossChecks, unittest.TestCase):
    """A record made now with a buffer of one page (VLAKNA_PERF_MMAP_PAGES,
    for the tests), so that perf loses events of it: drawn all the same."""

    @classmethod
    def setUpClass(cls):
        refused = why_not_allowed("perf")
        if refused:
            raise unittest.SkipTest(refused)
        out = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-lost-")))
        done = run_tool(
            "timeline",
            *("--out", out, "--unrecorded", "0", "--program", PROGRAM),
            env={"VLAKNA_PERF_MMAP_PAGES": "1"},
        )
        if done.returncode != 0:
            raise AssertionError(done.stderr)
        cls.drawn = Drawn(out, done.stdout)

    def test_the_buffer_was_the_one_asked_for_and_recorded_once(self):
        made = json.loads((self.drawn.out / "record.json").read_text())["buffer"]
        self.assertEqual((made["pages"], made["set_for_a_test"]), (1, True))
        self.assertEqual(len(made["recordings"]), 1)


if __name__ == "__main__":
    unittest.main()
