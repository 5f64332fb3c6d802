"""What the timeline says and keeps of the scheduler's state: the summary's
lines (what was read, the slice, what caused each switch, the first
handover against its prediction) and the same figures for summary.json."""

from statistics import median
from typing import List, Optional

from tools.sched_state.causes import CAUSES, TICK, UNEXPLAINED, counts
from tools.sched_state.cfs_handover import judge_cfs, turn_tick
from tools.sched_state.cfs_settings import by_formula
from tools.sched_state.handover import Judged, judge
from tools.timeline.virtual_time_panel import with_placement

PREEMPTION_WORDS = {
    "none": "without kernel preemption (preempt=none)",
    "voluntary": "with voluntary kernel preemption (preempt=voluntary)",
    "lazy": "with lazy preemption (preempt=lazy)",
    "full": "with full kernel preemption (preempt=full)",
}


def _ms(ns) -> str:
    return f"{ns / 1e6:.2f} ms"


def _us(ns) -> str:
    return f"{ns / 1e3:,.1f} µs"


def first_handover_judged(view, trace) -> Optional[Judged]:
    """The run's first handover from the main thread to the started one,
    judged by the rule of the kernel that recorded it: EEVDF's, the first
    tick after the creation (handover.py), or CFS's, the end of the main
    thread's share of the latency target (cfs_handover.py)."""
    main, started = trace.threads[0], trace.threads[1] if len(trace.threads) > 1 else None
    created = trace.created.get(started)
    if started is None or created is None or not view.tick_period:
        return None
    away = [s for s in trace.of(main) if s.end > created]
    if not away:
        return None
    stretch = away[0]
    ticks = sorted(t.time for t in view.ticks if t.cpu == stretch.cpu)
    if not ticks:
        return None
    if view.state.scheduler == "CFS":
        return _cfs_judged(view, trace, created, ticks)
    slices = [r.entity["slice"] for r in view.readings.get(main, []) if "slice" in r.entity]
    slice_ns = slices[0] if slices else view.state.slice_ns
    # Where CFS's rule would have handed over, at its default settings for these processors.
    settings = by_formula(view.state.processors or 1)
    period = view.tick_period
    cfs_tick = turn_tick(ticks, period, created, stretch.start, settings)
    return judge(created, stretch.end, ticks, period, slice_ns, stretch.start, cfs_tick)


def started_lead_ns(view, trace) -> Optional[int]:
    """How far ahead of the main thread's virtual runtime the kernel placed
    the started thread: its first reading against its parent's at its
    creation; None where either was not read."""
    started = trace.threads[1]
    parent = [
        s for s in view.state.samples if s.kind == "wakeup-new" and s.other == started and s.entity
    ]
    placed = with_placement(trace, started, view.readings.get(started) or [])
    if not parent or not placed or placed[0].kind != "placed":
        return None
    return placed[0].entity["vruntime"] - parent[0].entity["vruntime"]


def _cfs_judged(view, trace, created, ticks) -> Optional[Judged]:
    """CFS's verdict on the end of the started thread's wait; the main
    thread's turn counts from the start of its stretch before it (a kernel
    task taking the processor in between gives it a new turn)."""
    main, started = trace.threads[0], trace.threads[1]
    runs = trace.of(started)
    if not runs:
        return None
    handover = runs[0].start
    before = [s for s in trace.of(main) if s.start < handover]
    if not before:
        return None
    lead = started_lead_ns(view, trace)
    return judge_cfs(
        created, handover, ticks, view.tick_period, view.state.cfs, before[-1].start, lead
    )


def _delay_words(view, cause) -> str:
    """Why a switch decided at a tick came some µs after it."""
    parts = [f"{_us(cause.delay)} after the tick"]
    handler = [i.other for i in view.interrupts if i.source == "tick" and i.time == cause.tick]
    soft = [
        i.other
        for i in view.interrupts
        if i.source.startswith("softirq") and cause.tick <= i.time <= cause.switch.time
    ]
    if handler:
        parts.append(f"its handler ran {_us(handler[0])}")
    if soft:
        parts.append(f"soft interrupts {_us(sum(soft))}")
    model = PREEMPTION_WORDS.get(view.preemption)
    if cause.during_call:
        parts.append(
            "it came during a write, and the kernel switches only once the call returns to user mode"
        )
    else:
        parts.append("the kernel switched on the way back to user mode")
    if model:
        parts.append(f"this kernel runs {model}")
    return "; ".join(parts)


