"""What the timeline says and keeps of the scheduler's state: the summary's
lines (what was read, the slice, what caused each switch, the first
handover against its prediction) and the same figures for summary.json."""

from statistics import median
from typing import List, Optional

from tools.sched_state.causes import CAUSES, TICK, UNEXPLAINED, counts
from tools.sched_state.first_handover import Judged, first_handover
from tools.sched_state.handover_verdict import count
from tools.sched_state.joining import StateView
from tools.sched_state.rule_words import rule_sentence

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
    said.extend(handover_lines(first_handover(view, trace)))
    return said


def handover_lines(judged: Judged) -> List[str]:
    """The first handover's prediction, its arithmetic in the kernel's
    numbers, the verdict, the other generation's rule beside it, and the
    rule's sentence from this run's verdict."""
    verdict = judged.verdict
    if verdict is None:
        return [f"the first handover: not predicted: {judged.why_not}"]
    made = verdict.prediction
    came = _ms(verdict.handover.at - made.created) if verdict.handover else "?"
    said = [
        f"the first handover, predicted from the state at the creation by {made.rule}'s rule: "
        f"{made.why}; predicted: {made.decision}; measured: {verdict.handover_decision} "
        f"(the started thread on the processor {came} after the creation's wake-up, "
        f"{_us(verdict.delay_ns)} after {'it' if verdict.handover_tick == 0 else 'that tick'}): "
        f"{verdict.verdict}"
        + (f" ({verdict.earlier_cause}: {verdict.words})" if verdict.earlier_cause else "")
        + (f" ({verdict.words})" if verdict.verdict == "later" else ""),
    ]
    if judged.other_rule_tick_ns is not None:
        said.append(
            f"  the other generation's rule, {judged.other_rule}: "
            f"{_ms(judged.other_rule_tick_ns - made.created)} after the creation"
        )
    said.append("  " + rule_sentence(made.rule, count([verdict])))
    return said


def handover_json(judged: Judged) -> Optional[dict]:
    """The first handover's prediction, its inputs in the kernel's numbers
    (ns) and its verdict, for summary.json; None where not predicted."""
    verdict = judged.verdict
    if verdict is None:
        return None
    made = verdict.prediction
    return {
        "rule": made.rule,
        "created_ns": made.created,
        "inputs": made.inputs,
        "left_to_deadline_ns": made.inputs.get("left_to_deadline_ns"),
        "left_to_protection_ns": made.inputs.get("left_to_protection_ns"),
        "ticks_after_creation_ns": made.ticks_after_ns,
        "predicted_decision": made.decision,
        "predicted_ns": made.decided_at,
        "why": made.why,
        "handover_decision": verdict.handover_decision,
        "handover_after_creation_ns": verdict.handover.at - made.created
        if verdict.handover
        else None,
        "verdict": verdict.verdict,
        "earlier_cause": verdict.earlier_cause or None,
        "cause_words": verdict.words or None,
        "tick": verdict.handover_tick or None,
        "delay_ns": verdict.delay_ns,
        "other_rule": judged.other_rule,
        "other_rule_tick_ns": judged.other_rule_tick_ns,
        "counts": count([verdict]).as_json(),
        "rule_sentence": rule_sentence(made.rule, count([verdict])),
    }


def state_json(view, trace) -> dict:
    mine = [c for c in view.causes if c.cause != "other task"]
    judged = first_handover(view, trace)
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
        "first_handover": handover_json(judged),
        "first_handover_why_not": judged.why_not or None,
    }
