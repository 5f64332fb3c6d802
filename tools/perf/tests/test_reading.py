"""Reading records through perf's scripting interface: real records of
Linux 7.3, whose write events perf 6.1 cannot print, read to the events they
hold; perf's warnings kept in the log and out of the verdict; lost events
and lines that are no events rejected."""

import json
import re
import shutil
import subprocess
import tempfile
import unittest
from collections import Counter
from pathlib import Path

from tools.perf.events import ReadError, read_events
from tools.perf.reading import (
    distinct_lines,
    lost_lines,
    lost_records,
    lost_samples,
    read_record,
    record_counts,
    script_events,
)
from tools.perf.tests.kept_records import events_of, output_of, record_of

KERNEL = "linux-7.3"
KEPT = 63  # the most bytes of a write this kernel keeps in the record


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class RealRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-")))
        cls.events = {name: events_of(KERNEL, name, cls.folder) for name in ("all-pipe", "one-pty")}

    def test_the_program_its_thread_and_their_ends(self):
        for name, events in self.events.items():
            with self.subTest(name):
                kinds = Counter(e.kind for e in events)
                execs = [e for e in events if e.kind == "exec"]
                # bash hands the program its standard error back; taskset pins it.
                self.assertEqual(Path(execs[-1].name).name, "vlakna")
                self.assertIn("bash", [Path(e.name).name for e in execs])
                main = execs[-1].tid
                forks = [e for e in events if e.kind == "fork"]
                self.assertEqual([e.tid for e in forks], [main])
                started = forks[0].other_tid
                self.assertEqual([e.other_tid for e in events if e.kind == "wakeup-new"], [started])
                self.assertEqual(
                    sorted(e.tid for e in events if e.kind == "exit"), sorted([main, started])
                )
                self.assertEqual(kinds["write-enter"], kinds["write-exit"])

    def test_the_writes_carry_the_output_and_begin_with_its_bytes(self):
        for name, events in self.events.items():
            with self.subTest(name):
                output = output_of(KERNEL, name)
                enters = [e for e in events if e.kind == "write-enter"]
                results = [e.result for e in events if e.kind == "write-exit"]
                self.assertEqual(sum(results), len(output))
                self.assertEqual([e.count for e in enters], results)
                offset = 0
                for enter in enters:
                    self.assertEqual(len(enter.captured), min(enter.count, KEPT))
                    self.assertEqual(enter.captured, output[offset : offset + len(enter.captured)])
                    offset += enter.count

    def test_perfs_warnings_go_to_the_log(self):
        log = (self.folder / "all-pipe.log").read_text()
        self.assertIn("$ perf script --force -i", log)
        self.assertIn("$ perf report --force -i", log)
        self.assertIn("__print_dynamic_array", log)  # perf 6.1 on a 7.x record

    def test_lost_events_are_read_with_where_they_were_lost(self):
        data, log = str(record_of(KERNEL, "lost")), self.folder / "lost.log"
        self.assertGreater(lost_records("perf", data, log), 0)
        record = read_record("perf", data, log)
        # perf's own text of its records of losses, read here on its own
        printed = subprocess.run(
            ["perf", "script", "--force", "-i", data, "--show-lost-events", "--ns"],
            capture_output=True,
            text=True,
            check=True,
        ).stdout
        found = re.findall(r"\[(\d+)\]\s+(\d+)\.(\d+): PERF_RECORD_LOST lost (\d+)", printed)
        self.assertEqual(
            [(loss.cpu, loss.recorded, loss.lost) for loss in record.losses],
            [(int(cpu), int(s) * 10**9 + int(ns), int(n)) for cpu, s, ns, n in found],
        )
        # perf's count by event adds up to the same: both halves of 33 writes
        self.assertEqual(
            record.lost_by_event, {"syscalls:sys_enter_write": 33, "syscalls:sys_exit_write": 33}
        )
        self.assertEqual(record.lost, 66)
        for loss in record.losses:  # nothing kept on its processor between the two events
            kept = [e.time for e in record.events if e.cpu == loss.cpu]
            self.assertEqual(sum(1 for t in kept if loss.after < t < loss.recorded), 1)
        with self.assertRaisesRegex(ReadError, r"perf lost events of the record \(66 events"):
            events_of(KERNEL, "lost", self.folder)

    def test_a_file_that_is_no_record(self):
        junk = self.folder / "junk.data"
        junk.write_bytes(b"not a record\n")
        with self.assertRaisesRegex(ReadError, "perf script failed with status 255"):
            script_events("perf", str(junk), self.folder / "junk.log")


