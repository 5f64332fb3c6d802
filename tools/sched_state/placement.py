"""A thread's virtual time as the fair scheduler advances it, and a started
thread's placement at its creation, from the state's readings (pure
functions, on the kernel's own numbers).

While a thread runs, the kernel adds to its virtual runtime the time it ran
scaled by NICE_0_LOAD over its weight (`calc_delta_fair` in
kernel/sched/fair.c's `update_curr`): 1 ns a ns at nice 0, more for a
lighter thread. Between two readings a running thread's virtual runtime is
therefore the earlier reading's plus its running at that rate.
"""

from dataclasses import replace
from typing import Dict, List, Protocol

from tools.sched_state.reading import Sample

# A nice-0 thread's weight as 64-bit kernels keep it, scaled up by 2^10 (`scale_load`): every
# weight the state holds is so scaled, SCHED_IDLE's 3 as 3072 as much as nice 0's 1024.
NICE_0_WEIGHT = 1024 << 10


class Created(Protocol):
    """What placement needs of a trace: when each started thread was created."""

    created: Dict[int, int]


WRAP = 1 << 64  # virtual times are the kernel's u64, compared by their signed difference


def apart_ns(value: float, reference: float) -> float:
    """value - reference as the kernel compares virtual times, (s64)(a - b):
    a thread of a new group may sit just below 0, which its u64 holds as
    just below 2^64."""
    difference = value - reference
    if difference >= WRAP / 2:
        return difference - WRAP
    if difference < -WRAP / 2:
        return difference + WRAP
    return difference


def virtual_rate(entity: dict) -> float:
    """Virtual ns a running thread gains per ns it runs: NICE_0_LOAD over
    its weight (`calc_delta_fair`)."""
    return NICE_0_WEIGHT / (entity.get("weight") or NICE_0_WEIGHT)


def running_ns(virtual_ns: float, entity: dict) -> float:
    """The running it takes the thread of `entity` to cover `virtual_ns` of
    virtual time."""
    return virtual_ns / virtual_rate(entity)


def virtual_ns(running: float, entity: dict) -> float:
    """The virtual time `running` ns of running add to the thread of `entity`."""
    return running * virtual_rate(entity)


def with_placement(trace: Created, tid: int, samples: List[Sample]) -> List[Sample]:
    """A started thread's readings with its placement at its creation put
    first: a thread that waits keeps the virtual runtime and deadline it was
    placed with, so its first reading on a processor (when it came after
    another thread of the program) gives them."""
    created = trace.created.get(tid)
    if created is None or not samples or samples[0].time <= created:
        return samples
    first = samples[0]
    if first.kind == "in":
        return [replace(first, kind="placed", time=created)] + samples
    if "deadline" in first.entity or "runtime" not in first.entity:
        return samples
    # A kernel without deadlines (CFS) moves a thread's virtual runtime only as it runs, so
    # where its first reading came after it had run, its placement is that reading less what
    # it ran.
    entity = dict(first.entity)
    entity["vruntime"] = round(
        first.entity["vruntime"] - virtual_ns(first.entity["runtime"], entity)
    )
    entity["runtime"] = 0
    return [replace(first, kind="placed", time=created, entity=entity)] + samples
