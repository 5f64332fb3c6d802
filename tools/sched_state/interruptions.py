"""The tasks outside the program that took the processor from the main
thread after the started thread's creation and gave it back before the
handover, from a run's stretches (the timeline's trace model: each
thread's times on a processor, how each ended and who came next), and the
main thread's pick after each: where the fair scheduler began its turn
anew (handover_verdict.py, first_handover.py)."""

from typing import Dict, List, Optional

from tools.sched_state.handover_verdict import Interruption
from tools.sched_state.prediction import Pick
from tools.sched_state.reading import Sample
from tools.sched_state.switch_times import REACH_NS

PREEMPTED = "preempted"  # the trace model's word for a stretch that ended still runnable


def interruptions_of(trace, tid: int, after: int, before: int) -> List[Interruption]:
    """The thread's stretches that a task outside the program ended after
    `after` (ns) and after which the thread came back before `before`, each
    with when it came back."""
    stretches = trace.of(tid)
    found = []
    for left, back in zip(stretches, stretches[1:]):
        if left.end <= after or back.start >= before:
            continue
        if left.reason == PREEMPTED and left.taken_tid not in (-1, *trace.threads):
            found.append(Interruption(trace.taker(left), left.end, back.start))
    return found


def pick_after(
    interruptions: List[Interruption], created: int, readings: Dict[int, Sample]
) -> Optional[Pick]:
    """The main thread's pick after the last of `interruptions` (those
    after the creation), with its running from the creation to it (the
    time less the interruptions') and its reading as it came, where read
    (`readings`: its "in" readings by time, each a few µs from perf's
    switch)."""
    if not interruptions:
        return None
    last = interruptions[-1]
    away = sum(i.end - i.start for i in interruptions)
    reading = _nearest(readings, last.end)
    return Pick(last.end, last.by, last.end - created - away, reading.entity if reading else {})


def _nearest(readings: Dict[int, Sample], time: int) -> Optional[Sample]:
    """The reading closest to perf's record of the switch at `time`, within
    the reach a reading at a switch has of it (switch_times.py)."""
    near = [s for at, s in readings.items() if abs(at - time) <= REACH_NS and s.entity]
    return min(near, key=lambda s: abs(s.time - time)) if near else None
