"""The one instant every "after the creation" is counted from: the kernel's
wake-up of the new thread, `sched_wakeup_new`, which `wake_up_new_task`
fires once it has put the new thread on a queue and before it asks whether
the new thread preempts its parent.

That is where the first handover's prediction reads the scheduler's state
(tools/sched_state/at_creation.py), so every figure after the creation is
counted from the BPF program's reading there where bpftrace recorded the
state. Where it did not, perf's own record of the same tracepoint stands
in: perf's handler runs after the BPF program's, so its stamp comes a
little later (some 8 µs here, about 90 µs in an emulated guest). Only
where neither holds the wake-up does the fork (`sched_process_fork`, a
few µs before it, inside `clone`) stand in. Each figure says which it was
counted from."""

from dataclasses import dataclass
from typing import Mapping, Optional

BPF_WAKEUP = "as the BPF program read the scheduler's state there"
PERF_WAKEUP = "as perf recorded it (the scheduler's state was not read)"
FORK = "its fork instead, sched_process_fork: the wake-up was not recorded"
# What the summaries' heading lines say every "after the creation" is counted from.
HEADING = (
    'every "after the creation" is counted from the kernel\'s wake-up of the new thread, '
    "sched_wakeup_new"
)


@dataclass(frozen=True)
class Creation:
    time: int  # ns, CLOCK_MONOTONIC
    source: str  # one of BPF_WAKEUP, PERF_WAKEUP, FORK


def state_wakeups(samples) -> dict:
    """started tid -> the BPF program's reading at its sched_wakeup_new (ns),
    from the scheduler's state's samples (the first where there are more)."""
    found: dict = {}
    for sample in samples:
        if sample.kind == "wakeup-new" and sample.other not in found:
            found[sample.other] = sample.time
    return found


def creation_words(creation: Optional[Creation]) -> str:
    """HEADING with the record the instant came from."""
    return HEADING + (f", {creation.source}" if creation is not None else "")


def creation_of(trace, tid: int, read: Optional[Mapping[int, int]] = None) -> Optional[Creation]:
    """When thread `tid` of `trace` was created, as every figure after the
    creation counts it; `read` is state_wakeups() of the scheduler's state
    recorded beside it, if any. None where the record holds no creation."""
    if read and tid in read:
        return Creation(read[tid], BPF_WAKEUP)
    if tid in trace.woken:
        return Creation(trace.woken[tid][0], PERF_WAKEUP)
    if tid in trace.created:
        return Creation(trace.created[tid], FORK)
    return None
