"""The building of the trace and its checks against small event lists,
written as perf's scripting interface hands them over: a run that makes
sense is read as it happened, and every way a record can disagree with
itself or with the output is rejected, never drawn."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path
from typing import Dict

from tools.perf.events import ReadError, read_events
from tools.perf.reading import Loss
from tools.perf.tests.kept_records import events_of, output_of
from tools.timeline.timeline_summary import boundaries_line, captured_line, perf_lag
from tools.timeline.trace_checks import check_trace, lines_of
from tools.timeline.trace_model import (
    BLOCKED,
    EXITED,
    PERF,
    PREEMPTED,
    PROGRAM_START,
    SCHEDULER,
    THREAD_END,
    LostStretches,
    build_trace,
)

PID, STARTED = 100, 101
BANNER, STARTED_LINE = b"Vlakno 2\r\nabcd\r\n", b"Vlakno 1\r\n"
RUNNING, SLEEPING = 0, 1  # sched_switch's prev_state


def line(tid, cpu, micro, event, **fields):
    """One event at 1 s + `micro` µs; `event` is a tracepoint's name, or
    "in"/"out" (perf's switch records, `preempt=True` for a preemption)."""
    record = {"time": 1_000_000_000 + micro * 1000, "cpu": cpu, "tid": tid}
    if event in ("in", "out"):
        record.update(event="switch", pid=PID, out=event == "out", preempt=bool(fields))
    else:
        record.update(event=event, fields=fields)
    return json.dumps(record)


def switch(tid, cpu, micro, state, next_name, next_tid):
    return line(
        tid,
        cpu,
        micro,
        "sched:sched_switch",
        prev_comm="vlakna",
        prev_pid=tid,
        prev_prio=120,
        prev_state=state,
        next_comm=next_name,
        next_pid=next_tid,
        next_prio=120,
    )


def enter(tid, cpu, micro, data: bytes, kept=True):
    """A write of `data`, whose first bytes the kernel kept (Linux 7.x), or
    none of them (`kept=False`, as older kernels)."""
    fields: Dict[str, object] = {"__syscall_nr": 1, "fd": 1, "buf": 0x4CCC56, "count": len(data)}
    if kept:
        fields["__buf_val"] = {"hex": data[:63].hex()}
    return line(tid, cpu, micro, "syscalls:sys_enter_write", **fields)


def returned(tid, cpu, micro, result):
    return line(tid, cpu, micro, "syscalls:sys_exit_write", __syscall_nr=1, ret=result)


# The main thread runs, creates the started thread, writes 16 bytes, is
# preempted by the started thread, which writes its line and ends; the main
# thread comes back, waits once, and ends.
GOOD = {
    "taskset": line(
        PID,
        3,
        -100_000,
        "sched:sched_process_exec",
        filename="/usr/bin/taskset",
        pid=PID,
        old_pid=PID,
    ),
    "exec": line(PID, 0, 0, "sched:sched_process_exec", filename="/x/vlakna", pid=PID, old_pid=PID),
    "fork": line(
        PID,
        0,
        10,
        "sched:sched_process_fork",
        parent_comm="vlakna",
        parent_pid=PID,
        child_comm="vlakna",
        child_pid=STARTED,
    ),
    "wake": line(
        PID, 0, 11, "sched:sched_wakeup_new", comm="vlakna", pid=STARTED, prio=120, target_cpu=0
    ),
    "main enters": enter(PID, 0, 20, BANNER),
    "main returns": returned(PID, 0, 21, 16),
    "main preempted": switch(PID, 0, 30, RUNNING, "vlakna", STARTED),
    "main out": line(PID, 0, 31, "out", preempt=True),
    "started in": line(STARTED, 0, 32, "in"),
    "started enters": enter(STARTED, 0, 40, STARTED_LINE),
    "started returns": returned(STARTED, 0, 41, 10),
    "started exits": line(
        STARTED,
        0,
        50,
        "sched:sched_process_exit",
        comm="vlakna",
        pid=STARTED,
        prio=120,
        group_dead=0,
    ),
    "main in": line(PID, 1, 60, "in"),
    "main waits": switch(PID, 1, 65, SLEEPING, "swapper/1", 0),
    "main out again": line(PID, 1, 66, "out"),
    "main in again": line(PID, 1, 68, "in"),
    "main exits": line(
        PID, 1, 70, "sched:sched_process_exit", comm="vlakna", pid=PID, prio=120, group_dead=1
    ),
}


def record(replace=None, drop=(), add=()):
    """The good record with some events replaced, dropped or added (in time
    order, as perf gives them)."""
    lines = [(replace or {}).get(name, text) for name, text in GOOD.items() if name not in drop]
    lines += list(add)
    return sorted(lines, key=lambda text: json.loads(text)["time"])


# The threads' lines the other way round: the main thread writes the
# "Vlakno 1" line, the started thread a "Vlakno 2".
SWAPPED_OUTPUT = b"Vlakno 1\r\nabcd\r\nVlakno 2\r\n"
SWAPPED = record(
    {
        "main enters": enter(PID, 0, 20, SWAPPED_OUTPUT[:16]),
        "started enters": enter(STARTED, 0, 40, SWAPPED_OUTPUT[16:]),
    }
)


def problems(lines, output=BANNER + STARTED_LINE, at_pty=True):
    return check_trace(build_trace(read_events(lines)), output, at_pty)


class GoodRecord(unittest.TestCase):
    def test_read_as_it_happened(self):
        trace = build_trace(read_events(record()))
        self.assertEqual(check_trace(trace, BANNER + STARTED_LINE, True), [])
        self.assertEqual(trace.threads, [PID, STARTED])
        self.assertEqual(
            [(s.tid, s.cpu, s.start, s.end, s.reason, trace.taker(s)) for s in trace.stretches],
            [  # ends at the scheduler's switch, which perf's own record follows
                (PID, 0, 1_000_000_000, 1_000_030_000, PREEMPTED, "started thread"),
                (STARTED, 0, 1_000_032_000, 1_000_050_000, EXITED, ""),
                (PID, 1, 1_000_060_000, 1_000_065_000, BLOCKED, "swapper/1 (0)"),
                (PID, 1, 1_000_068_000, 1_000_070_000, EXITED, ""),
            ],
        )
        self.assertEqual(trace.woken, {STARTED: (1_000_011_000, 0)})
        self.assertEqual(lines_of(trace, PID), {"Vlakno 2": 1, "other": 1})
        self.assertEqual(lines_of(trace, STARTED), {"Vlakno 1": 1})

    def test_bytes_are_shared_out_in_the_order_the_writes_returned(self):
        # The started thread's write began first but returned second: its
        # line is the second in the output.
        early = {
            "started in": line(STARTED, 2, 15, "in"),
            "started enters": enter(STARTED, 2, 19, STARTED_LINE),
            "started returns": returned(STARTED, 2, 41, 10),
        }
        trace = build_trace(read_events(record(early)))
        self.assertEqual(check_trace(trace, BANNER + STARTED_LINE, True), [])
        self.assertEqual([(w.tid, w.offset) for w in trace.writes], [(PID, 0), (STARTED, 16)])


# The record of the processors beside the good record: every task's
# switches on processors 0 and 1, the program's threads among them. perf's
# own switch records follow each by 1 or 2 µs; the threads' exits are
# followed by their last switch, 2 µs later.
DEAD = 0x10  # sched_switch's prev_state of a task that has exited (X)
PROCESSORS = [
    switch(PID, 0, 30, RUNNING, "vlakna", STARTED),
    switch(STARTED, 0, 52, DEAD, "swapper/0", 0),
    switch(0, 1, 59, RUNNING, "vlakna", PID),
    switch(PID, 1, 65, SLEEPING, "swapper/1", 0),
    switch(0, 1, 67, RUNNING, "vlakna", PID),
    switch(PID, 1, 72, DEAD, "swapper/1", 0),
]


class SchedulersOwnSwitches(unittest.TestCase):
    """With the processors' record a stretch begins and ends at the
    scheduler's switches; where it lacks one, at perf's switch record."""

    def trace(self, switches):
        trace = build_trace(read_events(record()), read_events(switches))
        self.assertEqual(check_trace(trace, BANNER + STARTED_LINE, True), [])
        return trace

    def test_boundaries_by_source(self):
        cases = [
            (
                "every switch in the processors' record",
                PROCESSORS,
                [
                    (PID, 1_000_000_000, PROGRAM_START, 1_000_030_000, SCHEDULER),
                    (STARTED, 1_000_030_000, SCHEDULER, 1_000_052_000, SCHEDULER),
                    (PID, 1_000_059_000, SCHEDULER, 1_000_065_000, SCHEDULER),
                    (PID, 1_000_067_000, SCHEDULER, 1_000_072_000, SCHEDULER),
                ],
            ),
            (
                "a switch on another processor than perf's and none of the exits",
                [PROCESSORS[0], switch(0, 2, 59, RUNNING, "vlakna", PID), *PROCESSORS[3:5]],
                [
                    (PID, 1_000_000_000, PROGRAM_START, 1_000_030_000, SCHEDULER),
                    (STARTED, 1_000_030_000, SCHEDULER, 1_000_050_000, THREAD_END),
                    (PID, 1_000_060_000, PERF, 1_000_065_000, SCHEDULER),
                    (PID, 1_000_067_000, SCHEDULER, 1_000_070_000, THREAD_END),
                ],
            ),
        ]
        for name, switches, expected in cases:
            with self.subTest(name):
                trace = self.trace(switches)
                self.assertEqual(
                    [(s.tid, s.start, s.begun_by, s.end, s.ended_by) for s in trace.stretches],
                    expected,
                )
                self.assertEqual(
                    [s.reason for s in trace.stretches], [PREEMPTED, EXITED, BLOCKED, EXITED]
                )

    def test_perfs_lag_and_the_count_of_each_source(self):
        trace = self.trace(PROCESSORS)
        lag = perf_lag(trace)
        # ends: perf's out 1 µs after the switch at 30 and at 65 (the exits have none)
        self.assertEqual(lag["ends"], {"count": 2, "median_ns": 1000, "max_ns": 1000})
        # starts: perf's in at 32, 60, 68 after the switches at 30, 59, 67
        self.assertEqual(lag["starts"], {"count": 3, "median_ns": 1000, "max_ns": 2000})
        said, counts = boundaries_line(trace)
        self.assertEqual(counts["ends"], {SCHEDULER: 4, PERF: 0, THREAD_END: 0})
        self.assertEqual(counts["starts"], {SCHEDULER: 3, PERF: 0, PROGRAM_START: 1})
        self.assertIn("4 ends at sched_switch", said)


class Rejected(unittest.TestCase):
    """Each case is the good record with one thing wrong."""

    def test_records_the_checks_reject(self):
        cases = [
            (
                "a second stretch of the main thread overlapping its first",
                record(add=[line(PID, 2, 5, "in")]),
                BANNER + STARTED_LINE,
                "two stretches of thread 100 overlap",
            ),
            (
                "two threads on processor 0 at once",
                record({"started in": line(STARTED, 0, 25, "in")}),
                BANNER + STARTED_LINE,
                "two threads hold processor 0 at once",
            ),
            (
                "a write while the thread was off every processor",
                record(
                    {
                        "main enters": enter(PID, 0, 55, BANNER),
                        "main returns": returned(PID, 0, 56, 16),
                    }
                ),
                BANNER + STARTED_LINE,
                "a write of thread 100 began at 1000055000 on processor 0, outside any stretch",
            ),
            (
                "a write returning on a processor the thread was not on",
                record({"started returns": returned(STARTED, 3, 41, 10)}),
                BANNER + STARTED_LINE,
                "returned at 1000041000 on processor 3",
            ),
            (
                "a byte more in the output than in the writes",
                record(),
                BANNER + STARTED_LINE + b"x",
                "the writes in the record carry 26 bytes, the saved output has 27",
            ),
            (
                "a byte less in the output",
                record(),
                BANNER + STARTED_LINE[:-1],
                "the saved output has 25",
            ),
            (
                "a failed write",
                record({"started returns": returned(STARTED, 0, 41, -11)}),
                BANNER,
                "failed with error 11",
            ),
            (
                'at a terminal, a "Vlakno 1" line from the main thread',
                SWAPPED,
                SWAPPED_OUTPUT,
                'a "Vlakno 1" line at byte 0 was written by thread 100, not by the started thread',
            ),
            (
                "no started thread at all",
                record(
                    drop=[
                        name
                        for name in GOOD
                        if name.startswith("started") or name in ("fork", "wake")
                    ]
                ),
                BANNER,
                "the record holds no started thread",
            ),
        ]
        for name, lines, output, message in cases:
            with self.subTest(name):
                found = problems(lines, output)
                self.assertTrue(any(message in problem for problem in found), found)

    def test_a_record_without_writes(self):
        no_writes = [name for name in GOOD if "enters" in name or "returns" in name]
        trace = build_trace(read_events(record(drop=no_writes)))
        self.assertEqual(check_trace(trace, BANNER + STARTED_LINE, True, writes=False), [])
        self.assertIn(
            "the writes in the record carry 0 bytes",
            check_trace(trace, BANNER + STARTED_LINE, True)[0],
        )
        found = check_trace(build_trace(read_events(record())), b"", True, writes=False)
        self.assertEqual(found, ["a record without writes holds 2 of them"])

    def test_into_a_pipe_any_thread_may_write_any_line(self):
        self.assertEqual(problems(SWAPPED, SWAPPED_OUTPUT, at_pty=False), [])

    def test_written_bytes_that_are_not_the_outputs(self):
        # Same lengths, same kinds of line: only the kept bytes tell.
        found = problems(record(), b"Vlakno 2\r\nabce\r\n" + STARTED_LINE)
        self.assertEqual(
            found,
            [
                "a write of thread 100 at byte 0 began with b'Vlakno 2\\r\\nabcd\\r\\n', "
                "the saved output there with b'Vlakno 2\\r\\nabce\\r\\n'"
            ],
        )

    def test_written_bytes_the_kernel_did_not_keep_are_not_compared(self):
        old_kernel = {
            "main enters": enter(PID, 0, 20, BANNER, kept=False),
            "started enters": enter(STARTED, 0, 40, STARTED_LINE, kept=False),
        }
        trace = build_trace(read_events(record(old_kernel)))
        self.assertEqual(check_trace(trace, b"Vlakno 2\r\nabce\r\n" + STARTED_LINE, True), [])
        self.assertIn("could not be compared", captured_line(trace))
        kept = build_trace(read_events(record()))
        check_trace(kept, BANNER + STARTED_LINE, True)
        self.assertIn("first 10 to 16 bytes of 2 of the 2 writes", captured_line(kept))

    def test_records_that_cannot_be_read(self):
        cases = [
            (
                "leaving a processor never entered",
                record(drop=["started in"]),
                "without a record of coming onto it",
            ),
            ("a return from a write never begun", record(drop=["main enters"]), "never began"),
            ("cut short before the end", record(drop=["main exits"]), "never left the processor"),
            (
                "no start of the program",
                record(drop=["exec", "taskset"]),
                "no start of the program",
            ),
        ]
        for name, lines, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ReadError, message):
                    problems(lines)


