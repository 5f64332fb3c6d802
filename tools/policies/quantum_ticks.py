"""Under rr, the ticks a first stretch held: the round-robin quantum is
counted in ticks (`task_tick_rt` takes one from the thread's time slice at
each, 25 for 100 ms at 250 Hz), from when `chrt` gave the thread the
policy, before it started the program; the main thread's first stretch is
counted from the program's start. So the ticks on its processor from the
program's start to the stretch's end are the quantum's less the ones that
came while `chrt` still ran: the stretch ends at a tick, up to a tick and
what `chrt` took short of the quantum.

The ticks are those bpftrace recorded beside perf (tools/sched_state/); a
switch that a tick asked for comes some µs after it, so a tick counts
where it came after the start and before the stretch's end."""

from bisect import bisect_left
from typing import Dict, List, Optional

from tools.timeline.trace_model import PREEMPTED

# A switch that a tick asked for comes within this of the tick; a tick closer to the end than
# this, before it, is the one that ended the stretch.
REACH_NS = 1_000_000


def ticks_held(figures, ticks: Dict[int, List[int]]) -> Optional[int]:
    """The ticks on the main thread's processor from the program's start
    to the end of its first stretch; None where they are not known."""
    begun, end, cpu = figures.begun_ns, figures.main_first_end_ns, figures.main_first_cpu
    on = ticks.get(cpu) if cpu is not None else None
    if begun is None or end is None or not on or on[0] > begun or on[-1] < end:
        return None
    return bisect_left(on, end) - bisect_left(on, begun)


def first_tick_after_start(figures, ticks: Dict[int, List[int]]) -> Optional[int]:
    """ns from the program's start to the first tick on the main thread's
    processor after it; None where not known."""
    begun, cpu = figures.begun_ns, figures.main_first_cpu
    on = ticks.get(cpu) if cpu is not None else None
    if begun is None or not on or on[0] > begun:
        return None
    at = bisect_left(on, begun)
    return on[at] - begun if at < len(on) else None


def count_quantum_ticks(rows, ticks: Dict[int, List[int]]) -> None:
    """Sets `quantum_ticks` and `first_tick_ns` of each rr row on one
    processor whose first stretch the quantum ended (preempted for the
    started thread: not one that waited on a full pipe)."""
    for row in rows:
        row.quantum_ticks, row.first_tick_ns = None, None
        f = row.figures
        ended = f.main_first_end == PREEMPTED and f.main_first_taken_by == "started thread"
        if row.policy == "rr" and len(row.setting.pinned()) == 1 and ended:
            row.quantum_ticks = ticks_held(row.figures, ticks)
            row.first_tick_ns = first_tick_after_start(row.figures, ticks)
