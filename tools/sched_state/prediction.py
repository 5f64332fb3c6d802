"""What a prediction of the first handover says, whichever kernel's rule made
it (eevdf_replay.py, cfs_replay.py): the decision point, the creation
itself or the Nth timer tick after it on the main thread's processor, with
the inputs it was made from in the kernel's own numbers, and the ticks it
looked at."""

import bisect
from dataclasses import dataclass, field
from typing import Dict, List, Optional

CREATION = "creation"
TICK = "tick"
EEVDF, CFS = "EEVDF", "CFS"


def decision_name(tick: int) -> str:
    """ "creation" for 0, else "tick N": the decision point's name in the
    tools' files."""
    return CREATION if tick == 0 else f"{TICK} {tick}"


def decision_number(name: str) -> int:
    """The inverse of decision_name: 0 for the creation, N for "tick N"."""
    return 0 if name == CREATION else int(name.split()[1])


@dataclass
class Prediction:
    rule: str  # EEVDF or CFS: the scheduler whose rule made it
    tick: int  # the deciding point: 0 the creation, N the Nth tick after it
    decided_at: int  # ns: the creation, or that tick
    created: int  # ns: the creation it counts from
    ticks: List[int]  # ns: the ticks after the creation it looked at, up to the deciding one
    # The rule's inputs in the kernel's numbers (ns of running, or of virtual time), by name.
    inputs: Dict[str, Optional[float]] = field(default_factory=dict)
    why: str = ""  # the arithmetic, in words

    @property
    def decision(self) -> str:
        return decision_name(self.tick)

    @property
    def ticks_after_ns(self) -> List[int]:
        return [tick - self.created for tick in self.ticks]


@dataclass(frozen=True)
class Pick:
    """The main thread's pick after a task outside the program gave the
    processor back, between the creation and the handover: where its turn
    began anew (a second prediction is made from it)."""

    time: int  # ns: when it came back
    by: str  # the task that had taken the processor, "name (tid)"
    ran_since_creation_ns: int  # its running from the creation to the pick, from the record
    # Its reading as it came ("in", after the kernel's set_next_entity); {} where not read.
    entity: Dict[str, int] = field(default_factory=dict)


def tick_number(ticks: List[int], created: int, period: int, tick: int) -> int:
    """Which tick after the creation `tick` is (1 the first)."""
    for number, after in enumerate(ticks_after(ticks, created, period), 1):
        if after >= tick:
            return number
    raise AssertionError("unreachable: ticks_after never ends")


class NoTicks(ValueError):
    """No tick recorded on the processor after the creation: nothing to
    predict by (no state, or a record that ends there)."""


# How late the first tick after a moment may come in the record before the record is taken to
# have lost it (or to be of another clock): an emulated guest's timer fires a tick a period or
# more late at times (Linux 6.1 under qemu's TCG here: 6.2 ms after a creation, 9.4 ms after the
# tick before), a record of this machine within a period.
LATEST = 3  # periods


def ticks_after(ticks: List[int], after: int, period: int):
    """The ticks after `after` (sorted, ns), those recorded and then every
    `period` past the last one; NoTicks where the record holds none after
    it, or none within LATEST periods of it."""
    at = bisect.bisect_right(ticks, after)
    if at == len(ticks) or ticks[at] - after > period * LATEST:
        raise NoTicks(f"no tick recorded on the processor within {LATEST} periods after {after}")
    yield from ticks[at:]
    last = ticks[-1]
    while True:
        last += period
        yield last


def ticks_between(ticks: List[int], start: int, end: int) -> int:
    """How many of the sorted `ticks` came after `start` and before `end`."""
    return max(bisect.bisect_left(ticks, end) - bisect.bisect_right(ticks, start), 0)
