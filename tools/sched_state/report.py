"""What the timeline says and keeps of the scheduler's state: the summary's
lines (what was read, the slice, what caused each switch, the first
handover against its prediction) and the same figures for summary.json."""

from statistics import median
from typing import List, Optional

from tools.sched_state.causes import CAUSES, TICK, UNEXPLAINED, counts
from tools.sched_state.handover import Judged, judge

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
    judged against the first tick after the creation (handover.py)."""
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
    slices = [r.entity["slice"] for r in view.readings.get(main, []) if "slice" in r.entity]
    slice_ns = slices[0] if slices else view.state.slice_ns
    return judge(created, stretch.end, ticks, view.tick_period, slice_ns, stretch.start)


def _delay_words(view, cause) -> str:
    """Why a switch decided at a tick came some µs after it."""
    parts = [f"{_us(cause.delay)} after the tick"]
    handler = [
        i.other for i in view.interrupts if i.source == "tick" and i.time == cause.tick
    ]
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
        parts.append("it came during a write, and the kernel switches only once the call returns to user mode")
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
        + ", ".join(f"{role} = {name}" for role, name in {**fields["entity"], **fields["queue"]}.items())
        + (f"; this kernel has none for {', '.join(fields['missing'])}" if fields["missing"] else "")
    ]
    slices = sorted({r.entity["slice"] for rs in view.readings.values() for r in rs if "slice" in r.entity})
    if slices or state.slice_ns:
        said.append(
            "the fair slice: "
            + (f"{_ms(state.slice_ns)} from sched_getattr" if state.slice_ns else "sched_getattr gave none")
            + (f"; the entities held {', '.join(_ms(s) for s in slices)}" if slices else "")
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
        created = trace.created[trace.threads[1]]
        said.append(
            f"predicted: the first handover at the first tick after the started thread's creation, "
            f"{_ms(judged.predicted_ns - created)} after it, rather than at the main thread's slice end "
            f"({_ms(judged.slice_end_tick_ns - created)} after it): {judged.verdict}"
            + (f" (after tick {judged.tick}, {_us(judged.delay_ns)} later)" if judged.tick else "")
        )
    return said


def state_json(view, trace) -> dict:
    mine = [c for c in view.causes if c.cause != "other task"]
    judged = first_handover_judged(view, trace)
    return {
        "kernel": view.state.kernel,
        "fields": view.state.fields.as_json(),
        "hz": view.state.hz,
        "preemption": view.state.preemption,
        "slice_ns": view.state.slice_ns,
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
        },
    }
