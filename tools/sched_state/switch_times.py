"""Which kernel event each reading of the scheduler's state was taken at,
and the time perf's record gives that same event.

The BPF program and perf are both called at the same tracepoint, the BPF
program first, and each stamps the event when it runs: at a switch the
BPF program prints the leaving thread's reading, then the coming thread's,
and perf records the switch after both. Here the stamps of one switch lie
some µs apart; in an emulated guest, where each print is slow, some 100 µs
(Linux 6.1's kept record: 30.813, 30.919 and 31.003 ms for one switch). A
reading at a switch is therefore put at perf's time of the switch it was
taken at, the one time the timeline gives that switch, its own stamp kept
beside it."""

from typing import Optional

# A reading's kind -> the kernel event it was taken at, in words.
EVENTS = {
    "out": "sched_switch, the thread leaving",
    "in": "sched_switch, the thread coming",
    "wakeup": "sched_wakeup",
    "wakeup-new": "sched_wakeup_new, the creation (the parent's state)",
    "tick": "the timer tick (hrtimer_expire_exit of the tick's handler)",
    "yield": "sched_yield",
    "interrupt": "the tick's handler or a soft interrupt (irq:softirq_exit)",
}
# How far before perf's record of a switch the BPF program's reading of it may lie.
REACH_NS = 1_000_000


def switch_time(trace, sample) -> Optional[int]:
    """perf's time of the switch a reading at sched_switch was taken at: the
    end of the leaving thread's stretch, or the start of the coming one's,
    the first at or after the reading within REACH_NS; None for a reading
    of another event, or one no stretch of the record matches."""
    if sample.kind == "out":
        times = [s.end for s in trace.stretches if s.tid == sample.tid and s.cpu == sample.cpu]
    elif sample.kind == "in":
        times = [s.start for s in trace.stretches if s.tid == sample.tid and s.cpu == sample.cpu]
    else:
        return None
    after = [t for t in times if sample.time <= t <= sample.time + REACH_NS]
    return min(after, default=None)
