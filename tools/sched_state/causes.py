"""What caused each switch between the program's threads, from the
scheduler's state (reading.py) and the record's stretches:

- "tick": a timer tick on that processor found the running thread past its
  protected point (or its deadline, where the kernel keeps no protection),
  with the thread that came eligible (its virtual runtime not after the
  queue's average) and with an earlier virtual deadline (EEVDF, Linux 6.6
  and later); on CFS (before 6.6), found it past its share of the latency
  target with the other thread's virtual runtime the smaller, or further
  past the other's virtual runtime than its share (cfs_settings.py);
- "wakeup": the thread that came was woken (or created) on that processor
  after the last tick, and preempted the running one;
- "yielded": the thread leaving gave the processor up itself (sched_yield:
  the program's statement lock spins a little, then yields to the holder);
- "waited": the thread leaving had to wait (a full pipe, a terminal);
- "ended": the thread leaving ended;
- "other task": a task outside the program took the processor (its state
  is not read: only the program's threads are followed);
- "unexplained": none of these holds; why is said, and such a switch is
  counted and listed, never hidden.

A preemption decided at a tick takes effect when the thread next returns to
user mode (at once on a kernel with full preemption; on one booted with
`preempt=none` or `preempt=voluntary`, or with lazy preemption, the flag
the tick sets waits for that return): when the tick comes during a system
call, the switch waits for the call to return.
"""

from bisect import bisect_right
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence

from tools.sched_state.cfs_settings import CfsSettings
from tools.sched_state.reading import Sample, State, queue_average

TICK, WAKEUP, YIELDED, WAITED, ENDED, OTHER_TASK, UNEXPLAINED = (
    "tick",
    "wakeup",
    "yielded",
    "waited",
    "ended",
    "other task",
    "unexplained",
)
CAUSES = (TICK, WAKEUP, YIELDED, WAITED, ENDED, OTHER_TASK, UNEXPLAINED)
# How far perf's record of a switch and the BPF program's may lie apart: both
# run at the same tracepoint, one after the other (about 10 µs here).
MATCH_WINDOW = 200_000  # ns


@dataclass
class Switch:
    """One switch of the program's threads as the record shows it."""

    time: int  # ns, CLOCK_MONOTONIC
    cpu: int
    leaving: int  # tid
    coming: int  # tid, or -1 where another task (or none) came
    reason: str  # the record's: "preempted", "blocked", "exited"
    began: int  # when the leaving thread's stretch began


@dataclass
class Cause:
    switch: Switch
    cause: str
    why: str  # in words, with the numbers that decided it
    tick: Optional[int] = None  # the tick that decided it
    delay: Optional[int] = None  # ns from that tick (or wake-up) to the switch
    during_call: bool = False  # the tick came during a system call of the leaving thread
    numbers: Dict[str, float] = field(default_factory=dict)  # the values compared, ns


# How long before its switch a yield may have caused it: the call's way into
# the scheduler takes some µs here, and up to a few hundred in an emulated guest.
YIELD_WINDOW = 1_000_000  # ns


def _yielded(yields: List[Sample], ticks: List[Sample], switch: Switch) -> bool:
    """Whether the leaving thread's last yield before the switch caused it:
    within the window, in the same stretch, with no tick in between that
    could have decided it instead."""
    since = max(switch.began, switch.time - YIELD_WINDOW)
    mine = [y.time for y in yields if y.tid == switch.leaving and since <= y.time <= switch.time]
    return bool(mine) and not any(mine[-1] < t.time <= switch.time for t in ticks)


def _left_for_good(outs: List[Sample], switch: Switch) -> bool:
    left = _nearest(
        [s for s in outs if s.tid == switch.leaving and s.cpu == switch.cpu], switch.time
    )
    return left is not None and left.dying


def _nearest(samples: List[Sample], time: int) -> Optional[Sample]:
    near = [s for s in samples if abs(s.time - time) <= MATCH_WINDOW]
    return min(near, key=lambda s: abs(s.time - time)) if near else None


def _us(ns: float) -> str:
    return f"{ns / 1000:,.1f} µs"


def _tick_decided(leaving: dict, coming: dict, average: Optional[float]) -> tuple:
    """Whether a tick's state shows the running thread's turn over and the
    other one first in line; and why not, in words."""
    v, protected = leaving["vruntime"], leaving.get("protection", leaving.get("deadline"))
    if protected is not None and v < protected:
        return (
            False,
            f"the running thread was still {_us(protected - v)} short of its protected point",
        )
    if average is not None and coming["vruntime"] > average:
        return (
            False,
            f"the other thread was not eligible ({_us(coming['vruntime'] - average)} past the average)",
        )
    if "deadline" in coming and "deadline" in leaving and coming["deadline"] >= leaving["deadline"]:
        return False, "the other thread's deadline was not earlier"
    return True, ""