# perf's record of a loss on processor 0, written at 25 µs, the last event it kept
# there before the loss at 15 µs: the main thread's write from 20 to 21 µs falls in it.
LOSS = Loss(cpu=0, lost=1, recorded=1_000_025_000, after=1_000_015_000)


class WithLosses(unittest.TestCase):
    """Where perf lost events of the record of the program, a write with an
    end missing next to the loss is left out and counted, and the stretches
    come from the record of the processors; the same write where perf
    reported no loss there is a broken record."""

    def test_a_write_with_an_end_lost_next_to_a_loss_is_left_out(self):
        for lost in ("main enters", "main returns"):
            with self.subTest(lost):
                trace = build_trace(
                    read_events(record(drop=[lost])), read_events(PROCESSORS), [LOSS]
                )
                self.assertEqual(trace.cut_writes, 1)
                self.assertEqual([w.tid for w in trace.writes], [STARTED])
                self.assertEqual(check_trace(trace, BANNER + STARTED_LINE, True), [])
                # after the loss: its place is the output's end, its line the started thread's
                self.assertEqual(trace.writes[0].offset, len(BANNER))
                self.assertEqual(lines_of(trace, STARTED), {"Vlakno 1": 1})

    def test_the_same_gap_far_from_any_loss_is_a_broken_record(self):
        elsewhere = [
            Loss(cpu=1, lost=1, recorded=1_000_025_000, after=1_000_015_000),
            Loss(cpu=0, lost=1, recorded=1_000_045_000, after=1_000_035_000),
        ]
        for loss in elsewhere:
            with self.subTest(cpu=loss.cpu), self.assertRaisesRegex(ReadError, "never began"):
                build_trace(
                    read_events(record(drop=["main enters"])), read_events(PROCESSORS), [loss]
                )

    def test_the_stretches_come_from_the_processors_switches(self):
        # perf's own switch records of the stretches are gone, and not needed.
        switches = [
            name for name in GOOD if name.endswith((" in", " out", "in again", "out again"))
        ]
        trace = build_trace(read_events(record(drop=switches)), read_events(PROCESSORS), [LOSS])
        self.assertEqual(
            [(s.tid, s.cpu, s.start, s.end, s.reason) for s in trace.stretches],
            [
                (PID, 0, 1_000_000_000, 1_000_030_000, PREEMPTED),
                (STARTED, 0, 1_000_030_000, 1_000_052_000, EXITED),
                (PID, 1, 1_000_059_000, 1_000_065_000, BLOCKED),
                (PID, 1, 1_000_067_000, 1_000_072_000, EXITED),
            ],
        )
        with self.assertRaisesRegex(LostStretches, "no record of the processors"):
            build_trace(read_events(record()), (), [LOSS])

    def test_with_the_writes_lost_the_output_may_hold_more_but_never_less(self):
        trace = build_trace(
            read_events(record(drop=["main enters"])), read_events(PROCESSORS), [LOSS]
        )
        self.assertIn(
            "the writes in the record carry 10 bytes, the saved output has 9",
            check_trace(trace, STARTED_LINE[:-1], True)[0],
        )


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class RealRecords(unittest.TestCase):
    """Records of Linux 7.3 kept in the project, which keeps the first bytes
    of every write: they agree with the outputs they were made with, and
    with no other."""

    def trace_of(self, name):
        with tempfile.TemporaryDirectory(prefix="vlakna-") as folder:
            return build_trace(events_of("linux-7.3", name, Path(folder)))

    def test_each_agrees_with_its_output(self):
        for name, at_pty in (("all-pipe", False), ("one-pty", True)):
            with self.subTest(name):
                trace = self.trace_of(name)
                output = output_of("linux-7.3", name)
                self.assertEqual(check_trace(trace, output, at_pty), [])
                self.assertEqual(len(trace.threads), 2)
                self.assertRegex(captured_line(trace), r"bytes of (\d+) of the \1 writes")

    def test_one_byte_changed_in_the_banner_is_found(self):
        output = output_of("linux-7.3", "all-pipe").replace(b"Spoustime", b"Spoustame")
        found = check_trace(self.trace_of("all-pipe"), output, False)
        self.assertEqual(len(found), 1, found)
        self.assertRegex(found[0], r"^a write of thread \d+ at byte 0 began with b'Hlavni")


if __name__ == "__main__":
    unittest.main()
