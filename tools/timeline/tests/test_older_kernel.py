"""The timeline of a record made on Linux 6.1, Debian 12's own kernel: a
thread's last stretch ends at perf's own record of its end, as no
sched_process_exit reaches a record of the program alone there; the real
records of that kernel are accepted, and the summary says that their
written bytes could not be compared with the output."""

import shutil
import tempfile
import unittest
from pathlib import Path

from tools.perf.events import read_events
from tools.perf.reading import thread_ends
from tools.perf.tests.kept_records import events_of, output_of
from tools.timeline.tests.test_checks import BANNER, PID, STARTED, STARTED_LINE, record
from tools.timeline.timeline_summary import captured_line
from tools.timeline.trace_checks import check_trace
from tools.timeline.trace_model import BLOCKED, EXITED, PREEMPTED, build_trace

KERNEL = "linux-6.1"


def perf_end(tid, cpu, micro) -> str:
    """perf's printed record of the end of thread `tid` at 1 s + `micro` µs."""
    return f"{tid:5} [{cpu:03}] {1 + micro // 1_000_000}.{micro % 1_000_000 * 1000:09}: " + (
        f"PERF_RECORD_EXIT({PID}:{tid}):(99:99)\n"
    )


def events(lines, ends=()):
    return sorted(read_events(lines) + thread_ends("".join(ends)), key=lambda event: event.time)


class ThreadsEnds(unittest.TestCase):
    def test_a_thread_ends_where_the_record_says_it_ended(self):
        # The stretches of test_checks' good record, and its two threads' ends.
        stretches = [
            (PID, 0, 1_000_000_000, 1_000_030_000, PREEMPTED),
            (STARTED, 0, 1_000_032_000, 1_000_050_000, EXITED),
            (PID, 1, 1_000_060_000, 1_000_065_000, BLOCKED),
            (PID, 1, 1_000_068_000, 1_000_070_000, EXITED),
        ]
        cases = [
            (
                "Linux 6.1: perf's own ends, no sched_process_exit",
                events(
                    record(drop=["started exits", "main exits"]),
                    [perf_end(STARTED, 0, 50), perf_end(PID, 1, 70)],
                ),
            ),
            (
                "Linux 7.3: sched_process_exit, then perf's own ends a little later",
                events(record(), [perf_end(STARTED, 0, 59), perf_end(PID, 1, 79)]),
            ),
        ]
        for name, recorded in cases:
            with self.subTest(name):
                trace = build_trace(recorded)
                self.assertEqual(check_trace(trace, BANNER + STARTED_LINE, True), [])
                self.assertEqual(
                    [(s.tid, s.cpu, s.start, s.end, s.reason) for s in trace.stretches], stretches
                )
                self.assertEqual(trace.exited, {STARTED: 1_000_050_000, PID: 1_000_070_000})


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class RecordsOfLinux61(unittest.TestCase):
    def test_each_agrees_with_its_output_and_its_bytes_could_not_be_compared(self):
        for name, at_pty in (("all-pipe", False), ("one-pty", True)):
            with self.subTest(name), tempfile.TemporaryDirectory(prefix="vlakna-") as folder:
                trace = build_trace(events_of(KERNEL, name, Path(folder)))
                self.assertEqual(check_trace(trace, output_of(KERNEL, name), at_pty), [])
                self.assertEqual(len(trace.threads), 2)
                for tid in trace.threads:
                    last = trace.of(tid)[-1]
                    self.assertEqual((last.reason, last.end), (EXITED, trace.exited[tid]))
                self.assertIn(
                    "so they could not be compared with the saved output", captured_line(trace)
                )


if __name__ == "__main__":
    unittest.main()