def explain(
    switches: List[Switch], state: State, calls: Sequence[tuple] = (), tick_period: int = 0
) -> List[Cause]:
    """The cause of each switch; `calls` are the leaving threads' system
    calls as (tid, start, end) (the record's writes), to say whether a tick
    came during one; `tick_period` in ns bounds how old a deciding tick may be."""
    ticks: Dict[int, List[Sample]] = {}
    for sample in state.ticks:
        ticks.setdefault(sample.cpu, []).append(sample)
    outs = [s for s in state.samples if s.kind == "out"]
    ins = [s for s in state.samples if s.kind == "in" and s.entity]
    wakes = [s for s in state.samples if s.kind in ("wakeup", "wakeup-new")]
    yields = [s for s in state.samples if s.kind == "yield"]
    causes = []
    for switch in switches:
        # A record that holds no thread's exit (Linux 6.1's of the program alone) shows its end as
        # a switch away; the scheduler's state says the thread left for good.
        if switch.reason == "exited" or _left_for_good(outs, switch):
            causes.append(Cause(switch, ENDED, "the thread ended"))
            continue
        if switch.reason == "blocked":
            causes.append(Cause(switch, WAITED, "the thread had to wait"))
            continue
        if _yielded(yields, ticks.get(switch.cpu, []), switch):
            causes.append(Cause(switch, YIELDED, "the thread gave the processor up (sched_yield)"))
            continue
        if switch.coming < 0:
            causes.append(
                Cause(switch, OTHER_TASK, "a task outside the program took the processor")
            )
            continue
        causes.append(
            _preempted(
                switch,
                ticks.get(switch.cpu, []),
                outs,
                ins,
                wakes,
                calls,
                tick_period,
                state.of(switch.leaving),
                state.cfs if state.scheduler == "CFS" else None,
            )
        )
    return causes


def _preempted(switch, ticks, outs, ins, wakes, calls, tick_period, readings, cfs=None) -> Cause:
    came = _nearest([s for s in ins if s.tid == switch.coming and s.cpu == switch.cpu], switch.time)
    left = _nearest(
        [s for s in outs if s.tid == switch.leaving and s.cpu == switch.cpu], switch.time
    )
    at = left.time if left else switch.time
    index = bisect_right([t.time for t in ticks], at)
    tick = ticks[index - 1] if index else None
    if tick is not None and (
        tick.time < switch.began or (tick_period and at - tick.time > tick_period)
    ):
        tick = None
    woken = [
        w
        for w in wakes
        if (w.other if w.kind == "wakeup-new" else w.tid) == switch.coming
        and w.cpu == switch.cpu
        and w.time <= at
        and w.time >= max(switch.began, tick.time if tick else 0)
    ]
    if came is None:
        return Cause(switch, UNEXPLAINED, "the state of the thread that came was not read")
    if woken and cfs is not None:
        return _cfs_woken(switch, woken[-1], at, left, came, cfs)
    if woken:
        wake = woken[-1]
        return Cause(
            switch,
            WAKEUP,
            f"woken {_us(at - wake.time)} before, it preempted the running thread",
            delay=at - wake.time,
            numbers={"coming_deadline": came.entity.get("deadline", 0)},
        )
    if tick is None or tick.tid != switch.leaving or not tick.entity:
        return Cause(switch, UNEXPLAINED, "no tick found the thread running before the switch")
    during = any(tid == switch.leaving and start <= tick.time <= end for tid, start, end in calls)
    if cfs is not None:
        return _cfs_tick(switch, tick, came, cfs, during)
    average = queue_average(tick.queue, tick.entity)
    decided, why_not = _tick_decided(tick.entity, came.entity, average)
    numbers = {
        "running_vruntime": tick.entity["vruntime"],
        "coming_vruntime": came.entity["vruntime"],
    }
    for key in ("protection", "deadline"):
        if key in tick.entity:
            numbers[f"running_{key}"] = tick.entity[key]
    if "deadline" in came.entity:
        numbers["coming_deadline"] = came.entity["deadline"]
    if average is not None:
        numbers["average_vruntime"] = average
    if not decided:
        return Cause(
            switch,
            UNEXPLAINED,
            f"a tick came, but {why_not}",
            tick.time,
            switch.time - tick.time,
            during,
            numbers,
        )
    words = (
        f"a tick found the running thread {_whose_slice(tick, readings, numbers)} and the other "
        "eligible with an earlier deadline"
    )
    if during:
        words += DURING_WRITE
    return Cause(switch, TICK, words, tick.time, switch.time - tick.time, during, numbers)