# perf 6.1's table of the records in a file, as `perf report --stats` prints it:
# each event's own table follows without a blank line.
STATS = """
Aggregated stats:
           TOTAL events:        138
            MMAP events:          1  ( 0.7%)
            LOST events:          2  ( 1.4%)
          SAMPLE events:         99  (71.7%)
    LOST_SAMPLES events:          2  ( 1.4%)
sched:sched_switch stats:
          SAMPLE events:          5
syscalls:sys_enter_write stats:
          SAMPLE events:         55
    LOST_SAMPLES events:         33
"""


class PerfsOwnTexts(unittest.TestCase):
    def test_the_table_of_records_by_type_and_the_losses_by_event(self):
        self.assertEqual(
            record_counts(STATS),
            {"TOTAL": 138, "MMAP": 1, "LOST": 2, "SAMPLE": 99, "LOST_SAMPLES": 2},
        )
        self.assertEqual(lost_samples(STATS), {"syscalls:sys_enter_write": 33})
        with self.assertRaisesRegex(ReadError, "no table"):
            record_counts("Processed 12 events\n")

    def test_perfs_records_of_losses(self):
        text = (
            " 6209 [002]  2219.841757514: \n"
            " 6209 [002]  2219.841758064: PERF_RECORD_LOST lost 54\n"
            "   -1 [011]  2219.842109108: PERF_RECORD_LOST lost 12\n"
        )
        self.assertEqual(lost_lines(text), [(2219841758064, 2, 54), (2219842109108, 11, 12)])

    def test_a_record_perf_wrote_twice_is_read_once(self):
        switch = line(event="switch", pid=100, out=True, preempt=False)
        later = json.dumps({"time": 6, "cpu": 1, "tid": 100, "event": "switch", "out": False})
        kept, twice = distinct_lines([switch, switch, later, switch])
        self.assertEqual((kept, twice), ([switch, later], 2))


def line(**record) -> str:
    return json.dumps({"time": 5, "cpu": 1, "tid": 100, **record})


class HandedOverFields(unittest.TestCase):
    """The events' fields as the scripting interface hands them over, on
    this kernel and older ones."""

    def test_a_switch_says_whether_the_thread_could_still_run(self):
        # prev_state: 0 running, 0x100 running and marked preempted (R+);
        # 1 sleeping (S), 2 uninterruptible (D): it had to wait.
        for state, runnable in (
            (0, True),
            (0x100, True),
            (0x80 << 1, True),
            (1, False),
            (2, False),
        ):
            with self.subTest(state=state):
                fields = {
                    "prev_pid": 100,
                    "prev_state": state,
                    "next_comm": "swapper/1",
                    "next_pid": 0,
                }
                [event] = read_events([line(event="sched:sched_switch", fields=fields)])
                self.assertEqual((event.runnable, event.other), (runnable, "swapper/1 (0)"))

    def test_a_write_with_and_without_the_kept_bytes(self):
        new = {"fd": 1, "buf": 7, "count": 10, "__buf_val": {"hex": b"Vlakno 1\r\n".hex()}}
        old = {"fd": 1, "buf": 7, "count": 10}
        [kept, none] = read_events(
            [line(event="syscalls:sys_enter_write", fields=f) for f in (new, old)]
        )
        self.assertEqual((kept.fd, kept.count, kept.captured), (1, 10, b"Vlakno 1\r\n"))
        self.assertIsNone(none.captured)

    def test_what_cannot_be_read(self):
        cases = [
            ("no JSON", "[FAILED TO PARSE] fd=1", "cannot be read"),
            ("a field missing", line(event="syscalls:sys_exit_write", fields={}), "fields"),
            (
                "an event not recorded",
                line(event="sched:sched_kthread_stop", fields={}),
                "do not know",
            ),
            (
                "a switch of another task",
                line(
                    event="sched:sched_switch",
                    fields={"prev_pid": 7, "prev_state": 0, "next_comm": "x", "next_pid": 0},
                ),
                "a switch of task 7 recorded as 100's",
            ),
        ]
        for name, text, message in cases:
            with self.subTest(name), self.assertRaisesRegex(ReadError, message):
                read_events([text])


if __name__ == "__main__":
    unittest.main()
