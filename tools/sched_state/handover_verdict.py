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
  earlier tick decided (under CFS, where that tick asked for a pick which
  came on the way back to user mode, past the started thread, the words say
  so: the rule judges the pick at the tick's own time);
- "later": after the point the rule names. Where a task outside the
  program took the processor from the main thread between the creation and
  that point and gave it back ("another task in between"), the pick that
  brought the main thread back started its turn anew: CFS counts its share
  from that pick (`set_next_entity` sets `prev_sum_exec_runtime`), EEVDF
  keeps its deadline but sets its protection anew there
  (`set_protect_slice`). That is named with the task and when it ran, and,
  as a second check beside the verdict, the handover is predicted again
  from that pick (`repredict`, first_handover.py), saying whether the
  measured tick is the one it names. Otherwise the later run is a fault of
  the model, listed with what the state shows at the tick the rule named.

Runs "a tick or the creation decided" are those that agreed, came later by
a fault of the model, or came earlier by the creation or a tick: the others
were decided by something the state at the creation cannot foresee (a wait,
a yield, another task, before the handover or in between).
"""

from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional

from tools.sched_state.placement import running_ns
from tools.sched_state.prediction import CFS, EEVDF, Prediction, decision_name, ticks_after
from tools.sched_state.reading import Sample

AGREES, EARLIER, LATER = "agrees", "earlier", "later"
VERDICTS = (AGREES, EARLIER, LATER)
WAIT, OTHER_TASK, YIELD = "a wait", "another task", "a yield"
QUEUED_TASK = "another task queued"  # one level up: the group's entity's pick
THE_CREATION, EARLIER_TICK = "the creation", "an earlier tick"
BETWEEN_TICKS = "a pick between ticks"  # none of the records' events explains it
CAUSES = (WAIT, OTHER_TASK, QUEUED_TASK, YIELD, THE_CREATION, EARLIER_TICK, BETWEEN_TICKS)
DECIDED_BY_THE_RULE = (THE_CREATION, EARLIER_TICK)  # earlier, but a tick or the creation decided
# A later run's causes: another task took the processor between the creation and the point the
# rule named, and the main thread's turn began anew at the pick after it; or none the records
# show, the model's fault.
IN_BETWEEN, LATER_FAULT = "another task in between", "a fault of the prediction"
LATER_CAUSES = (IN_BETWEEN, LATER_FAULT)
# How soon after a tick (or the creation) a switch it asked for comes: at the return to user
# mode, at the end of the system call it interrupted (50 to 300 µs here), or after a task of
# the kernel's that it woke.
REACH = 1_000_000  # ns


@dataclass(frozen=True)
class Interruption:
    """A task outside the program that took the processor from the main
    thread and gave it back before the handover."""

    by: str  # the task, "name (tid)"
    start: int  # ns: the main thread's switch away
    end: int  # ns: the pick that brought the main thread back

    def words(self, created: int) -> str:
        return (
            f"{self.by} took the processor from the main thread {_ms(self.start - created)} after "
            f"the creation and gave it back {_us(self.end - self.start)} later"
        )


@dataclass
class Handover:
    """What the record shows of the first handover."""

    at: int  # ns: the started thread's first time on a processor
    ended: str  # how the main thread's stretch before it ended: "preempted" or "blocked"
    taken_by: str = ""  # the task outside the program that took the processor then, if one did
    yielded: bool = False  # the main thread called sched_yield in that stretch, no tick after it
    # Tasks outside the program that took the processor from the main thread after the
    # creation and gave it back before the handover, in time order (interruptions.py).
    interruptions: List[Interruption] = field(default_factory=list)


# Given the prediction from the creation and the interruptions between the creation and the
# handover, the prediction made again from the pick after the last of them (None where it
# cannot be made): first_handover.py's `repredict`.
Repredict = Callable[[Prediction, List[Interruption]], Optional[Prediction]]


@dataclass
class Verdict:
    prediction: Prediction
    handover_tick: int  # the measured decision point: 0 the creation, N the Nth tick
    verdict: str  # one of VERDICTS
    delay_ns: int  # from the measured decision point to the handover
    earlier_cause: str = ""  # one of CAUSES, where earlier
    words: str = ""  # the cause, or for a later run what the state showed, in words
    handover: Optional[Handover] = None
    later_cause: str = ""  # one of LATER_CAUSES, where later
    # Where another task came in between: the prediction made again from the main thread's pick
    # after it, a second check beside the verdict (which stays the prediction's from the creation).
    repredicted: Optional[Prediction] = None
    in_between: List[Interruption] = field(default_factory=list)  # those that came in between

    @property
    def handover_decision(self) -> str:
        return decision_name(self.handover_tick)

    @property
    def decided_by_the_rule(self) -> bool:
        """A tick or the creation decided it, as the rule from the creation
        speaks of: not a run another task cut short or set back."""
        if self.verdict == EARLIER:
            return self.earlier_cause in DECIDED_BY_THE_RULE
        return self.later_cause != IN_BETWEEN

    @property
    def repredicted_agrees(self) -> Optional[bool]:
        """Whether the measured point is the one the prediction from the
        pick after another task names; None where none was made."""
        if self.repredicted is None:
            return None
        return self.repredicted.tick == self.handover_tick


@dataclass
class Counts:
    """The verdicts of many runs, the earlier ones by cause."""

    verdicts: Dict[str, int] = field(default_factory=lambda: {v: 0 for v in VERDICTS})
    earlier_causes: Dict[str, int] = field(default_factory=dict)
    other_tasks: Dict[str, int] = field(default_factory=dict)  # which took the processor, by name
    # The later runs by cause; a later run counted under none is the model's fault (counts kept
    # before later runs had causes hold none).
    later_causes: Dict[str, int] = field(default_factory=dict)
    in_between_tasks: Dict[str, int] = field(default_factory=dict)  # by name, in later runs
    # Of the later runs another task set back: the predictions made again from the pick after it,
    # and how many named the measured point.
    repredicted: int = 0
    repredicted_agreed: int = 0

    @property
    def later_faults(self) -> int:
        """Later runs no recorded task explains."""
        return self.verdicts[LATER] - self.later_causes.get(IN_BETWEEN, 0)

    @property
    def decided(self) -> int:
        """Runs a tick or the creation decided."""
        faults = sum(self.earlier_causes.get(c, 0) for c in DECIDED_BY_THE_RULE)
        return self.verdicts[AGREES] + self.later_faults + faults

    def as_json(self) -> dict:
        return {
            "verdicts": dict(self.verdicts),
            "earlier_causes": dict(sorted(self.earlier_causes.items())),
            "other_tasks": dict(sorted(self.other_tasks.items(), key=lambda item: -item[1])),
            "later_causes": dict(sorted(self.later_causes.items())),
            "in_between_tasks": dict(
                sorted(self.in_between_tasks.items(), key=lambda item: -item[1])
            ),
            "repredicted": {"made": self.repredicted, "agreed": self.repredicted_agreed},
            "decided_by_a_tick_or_the_creation": self.decided,
        }

    @classmethod
    def from_json(cls, counts: dict) -> "Counts":
        """The counts as as_json wrote them (summary.json), older ones too."""
        again = counts.get("repredicted") or {}
        return cls(
            dict(counts["verdicts"]),
            dict(counts.get("earlier_causes") or {}),
            dict(counts.get("other_tasks") or {}),
            dict(counts.get("later_causes") or {}),
            dict(counts.get("in_between_tasks") or {}),
            int(again.get("made", 0)),
            int(again.get("agreed", 0)),
        )


def _add(counted: Dict[str, int], name: str) -> None:
    counted[name] = counted.get(name, 0) + 1


def count(verdicts: List[Verdict]) -> Counts:
    counted = Counts()
    for verdict in verdicts:
        counted.verdicts[verdict.verdict] += 1
        if verdict.earlier_cause:
            _add(counted.earlier_causes, verdict.earlier_cause)
        if verdict.earlier_cause == OTHER_TASK and verdict.handover is not None:
            _add(counted.other_tasks, task_name(verdict.handover.taken_by))
        if verdict.later_cause:
            _add(counted.later_causes, verdict.later_cause)
        for name in sorted({task_name(i.by) for i in verdict.in_between}):
            _add(counted.in_between_tasks, name)
        if verdict.repredicted is not None:
            counted.repredicted += 1
            counted.repredicted_agreed += bool(verdict.repredicted_agrees)
    return counted


def task_name(taken_by: str) -> str:
    """ "ksoftirqd/0 (14)" -> "ksoftirqd/0": a task by its name, its id left off."""
    name, _, tid = taken_by.rpartition(" (")
    return name if name and tid.endswith(")") else taken_by


def _us(ns: float) -> str:
    return f"{ns / 1000:,.1f} µs"


def _ms(ns: float) -> str:
    return f"{ns / 1e6:.2f} ms"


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


def cfs_pick_after_tick(prediction: Prediction, tick: int, handover_at: int) -> str:
    """Why a CFS run came at an earlier tick than the rule named, where that
    tick asked for a pick and the pick itself came later: `check_preempt_tick`
    asks once the main thread has run its share, but the kernel picks only
    on the way back to user mode (at the end of the write the tick
    interrupted), and `update_curr` there counts the running since the tick.
    By then the main thread may have passed the started thread, which the
    rule, judging the pick at the tick's own time, finds it just short of.
    In words; "" where the inputs do not show it."""
    inputs = prediction.inputs
    ran, share, lead = inputs.get("ran_ns"), inputs.get("share_ns"), inputs.get("lead_ns")
    if prediction.rule != CFS or ran is None or share is None or lead is None:
        return ""
    lag = inputs.get("tick_accounting_lag_ns") or 0
    since_tick = tick + lag - prediction.created
    since_pick = handover_at - prediction.created
    if ran + since_tick <= share or since_tick - lead > 0 or since_pick - lead <= 0:
        return ""
    return (
        f"the tick asked for a pick (the main thread had run its share), when the main thread was "
        f"{_us(lead - since_tick)} of running short of the started thread's virtual runtime; the "
        f"pick came {_us(handover_at - tick)} after the tick, on the way back from the write it "
        f"interrupted, by which the main thread had run {_us(since_pick - lead)} past it, so the "
        "pick chose the started thread: the rule judges the pick at the tick's own time"
    )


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


# Why another task in between moves the rule's point later, by the rule's kernel.
ANEW = {
    CFS: (
        "CFS counts the main thread's share anew from its pick after it (set_next_entity sets "
        "prev_sum_exec_runtime to sum_exec_runtime), so the tick that decides is the first by "
        "which it has run its share since that pick"
    ),
    EEVDF: (
        "EEVDF keeps the main thread's deadline, but its pick after it sets its protection anew "
        "(set_next_entity with set_protect_slice), so the tick that decides is the first by which "
        "it has reached the lesser of its deadline and that protection"
    ),
}


def in_between(prediction: Prediction, handover: Handover) -> List[Interruption]:
    """The interruptions that began after the creation and before the
    point the rule named: those that can have set the main thread's turn
    back (one after that point cannot: the tick there found the turn over)."""
    return [
        i for i in handover.interruptions if prediction.created < i.start < prediction.decided_at
    ]


def _set_back(
    prediction: Prediction,
    handover: Handover,
    point: int,
    found: List[Interruption],
    repredict: Optional[Repredict],
) -> tuple:
    """(the words, the prediction made again from the last pick after
    another task) of a later run another task set back."""
    tasks = "; ".join(i.words(prediction.created) for i in found)
    said = f"another task ran in between: {tasks}; {ANEW.get(prediction.rule, ANEW[EEVDF])}"
    after = [i for i in handover.interruptions if i.start > prediction.created]
    again = repredict(prediction, after) if repredict is not None else None
    if again is None:
        why = " (no tick recorded after it)" if repredict is not None else ""
        return said + f"; not predicted again from that pick{why}", None
    named = (
        "the one measured" if again.tick == point else f"not the measured {decision_name(point)}"
    )
    return (
        said + f"; predicted again from the pick after it: {again.why}: {again.decision}, {named}",
        again,
    )


def judge(
    prediction: Prediction,
    handover: Handover,
    ticks: List[int],
    period: int,
    output: str = "",
    tick_state: Optional[Dict[int, Sample]] = None,
    repredict: Optional[Repredict] = None,
) -> Verdict:
    """The verdict on one run; `ticks` are the main thread's processor's
    (sorted, ns), `output` the setting's ("pipe", "pty", "null"), and
    `tick_state` the main thread's reading as each tick left it, by the
    tick's time, for what the state showed at a tick that came earlier or
    at the one a later run missed; `repredict` makes the prediction again
    from the main thread's pick after another task, for a later run that
    another task set back."""
    point, when = measured_tick(prediction, handover.at, ticks, period)
    delay = handover.at - when
    if point == prediction.tick:
        return Verdict(prediction, point, AGREES, delay, handover=handover)
    if point > prediction.tick:
        found = in_between(prediction, handover)
        if found:
            words, again = _set_back(prediction, handover, point, found, repredict)
            return Verdict(
                prediction, point, LATER, delay, "", words, handover, IN_BETWEEN, again, found
            )
        words = _later(prediction, tick_state or {})
        return Verdict(
            prediction, point, LATER, delay, words=words, handover=handover, later_cause=LATER_FAULT
        )
    cause, words = _earlier(handover, point, delay, output, (tick_state or {}).get(when))
    if cause == EARLIER_TICK:
        words = cfs_pick_after_tick(prediction, when, handover.at) or words
    return Verdict(prediction, point, EARLIER, delay, cause, words, handover)
