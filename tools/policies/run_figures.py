"""The figures of one run that the kernel's record gives, from the run's
trace (the timeline's model of it): the main thread's first stretch, the
handover after the creation (the started thread's first stretch on a
processor), why the first handover between them happened, and how many there
were.

A stretch is a thread's time on a processor, from the switch that put it
on to the one that took it off. The main thread's first stretch is its
processor time from the program's start until it handed the processor to
the other thread, or waited, or ended: a task of the kernel (a migration
thread, a worker, ksoftirqd, which the fair server lets run even beside a
real-time task) may take the processor for microseconds and hand it
straight back, and the stretch goes on, its parts added up. It is the
first that lasts past the started thread's creation (one that ended in a
wait before it, at the program's start, is not the one the started thread
waited for), and it is counted from the program's start: the little the
thread ran before it, as `taskset` and `chrt`, is left out. Under `rr` it
is what the quantum gave; under the fair policies what the slice, the
ticks and the pick gave.

The handover after the creation is the started thread's first time on a
processor, counted from the kernel's wake-up of the new thread
(tools/timeline/creation.py): the one instant every figure after the
creation is counted from, the one the handover's prediction reads the
scheduler's state at (tools/sched_state/eevdf_replay.py). The main
thread's stretch before it is kept too, how it ended and who took the
processor then (a task of the kernel's that a tick woke may take it first,
and the started thread come after it), from which an earlier handover's
cause is named (tools/sched_state/handover_verdict.py).

The program's life ends with the main thread's exit. A started thread that
gets the processor only after that (a run killed at the time limit, whose
started thread must still run to end) never ran in the program's life: it has
no handover after the creation, and a handover that begins with the main thread's exit
is not counted.
"""

from dataclasses import dataclass, field
from typing import List, Mapping, Optional

from tools.sched_state.handover_verdict import Interruption
from tools.sched_state.interruptions import interruptions_of
from tools.timeline.creation import creation_of
from tools.timeline.timeline_summary import first_handover, handovers
from tools.timeline.trace_model import BLOCKED, EXITED, PREEMPTED, Stretch

NONE = "none"  # no handover: the started thread never took over from the main thread


@dataclass
class RunFigures:
    threads: int  # the program's threads in the record
    main_first_stretch_ns: Optional[int]  # processor time, see above
    main_first_end: str  # how it ended: preempted, blocked, exited ("" when none)
    main_first_taken_by: str  # who took the processor then ("" when not known)
    interruptions: int  # how often a task outside the program took it in between
    started_ran: bool  # the started thread had a stretch before the main thread ended
    first_handover: str  # preempted, blocked or none
    handovers: int
    created_ns: Optional[int] = None  # the started thread's creation (creation.py)
    creation_source: str = ""  # which record that instant comes from (creation.py)
    # The started thread's first time on a processor, and how the main thread's stretch before
    # it ended: the handover the prediction speaks of (the main thread's first switch away may
    # be to a task outside the program, which gives the processor back).
    taken_over_ns: Optional[int] = None
    taken_over_reason: str = ""
    # When that stretch of the main thread began: CFS counts its turn from there.
    taken_over_turn_ns: Optional[int] = None
    taken_over_end_ns: Optional[int] = None  # when it ended
    taken_over_by: str = ""  # the task outside the program that took the processor then, if one
    main_tid: Optional[int] = None
    started_tid: Optional[int] = None
    begun_ns: Optional[int] = None  # the program's start (its exec)
    main_first_end_ns: Optional[int] = None  # when the main thread's first stretch ended
    main_first_cpu: Optional[int] = None  # on which processor
    # The tasks outside the program that took the processor from the main thread after the
    # creation and gave it back before the handover, each with when it came and when the main
    # thread was picked again (a later handover's cause, handover_verdict.py).
    interrupted: List[Interruption] = field(default_factory=list)

    @property
    def handover_after_creation_ns(self) -> Optional[int]:
        """From the creation to the started thread's first time on a
        processor; None where it never ran in the program's life."""
        if self.taken_over_ns is None or self.created_ns is None:
            return None
        return self.taken_over_ns - self.created_ns


def _main_end(trace) -> int:
    main = trace.threads[0]
    return trace.exited.get(main, max((s.end for s in trace.of(main)), default=trace.begun))


def _interrupted(trace, stretch) -> bool:
    """The stretch ended with a task outside the program taking the
    processor, so the first stretch goes on when the thread comes back."""
    return stretch.reason == PREEMPTED and stretch.taken_tid not in (-1, *trace.threads)


def first_stretch(trace) -> Optional[tuple]:
    """The main thread's first stretch, as (its processor time, the part
    that ended it, how many parts it had), or None when it never ran."""
    parts = trace.of(trace.threads[0])
    created = min(trace.created.values(), default=trace.begun)
    whole: List[List[Stretch]] = []
    current: List[Stretch] = []
    for part in parts:
        current.append(part)
        if not _interrupted(trace, part):
            whole.append(current)
            current = []
    if current:
        whole.append(current)
    if not whole:
        return None
    chosen = next((s for s in whole if s[-1].end > created), whole[-1])
    return sum(s.length for s in chosen), chosen[-1], len(chosen)


def figures_of(trace, read: Optional[Mapping[int, int]] = None) -> RunFigures:
    """The run's figures; `read` is the BPF program's readings at each
    thread's creation (tools/timeline/creation.py's state_wakeups), where
    the scheduler's state was recorded beside the run."""
    first = first_stretch(trace)
    time, last, parts = first if first else (None, None, 0)
    figures = RunFigures(
        threads=len(trace.threads),
        main_first_stretch_ns=time,
        main_first_end=last.reason if last else "",
        main_first_taken_by=trace.taker(last) if last and last.taken_by else "",
        interruptions=max(parts - 1, 0),
        started_ran=False,
        first_handover=NONE,
        handovers=0,
        begun_ns=trace.begun,
        main_first_end_ns=last.end if last else None,
        main_first_cpu=last.cpu if last else None,
    )
    if len(trace.threads) < 2:
        return figures
    main, started = trace.threads[0], trace.threads[1]
    figures.main_tid, figures.started_tid = main, started
    creation = creation_of(trace, started, read)
    if creation is not None:
        figures.created_ns, figures.creation_source = creation.time, creation.source
    ended = _main_end(trace)
    firsts = [s for s in trace.of(started) if s.start < ended]
    if firsts:
        figures.started_ran = True
        figures.taken_over_ns = firsts[0].start
        before = [s for s in trace.of(main) if s.end <= firsts[0].start]
        figures.taken_over_reason = before[-1].reason if before else ""
        created = figures.created_ns or trace.created.get(started, trace.begun)
        figures.interrupted = interruptions_of(trace, main, created, firsts[0].start)
        if before:
            figures.taken_over_turn_ns, figures.taken_over_end_ns = before[-1].start, before[-1].end
            if before[-1].taken_tid not in trace.threads:
                figures.taken_over_by = before[-1].taken_by
        handover = first_handover(trace)
        if handover and handover[0] and handover[0].reason in (PREEMPTED, BLOCKED):
            figures.first_handover = handover[0].reason
    figures.handovers = sum(
        1 for before, _ in handovers(trace) if not (before.tid == main and before.reason == EXITED)
    )
    return figures
