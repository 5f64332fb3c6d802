"""Each fair run's first handover held against the ticks recorded beside
the runs (tools/sched_state): the end of the started thread's wait,
predicted by the rule of the kernel the runs were made on: EEVDF's, at the
first tick after its creation on the processor the main thread was on
(tools/sched_state/handover.py); CFS's, at the first tick after the main
thread has run its share of the latency target and passed the started
thread's virtual runtime (tools/sched_state/cfs_handover.py); judged per
run, with the other kernel's rule where it would have handed over. A task
outside the program that takes the processor for a moment in between (a
kernel thread) does not end the wait.

Only runs on one processor are judged: there the started thread must wait
for the main thread's processor, and the scheduler alone decides when it
gets it. A main thread that waited first (a full pipe) handed the
processor over by waiting, which the prediction does not speak of.
"""

from collections import defaultdict
from typing import Dict, List, Optional

from tools.policies.predictions import FAIR
from tools.sched_state.cfs_handover import judge_cfs, turn_tick
from tools.sched_state.cfs_settings import CfsSettings
from tools.sched_state.handover import NO_TICK, Judged, judge
from tools.timeline.trace_model import BLOCKED

WAITED = "waited"  # the main thread waited before any tick could decide
COUNTED = ("agrees", "cannot tell", "disagrees", WAITED, NO_TICK)


def ticks_by_cpu(ticks) -> Dict[int, List[int]]:
    """The recorded ticks' times (ns), sorted, by processor."""
    found = defaultdict(list)
    for tick in ticks:
        found[tick.cpu].append(tick.time)
    return {cpu: sorted(times) for cpu, times in found.items()}


def judged_here(row) -> bool:
    return (
        row.policy in FAIR
        and len(row.setting.pinned()) == 1
        and row.figures.handover_ns is not None
        and row.figures.handover_cpu is not None
    )


def judge_row(
    row,
    ticks: Optional[Dict[int, List[int]]],
    period_ns: Optional[int],
    cfs: Optional[CfsSettings] = None,
    kernel_is_cfs: bool = False,
) -> Optional[Judged]:
    """The verdict on one row; None where it is not judged at all. `cfs`
    are the kernel's latency settings (on an EEVDF kernel, the ones CFS
    would have had there), by whose rule a CFS kernel's run is judged."""
    if not judged_here(row):
        return None
    f = row.figures
    # What is predicted is the end of the started thread's wait; where it never ran, the main
    # thread's first switch away stands in.
    ended, reason = (
        (f.taken_over_ns, f.taken_over_reason)
        if f.taken_over_ns is not None
        else (f.handover_ns, f.handover_reason)
    )
    if reason == BLOCKED:
        return Judged(None, WAITED, None, None, None)
    if not ticks or not period_ns:
        return Judged(None, NO_TICK, None, None, None)
    on = ticks.get(f.handover_cpu, [])
    if kernel_is_cfs and cfs is not None:
        turn = f.taken_over_turn_ns if f.taken_over_turn_ns is not None else f.stretch_start_ns
        return judge_cfs(f.created_ns, ended, on, period_ns, cfs, turn)
    cfs_tick = None
    if on and cfs is not None and f.stretch_start_ns is not None:
        cfs_tick = turn_tick(on, period_ns, f.created_ns, f.stretch_start_ns, cfs)
    return judge(f.created_ns, ended, on, period_ns, row.slice_ns, f.stretch_start_ns, cfs_tick)


def judge_rows(
    rows, ticks, period_ns, cfs: Optional[CfsSettings] = None, kernel_is_cfs: bool = False
) -> None:
    """Sets each row's verdict (`row.judged`)."""
    for row in rows:
        row.judged = judge_row(row, ticks, period_ns, cfs, kernel_is_cfs)


def counts(rows) -> Dict[str, int]:
    """How many runs of `rows` came to each verdict (those judged)."""
    said = {word: 0 for word in COUNTED}
    for row in rows:
        if row.judged is not None:
            said[row.judged.verdict] += 1
    return said
