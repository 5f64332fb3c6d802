"""The threads' yields, stretch by stretch, against the rule of Linux 7.x's
`yield_task_fair` (kernel/sched/fair.c): a fair thread that calls
`sched_yield` is put at its deadline and given a new one a slice on
(vruntime = deadline, deadline += calc_delta_fair(slice)). Then the pick
runs: where the thread is still eligible (its virtual runtime not past the
queue's average) and its deadline the earliest, the pick chooses it again
and it goes on in the same stretch; so k yields in one stretch leave it at
its deadline from before them plus k - 1 slices, with a deadline k slices
on. The program's statement lock yields while the other thread holds it.

And the started thread's placement (`place_entity` from
`wake_up_new_task`, ENQUEUE_INITIAL with PLACE_DEADLINE_INITIAL): at the
queue's average, its first deadline half a slice after it, shown by its
first reading on a processor (it has not run: its run time is 0).

Virtual times are in ns as the kernel held them; the summary shows them in
µs from the main thread's first reading, as the timeline's panel does."""

from dataclasses import dataclass
from typing import List, Optional

from tools.sched_state.placement import WRAP, apart_ns, running_ns, virtual_ns
from tools.sched_state.reading import Sample, queue_average
from tools.sched_state.switch_times import switch_time

TWO_THREADS = 2  # the queue's entities when only the program's two threads are on it


@dataclass
class Yields:
    """The yields of one stretch of a thread, with its readings around them."""

    tid: int
    start: int  # ns: the stretch, as perf recorded its switches
    end: int
    times: List[int]  # each sched_yield's reading, ns
    came: Optional[Sample]  # the reading as it came on the processor
    left: Optional[Sample]  # the reading as it left
    other: Optional[Sample]  # the other thread's last reading before the first yield

    def by_the_rule(self) -> Optional[tuple]:
        """(vruntime, deadline) after these yields by yield_task_fair's rule,
        from the deadline the thread came with; None where the readings hold
        no deadline."""
        if self.came is None or "deadline" not in self.came.entity or not self.times:
            return None
        entity = self.came.entity
        step = round(virtual_ns(entity.get("slice", 0), entity))
        k = len(self.times)
        return (entity["deadline"] + (k - 1) * step) % WRAP, (entity["deadline"] + k * step) % WRAP

    def kept_by_the_pick(self) -> List[dict]:
        """After each yield but the last, why the pick chose the thread again:
        its virtual runtime and deadline by the rule beside the other
        thread's and the two threads' average (only where the queue held
        just the two)."""
        if self.came is None or self.other is None or "deadline" not in self.other.entity:
            return []
        if self.came.queue.get("queued") != TWO_THREADS:
            return []
        entity, other = self.came.entity, self.other.entity
        step = round(virtual_ns(entity.get("slice", 0), entity))
        found = []
        mine, theirs = entity.get("weight", 1), other.get("weight", 1)
        for k in range(1, len(self.times) + 1):
            vruntime = (entity["deadline"] + (k - 1) * step) % WRAP
            deadline = (entity["deadline"] + k * step) % WRAP
            # the two threads' average, from the other's virtual runtime (signed differences)
            ahead = apart_ns(vruntime, other["vruntime"])
            average = round(other["vruntime"] + ahead * mine / (mine + theirs)) % WRAP
            found.append(
                {
                    "yield": k,
                    "vruntime": vruntime,
                    "deadline": deadline,
                    "other_vruntime": other["vruntime"],
                    "other_deadline": other["deadline"],
                    "average": average,
                    "eligible": apart_ns(vruntime, average) <= 0,
                    "earliest_deadline": apart_ns(deadline, other["deadline"]) < 0,
                }
            )
        return found


def _time(sample: Sample) -> int:
    return sample.time


def _reading_at(samples: List[Sample], trace, kind: str, at: int) -> Optional[Sample]:
    return next(
        (s for s in samples if s.kind == kind and not s.dying and switch_time(trace, s) == at),
        None,
    )


def yields_of(state, trace) -> List[Yields]:
    """Every stretch of the program's threads in which the thread yielded,
    in time order."""
    found = []
    for stretch in sorted(trace.stretches, key=lambda s: s.start):
        times = [
            s.time
            for s in state.samples
            if s.kind == "yield" and s.tid == stretch.tid and stretch.start <= s.time <= stretch.end
        ]
        if not times:
            continue
        mine = state.of(stretch.tid)
        others = [
            s
            for tid in trace.threads
            if tid != stretch.tid
            for s in state.of(tid)
            if s.entity and s.time <= times[0] and not s.dying
        ]
        found.append(
            Yields(
                stretch.tid,
                stretch.start,
                stretch.end,
                times,
                _reading_at(mine, trace, "in", stretch.start),
                _reading_at(mine, trace, "out", stretch.end),
                max(others, key=_time) if others else None,
            )
        )
    return found


@dataclass
class Placement:
    """The started thread's placement, from its first reading on a processor."""

    vruntime: int
    deadline: int
    slice: int  # ns of running
    weight: int
    average: Optional[float]  # the queue's average at the creation (its parent's reading)

    @property
    def deadline_after_ns(self) -> float:
        """From the placement to the first deadline, in ns of running."""
        return running_ns(apart_ns(self.deadline, self.vruntime), {"weight": self.weight})


def placement_of(state, trace) -> Optional[Placement]:
    """None where the started thread's first reading holds no deadline (CFS),
    or it ran before it (its run time is not 0)."""
    if len(trace.threads) < 2:
        return None
    started = trace.threads[1]
    first = next((s for s in state.of(started) if s.kind == "in" and s.entity), None)
    if first is None or "deadline" not in first.entity or first.entity.get("runtime"):
        return None
    made = next(
        (s for s in state.samples if s.kind == "wakeup-new" and s.other == started and s.entity),
        None,
    )
    average = queue_average(made.queue, made.entity) if made is not None else None
    entity = first.entity
    return Placement(
        entity["vruntime"],
        entity["deadline"],
        entity.get("slice", 0),
        entity.get("weight", 0),
        average,
    )
