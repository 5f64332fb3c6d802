"""One recorded run's first handover from the main thread to the started
one: predicted from the state at the creation by the recording kernel's own
rule (eevdf_replay.py, cfs_replay.py), then held against the record
(handover_verdict.py), with the other generation's rule beside it: on an
EEVDF kernel, CFS's at the settings CFS would give this machine's
processors; on CFS, the earliest EEVDF's ticks could hand over, the first
tick after the creation. The prediction is made before the record's
handover is looked at, and from nothing that comes after the creation but
the processor's ticks."""

from dataclasses import dataclass
from typing import Dict, List, Optional

from tools.sched_state.at_creation import AtCreation, at_creation
from tools.sched_state.cfs_replay import predict_cfs, repredict_cfs
from tools.sched_state.cfs_settings import CfsSettings, by_formula, scaling_factor
from tools.sched_state.eevdf_replay import predict_eevdf, repredict_eevdf
from tools.sched_state.handover_verdict import Handover, Interruption, Repredict, Verdict, judge
from tools.sched_state.interruptions import interruptions_of, pick_after
from tools.sched_state.joining import StateView
from tools.sched_state.prediction import CFS, NoTicks, Prediction, ticks_after
from tools.sched_state.reading import Sample, State
from tools.sched_state.tick_lag import lag_before, lags

RUNNABLE = 2


@dataclass
class Judged:
    """The first handover's prediction and verdict, or why there is none."""

    verdict: Optional[Verdict] = None
    why_not: str = ""
    other_rule: str = ""  # the other generation's rule, in a few words, with its settings
    other_rule_tick_ns: Optional[int] = None  # the tick at which it would have handed over


def predict(
    state: State, at: AtCreation, ticks: List[int], period: int, lag: Optional[int]
) -> Prediction:
    """The recording kernel's own rule's prediction from the state at the
    creation, each tick's accounting `lag` ns after its timer
    (tick_lag.py; NoTicks where the processor's ticks are not recorded)."""
    if state.scheduler == CFS and state.cfs is not None:
        return predict_cfs(at, ticks, period, state.cfs, tick_lag_ns=lag)
    return predict_eevdf(at, ticks, period, lag)


def repredictor(
    state: State, ticks: List[int], period: int, lag: Optional[int], comings: Dict[int, Sample]
) -> Repredict:
    """The second prediction of a later run another task set back: made
    again by the same rule from the main thread's pick after the last such
    task (`comings`: the main thread's readings as it came on a processor,
    by time), or None where the rule cannot be replayed from there."""

    def again(made: Prediction, interruptions: List[Interruption]) -> Optional[Prediction]:
        pick = pick_after(interruptions, made.created, comings)
        if pick is None:
            return None
        try:
            if made.rule == CFS and state.cfs is not None:
                return repredict_cfs(made, pick, ticks, period, state.cfs, lag)
            return repredict_eevdf(made, pick, ticks, period, lag)
        except (NoTicks, ValueError):
            return None

    return again


def comings_of(state: State, tid: int) -> Dict[int, Sample]:
    """The thread's readings as it came on a processor, by time."""
    return {s.time: s for s in state.samples if s.kind == "in" and s.tid == tid and s.entity}


def cfs_here(processors: int) -> CfsSettings:
    """The settings CFS would give a machine of `processors` by default
    (its debugfs cannot be read where the kernel is not CFS)."""
    return by_formula(processors or 1)


def other_rule(
    state: State, at: AtCreation, ticks: List[int], period: int, lag: Optional[int]
) -> tuple:
    """(words, tick): where the other generation's rule would have handed
    over in this run."""
    if state.scheduler == CFS:
        first = next(ticks_after(ticks, at.time, period))
        return "EEVDF's at the earliest: the first tick after the creation", first
    processors = state.processors or 1
    settings = cfs_here(processors)
    share = settings.share_ns(RUNNABLE)
    made = predict_cfs(at, ticks, period, settings, lead_ns=share, tick_lag_ns=lag)
    words = (
        f"CFS's with the settings it gives {processors} processors: a latency target of "
        f"{settings.latency_ns / 1e6:g} ms (6 ms × {scaling_factor(processors)}: 1 + log2 of the "
        f"processors, counted up to 8), a share of {share / 1e6:g} ms each for two threads"
    )
    return words, made.decided_at


def _handover(view: StateView, trace, main: int, started: int) -> Optional[Handover]:
    firsts = trace.of(started)
    if not firsts:
        return None
    at = firsts[0].start
    before = [s for s in trace.of(main) if s.end <= at]
    if not before:
        return None
    last = before[-1]
    taken_by = trace.taker(last) if last.taken_tid not in trace.threads else ""
    ticks = [t.time for t in view.state.ticks if t.cpu == last.cpu]
    yields = [
        s.time
        for s in view.state.samples
        if s.kind == "yield" and s.tid == main and last.start <= s.time <= last.end
    ]
    yielded = bool(yields) and not any(yields[-1] < t <= last.end for t in ticks)
    created = trace.created.get(started, trace.begun)
    return Handover(at, last.reason, taken_by, yielded, interruptions_of(trace, main, created, at))


def tick_readings(state: State, tid: int) -> Dict[int, Sample]:
    """The thread's readings at each tick that found it running, by the
    tick's time."""
    return {s.time: s for s in state.ticks if s.tid == tid and s.entity}


def first_handover(view: StateView, trace, output: str = "") -> Judged:
    """The run's first handover judged, or why it is not (`output`: the
    setting's, "pipe", "pty" or "null", to say where a wait was)."""
    if len(trace.threads) < 2:
        return Judged(why_not="the program started no thread")
    main, started = trace.threads[0], trace.threads[1]
    at = at_creation(view.state, started)
    if at is None:
        return Judged(why_not="the state at the creation was not read")
    beside = [s for s in trace.of(main) if s.start <= at.time <= s.end]
    if beside and beside[0].cpu != at.cpu:
        return Judged(
            why_not=f"the started thread was put on processor {at.cpu}, not beside the main thread "
            f"on {beside[0].cpu}: it did not wait for it"
        )
    period = view.tick_period
    if not period:
        return Judged(why_not="the recording machine's tick rate is not known")
    ticks = sorted(t.time for t in view.state.ticks if t.cpu == at.cpu)
    lag = lag_before(lags(view.state), at.time)
    try:
        prediction = predict(view.state, at, ticks, period, lag)
        words, other_tick = other_rule(view.state, at, ticks, period, lag)
    except NoTicks as missing:
        return Judged(why_not=str(missing))
    handover = _handover(view, trace, main, started)
    if handover is None:
        return Judged(why_not="the started thread never ran in the record")
    again = repredictor(view.state, ticks, period, lag, comings_of(view.state, main))
    readings = tick_readings(view.state, main)
    verdict = judge(prediction, handover, ticks, period, output, readings, again)
    return Judged(verdict, "", words, other_tick)
