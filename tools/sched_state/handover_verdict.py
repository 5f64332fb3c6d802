"""A prediction of the first handover (prediction.py) held against what the
record shows (pure functions): the measured decision point is the last one
before the started thread's first time on a processor, the creation or
the Nth tick after it, and the verdict compares the two.

- "agrees": the same point;
- "earlier": the handover came before the point the rule names, and what
  made the scheduler pick then is named: the main thread had to wait (a
  full pipe), another task took the processor (after which the pick chose
  the started thread: once the main thread has run past the creation it is
  no longer eligible), another task on the processor's queue made a tick
  ask for a pick one level up (the tick's reading shows the threads'
  group entity past its protection with another entity beside it there),
  the main thread yielded, or, a fault of the model, the creation or an
  earlier tick decided;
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
from tools.sched_state.reading import Sample

AGREES, EARLIER, LATER = "agrees", "earlier", "later"
VERDICTS = (AGREES, EARLIER, LATER)
WAIT, OTHER_TASK, YIELD = "a wait", "another task", "a yield"
QUEUED_TASK = "another task queued"  # one level up: the group's entity's pick
THE_CREATION, EARLIER_TICK = "the creation", "an earlier tick"
BETWEEN_TICKS = "a pick between ticks"  # none of the records' events explains it
CAUSES = (WAIT, OTHER_TASK, QUEUED_TASK, YIELD, THE_CREATION, EARLIER_TICK, BETWEEN_TICKS)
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
    other_tasks: Dict[str, int] = field(default_factory=dict)  # which took the processor, by name

    @property
    def decided(self) -> int:
        """Runs a tick or the creation decided."""
        faults = sum(self.earlier_causes.get(c, 0) for c in DECIDED_BY_THE_RULE)
        return self.verdicts[AGREES] + self.verdicts[LATER] + faults

    def as_json(self) -> dict:
        return {
            "verdicts": dict(self.verdicts),
            "earlier_causes": dict(sorted(self.earlier_causes.items())),
            "other_tasks": dict(sorted(self.other_tasks.items(), key=lambda item: -item[1])),
            "decided_by_a_tick_or_the_creation": self.decided,
        }


def count(verdicts: List[Verdict]) -> Counts:
    counted = Counts()
    for verdict in verdicts:
        counted.verdicts[verdict.verdict] += 1
        if verdict.earlier_cause:
            kinds = counted.earlier_causes
            kinds[verdict.earlier_cause] = kinds.get(verdict.earlier_cause, 0) + 1
        if verdict.earlier_cause == OTHER_TASK and verdict.handover is not None:
            name = task_name(verdict.handover.taken_by)
            counted.other_tasks[name] = counted.other_tasks.get(name, 0) + 1
    return counted


def task_name(taken_by: str) -> str:
    """ "ksoftirqd/0 (14)" -> "ksoftirqd/0": a task by its name, its id left off."""
    name, _, tid = taken_by.rpartition(" (")
    return name if name and tid.endswith(")") else taken_by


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


def _group_asked(reading: Optional[Sample]) -> Optional[str]:
    """Whether a tick's reading shows the threads' group entity past its
    protection with another entity beside it on the processor's queue,
    where `update_curr` one level up asks for a pick; in words."""
    group = reading.group if reading is not None else {}
    beside = group.get("queue queued", 1) - 1
    protection = group.get("protection", group.get("deadline"))
    if beside < 1 or protection is None or group.get("vruntime", 0) < protection:
        return None
    return (
        f"at that tick the threads' group entity was past its protection with {beside} more on "
        "the processor's queue (a task of the kernel's, or one whose dequeue the kernel delayed "
        "after it slept), so the tick asked for a pick one level up"
    )


def _earlier(
    handover: Handover, point: int, since: int, output: str, reading: Optional[Sample]
) -> tuple:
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
    asked = _group_asked(reading)
    if asked:
        return QUEUED_TASK, asked
    return EARLIER_TICK, f"tick {point} decided it"


def _later(prediction: Prediction, tick_state: Dict[int, Sample]) -> str:
    reading = tick_state.get(prediction.decided_at)
    if reading is None:
        return f"the rule named {prediction.decision}; no reading of the main thread at that tick"
    found = reading.entity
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
    tick_state: Optional[Dict[int, Sample]] = None,
) -> Verdict:
    """The verdict on one run; `ticks` are the main thread's processor's
    (sorted, ns), `output` the setting's ("pipe", "pty", "null"), and
    `tick_state` the main thread's reading as each tick left it, by the
    tick's time, for what the state showed at a tick that came earlier or
    at the one a later run missed."""
    point, when = measured_tick(prediction, handover.at, ticks, period)
    delay = handover.at - when
    if point == prediction.tick:
        return Verdict(prediction, point, AGREES, delay, handover=handover)
    if point > prediction.tick:
        words = _later(prediction, tick_state or {})
        return Verdict(prediction, point, LATER, delay, words=words, handover=handover)
    cause, words = _earlier(handover, point, delay, output, (tick_state or {}).get(when))
    return Verdict(prediction, point, EARLIER, delay, cause, words, handover)
