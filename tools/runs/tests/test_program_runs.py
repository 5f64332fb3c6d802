"""Real runs in the new settings: a program that reports where its output
goes, under which policy and on which processors it runs, and where the
command that started it was meanwhile; and the real program killed at the
limit into the null device, whose writes the kernel counted."""

import os
import shutil
import stat
import tempfile
import unittest
from pathlib import Path

from tools.paths import RELEASE_PROGRAM as PROGRAM
from tools.runs.program_runs import run_once
from tools.runs.settings import OUTPUTS, parse_settings

# Says on its standard error what it was given, then reads ENTER like the program.
REPORTER = """#!/bin/sh
echo "out=$(readlink /proc/$$/fd/1)" >&2
chrt -p $$ | sed -n 's/.*scheduling policy: /policy=/p' >&2
taskset -cp $$ | sed 's/.*: /cpus=/' >&2
taskset -cp $PPID | sed 's/.*: /command cpus=/' >&2
read -r line && echo "read=ok" >&2
"""


def cpu_list(text: str) -> set:
    """The processors of a list as taskset prints it: "0,2-5"."""
    found = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        found |= set(range(int(low), int(high or low) + 1))
    return found


def said(raw) -> dict:
    return dict(line.split("=", 1) for line in raw.errors.decode().splitlines())


@unittest.skipUnless(shutil.which("chrt") and shutil.which("taskset"), "needs util-linux")
class Settings(unittest.TestCase):
    def setUp(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-runs-")))
        self.reporter = folder / "reporter"
        self.reporter.write_text(REPORTER)
        self.reporter.chmod(self.reporter.stat().st_mode | stat.S_IXUSR)
        self.cpus = sorted(os.sched_getaffinity(0))

    def run_in(self, name, policy=None):
        setting = parse_settings(name, self.cpus, OUTPUTS, policy)[0]
        return run_once(str(self.reporter), setting, 10.0)

    def test_into_the_null_device_with_enter_typed_ahead(self):
        raw = self.run_in("all-null")
        self.assertEqual((raw.status, raw.output), (0, b""))
        self.assertEqual(said(raw)["out"], "/dev/null")
        self.assertEqual(said(raw)["read"], "ok")

    def test_under_a_policy_through_chrt(self):
        raw = self.run_in("one-pipe", "batch")
        self.assertEqual(said(raw)["policy"], "SCHED_BATCH")
        self.assertEqual(said(raw)["cpus"], str(self.cpus[0]))

    @unittest.skipUnless(
        os.geteuid() == 0 and len(os.sched_getaffinity(0)) >= 2, "needs root, 2 processors"
    )
    def test_a_real_time_run_is_watched_from_the_other_processors(self):
        raw = self.run_in("one-pty", "fifo")
        self.assertEqual(said(raw)["policy"], "SCHED_FIFO")
        watcher = said(raw)["command cpus"]
        self.assertNotIn(
            str(self.cpus[0]), [part for part in watcher.replace("-", ",").split(",")][:1]
        )
        self.assertEqual(os.sched_getaffinity(0), set(self.cpus))  # given back afterwards

    @unittest.skipUnless(
        os.geteuid() == 0 and len(os.sched_getaffinity(0)) >= 2, "needs root, 2 processors"
    )
    def test_a_run_killed_at_the_limit_leaves_its_threads_writes(self):
        setting = parse_settings("one-null", self.cpus, OUTPUTS, "fifo")[0]
        raw = run_once(str(PROGRAM), setting, 0.3)
        self.assertIsNone(raw.status)
        self.assertEqual(raw.limit, 0.3)
        calls, written = raw.writes_at_kill[raw.pid]
        self.assertGreater(calls, 1000)  # a line a write into the null device
        banner = len(b"Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...\r\n")
        self.assertEqual(written, banner + (calls - 1) * len(b"Vlakno 2\r\n"))


if __name__ == "__main__":
    unittest.main()
