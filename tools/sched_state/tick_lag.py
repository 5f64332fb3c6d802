"""How long after a tick's timer fires the tick accounts the running
thread's run time, measured in a state file (pure functions).

A reading at a tick carries the time its timer fired (the handler's
start, `hrtimer_expire_entry`), but `update_curr` runs later in the
handler (`sched_tick`, `task_tick_fair`), and the run time it adds counts
up to then. A reading at a switch away or at a creation carries its own
moment, close to the kernel's accounting there. So where a thread's
reading at a tick is followed by its reading at a switch away or a
creation, with no other switch of it in between, the time between the two
readings less the run time the kernel added between them is that lag
(about 8 µs here). A prediction adds it to each tick's time: where the
main thread reaches its protection within microseconds of a tick, it
decides on which side of the tick the kernel counts it.
"""

import bisect
from statistics import median
from typing import Dict, List, Optional, Tuple

from tools.sched_state.reading import Sample, State

FOLLOWED_BY = ("out", "wakeup-new")
LAST = 50  # the lags measured nearest before a moment that its estimate takes


def lags(state: State) -> List[Tuple[int, int]]:
    """(when the second reading came, the lag it shows) for every pair, in
    time order."""
    found = []
    last: Dict[int, Sample] = {}  # tid -> its last reading with values
    for sample in state.samples:
        if not sample.entity:
            continue
        before = last.get(sample.tid)
        last[sample.tid] = sample
        if (
            before is not None
            and before.kind == "tick"
            and sample.kind in FOLLOWED_BY
            and before.cpu == sample.cpu
            and "runtime" in sample.entity
        ):
            ran = sample.entity["runtime"] - before.entity["runtime"]
            found.append((sample.time, (sample.time - before.time) - ran))
    return found


def lag_before(measured: List[Tuple[int, int]], moment: int, last: int = LAST) -> Optional[int]:
    """The median of the last `last` lags measured before `moment`; None
    where there is none."""
    at = bisect.bisect_left(measured, (moment, -(1 << 62)))
    taken = [lag for _, lag in measured[max(at - last, 0) : at]]
    return round(median(taken)) if taken else None
