"""The reading and the checks against small recorded event lists, written
as `perf script` prints them: a run that makes sense is read as it happened,
and every way a record can disagree with itself or with the output is
rejected, never drawn."""

import unittest

from tools.perf.record_reading import ReadError, read_events
from tools.timeline.trace_checks import check_trace, lines_of
from tools.timeline.trace_model import BLOCKED, EXITED, PREEMPTED, build_trace

PID, STARTED = 100, 101
BANNER, STARTED_LINE = b"Vlakno 2\r\nabcd\r\n", b"Vlakno 1\r\n"


def line(tid, cpu, micro, body):
    return f"{PID:>6}/{tid:<6} [{cpu:03d}] 1.{micro * 1000:09d}: {body}"


def switch(tid, state, next_name, next_tid):
    return (
        f"sched:sched_switch: prev_comm=vlakna prev_pid={tid} prev_prio=120 prev_state={state} "
        f"==> next_comm={next_name} next_pid={next_tid} next_prio=120"
    )


def enter(count):
    return f"syscalls:sys_enter_write: fd: 0x00000001, buf: 0x004ccc56, count: {count:#010x}"


def returned(result):
    return f"syscalls:sys_exit_write: {result & (1 << 64) - 1:#x}"


# The main thread runs, creates the started thread, writes 16 bytes, is
# preempted by the started thread, which writes its line and ends; the main
# thread comes back, waits once, and ends.
GOOD = {
    "taskset": f"{PID}/{PID} [003] 0.900000000: PERF_RECORD_COMM exec: taskset:{PID}/{PID}",
    "exec": line(PID, 0, 0, f"PERF_RECORD_COMM exec: vlakna:{PID}/{PID}"),
    "fork": line(PID, 0, 10, f"PERF_RECORD_FORK({PID}:{STARTED}):({PID}:{PID})"),
    "wake": line(
        PID, 0, 11, f"sched:sched_wakeup_new: comm=vlakna pid={STARTED} prio=120 target_cpu=000"
    ),
    "main enters": line(PID, 0, 20, enter(16)),
    "main returns": line(PID, 0, 21, returned(16)),
    "main preempted": line(PID, 0, 30, switch(PID, "R", "vlakna", STARTED)),
    "main out": line(PID, 0, 31, "PERF_RECORD_SWITCH OUT preempt"),
    "started in": line(STARTED, 0, 32, "PERF_RECORD_SWITCH IN"),
    "started enters": line(STARTED, 0, 40, enter(10)),
    "started returns": line(STARTED, 0, 41, returned(10)),
    "started exits": line(
        STARTED, 0, 50, "sched:sched_process_exit: comm=vlakna pid=101 prio=120 group_dead=false"
    ),
    "main in": line(PID, 1, 60, "PERF_RECORD_SWITCH IN"),
    "main waits": line(PID, 1, 65, switch(PID, "S", "swapper/1", 0)),
    "main out again": line(PID, 1, 66, "PERF_RECORD_SWITCH OUT"),
    "main in again": line(PID, 1, 68, "PERF_RECORD_SWITCH IN"),
    "main exits": line(
        PID, 1, 70, "sched:sched_process_exit: comm=vlakna pid=100 prio=120 group_dead=true"
    ),
}


def record(replace=None, drop=(), add=()):
    """The good record with some lines replaced, dropped or added (in time
    order, as perf gives them)."""
    lines = [(replace or {}).get(name, text) for name, text in GOOD.items() if name not in drop]
    lines += list(add)
    return sorted(lines, key=lambda text: text.split("]")[1].split(":")[0].strip().zfill(30))


def problems(lines, output=BANNER + STARTED_LINE, at_pty=True):
    return check_trace(build_trace(read_events(lines)), output, at_pty)


class GoodRecord(unittest.TestCase):
    def test_read_as_it_happened(self):
        trace = build_trace(read_events(record()))
        self.assertEqual(check_trace(trace, BANNER + STARTED_LINE, True), [])
        self.assertEqual(trace.threads, [PID, STARTED])
        self.assertEqual(
            [(s.tid, s.cpu, s.start, s.end, s.reason, trace.taker(s)) for s in trace.stretches],
            [
                (PID, 0, 1_000_000_000, 1_000_031_000, PREEMPTED, "started thread"),
                (STARTED, 0, 1_000_032_000, 1_000_050_000, EXITED, ""),
                (PID, 1, 1_000_060_000, 1_000_066_000, BLOCKED, "swapper/1 (0)"),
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
            "started in": line(STARTED, 2, 15, "PERF_RECORD_SWITCH IN"),
            "started enters": line(STARTED, 2, 19, enter(10)),
            "started returns": line(STARTED, 2, 41, returned(10)),
        }
        trace = build_trace(read_events(record(early)))
        self.assertEqual(check_trace(trace, BANNER + STARTED_LINE, True), [])
        self.assertEqual([(w.tid, w.offset) for w in trace.writes], [(PID, 0), (STARTED, 16)])


class Rejected(unittest.TestCase):
    """Each case is the good record with one thing wrong."""

    def test_records_the_checks_reject(self):
        cases = [
            (
                "a second stretch of the main thread overlapping its first",
                record(add=[line(PID, 2, 5, "PERF_RECORD_SWITCH IN")]),
                BANNER + STARTED_LINE,
                "two stretches of thread 100 overlap",
            ),
            (
                "two threads on processor 0 at once",
                record({"started in": line(STARTED, 0, 25, "PERF_RECORD_SWITCH IN")}),
                BANNER + STARTED_LINE,
                "two threads hold processor 0 at once",
            ),
            (
                "a write while the thread was off every processor",
                record(
                    {
                        "main enters": line(PID, 0, 55, enter(16)),
                        "main returns": line(PID, 0, 56, returned(16)),
                    }
                ),
                BANNER + STARTED_LINE,
                "a write of thread 100 began at 1000055000 on processor 0, outside any stretch",
            ),
            (
                "a write returning on a processor the thread was not on",
                record({"started returns": line(STARTED, 3, 41, returned(10))}),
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
                record({"started returns": line(STARTED, 0, 41, returned(-11))}),
                BANNER,
                "failed with error 11",
            ),
            (
                'at a terminal, a "Vlakno 1" line from the main thread',
                record(),
                b"Vlakno 1\r\nabcd\r\nVlakno 2\r\n",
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

    def test_into_a_pipe_any_thread_may_write_any_line(self):
        self.assertEqual(problems(record(), b"Vlakno 1\r\nabcd\r\nVlakno 2\r\n", at_pty=False), [])

    def test_records_that_cannot_be_read(self):
        cases = [
            (
                "lost events",
                record(add=[line(PID, 0, 33, "PERF_RECORD_LOST lost 12")]),
                "perf lost 12 events",
            ),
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
            (
                "an event it does not know",
                record(add=[line(PID, 0, 33, "sched:sched_kthread_stop: x")]),
                "does not know",
            ),
            (
                "a line that is no event",
                record() + ["perf: something went wrong"],
                "cannot be read",
            ),
        ]
        for name, lines, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ReadError, message):
                    problems(lines)


if __name__ == "__main__":
    unittest.main()