def state_lines(view, trace) -> List[str]:
    state = view.state
    fields = state.fields.as_json()
    said = [
        f"the scheduler's state: read with bpftrace at {sum(1 for s in state.samples if s.kind in ('out', 'in'))} "
        f"switches, {sum(1 for s in state.samples if s.kind in ('wakeup', 'wakeup-new'))} wake-ups and "
        f"{len(view.ticks)} ticks on the program's processors ({state.kernel}); fields "
        + ", ".join(
            f"{role} = {name}" for role, name in {**fields["entity"], **fields["queue"]}.items()
        )
        + (
            f"; this kernel has none for {', '.join(fields['missing'])}"
            if fields["missing"]
            else ""
        )
    ]
    slices = sorted(
        {r.entity["slice"] for rs in view.readings.values() for r in rs if "slice" in r.entity}
    )
    if slices or state.slice_ns:
        said.append(
            "the fair slice: "
            + (
                f"{_ms(state.slice_ns)} from sched_getattr"
                if state.slice_ns
                else "sched_getattr gave none"
            )
            + (f"; the entities held {', '.join(_ms(s) for s in slices)}" if slices else "")
            + (f"; a tick every {_ms(view.tick_period)} (CONFIG_HZ={state.hz})" if state.hz else "")
        )
    if state.cfs is not None:
        cfs = state.cfs
        said.append(
            f"the scheduler: CFS; its latency target {_ms(cfs.latency_ns)}, minimum granularity "
            f"{_ms(cfs.min_granularity_ns)}, wake-up granularity {_ms(cfs.wakeup_granularity_ns)} "
            f"({cfs.source}): two threads on one processor share {_ms(cfs.share_ns(2))} each"
            + (f"; a tick every {_ms(view.tick_period)} (CONFIG_HZ={state.hz})" if state.hz else "")
        )
    mine = [c for c in view.causes if c.cause != "other task"]
    found = counts(mine)
    said.append(
        f"switches of the program's threads, by cause: {len(mine)}: "
        + ", ".join(f"{found[name]} {name}" for name in CAUSES if name != "other task")
        + f"; {counts(view.causes)['other task']} to tasks outside the program"
    )
    for cause in mine:
        if cause.cause == UNEXPLAINED:
            said.append(
                f"  not explained: the {trace.name(cause.switch.leaving)} thread's switch at "
                f"{(cause.switch.time - trace.begun) / 1e6:.3f} ms: {cause.why}"
            )
    decided = [c for c in mine if c.cause == TICK and c.delay is not None]
    if decided:
        said.append(
            f"switches decided at a tick came a median {_us(median(c.delay for c in decided))} after it "
            f"({len(decided)}); the first: " + _delay_words(view, decided[0])
        )
    judged = first_handover_judged(view, trace)
    if judged is not None and judged.predicted_ns is not None:
        said.append(prediction_words(judged, trace.created[trace.threads[1]], view.state))
    return said


def prediction_words(judged: Judged, created: int, state) -> str:
    """The first handover's prediction by the recording kernel's rule,
    beside the other kernel's, and the verdict, in one line."""
    after = lambda ns: _ms(ns - created) + " after it"  # noqa: E731
    if judged.rule == "CFS":
        cfs = state.cfs
        words = (
            f"predicted (CFS): the first handover at the first tick after the main thread has run its share "
            f"of the latency target ({_ms(cfs.share_ns(2))} of {_ms(cfs.latency_ns)}, from {cfs.source}) "
            f"with its virtual runtime past the started thread's, {after(judged.predicted_ns)}, rather than "
            f"at the first tick after the creation ({after(judged.other_rule_tick_ns)}, EEVDF's rule)"
        )
    else:
        words = (
            f"predicted (EEVDF): the first handover at the first tick after the started thread's creation, "
            f"{after(judged.predicted_ns)}, rather than at the main thread's slice end "
            f"({after(judged.slice_end_tick_ns)})"
            + (
                f" or at CFS's turn ({after(judged.other_rule_tick_ns)})"
                if judged.other_rule_tick_ns
                else ""
            )
        )
    return (
        words
        + f": {judged.verdict}"
        + (f" (after tick {judged.tick}, {_us(judged.delay_ns)} later)" if judged.tick else "")
    )


def state_json(view, trace) -> dict:
    mine = [c for c in view.causes if c.cause != "other task"]
    judged = first_handover_judged(view, trace)
    return {
        "kernel": view.state.kernel,
        "fields": view.state.fields.as_json(),
        "hz": view.state.hz,
        "preemption": view.state.preemption,
        "slice_ns": view.state.slice_ns,
        "scheduler": view.state.scheduler,
        "cfs": view.state.cfs.as_dict() if view.state.cfs else None,
        "ticks": len(view.ticks),
        "causes": counts(mine),
        "to_other_tasks": counts(view.causes)["other task"],
        "switches": [
            {
                "time_ns": c.switch.time,
                "cpu": c.switch.cpu,
                "leaving": trace.name(c.switch.leaving),
                "coming": trace.name(c.switch.coming) if c.switch.coming in trace.threads else None,
                "cause": c.cause,
                "why": c.why,
                "tick_ns": c.tick,
                "delay_ns": c.delay,
                "during_write": c.during_call,
                "numbers": c.numbers,
            }
            for c in view.causes
        ],
        "first_handover": None
        if judged is None
        else {
            "predicted_ns": judged.predicted_ns,
            "verdict": judged.verdict,
            "tick": judged.tick,
            "delay_ns": judged.delay_ns,
            "slice_end_tick_ns": judged.slice_end_tick_ns,
            "rule": judged.rule,
            "other_rule_tick_ns": judged.other_rule_tick_ns,
        },
    }
