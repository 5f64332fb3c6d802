"""What the timeline says and keeps of the scheduler's state: the summary's
lines (what was read, the slice, what caused each switch, the first
handover against its prediction) and the same figures for summary.json."""

from statistics import median
from typing import List, Optional

from tools.sched_state.causes import CAUSES, TICK, UNEXPLAINED, counts
from tools.sched_state.first_handover import Judged, first_handover
from tools.sched_state.handover_verdict import count
from tools.sched_state.joining import StateView
from tools.sched_state.placement import apart_ns
from tools.sched_state.rule_words import rule_sentence
from tools.sched_state.yields import placement_of, yields_of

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
    said.extend(placement_lines(view, trace))
    said.extend(yield_lines(view, trace))
    return said


def _vt(view, value) -> str:
    """A virtual time in µs from the main thread's first reading, as the panel shows it."""
    return f"{apart_ns(value, view.reference) / 1e3:,.1f}"


def _pair(view, vruntime, deadline) -> str:
    return f"{_vt(view, vruntime)} / {_vt(view, deadline)}"


def placement_lines(view, trace) -> List[str]:
    """The started thread's placement and its first deadline, half a slice on."""
    placed = placement_of(view.state, trace)
    if placed is None:
        return []
    average = (
        f", the queue's average at the creation {_vt(view, placed.average)}"
        if placed.average is not None
        else ""
    )
    return [
        "the started thread's placement (place_entity from wake_up_new_task, ENQUEUE_INITIAL "
        "with PLACE_DEADLINE_INITIAL; virtual times in µs from the main thread's first reading): "
        f"at virtual runtime {_vt(view, placed.vruntime)}{average}, its first deadline "
        f"{_vt(view, placed.deadline)}: {placed.deadline_after_ns:,.0f} ns of running past its "
        f"placement, half its slice of {placed.slice:,} ns"
    ]


def yield_lines(view, trace) -> List[str]:
    """The yields of each stretch against yield_task_fair's rule."""
    found = yields_of(view.state, trace)
    if not found:
        return []
    said = [
        "yields, stretch by stretch (Linux 7.x's yield_task_fair: the thread is put at its "
        "deadline, and its deadline moves a slice on; virtual runtime / deadline in µs from the "
        "main thread's first reading):"
    ]
    for y in found:
        line = (
            f"  the {trace.name(y.tid)} thread yielded {len(y.times)} "
            f"{'time' if len(y.times) == 1 else 'times'} in its stretch from "
            f"{(y.start - trace.begun) / 1e6:.3f} ms"
        )
        rule = y.by_the_rule()
        if y.came is not None and y.left is not None and rule is not None:
            held = (y.left.entity["vruntime"], y.left.entity["deadline"])
            line += (
                f": it came with {_pair(view, y.came.entity['vruntime'], y.came.entity['deadline'])}"
                f" and left with {_pair(view, *held)}; {len(y.times)} "
                f"{'yield gives' if len(y.times) == 1 else 'yields give'} {_pair(view, *rule)}"
                + (" (as read)" if held == rule else " (not as read)")
            )
        for k in y.kept_by_the_pick()[:-1]:
            line += (
                f"; after yield {k['yield']} it was "
                + ("still eligible" if k["eligible"] else "not eligible")
                + f" ({_vt(view, k['vruntime'])} against the average {_vt(view, k['average'])}) "
                + (
                    "with the earlier deadline"
                    if k["earliest_deadline"]
                    else "with the later deadline"
                )
                + f" ({_vt(view, k['deadline'])} against {_vt(view, k['other_deadline'])}), so the "
                "pick chose it again"
            )
        said.append(line)
    return said


def yields_json(view, trace) -> List[dict]:
    """Each stretch's yields, for summary.json: the count, the readings around
    them and what the rule gives, in ns as the kernel held them."""
    found = []
    for y in yields_of(view.state, trace):
        rule = y.by_the_rule()
        found.append(
            {
                "thread": trace.name(y.tid),
                "stretch_start_ns": y.start,
                "stretch_end_ns": y.end,
                "yields": len(y.times),
                "yield_ns": y.times,
                "came": _entity(y.came),
                "left": _entity(y.left),
                "by_the_rule": {"vruntime": rule[0], "deadline": rule[1]} if rule else None,
                "picked_again": y.kept_by_the_pick()[:-1],
            }
        )
    return found


def _entity(sample) -> Optional[dict]:
    if sample is None:
        return None
    return {k: sample.entity[k] for k in ("vruntime", "deadline") if k in sample.entity} | {
        "time_ns": sample.time
    }


def placement_json(view, trace) -> Optional[dict]:
    placed = placement_of(view.state, trace)
    if placed is None:
        return None
    return {
        "vruntime": placed.vruntime,
        "deadline": placed.deadline,
        "slice_ns": placed.slice,
        "deadline_after_placement_ns": round(placed.deadline_after_ns),
        "average_at_creation": None if placed.average is None else round(placed.average),
    }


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
        + (f" ({verdict.later_cause}: {verdict.words})" if verdict.later_cause else ""),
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
        "later_cause": verdict.later_cause or None,
        "cause_words": verdict.words or None,
        "in_between": [
            {"task": i.by, "start_ns": i.start - made.created, "end_ns": i.end - made.created}
            for i in verdict.in_between
        ]
        or None,
        "repredicted_decision": verdict.repredicted.decision if verdict.repredicted else None,
        "repredicted_agrees": verdict.repredicted_agrees,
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
        "started_placement": placement_json(view, trace),
        "yields": yields_json(view, trace),
        "first_handover_why_not": judged.why_not or None,
    }
