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
into a log beside the record, and only a failed command stops the reading.

Where perf could not keep every event (its buffer on a processor was full),
it says so in the record itself: a PERF_RECORD_LOST where it could write
again, with the number of records lost since, and at the end a count of the
samples lost by event (PERF_RECORD_LOST_SAMPLES, Linux 6.0 and later). Both
are read here (`read_record`): the first from perf's own text of its task
events (`--show-lost-events`), the second from its count of the records by
event (`perf report --stats`). `script_events`, for callers that need a
whole record, refuses one with losses.

Debian 12's perf 6.1 sometimes writes a stretch of records into the file
twice: it reads its buffer's head twice while it drains it, copies up to the
second and goes on from the first, so the records that arrived in between
are copied again (mended upstream by "perf mmap: Use the head selected by
read_init"). They are the same bytes, time to the nanosecond included; each
is read once, and counted (`Record.twice`).
"""

import heapq
import re
import subprocess
import tempfile
from bisect import bisect_left
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, Iterable, List, Optional, Tuple

from tools.perf.events import Event, ReadError, read_events

HANDLERS = Path(__file__).resolve().parent / "event_handlers.py"
# perf report --stats: a line of the table of every record in the file, by type.
_STATS_LINE = re.compile(r"^\s*([A-Z_]+) events:\s+(\d+)\b", re.M)
# ... and the head of each event's own table below it ("sched:sched_switch stats:").
_EVENT_HEAD = re.compile(r"^(\S+:\S+) stats:\s*$", re.M)
LOSSES = ("LOST", "LOST_SAMPLES")
# perf script --ns --show-task-events -F tid,cpu,time: a thread's end, as
#   "  225 [002]    22.509012569: PERF_RECORD_EXIT(225:225):(224:224)"
# (the process and thread that ended, then their parents).
_EXIT_LINE = re.compile(
    r"^\s*\d+\s+\[(\d+)\]\s+(\d+)\.(\d{9}): PERF_RECORD_EXIT\((\d+):(\d+)\):\(\d+:\d+\)\s*$",
    re.M,
)
# perf script --show-lost-events: perf's record of lost events, as
#   "  6209 [002]  2219.841758064: PERF_RECORD_LOST lost 54"
_LOST_LINE = re.compile(
    r"^\s*-?\d+\s+\[(\d+)\]\s+(\d+)\.(\d{9}): PERF_RECORD_LOST lost (\d+)\s*$", re.M
)


@dataclass
class Loss:
    """Events perf could not keep: `lost` records on processor `cpu`, lost
    after `after` (ns: the last but one event perf kept there before its
    record of the loss; the last is the one whose arrival let perf write
    again) and before `recorded`, when perf wrote its record of the loss.
    A loss perf counted only at the end has no place: `cpu` None, and it
    may lie anywhere in the record."""

    cpu: Optional[int]
    lost: int
    recorded: Optional[int] = None
    after: Optional[int] = None

    def may_hold(self, cpu: int, low: int, high: int) -> bool:
        """Whether events of processor `cpu` between `low` and `high` (ns)
        may have been lost here."""
        if self.cpu is None:
            return True
        if self.cpu != cpu or self.recorded is None:
            return False
        return (self.after is None or self.after <= high) and low <= self.recorded


@dataclass
class Record:
    """A record as read: its events in time order, each once; what perf lost
    of it; how many of its records perf wrote twice; and perf's count of the
    records in the file by type (the copies included)."""

    events: List[Event]
    losses: List[Loss] = field(default_factory=list)
    lost_by_event: Dict[str, int] = field(default_factory=dict)  # "syscalls:sys_exit_write": 33
    twice: int = 0
    counts: Dict[str, int] = field(default_factory=dict)

    @property
    def lost(self) -> int:
        return sum(loss.lost for loss in self.losses)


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


def _aggregated(text: str) -> str:
    head = text.find("Aggregated stats:")
    if head < 0:
        raise ReadError("perf report --stats printed no table of the record's events")
    return text[head:]


def record_counts(text: str) -> dict:
    """perf report --stats' table of records by type ("SAMPLE": 99, ...);
    the types with none are left out of it, and so of what this returns."""
    table = _aggregated(text).split("\n\n", 1)[0]
    table = _EVENT_HEAD.split(table, 1)[0]  # perf 6.1 puts no blank line before the events
    return {kind: int(number) for kind, number in _STATS_LINE.findall(table)}


def lost_samples(text: str) -> Dict[str, int]:
    """perf report --stats' count of the samples lost, by event, where perf
    counted any ("syscalls:sys_enter_write": 33): on kernels that count
    them (6.0 and later), every one lost, whether or not perf could say
    where."""
    lost = {}
    tables = _EVENT_HEAD.split(_aggregated(text))[1:]
    for name, table in zip(tables[::2], tables[1::2]):
        counts = dict((kind, int(number)) for kind, number in _STATS_LINE.findall(table))
        if counts.get("LOST_SAMPLES"):
            lost[name] = counts["LOST_SAMPLES"]
    return lost


def _stats(perf: str, data: str, log: Path) -> str:
    return _perf([perf, "report", "--force", "-i", data, "--stats"], log, 300)


def _counts(text: str) -> dict:
    counts = record_counts(text)
    if "TOTAL" not in counts:
        raise ReadError("perf report --stats gave no total of the record's events")
    return counts


def lost_records(perf: str, data: str, log: Path) -> int:
    """How many records of lost events perf wrote into the record (each says
    that some events could not be kept)."""
    return sum(_counts(_stats(perf, data, log)).get(kind, 0) for kind in LOSSES)


def lost_lines(text: str) -> List[Tuple[int, int, int]]:
    """perf's records of lost events in its printed task events, as (when
    perf wrote it, processor, records lost)."""
    return [
        (int(seconds) * 1_000_000_000 + int(ns), int(cpu), int(lost))
        for cpu, seconds, ns, lost in _LOST_LINE.findall(text)
    ]


def placed_losses(events: List[Event], lost: Iterable[Tuple[int, int, int]]) -> List[Loss]:
    """Each of perf's records of lost events, placed among the events perf
    kept on its processor (in time order): the event just before it is the
    one whose arrival let perf write again, the one before that the last
    before the loss."""
    times: Dict[int, List[int]] = {}
    for event in events:
        times.setdefault(event.cpu, []).append(event.time)
    losses = []
    for recorded, cpu, count in sorted(set(lost)):  # perf may have written one twice too
        kept = times.get(cpu, [])
        before = bisect_left(kept, recorded)
        after = kept[before - 2] if before >= 2 else None
        losses.append(Loss(cpu, count, recorded, after))
    return losses


def unplaced_loss(losses: List[Loss], lost_by_event: Dict[str, int]) -> Optional[Loss]:
    """What perf counted as lost beyond its records of where: lost at the
    end, when it could no longer write a record of it. None when nothing."""
    beyond = sum(lost_by_event.values()) - sum(loss.lost for loss in losses)
    return Loss(None, beyond) if beyond > 0 else None


def distinct_lines(lines: Iterable[str]) -> Tuple[List[str], int]:
    """The event handlers' lines, each once, and how many were repeats: a
    line holds every field of its event, its time to the nanosecond among
    them, so two equal lines are one record that perf wrote twice."""
    seen, kept, twice = set(), [], 0
    for line in lines:
        if line in seen:
            twice += 1
            continue
        seen.add(line)
        kept.append(line)
    return kept, twice


def thread_ends(text: str) -> list:
    """The threads' ends in perf's printed task events, as "task-exit" events."""
    return [
        Event(int(seconds) * 1_000_000_000 + int(ns), int(tid), int(cpu), "task-exit")
        for cpu, seconds, ns, _, tid in _EXIT_LINE.findall(text)
    ]


def _handled_events(perf: str, data: str, log: Path) -> Tuple[List[Event], int]:
    """The events perf's scripting interface hands over, each once, and how
    many perf had written twice."""
    with tempfile.TemporaryDirectory(prefix="vlakna-events-") as folder:
        lines = Path(folder) / "events.jsonl"
        _perf([perf, "script", "--force", "-i", data, "-s", str(HANDLERS), str(lines)], log, 600)
        if not lines.exists():
            raise ReadError("perf script ran no event handlers (is perf built with Python?)")
        with open(lines, encoding="ascii") as file:
            kept, twice = distinct_lines(file)
    return read_events(kept), twice


def _task_events(perf: str, data: str, log: Path) -> str:
    """perf's own text of its records of the threads' ends and of lost events."""
    tasks = [perf, "script", "--force", "-i", data, "--ns", "--show-task-events"]
    tasks += ["--show-lost-events", "-F", "tid,cpu,time"]
    return _perf(tasks, log, 600)


def _with_losses(events: List[Event], twice: int, tasks: str, stats: str) -> Record:
    counts = _counts(stats)
    losses = placed_losses(events, lost_lines(tasks))
    lost_by_event = lost_samples(stats)
    unplaced = unplaced_loss(losses, lost_by_event)
    return Record(events, losses + ([unplaced] if unplaced else []), lost_by_event, twice, counts)


def _refuse_losses(record: Record) -> None:
    if record.losses:
        raise ReadError(
            f"perf lost events of the record ({record.lost} events, "
            f"{len(record.losses)} records of losses)"
        )


def processors_record(perf: str, data: str, log: Path) -> Record:
    """A record of processors: the scheduler's switches, in time order (each
    a "switch" Event of the task that left, `other_tid` the one that came),
    with what perf lost of them; an error when the record holds anything
    else."""
    events, twice = _handled_events(perf, data, log)
    other = next((event for event in events if event.kind != "switch"), None)
    if other is not None:
        raise ReadError(f"a record of the processors holds a {other.kind!r} event")
    events.sort(key=lambda event: event.time)
    return _with_losses(events, twice, _task_events(perf, data, log), _stats(perf, data, log))


def processor_switches(perf: str, data: str, log: Path) -> list:
    """The switches of a record of processors (`processors_record`); an
    error when perf lost any."""
    record = processors_record(perf, data, log)
    _refuse_losses(record)
    return record.events


def read_record(perf: str, data: str, log: Path) -> Record:
    """Every event of the record of the program, in time order: those perf's
    scripting interface hands over, and each thread's end ("task-exit"),
    with what perf lost of them; an error when perf printed fewer ends than
    the record holds."""
    events, twice = _handled_events(perf, data, log)
    tasks, stats = _task_events(perf, data, log), _stats(perf, data, log)
    printed, exits = thread_ends(tasks), _counts(stats).get("EXIT", 0)
    if len(printed) != exits:
        raise ReadError(f"perf printed {len(printed)} threads' ends, the record holds {exits}")
    ends = list({(end.time, end.tid): end for end in printed}.values())
    twice += len(printed) - len(ends)
    merged = list(heapq.merge(events, ends, key=lambda event: event.time))
    return _with_losses(merged, twice, tasks, stats)


def script_events(perf: str, data: str, log: Path) -> list:
    """The events of the record of the program (`read_record`); an error
    when perf lost any."""
    record = read_record(perf, data, log)
    _refuse_losses(record)
    return record.events
