"""Each fair run's first handover, predicted from the scheduler's state at
the started thread's creation by the rule of the kernel the runs were made
on (tools/sched_state/eevdf_replay.py, cfs_replay.py), then judged against
the record (tools/sched_state/handover_verdict.py), with the other
generation's rule beside it (tools/sched_state/first_handover.py): one
prediction per run, made before its handover is looked at.

Only runs on one processor are judged: there the started thread must wait
for the main thread's processor, and the scheduler alone decides when it
gets it. A run whose state at the creation bpftrace did not read (no BPF,
or a reading lost) is not judged, and says why.
"""

from collections import defaultdict
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from tools.policies.predictions import FAIR
from tools.sched_state.at_creation import AtCreation
from tools.sched_state.first_handover import other_rule, predict, repredictor
from tools.sched_state.handover_verdict import Counts, Handover, count, judge
from tools.sched_state.prediction import NoTicks
from tools.sched_state.reading import Sample, State
from tools.sched_state.tick_lag import lag_before, lags


def ticks_by_cpu(ticks) -> Dict[int, List[int]]:
    """The recorded ticks' times (ns), sorted, by processor."""
    found = defaultdict(list)
    for tick in ticks:
        found[tick.cpu].append(tick.time)
    return {cpu: sorted(times) for cpu, times in found.items()}


def judged_here(row) -> bool:
    return (
        row.policy in FAIR
        and len(row.setting.pinned()) == 1
        and row.figures.started_tid is not None
        and row.figures.taken_over_ns is not None
    )


@dataclass
class Recorded:
    """The state recorded beside the runs, sorted for the rows that ask of
    it: the ticks by processor, the readings at each creation by the
    started thread, and each thread's yields and readings at its ticks."""

    state: State
    ticks: Dict[int, List[int]]
    creations: Dict[int, AtCreation]
    yields: Dict[int, List[int]]
    at_ticks: Dict[int, Dict[int, Sample]]
    lags: List[Tuple[int, int]]  # tick_lag.py's, in time order
    # Each thread's readings as it came on a processor, by time: where a pick began its turn anew.
    comings: Dict[int, Dict[int, Sample]] = field(default_factory=dict)


def index(state: State) -> Recorded:
    creations: Dict[int, AtCreation] = {}
    yields: Dict[int, List[int]] = defaultdict(list)
    at_ticks: Dict[int, Dict[int, Sample]] = defaultdict(dict)
    comings: Dict[int, Dict[int, Sample]] = defaultdict(dict)
    for s in state.samples:
        if s.kind == "wakeup-new" and s.entity and s.other not in creations:
            creations[s.other] = AtCreation(
                s.time, s.cpu, s.tid, s.other, s.entity, s.queue, s.group
            )
        elif s.kind == "yield":
            yields[s.tid].append(s.time)
        elif s.kind == "tick" and s.tid and s.entity:
            at_ticks[s.tid][s.time] = s
        elif s.kind == "in" and s.entity:
            comings[s.tid][s.time] = s
    return Recorded(
        state, ticks_by_cpu(state.ticks), creations, yields, at_ticks, lags(state), comings
    )


def _yielded(recorded: Recorded, row, ticks: List[int]) -> bool:
    """The main thread yielded in its stretch before the handover, with no
    tick on its processor after the yield."""
    f = row.figures
    start, end = f.taken_over_turn_ns, f.taken_over_end_ns
    if start is None or end is None:
        return False
    mine = [t for t in recorded.yields.get(f.main_tid, []) if start <= t <= end]
    return bool(mine) and not any(mine[-1] < t <= end for t in ticks)


def judge_row(row, recorded: Optional[Recorded], period_ns: Optional[int], why_no_state="") -> None:
    """Sets the row's verdict (`row.judged`) or why it has none
    (`row.not_judged`), and where the other generation's rule would have
    handed over (`row.other_rule_tick_ns`)."""
    row.judged, row.not_judged, row.other_rule_tick_ns = None, "", None
    if not judged_here(row):
        return
    f = row.figures
    if recorded is None:
        row.not_judged = why_no_state or "the scheduler's state was not read"
        return
    at = recorded.creations.get(f.started_tid)
    if at is None:
        row.not_judged = "the state at the creation was not read"
        return
    if not period_ns:
        row.not_judged = "the tick rate is not known"
        return
    on = recorded.ticks.get(at.cpu, [])
    lag = lag_before(recorded.lags, at.time)
    try:
        prediction = predict(recorded.state, at, on, period_ns, lag)
        row.other_rule_tick_ns = other_rule(recorded.state, at, on, period_ns, lag)[1]
    except NoTicks as missing:
        row.not_judged = str(missing)
        return
    yielded = _yielded(recorded, row, on)
    handover = Handover(
        f.taken_over_ns, f.taken_over_reason, f.taken_over_by, yielded, list(f.interrupted)
    )
    readings = recorded.at_ticks.get(f.main_tid, {})
    comings = recorded.comings.get(f.main_tid, {})
    again = repredictor(recorded.state, on, period_ns, lag, comings)
    row.judged = judge(prediction, handover, on, period_ns, row.setting.output, readings, again)


def judge_rows(rows, state: Optional[State], period_ns: Optional[int], why_no_state="") -> None:
    """Sets each row's verdict, from the state recorded beside the runs."""
    recorded = index(state) if state is not None else None
    for row in rows:
        judge_row(row, recorded, period_ns, why_no_state)


def counts(rows) -> Counts:
    """The verdicts of `rows` (those judged), the earlier ones by cause."""
    return count([row.judged for row in rows if row.judged is not None])
