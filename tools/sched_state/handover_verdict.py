"""A prediction of the first handover (prediction.py) held against what the
record shows (pure functions): the measured decision point is the last one
before the started thread's first time on a processor, the creation or
the Nth tick after it, and the verdict compares the two.

- "agrees": the same point;
- "earlier": the handover came before the point the rule names, and what
  made the scheduler pick then is named: the main thread had to wait (a
  full pipe), another task took the processor (after which the pick chose
  the started thread: once the main thread has run past the creation it is
  no longer eligible), the main thread yielded, or, a fault of the model,
  the creation or an earlier tick decided;
- "later": after the point the rule names, a fault of the model, listed
  with what the state shows at the tick the rule named.

Runs "a tick or the creation decided" are those that agreed, came later,
or came earlier by the creation or a tick: the others were decided by
something the rule does not speak of.
"""

from dataclasses import dataclass, field
from typing import Dict, List, Optional

from tools.sched_state.placement import running_ns
from tools.sched_state.prediction import Prediction, decision_name, ticks_after

AGREES, EARLIER, LATER = "agrees", "earlier", "later"
VERDICTS = (AGREES, EARLIER, LATER)
WAIT, OTHER_TASK, YIELD = "a wait", "another task", "a yield"
THE_CREATION, EARLIER_TICK = "the creation", "an earlier tick"
BETWEEN_TICKS = "a pick between ticks"  # none of the records' events explains it
CAUSES = (WAIT, OTHER_TASK, YIELD, THE_CREATION, EARLIER_TICK, BETWEEN_TICKS)
DECIDED_BY_THE_RULE = (THE_CREATION, EARLIER_TICK)  # earlier, but a tick or the creation decided
# How soon after a tick (or the creation) a switch it asked for comes: at the return to user
# mode, at the end of the system call it interrupted (50 to 300 µs here), or after a task of
# the kernel's that it woke.
REACH = 1_000_000  # ns


@dataclass
class Handover:
    """What the record shows of the first handover."""

    at: int  # ns: the started thread's first time on a processor
    ended: str  # how the main thread's stretch before it ended: "preempted" or "blocked"
    taken_by: str = ""  # the task outside the program that took the processor then, if one did
    yielded: bool = False  # the main thread called sched_yield in that stretch, no tick after it


@dataclass
class Verdict:
    prediction: Prediction
    handover_tick: int  # the measured decision point: 0 the creation, N the Nth tick
    verdict: str  # one of VERDICTS
    delay_ns: int  # from the measured decision point to the handover
    earlier_cause: str = ""  # one of CAUSES, where earlier
    words: str = ""  # the cause, or for a later run what the state showed, in words
    handover: Optional[Handover] = None

    @property
    def handover_decision(self) -> str:
        return decision_name(self.handover_tick)

    @property
    def decided_by_the_rule(self) -> bool:
        """A tick or the creation decided it, as the rule speaks of."""
        return self.verdict != EARLIER or self.earlier_cause in DECIDED_BY_THE_RULE


@dataclass
class Counts:
    """The verdicts of many runs, the earlier ones by cause."""

    verdicts: Dict[str, int] = field(default_factory=lambda: {v: 0 for v in VERDICTS})
    earlier_causes: Dict[str, int] = field(default_factory=dict)

    @property
    def decided(self) -> int:
        """Runs a tick or the creation decided."""
        faults = sum(self.earlier_causes.get(c, 0) for c in DECIDED_BY_THE_RULE)
        return self.verdicts[AGREES] + self.verdicts[LATER] + faults

    def as_json(self) -> dict:
        return {
            "verdicts": dict(self.verdicts),
            "earlier_causes": dict(sorted(self.earlier_causes.items())),
            "decided_by_a_tick_or_the_creation": self.decided,
        }


def count(verdicts: List[Verdict]) -> Counts:
    counted = Counts()
    for verdict in verdicts:
        counted.verdicts[verdict.verdict] += 1
        if verdict.earlier_cause:
            kinds = counted.earlier_causes
            kinds[verdict.earlier_cause] = kinds.get(verdict.earlier_cause, 0) + 1
    return counted


def _us(ns: float) -> str:
    return f"{ns / 1000:,.1f} µs"


def measured_tick(prediction: Prediction, at: int, ticks: List[int], period: int) -> tuple:
    """(the last decision point before `at`: 0 the creation, N the Nth tick
    after it; when that point came)."""
    point, when = 0, prediction.created
    for tick in ticks_after(ticks, prediction.created, period):
        if tick >= at:
            break
        point, when = point + 1, tick
    return point, when


def _earlier(handover: Handover, point: int, since: int, output: str) -> tuple:
    if handover.ended == "blocked":
        where = {"pipe": "on the pipe (full)", "pty": "on the terminal"}.get(output, "")
        return WAIT, f"the main thread had to wait {where}".rstrip()
    if handover.taken_by:
        return OTHER_TASK, (
            f"another task, {handover.taken_by}, took the processor, and the pick after it chose "
            "the started thread"
        )
    if handover.yielded:
        return YIELD, "the main thread yielded the processor (sched_yield)"
    if since > REACH:
        return BETWEEN_TICKS, (
            f"a pick {_us(since)} after the last tick or the creation, with no wait, yield or "
            "other task in the records"
        )
    if point == 0:
        return THE_CREATION, "the creation itself asked for the pick"
    return EARLIER_TICK, f"tick {point} decided it"


def _later(prediction: Prediction, tick_state: Dict[int, dict]) -> str:
    found = tick_state.get(prediction.decided_at)
    if not found:
        return f"the rule named {prediction.decision}; no reading of the main thread at that tick"
    protection = found.get("protection", found.get("deadline"))
    if protection is None:
        return f"the rule named {prediction.decision}"
    short = running_ns(protection - found["vruntime"], found)
    return (
        f"at {prediction.decision} the kernel's accounting found the main thread "
        f"{_us(short)} short of its protection"
    )


def judge(
    prediction: Prediction,
    handover: Handover,
    ticks: List[int],
    period: int,
    output: str = "",
    tick_state: Optional[Dict[int, dict]] = None,
) -> Verdict:
    """The verdict on one run; `ticks` are the main thread's processor's
    (sorted, ns), `output` the setting's ("pipe", "pty", "null"), and
    `tick_state` the main thread's entity as each tick left it, by the
    tick's time, for what a later run's state showed."""
    point, when = measured_tick(prediction, handover.at, ticks, period)
    delay = handover.at - when
    if point == prediction.tick:
        return Verdict(prediction, point, AGREES, delay, handover=handover)
    if point > prediction.tick:
        words = _later(prediction, tick_state or {})
        return Verdict(prediction, point, LATER, delay, words=words, handover=handover)
    cause, words = _earlier(handover, point, delay, output)
    return Verdict(prediction, point, EARLIER, delay, cause, words, handover)
