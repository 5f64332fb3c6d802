"""What the timeline draws, built from the recorded events: the program's
threads, each stretch a thread spent on a processor and why it ended, its
writes, and the started thread's creation.

The record begins before the program: in the pinned settings `taskset`
runs first and becomes the program when it starts it. The timeline begins
there, with the main thread on the processor where it did so. A thread's
last stretch ends at its `sched_process_exit` where the record holds it
(Linux 7.3's does), else at perf's own record of its end (Linux 6.1's record
of the program alone has neither that tracepoint nor the thread's last switch).

A stretch ends at the scheduler's `sched_switch` that took the thread off,
and begins at the one that put it on where a record of the program's
processors holds it (a switch onto a processor is recorded by the task that
leaves it, so the program's own record never holds those); else at perf's
own switch record, which perf writes a little later, as part of what the
record costs. Each stretch says where its ends came from and when perf's
record of them was, so that perf's lag can be measured. Where the record of
the processors holds the switch of a thread's exit, its last stretch ends
there, not at its `sched_process_exit` a little before.
The building takes the events as they are; whether they make sense
together is for trace_checks.py to say.

Where perf lost events of the program's record (its buffer on a processor
was full), what is left is read as it is: a write whose start or return
was lost next to a reported loss is left out and counted (`cut_writes`),
not taken for a broken record; a write without its other end where perf
reported no loss still is one. The stretches then come from the record of
the processors alone, which holds every switch on the program's processors
and lost none of them; without it, or where it lost switches too, the
stretches cannot be rebuilt and the building stops (LostStretches).
"""

from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

from tools.perf.events import Event, ReadError
from tools.perf.reading import Loss

PREEMPTED, BLOCKED, EXITED = "preempted", "blocked", "exited"
# Where a stretch's start or end was taken from.
SCHEDULER = "sched_switch"
PERF = "perf's switch record"
PROGRAM_START = "the program's start"
THREAD_END = "the thread's end"


@dataclass
class Stretch:
    tid: int
    cpu: int
    start: int  # ns
    end: int
    reason: str  # PREEMPTED (still runnable), BLOCKED (waiting), EXITED
    taken_by: str = ""  # who got the processor next, as "name (tid)"; "" when not known
    taken_tid: int = -1
    begun_by: str = PERF  # SCHEDULER, PERF or PROGRAM_START
    ended_by: str = PERF  # SCHEDULER, PERF or THREAD_END
    perf_start: Optional[int] = None  # perf's own switch record of the start, where it has one
    perf_end: Optional[int] = None

    @property
    def length(self) -> int:
        return self.end - self.start


@dataclass
class Write:
    tid: int
    cpu: int  # where the call began
    start: int
    end: int  # when it returned, which is where its tick is drawn
    end_cpu: int
    fd: int
    asked: int
    result: int  # bytes written, or minus the error
    captured: Optional[bytes] = None  # the first bytes, where the kernel kept them
    # Where its bytes begin in the saved output (set by trace_checks); None
    # where perf lost writes before it and after it, so that its place is not known.
    offset: Optional[int] = 0
    lines: dict = field(default_factory=dict)  # kind of line -> lines ending in its bytes


@dataclass
class Trace:
    pid: int
    begun: int  # the program started (its exec)
    threads: List[int]  # main first, then the started threads in order of creation
    stretches: List[Stretch]
    writes: List[Write]
    created: dict  # tid -> when it was created
    woken: dict  # tid -> (when it was first made runnable, on which processor)
    exited: dict  # tid -> when it ended
    losses: List[Loss] = field(default_factory=list)  # what perf lost of the program's record
    lost_by_event: Dict[str, int] = field(default_factory=dict)  # perf's count, by event
    cut_writes: int = 0  # writes left out: perf lost their start or their return

    def name(self, tid: int) -> str:
        index = self.threads.index(tid)
        return "main" if index == 0 else "started" if index == 1 else f"started {index}"

    def taker(self, stretch: Stretch) -> str:
        """Who took the processor, by thread name when it was the program's."""
        if stretch.taken_tid in self.threads:
            return f"{self.name(stretch.taken_tid)} thread"
        return stretch.taken_by

    def of(self, tid: int) -> List[Stretch]:
        return [stretch for stretch in self.stretches if stretch.tid == tid]

    @property
    def ended(self) -> int:
        """The program's end: its last thread's exit, or its last switch off a
        processor where that came after the exit (a thread's last stretch
        ends at its final switch, after its sched_process_exit)."""
        return max(
            max(self.exited.values(), default=self.begun),
            max((stretch.end for stretch in self.stretches), default=self.begun),
        )


def _program_start(events) -> Event:
    execs = [event for event in events if event.kind == "exec"]
    if not execs:
        raise ReadError("the record holds no start of the program")
    return execs[-1]


