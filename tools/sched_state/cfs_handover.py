"""When CFS (the fair scheduler before Linux 6.6) hands the processor from
the main thread to the thread it has just started, predicted from the
recorded ticks and the kernel's latency settings (cfs_settings.py), and
judged against the switch that really came (pure functions).

CFS's rule, step by step:

- At its creation the started thread is placed a share of the latency
  target ahead of the queue's smallest virtual runtime, which is the
  running main thread's own (`place_entity` with START_DEBIT: the new
  thread's virtual runtime is `min_vruntime` plus its `sched_vslice`).
  It is not far enough behind to preempt at its wake-up.
- At every tick while both are runnable (`check_preempt_tick`), the main
  thread is preempted when it has run more than its share
  (`sched_slice`) since it was last picked; or, once it has run the
  minimum granularity, when its virtual runtime lies more than its share
  past the smallest waiting one's.
- The pick then takes the smallest virtual runtime. While the main
  thread's is still the smaller (it runs up to the placement's lead after
  the creation), it is picked again; and since the thread picked is the
  one that ran, the kernel does not start it a new turn
  (`set_next_entity` runs only for a thread that comes): its turn stays
  over, and every tick asks again, until its virtual runtime has passed
  the started thread's. (Seen on Linux 6.1: `prev_sum_exec_runtime`
  stands still across such ticks.)

So where the main thread's turn is over by then, the handover comes at the
first tick after it has run the placement's lead past the creation, a
share of the latency target.

The band is the period of the tick at which this hands over, as for the
EEVDF rule (handover.py). The other kernel's rule, the first tick after
the creation, falls ticks earlier at these settings; where it falls at
the same tick the run cannot tell the two apart, and says so.
"""

import bisect
from typing import List, Optional

from tools.sched_state.cfs_settings import CfsSettings
from tools.sched_state.handover import AGREES, CANNOT_TELL, DISAGREES, NO_TICK, Judged

CFS = "CFS"
RUNNABLE = 2  # the main thread and the started one, on one processor


def _ticks_from(ticks: List[int], after: int, period: int):
    """The ticks after `after`, those recorded and then every `period` on."""
    at = bisect.bisect_right(ticks, after)
    yield from ticks[at:]
    last = ticks[-1] if ticks else after
    while True:
        last += period
        yield last


def handover_tick(
    ticks: List[int],
    period: int,
    created: int,
    picked: int,
    share_ns: int,
    min_granularity_ns: int,
    lead_ns: int,
    limit: int = 1_000,
) -> int:
    """The tick at which CFS hands the processor to the started thread:
    `picked` is when the main thread was last picked (its stretch's
    start), `lead_ns` how far ahead of the main thread's virtual runtime
    the started one was placed at `created`. Both threads have the same
    weight, so the main thread's virtual runtime gains on the started
    one's as fast as real time runs."""
    for count, tick in enumerate(_ticks_from(ticks, created, period)):
        ran = tick - picked
        past = (tick - created) - lead_ns  # the main thread's virtual runtime past the other's
        if ran > share_ns:
            if past > 0:
                return tick
            # The smaller virtual runtime still: picked again, its turn not renewed.
        elif ran >= min_granularity_ns and past > share_ns:
            return tick
        if count >= limit:
            break
    raise ValueError("no handover within a thousand ticks: the settings cannot be CFS's")


def turn_tick(
    ticks: List[int],
    period: int,
    created: int,
    picked: int,
    settings: CfsSettings,
    lead_ns: Optional[int] = None,
) -> int:
    """handover_tick with the share and granularity of `settings`, for two
    threads, the started one placed a share ahead unless its measured
    lead is given."""
    share = settings.share_ns(RUNNABLE)
    lead = share if lead_ns is None else lead_ns
    return handover_tick(ticks, period, created, picked, share, settings.min_granularity_ns, lead)


def judge_cfs(
    created: int,
    handover: int,
    ticks: List[int],
    period: int,
    settings: CfsSettings,
    stretch_start: int,
    lead_ns: Optional[int] = None,
) -> Judged:
    """Predicts and judges one run's first handover by CFS's rule; the
    arguments as handover.judge's, with the kernel's settings in place of
    the slice and, where the state was read, the started thread's
    measured lead (else its placement by the settings: a share)."""
    first = bisect.bisect_right(ticks, created)
    if first == len(ticks) or ticks[first] - created > period * 5 // 4:
        return Judged(None, NO_TICK, None, None, None, CFS)
    predicted = turn_tick(ticks, period, created, stretch_start, settings, lead_ns)
    eevdf = ticks[first]  # the other kernel's rule: the first tick after the creation
    followed = bisect.bisect_right(ticks, handover)
    after = ticks[followed - 1] if followed > first else None
    tick = followed - first if after is not None else None
    delay = handover - after if after is not None else None
    if after is None or after != predicted:
        verdict = DISAGREES
    elif eevdf == predicted:
        verdict = CANNOT_TELL
    else:
        verdict = AGREES
    return Judged(predicted, verdict, tick, delay, None, CFS, eevdf)