DURING_WRITE = "; it came during a write, and the switch waited for the call's return"


def _ms(ns: float) -> str:
    return f"{ns / 1e6:.2f} ms"


def _cfs_turn(tick: Sample, cfs: CfsSettings) -> tuple:
    """How long the running thread had run since it was last picked, and
    its share of the latency target, at a tick (CFS's `sched_slice`: the
    period for the queue's runnable threads times its weight over theirs)."""
    entity, queue = tick.entity, tick.queue
    runnable = max(1, queue.get("queued", 2))
    share = cfs.share_ns(runnable, entity.get("weight", 1), queue.get("load", 0))
    ran = entity["runtime"] - entity["picked_runtime"] if "picked_runtime" in entity else None
    return ran, share, runnable


def _cfs_tick(switch: Switch, tick: Sample, came: Sample, cfs: CfsSettings, during: bool) -> Cause:
    """CFS's two tests at a tick (`check_preempt_tick`): the running thread
    has run past its share since it was picked, and the pick then takes the
    smallest virtual runtime; or it has run the minimum granularity and lies
    further past the smallest waiting virtual runtime than its share."""
    ran, share, runnable = _cfs_turn(tick, cfs)
    past = tick.entity["vruntime"] - came.entity["vruntime"]
    numbers = {
        "running_vruntime": tick.entity["vruntime"],
        "coming_vruntime": came.entity["vruntime"],
        "share_ns": share,
        "latency_ns": cfs.period_ns(runnable),
        "min_vruntime": tick.queue.get("base", 0),
    }
    if ran is not None:
        numbers["ran_ns"] = ran
    target = f"its share of the {_ms(cfs.period_ns(runnable))} latency target, {_ms(share)} ({runnable} runnable)"
    if ran is None:
        return Cause(
            switch,
            UNEXPLAINED,
            "a tick came, but its run time since it was picked was not read",
            tick.time,
            switch.time - tick.time,
            during,
            numbers,
        )
    if ran > share and past > 0:
        words = (
            f"a tick found the running thread {_ms(ran)} into its turn, past {target}, and the smallest "
            f"virtual runtime, the other thread's ({_us(past)} behind), ran next"
        )
    elif ran >= cfs.min_granularity_ns and past > share:
        words = (
            f"a tick found the running thread's virtual runtime {_us(past)} past the other's, more than "
            f"{target}"
        )
    else:
        why = (
            f"the running thread had run {_ms(ran)} of {target}"
            if ran <= share
            else "the running thread still had the smaller virtual runtime"
        )
        why = f"a tick came, but {why}"
        return Cause(switch, UNEXPLAINED, why, tick.time, switch.time - tick.time, during, numbers)
    words += DURING_WRITE if during else ""
    return Cause(switch, TICK, words, tick.time, switch.time - tick.time, during, numbers)


def _cfs_woken(
    switch: Switch, wake: Sample, at: int, left: Optional[Sample], came: Sample, cfs: CfsSettings
) -> Cause:
    """CFS's wake-up preemption (`check_preempt_wakeup`): the woken thread
    preempts where its virtual runtime lies more than the wake-up
    granularity behind the running one's."""
    numbers: Dict[str, float] = {
        "coming_vruntime": came.entity["vruntime"],
        "wakeup_granularity_ns": cfs.wakeup_granularity_ns,
    }
    words = f"woken {_us(at - wake.time)} before, it preempted the running thread"
    if left is not None and left.entity:
        behind = left.entity["vruntime"] - came.entity["vruntime"]
        numbers["running_vruntime"] = left.entity["vruntime"]
        words += (
            f": its virtual runtime {_us(behind)} behind the running thread's, "
            + ("more" if behind > cfs.wakeup_granularity_ns else "not more")
            + f" than the wake-up granularity ({_ms(cfs.wakeup_granularity_ns)})"
        )
    return Cause(switch, WAKEUP, words, delay=at - wake.time, numbers=numbers)


def _whose_slice(tick: Sample, readings: List[Sample], numbers: dict) -> str:
    """Whether the tick found the running thread's slice used up (its
    deadline moved on a slice since the reading before) or only its turn's
    protection over; the deadline before goes into `numbers`."""
    before = [r for r in readings if r.time < tick.time and "deadline" in r.entity]
    now = numbers.get("running_deadline")
    if not before or now is None:
        return "past its protected point"
    earlier = before[-1].entity["deadline"]
    numbers["running_deadline_before"] = earlier
    if now > earlier:
        return "past its deadline (its slice used up: the tick gave it a new deadline a slice on)"
    return "within its slice but past its protected point"


def counts(causes: List[Cause]) -> Dict[str, int]:
    return {name: sum(1 for c in causes if c.cause == name) for name in CAUSES}