def _merged(events, switches):
    """The program's events and the processors' switches in one time order,
    each with whether it is the processors'."""
    ordered = [(event.time, 0, i, event) for i, event in enumerate(events)]
    ordered += [(switch.time, 1, i, switch) for i, switch in enumerate(switches)]
    ordered.sort(key=lambda item: item[:3])
    return [(source == 1, event) for _, source, _, event in ordered]


class LostStretches(ReadError):
    """perf lost events of the program's record, and the stretches cannot
    be taken from the record of the processors instead."""


def build_trace(events, switches=(), losses: Sequence[Loss] = (), lost_by_event=None) -> Trace:
    """The trace of the program's record `events`, with `switches`, the
    `sched_switch` events of a record of its processors, where there is one,
    and `losses`, what perf lost of the program's record (with its count
    of the samples lost by event, `lost_by_event`)."""
    start = _program_start(events)
    trace = Trace(start.tid, start.time, [start.tid], [], [], {}, {}, {})
    trace.losses, trace.lost_by_event = list(losses), dict(lost_by_event or {})
    if losses:
        if not switches:
            raise LostStretches(
                "perf lost events of the record of the program, and there is no record of the "
                "processors to take the stretches from"
            )
        _creations(events, trace)
        trace.stretches = stretches_from_switches(switches, trace, start)
    else:
        _stretches(events, switches, trace, start)
    trace.writes, trace.cut_writes = paired_writes(events, trace, losses)
    trace.stretches.sort(key=lambda stretch: (stretch.start, stretch.tid))
    return trace


def _stretches(events, switches, trace: Trace, start: Event) -> None:
    """The stretches, and the threads' creations and ends, from a whole
    record of the program, with the processors' switches where they are."""
    pid = trace.pid
    # tid -> stretches begun and not yet ended: (start, cpu, begun by, perf's record of it)
    on_cpu = {pid: [(start.time, start.cpu, PROGRAM_START, None)]}
    put_on = {}  # tid -> the processors' switch that put it on, until perf's record of it
    why = {}  # tid -> the scheduler's word on the switch that is coming, the program's record
    why_there = {}  # the same from the processors' record, which a stretch's end prefers
    last: Dict[int, Stretch] = {}  # tid -> its stretch cut at its exit, which the last switch ends
    for on_processors, event in _merged(events, switches):
        if event.time < start.time or event is start:
            continue  # before the program
        if on_processors:
            if event.other_tid in trace.threads:
                put_on[event.other_tid] = event
            ended = last.get(event.tid)
            if ended is not None and ended.cpu == event.cpu and not event.runnable:
                ended.end, ended.ended_by = event.time, SCHEDULER
                ended.taken_by, ended.taken_tid = event.other, event.other_tid
                del last[event.tid]
            elif event.tid in trace.threads:
                why_there[event.tid] = event
            continue
        if event.tid not in trace.threads:
            continue  # not of its threads
        tid = event.tid
        if event.kind == "in":
            on = put_on.pop(tid, None)
            if on is not None and on.cpu == event.cpu:
                on_cpu.setdefault(tid, []).append((on.time, event.cpu, SCHEDULER, event.time))
            else:
                on_cpu.setdefault(tid, []).append((event.time, event.cpu, PERF, event.time))
        elif event.kind == "switch":
            why[tid] = event
        elif event.kind in ("out", "exit", "task-exit"):
            if event.kind == "task-exit" and not on_cpu.get(tid):
                continue  # it ended at its sched_process_exit, before perf's end
            if not on_cpu.get(tid):
                raise ReadError(
                    f"thread {tid} left processor {event.cpu} at {event.time} "
                    "without a record of coming onto it"
                )
            put_on.pop(tid, None)  # a switch onto a processor perf did not record is stale now
            there, said = why_there.pop(tid, None), why.pop(tid, None)
            if there is not None and there.cpu == event.cpu:
                said = there
            perf_end, end, ended_by = None, event.time, THREAD_END
            if event.kind != "out":
                reason, taken_by, taken_tid = EXITED, "", -1
                trace.exited[tid] = event.time
            elif said is not None:
                reason = PREEMPTED if said.runnable else BLOCKED
                taken_by, taken_tid = said.other, said.other_tid
                perf_end, end, ended_by = event.time, said.time, SCHEDULER
            else:
                reason, taken_by, taken_tid = (PREEMPTED if event.preempt else BLOCKED), "", -1
                perf_end, ended_by = event.time, PERF
            for begun, cpu, begun_by, perf_start in on_cpu.pop(tid):
                stretch = Stretch(tid, cpu, begun, end, reason, taken_by, taken_tid)
                stretch.begun_by, stretch.ended_by = begun_by, ended_by
                stretch.perf_start, stretch.perf_end = perf_start, perf_end
                trace.stretches.append(stretch)
                if reason == EXITED:
                    last[tid] = stretch
        elif event.kind in ("fork", "wakeup-new"):
            _creation(event, trace)
    still = [tid for tid, begun in on_cpu.items() if begun]
    if still:
        raise ReadError(
            f"thread {still[0]} never left the processor in the record (the record is cut short)"
        )


