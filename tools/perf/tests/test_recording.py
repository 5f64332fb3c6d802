"""Recording for real (root, or the perf rights): the records stamp their
events with CLOCK_MONOTONIC, the clock other recorders beside perf use, and
the record of the processors holds the switches of the program started
through its gate, and only while it lives."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from tools.perf import buffers, recording
from tools.perf.reading import processor_switches, script_events
from tools.runs.settings import Setting


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class Recording(unittest.TestCase):
    def setUp(self):
        self.folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-")))
        refused = recording.why_not_allowed("perf")
        if refused:
            self.skipTest(refused)

    def test_times_are_the_monotonic_clocks(self):
        data = self.folder / "perf.data"
        before = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        subprocess.run(
            recording.record_command("perf", str(data)) + ["/bin/true"],
            check=True,
            capture_output=True,
        )
        after = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        events = script_events("perf", str(data), self.folder / "perf.log")
        execs = [e for e in events if e.kind == "exec"]
        self.assertEqual(len(execs), 1)
        self.assertLess(before, execs[0].time)
        self.assertLess(execs[0].time, after)

    def test_the_buffer_sized_for_each_kind_of_run_is_one_the_kernel_takes(self):
        cases = [
            ("the fair policy, writes recorded", Setting("one-pipe", "pipe", "0"), True),
            ("round-robin on one processor", Setting("one-pipe", "pipe", "0", "rr"), True),
            ("the scheduler only", Setting("all-pty", "pty", None), False),
        ]
        sizes = []
        for name, setting, writes in cases:
            with self.subTest(name):
                buffer = buffers.program_buffer(setting, writes, recording.PROCESSOR_PAGES + 1)
                self.assertEqual(buffer.pages & (buffer.pages - 1), 0, buffer)  # a power of two
                self.assertLessEqual(buffer.pages, buffer.limit)
                data = self.folder / "sized.data"
                done = subprocess.run(
                    recording.record_command("perf", str(data), pages=buffer.pages) + ["/bin/true"],
                    capture_output=True,
                    text=True,
                )
                self.assertEqual(done.returncode, 0, done.stderr)
                sizes.append(buffer.pages)
        # a quantum of writes wants more room than the fair policy's turns, the switches less
        self.assertLess(sizes[2], sizes[0])
        self.assertLessEqual(sizes[0], sizes[1])

    def test_the_processors_record_holds_the_programs_life(self):
        data, cpu = self.folder / "processors.data", min(os.sched_getaffinity(0))
        with recording.processors_record("perf", data, str(cpu), self.folder / "perf.log") as gate:
            before = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            done = subprocess.run(
                gate.words + ["/usr/bin/taskset", "-c", str(cpu), "/bin/sleep", "0.05"],
                capture_output=True,
            )
            after = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            time.sleep(0.2)  # switches now are after the program: not recorded
        self.assertEqual(done.returncode, 0, done.stderr)
        switches = processor_switches("perf", str(data), self.folder / "perf.log")
        self.assertTrue(switches)
        self.assertEqual({s.cpu for s in switches}, {cpu})
        # turned off a few milliseconds after the program's end, long before the block's
        late = after + 50_000_000
        self.assertTrue(all(before < s.time < late for s in switches), (before, after))
        # the program (sleep, in the gate's process) goes off the processor to wait and back on
        self.assertTrue(any(s.other.startswith("sleep ") for s in switches), switches)
        self.assertTrue(any(s.tid != 0 and not s.runnable for s in switches), switches)


if __name__ == "__main__":
    unittest.main()
