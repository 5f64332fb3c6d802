"""The events of a record as plain records, from the lines perf's scripting
interface wrote (event_handlers.py): one Event a line, with the fields the
tools use. An event the tools do not know, or one without the fields it
must have, is an error, never skipped in silence: the tools record only
the events they read."""

import json
from dataclasses import dataclass
from typing import Optional

# The task states of sched_switch's prev_state that mean the task had to
# wait (S, D, T, t, X, Z, P). A preempted task leaves with none of them set:
# 0, or only the kernel's "preempted" mark above them, on every kernel
# since 4.14 (the mark's value has moved, the states have not).
WAITING_STATES = 0x7F
# Of those, the states of a task that has ended (X, Z): its last switch.
ENDED_STATES = 0x30


class ReadError(ValueError):
    """The record says something the tools cannot stand behind."""


@dataclass
class Event:
    time: int  # nanoseconds, the kernel's clock
    tid: int
    cpu: int
    kind: str  # "in", "out", "switch", "wakeup-new", "exit", "write-enter",
    # "write-exit", "exec", "fork", "read-enter", "exit-group"; and "task-exit",
    # perf's own record of a thread's end (reading.py)
    runnable: bool = False  # switch: the leaving thread could still run (it was preempted)
    ended: bool = False  # switch: the leaving thread had ended (its last switch)
    other: str = ""  # switch: who took the processor, as "name (tid)"
    other_tid: int = 0  # switch: that task's id; fork, wakeup-new: the new thread
    fd: int = 0
    count: int = 0  # write-enter: bytes asked for
    captured: Optional[bytes] = None  # write-enter: the first bytes, where the kernel keeps them
    result: int = 0  # write-exit: bytes written, or minus the error; exit-group: the status
    name: str = ""  # exec: the program's file name
    preempt: bool = False  # out: perf's own mark of a preemption


def _bytes(value) -> bytes:
    if isinstance(value, dict) and "hex" in value:
        return bytes.fromhex(value["hex"])
    if isinstance(value, str):  # a char[] field that perf handed over as text
        return value.encode("latin-1")
    raise ReadError(f"not bytes: {value!r}")


def _tracepoint(event: Event, name: str, fields: dict) -> Event:
    if name == "sched:sched_switch":
        event.kind = "switch"
        event.runnable = (fields["prev_state"] & WAITING_STATES) == 0
        event.ended = (fields["prev_state"] & ENDED_STATES) != 0
        event.other_tid = fields["next_pid"]
        event.other = f"{fields['next_comm']} ({event.other_tid})"
        if fields["prev_pid"] != event.tid:
            raise ReadError(f"a switch of task {fields['prev_pid']} recorded as {event.tid}'s")
    elif name == "sched:sched_wakeup_new":
        event.kind, event.other_tid = "wakeup-new", fields["pid"]
    elif name == "sched:sched_process_exit":
        event.kind = "exit"
    elif name == "sched:sched_process_exec":
        event.kind, event.name = "exec", fields["filename"]
    elif name == "sched:sched_process_fork":
        event.kind, event.other_tid = "fork", fields["child_pid"]
    elif name == "syscalls:sys_enter_write":
        event.kind, event.fd, event.count = "write-enter", fields["fd"], fields["count"]
        if "__buf_val" in fields:  # Linux 7.x keeps the first bytes of the buffer
            event.captured = _bytes(fields["__buf_val"])
    elif name == "syscalls:sys_exit_write":
        event.kind, event.result = "write-exit", fields["ret"]
    elif name == "syscalls:sys_enter_read":
        event.kind, event.fd = "read-enter", fields["fd"]
    elif name == "syscalls:sys_enter_exit_group":
        event.kind, event.result = "exit-group", fields["error_code"]
    else:
        raise ReadError(f"an event the tools do not know: {name}")
    return event


def event_of(record: dict) -> Event:
    """One line of event_handlers.py as an Event."""
    try:
        event = Event(record["time"], record["tid"], record["cpu"], "")
        if record["event"] == "switch":
            event.kind = "out" if record["out"] else "in"
            event.preempt = record["preempt"]
            return event
        return _tracepoint(event, record["event"], record["fields"])
    except ReadError:
        raise
    except (KeyError, TypeError, ValueError) as error:
        raise ReadError(f"an event without the fields it must have ({error}): {record}") from None


def read_events(lines) -> list:
    """The events of event_handlers.py's lines, in the order perf gave them."""
    events = []
    for number, line in enumerate(lines, start=1):
        if not line.strip():
            continue
        try:
            record = json.loads(line)
        except ValueError:
            raise ReadError(f"line {number} of the events cannot be read: {line[:80]!r}") from None
        events.append(event_of(record))
    return events
