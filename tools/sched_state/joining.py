"""The scheduler's state joined to the record's timeline (trace_model's
Trace): each stretch's end as a Switch, and each thread's virtual-time
readings while it lived, on the clock both were recorded on."""

from dataclasses import dataclass, field
from typing import Dict, List

from tools.sched_state.causes import Cause, Switch, explain
from tools.sched_state.reading import Sample, State


def switches_of(trace) -> List[Switch]:
    """Every end of a stretch of the program's threads, in time order."""
    return [
        Switch(
            stretch.end,
            stretch.cpu,
            stretch.tid,
            stretch.taken_tid if stretch.taken_tid in trace.threads else -1,
            stretch.reason,
            stretch.start,
        )
        for stretch in sorted(trace.stretches, key=lambda s: s.end)
    ]


def calls_of(trace) -> List[tuple]:
    """The program's system calls the record holds (its writes), as
    (tid, start, end)."""
    return [(write.tid, write.start, write.end) for write in trace.writes]


def readings(state: State, trace) -> Dict[int, List[Sample]]:
    """tid -> the thread's readings from its creation (or the program's
    start) to its end, the ones at its end left out: by then the kernel has
    moved a dying thread to another queue, whose numbers are not comparable."""
    found = {}
    for tid in trace.threads:
        begun = trace.created.get(tid, trace.begun)
        ended = trace.exited.get(tid, trace.ended)
        found[tid] = [
            sample for sample in state.of(tid) if begun <= sample.time < ended and not sample.dying
        ]
    return found


def moved_readings(state: State, trace) -> Dict[int, List[Sample]]:
    """tid -> the thread's readings at its last switches off a processor,
    on its way out: the kernel has moved its entity to the root group's
    queue by then (`sched_autogroup_exit_task`), so its values are of that
    queue's virtual time, kept as the kernel held them but not comparable
    with the others."""
    return {
        tid: [s for s in state.of(tid) if s.dying and s.time >= trace.begun]
        for tid in trace.threads
    }


@dataclass
class StateView:
    """What the timeline shows of the scheduler's state for one run."""

    state: State
    readings: Dict[int, List[Sample]]  # tid -> its readings while it lived (readings())
    ticks: List[Sample]  # on the processors the program ran on, while it ran
    interrupts: List[Sample]  # the tick handlers and soft interrupts it ran under
    causes: List[Cause]
    reference: int  # the virtual runtime the panel counts from: the main thread's first
    tick_period: int  # ns; 0 where the recording machine's tick rate is unknown
    preemption: str  # its preemption model, where its command line set one
    # tid -> its readings on its way out, on another queue (moved_readings())
    moved: Dict[int, List[Sample]] = field(default_factory=dict)


def build_view(state: State, trace) -> StateView:
    tick_period = state.tick_period
    cpus = {stretch.cpu for stretch in trace.stretches}
    ticks = [t for t in state.ticks if t.cpu in cpus and trace.begun <= t.time <= trace.ended]
    interrupts = [
        s
        for s in state.samples
        if s.kind == "interrupt" and s.tid in trace.threads and trace.begun <= s.time <= trace.ended
    ]
    found = readings(state, trace)
    firsts = [samples[0].entity["vruntime"] for samples in found.values() if samples]
    main = found.get(trace.threads[0]) or []
    reference = main[0].entity["vruntime"] if main else min(firsts, default=0)
    causes = explain(switches_of(trace), state, calls_of(trace), tick_period)
    return StateView(
        state,
        found,
        ticks,
        interrupts,
        causes,
        reference,
        tick_period,
        state.preemption,
        moved_readings(state, trace),
    )
