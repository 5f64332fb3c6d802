"""When the fair scheduler hands the processor from the main thread to the
thread it has just started, predicted from the recorded ticks and judged
against the switch that really came (pure functions: no kernel, no files).

The rule measured on this kernel (Linux 7.3): the handover comes shortly
after the first tick that follows the started thread's creation, not at
the end of the main thread's slice. At its creation the started thread is
placed with an earlier virtual deadline than the running main thread's;
nothing looks again until the tick, which finds that and preempts.

The band is that tick's period: from the first tick after the creation to
the next. The switch itself comes tens of µs after the tick (the tick's
handler, its soft interrupts and, on a kernel without kernel preemption,
the rest of the system call the tick interrupted: 50 to 210 µs here under
the record), and sometimes a task of the kernel's that the tick woke runs
first (up to a millisecond here); what can tell the two causes apart is
which tick it followed, and one tick's band never holds the next.

The other cause it must be told from is the end of the main thread's
slice, which the kernel also notices only at a tick: its stretch start
plus the slice, put off to the first tick at or after it. A slice that
ends before the creation is renewed at that tick for another slice (the
thread was alone), until one ends after the creation. Where that tick's
band overlaps the prediction's (the same tick, or one within the band),
the run cannot tell the two apart and is said to, never to agree.
"""

import bisect
from dataclasses import dataclass
from typing import List, Optional


AGREES = "agrees"
CANNOT_TELL = "cannot tell"
DISAGREES = "disagrees"
NO_TICK = "no tick"
VERDICTS = (AGREES, CANNOT_TELL, DISAGREES, NO_TICK)


@dataclass
class Judged:
    predicted_ns: Optional[int]  # the first tick after the creation (None: no tick recorded)
    verdict: str  # one of VERDICTS
    tick: Optional[int]  # which tick after the creation the handover followed (1: the first)
    delay_ns: Optional[int]  # from that tick to the handover
    slice_end_tick_ns: Optional[int]  # the tick at which the slice's end would have shown
    rule: str = "EEVDF"  # the scheduler whose rule predicted it ("EEVDF", "CFS")
    # The tick at which the other scheduler's rule would have handed over, where known:
    # the band never holds it, or the run cannot tell the two apart.
    other_rule_tick_ns: Optional[int] = None


def tick_at_or_after(ticks: List[int], time: int, period: int) -> int:
    """The first tick at or after `time`; past the last one recorded, the
    ticks go on every `period`."""
    at = bisect.bisect_left(ticks, time)
    if at < len(ticks):
        return ticks[at]
    last = ticks[-1]
    return last + -(-(time - last) // period) * period


def slice_end_tick(
    ticks: List[int], stretch_start: int, slice_ns: int, created: int, period: int
) -> int:
    """The tick at which the main thread's slice would have ended after the
    creation: its stretch start plus the slice, at the next tick, renewed
    while it fell before the creation."""
    ends = tick_at_or_after(ticks, stretch_start + slice_ns, period)
    while ends <= created:
        ends = tick_at_or_after(ticks, ends + slice_ns, period)
    return ends


def judge(
    created: int,
    handover: int,
    ticks: List[int],
    period: int,
    slice_ns: int,
    stretch_start: int,
    other_rule_tick: Optional[int] = None,
) -> Judged:
    """Predicts and judges one run's first handover: `created` is the
    started thread's creation, `handover` the end of its wait (its first
    time on a processor), `ticks` the processor's ticks (sorted, ns on the same
    clock), `period` the tick's, `slice_ns` the main thread's slice and
    `stretch_start` when its stretch on the processor began;
    `other_rule_tick` where CFS's rule would have handed over (cfs_handover.py)."""
    first = bisect.bisect_right(ticks, created)
    # A tick record with a gap wider than a period here has lost ticks (or
    # is on another clock): no prediction stands on it.
    if first == len(ticks) or ticks[first] - created > period * 5 // 4:
        return Judged(None, NO_TICK, None, None, None)
    predicted = ticks[first]
    followed = bisect.bisect_right(ticks, handover) - first  # ticks after the creation, up to it
    tick = followed if followed > 0 else None
    delay = handover - ticks[first + followed - 1] if followed > 0 else None
    other = slice_end_tick(ticks, stretch_start, slice_ns, created, period)
    if tick != 1:  # before any tick, or after a later one
        verdict = DISAGREES
    elif predicted in (other, other_rule_tick):  # the slice's end, or CFS's turn, at the same tick
        verdict = CANNOT_TELL
    else:
        verdict = AGREES
    return Judged(predicted, verdict, tick, delay, other, "EEVDF", other_rule_tick)
