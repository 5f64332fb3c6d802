"""Turns `perf script` text (see recording.py) into events: one plain record
per line, with the fields the timeline uses. Lines it does not know (perf's
own start-up records, other tasks' names) are left out; a line that starts
like an event but cannot be read is an error, never skipped in silence."""

import re
from dataclasses import dataclass
from typing import Optional

_HEAD = re.compile(r"\s*(\d+)/(\d+)\s+\[(\d+)\]\s+(\d+)\.(\d{9}):\s+(.*?)\s*$")
_SCHED_SWITCH = re.compile(
    r"sched:sched_switch: prev_comm=.* prev_pid=(\d+) prev_prio=\d+ prev_state=(\S+) "
    r"==> next_comm=(.*) next_pid=(\d+) next_prio=\d+"
)
_WAKEUP_NEW = re.compile(r"sched:sched_wakeup_new: comm=.* pid=(\d+) prio=\d+ target_cpu=(\d+)")
_PROCESS_EXIT = re.compile(r"sched:sched_process_exit: comm=.* pid=(\d+) ")
_ENTER_WRITE = re.compile(
    r"syscalls:sys_enter_write: fd: (0x[0-9a-f]+), buf: 0x[0-9a-f]+, count: (0x[0-9a-f]+)"
)
_EXIT_WRITE = re.compile(r"syscalls:sys_exit_write: (0x[0-9a-f]+)")
_SWITCH = re.compile(r"PERF_RECORD_SWITCH (IN|OUT)( preempt)?")
_EXEC = re.compile(r"PERF_RECORD_COMM exec: (.*):\d+/\d+")
_FORK = re.compile(r"PERF_RECORD_FORK\((\d+):(\d+)\):\((\d+):(\d+)\)")
_LOST = re.compile(r"PERF_RECORD_LOST.*?(\d+)\s*$")


class ReadError(ValueError):
    """The record says something the timeline cannot stand behind."""


@dataclass
class Event:
    time: int  # nanoseconds, the kernel's clock
    pid: int
    tid: int
    cpu: int
    kind: str  # "in", "out", "switch", "wakeup-new", "exit", "write-enter",
    # "write-exit", "exec", "fork", "lost"
    state: str = ""  # sched_switch: the leaving thread's state (R: still runnable)
    other: str = ""  # sched_switch: who took the processor, as "name (tid)"
    other_tid: int = 0  # sched_switch: that task's id; fork, wakeup-new: the new thread
    fd: int = 0
    count: int = 0  # write-enter: bytes asked for; lost: events lost
    result: int = 0  # write-exit: bytes written, or minus the error
    name: str = ""  # exec: the program's name
    preempt: bool = False  # out: the kernel's own flag for a preemption


def _signed(hex_text: str) -> int:
    value = int(hex_text, 16)
    return value - (1 << 64) if value >= 1 << 63 else value


def _body(head, body: str) -> Optional[Event]:
    pid, tid, cpu = int(head.group(1)), int(head.group(2)), int(head.group(3))
    time = int(head.group(4)) * 1_000_000_000 + int(head.group(5))
    event = Event(time, pid, tid, cpu, "")
    if match := _SWITCH.fullmatch(body):
        event.kind = match.group(1).lower()
        event.preempt = bool(match.group(2))
    elif match := _SCHED_SWITCH.fullmatch(body):
        event.kind, event.state = "switch", match.group(2)
        event.other_tid = int(match.group(4))
        event.other = f"{match.group(3)} ({event.other_tid})"
        if int(match.group(1)) != tid:
            raise ReadError(f"a switch of task {match.group(1)} recorded as {tid}'s")
    elif match := _WAKEUP_NEW.fullmatch(body):
        event.kind, event.other_tid = "wakeup-new", int(match.group(1))
    elif match := _PROCESS_EXIT.match(body):
        event.kind = "exit"
    elif match := _ENTER_WRITE.fullmatch(body):
        event.kind, event.fd, event.count = (
            "write-enter",
            int(match.group(1), 16),
            int(match.group(2), 16),
        )
    elif match := _EXIT_WRITE.fullmatch(body):
        event.kind, event.result = "write-exit", _signed(match.group(1))
    elif match := _EXEC.fullmatch(body):
        event.kind, event.name = "exec", match.group(1)
    elif match := _FORK.fullmatch(body):
        event.kind, event.other_tid = "fork", int(match.group(2))
    elif match := _LOST.match(body):
        event.kind, event.count = "lost", int(match.group(1))
    elif body.startswith("PERF_RECORD_"):
        return None  # other side-band records: a thread's end is taken from its tracepoint
    else:
        raise ReadError(f"an event the timeline does not know: {body[:80]!r}")
    return event


def read_events(lines) -> list:
    """The events of `perf script` lines, in the order perf gave them."""
    events = []
    for number, line in enumerate(lines, start=1):
        if not line.strip():
            continue
        head = _HEAD.fullmatch(line)
        if head is None:
            raise ReadError(f"line {number} of the record cannot be read: {line[:80]!r}")
        if head.group(1) == "0":
            continue  # perf's own start-up, before the program
        event = _body(head, head.group(6))
        if event is not None:
            events.append(event)
    return events