def _creation(event: Event, trace: Trace) -> None:
    if event.kind == "fork":
        trace.created[event.other_tid] = event.time
        if event.other_tid not in trace.threads:
            trace.threads.append(event.other_tid)
    else:
        trace.woken.setdefault(event.other_tid, (event.time, event.cpu))


def _creations(events, trace: Trace) -> None:
    """The threads, their creations and their ends, from a record of the
    program that lost events: a thread whose creation was lost is known by
    its events, since perf follows only the program once it has started."""
    for event in events:
        if event.time < trace.begun or event.kind == "exec":
            continue
        if event.kind in ("fork", "wakeup-new"):
            _creation(event, trace)
        elif event.tid not in trace.threads:
            trace.threads.append(event.tid)
        if event.kind in ("exit", "task-exit"):
            trace.exited.setdefault(event.tid, event.time)


def stretches_from_switches(switches, trace: Trace, start: Event) -> List[Stretch]:
    """The stretches of the program's threads from the scheduler's switches
    on its processors alone: each begins at the switch that put the thread
    on (the main thread's first, at the program's start) and ends at the one
    that took it off, which also says why; a thread's last stretch ends
    where it exited."""
    on = {trace.pid: (start.time, start.cpu, PROGRAM_START)}
    stretches = []
    for switch in switches:
        if switch.time < start.time:
            continue
        begun = on.get(switch.tid)
        if switch.tid in trace.threads:
            if begun is None or begun[1] != switch.cpu:
                raise LostStretches(
                    f"the record of the processors has thread {switch.tid} leave processor "
                    f"{switch.cpu} at {switch.time} without coming onto it"
                )
            del on[switch.tid]
            exited = switch.ended or trace.exited.get(switch.tid, switch.time + 1) <= switch.time
            reason = EXITED if exited else PREEMPTED if switch.runnable else BLOCKED
            if exited:
                trace.exited.setdefault(switch.tid, switch.time)
            stretch = Stretch(switch.tid, switch.cpu, begun[0], switch.time, reason)
            stretch.taken_by, stretch.taken_tid = switch.other, switch.other_tid
            stretch.begun_by, stretch.ended_by = begun[2], SCHEDULER
            stretches.append(stretch)
        if switch.other_tid in trace.threads:
            on[switch.other_tid] = (switch.time, switch.cpu, SCHEDULER)
    for tid, (since, cpu, begun_by) in on.items():
        if tid not in trace.exited:
            raise LostStretches(
                f"thread {tid} never left processor {cpu} in the record of the processors"
            )
        stretch = Stretch(tid, cpu, since, trace.exited[tid], EXITED)
        stretch.begun_by, stretch.ended_by = begun_by, THREAD_END
        stretches.append(stretch)
    return stretches


def lost_near(losses: Iterable[Loss], cpus: Iterable[int], low: int, high: int) -> bool:
    """Whether perf reported a loss that may hold events of processors
    `cpus` between `low` and `high` (ns)."""
    return any(loss.may_hold(cpu, low, high) for loss in losses for cpu in set(cpus))


def paired_writes(events, trace: Trace, losses: Sequence[Loss] = ()) -> Tuple[List[Write], int]:
    """Each write of the program's threads, from its start to its return;
    and how many writes were left out because perf lost one of their ends
    next to a reported loss. A write with an end missing where perf
    reported no loss is a broken record."""
    calls: Dict[int, Event] = {}  # tid -> the write-enter event of a call not yet returned
    seen: Dict[int, Event] = {}  # tid -> its last write event
    writes, cut = [], 0
    threads = set(trace.threads)
    for event in events:
        if event.time < trace.begun or event.tid not in threads:
            continue
        tid = event.tid
        if event.kind == "write-enter":
            call = calls.get(tid)
            if call is not None:
                if not lost_near(losses, (call.cpu, event.cpu), call.time, event.time):
                    raise ReadError(
                        f"thread {tid} began a write at {event.time} before the write it began "
                        f"at {call.time} returned"
                    )
                cut += 1
            calls[tid] = event
        elif event.kind == "write-exit":
            call = calls.pop(tid, None)
            if call is None:
                before = seen.get(tid)
                low = before.time if before is not None else trace.begun
                cpus = (event.cpu,) if before is None else (event.cpu, before.cpu)
                if not lost_near(losses, cpus, low, event.time):
                    raise ReadError(
                        f"thread {tid} returned from a write at {event.time} it never began"
                    )
                cut += 1
            else:
                writes.append(
                    Write(
                        tid,
                        call.cpu,
                        call.time,
                        event.time,
                        event.cpu,
                        call.fd,
                        call.count,
                        event.result,
                        call.captured,
                    )
                )
        else:
            continue
        seen[tid] = event
    cut += sum(
        1 for call in calls.values() if lost_near(losses, (call.cpu,), call.time, trace.ended)
    )
    return writes, cut
