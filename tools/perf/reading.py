"""Reads a record with perf itself: its events through perf's scripting
interface (event_handlers.py), fields by name; perf's own record of each
thread's end, which that interface does not hand over; and whether perf
lost any of them, from perf's own count of the records it holds.

A thread's end is perf's record of it (PERF_RECORD_EXIT), written as the
kernel stops following the thread. Linux 6.1 stops before the thread's
`sched_process_exit` and its last switch off a processor, so a record that
follows only the program holds neither of them; a record of Linux 7.3 holds
the tracepoint a few microseconds before perf's end. perf prints its record
only in its own text (`perf script --show-task-events`), whatever the kernel.

Reading needs no rights: any user may read a record they can open, whoever
made it (perf is told not to mind a file of another owner, `--force`).

The record of the program's processors (recording.processors_record) is
read the same way, for its switches only (`processor_switches`).

What perf says on its standard error (a print format its libtraceevent does
not know, a warning about the machine) is not the tools' to judge: it goes
into a log beside the record, and only a failed command or lost events stop
the reading.
"""

import heapq
import re
import subprocess
import tempfile
from pathlib import Path

from tools.perf.events import Event, ReadError, read_events

HANDLERS = Path(__file__).resolve().parent / "event_handlers.py"
# perf report --stats: a line of the table of every record in the file, by type.
_STATS_LINE = re.compile(r"^\s*([A-Z_]+) events:\s+(\d+)\b", re.M)
LOSSES = ("LOST", "LOST_SAMPLES")
# perf script --ns --show-task-events -F tid,cpu,time: a thread's end, as
#   "  225 [002]    22.509012569: PERF_RECORD_EXIT(225:225):(224:224)"
# (the process and thread that ended, then their parents).
_EXIT_LINE = re.compile(
    r"^\s*\d+\s+\[(\d+)\]\s+(\d+)\.(\d{9}): PERF_RECORD_EXIT\((\d+):(\d+)\):\(\d+:\d+\)\s*$",
    re.M,
)


def log_section(log: Path, command: list, text: str) -> None:
    """Adds what one perf command said to the log, headed by the command."""
    with open(log, "a", encoding="utf-8") as file:
        file.write(f"$ {' '.join(command)}\n{text.rstrip()}\n\n" if text.strip() else "")


def _perf(command: list, log: Path, timeout: float) -> str:
    done = subprocess.run(
        command, capture_output=True, text=True, errors="replace", timeout=timeout
    )
    log_section(log, command, done.stderr)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["no reason given"])[-1]
        raise ReadError(f"perf {command[1]} failed with status {done.returncode}: {last}")
    return done.stdout


def record_counts(text: str) -> dict:
    """perf report --stats' table of records by type ("SAMPLE": 99, ...);
    the types with none are left out of it, and so of what this returns."""
    head = text.find("Aggregated stats:")
    if head < 0:
        raise ReadError("perf report --stats printed no table of the record's events")
    table = text[head:].split("\n\n", 1)[0]
    return {kind: int(number) for kind, number in _STATS_LINE.findall(table)}


def _counts(perf: str, data: str, log: Path) -> dict:
    counts = record_counts(_perf([perf, "report", "--force", "-i", data, "--stats"], log, 300))
    if "TOTAL" not in counts:
        raise ReadError("perf report --stats gave no total of the record's events")
    return counts


def lost_records(perf: str, data: str, log: Path) -> int:
    """How many records of lost events perf wrote into the record (each says
    that some events could not be kept)."""
    return sum(_counts(perf, data, log).get(kind, 0) for kind in LOSSES)


def thread_ends(text: str) -> list:
    """The threads' ends in perf's printed task events, as "task-exit" events."""
    return [
        Event(int(seconds) * 1_000_000_000 + int(ns), int(tid), int(cpu), "task-exit")
        for cpu, seconds, ns, _, tid in _EXIT_LINE.findall(text)
    ]


def _handled_events(perf: str, data: str, log: Path) -> tuple:
    """The events perf's scripting interface hands over, and perf's count of
    the records by type; an error when perf lost any."""
    with tempfile.TemporaryDirectory(prefix="vlakna-events-") as folder:
        lines = Path(folder) / "events.jsonl"
        _perf([perf, "script", "--force", "-i", data, "-s", str(HANDLERS), str(lines)], log, 600)
        if not lines.exists():
            raise ReadError("perf script ran no event handlers (is perf built with Python?)")
        with open(lines, encoding="ascii") as file:
            events = read_events(file)
    counts = _counts(perf, data, log)
    lost = sum(counts.get(kind, 0) for kind in LOSSES)
    if lost:
        raise ReadError(f"perf lost events of the record ({lost} records of losses)")
    return events, counts


def processor_switches(perf: str, data: str, log: Path) -> list:
    """The scheduler's switches in a record of processors, in time order
    (each a "switch" Event of the task that left, `other_tid` the one that
    came); an error when perf lost any, or the record holds anything else."""
    events, _ = _handled_events(perf, data, log)
    other = next((event for event in events if event.kind != "switch"), None)
    if other is not None:
        raise ReadError(f"a record of the processors holds a {other.kind!r} event")
    return sorted(events, key=lambda event: event.time)


def script_events(perf: str, data: str, log: Path) -> list:
    """Every event of the record, in time order: those perf's scripting
    interface hands over, and each thread's end ("task-exit"); an error
    when perf lost any, or printed fewer ends than the record holds."""
    events, counts = _handled_events(perf, data, log)
    tasks = [perf, "script", "--force", "-i", data, "--ns", "--show-task-events"]
    tasks += ["-F", "tid,cpu,time"]
    ends = thread_ends(_perf(tasks, log, 600))
    if len(ends) != counts.get("EXIT", 0):
        raise ReadError(
            f"perf printed {len(ends)} threads' ends, the record holds {counts.get('EXIT', 0)}"
        )
    return list(heapq.merge(events, ends, key=lambda event: event.time))
