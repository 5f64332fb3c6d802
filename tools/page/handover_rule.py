"""What the page says about the first handover of a recorded run, as data
for the one template block that states the rule (handover_rule.html.j2):
the kernel's scheduler and its settings (the tick, the fair slice or CFS's
latency target and share), where the started thread was placed, the main
thread at the ticks in between, the switch that handed over and the
verdict the timeline command gave the rule on this run. Sections 4 and 6
both state the rule through it, so that it is said one way only."""

from typing import Optional

from tools.page.timeline_trace import Timeline, first_handover

ORDINALS = {1: "first", 2: "second", 3: "third", 4: "fourth", 5: "fifth"}


def ordinal(n: Optional[int]) -> str:
    return "" if n is None else ORDINALS.get(n, f"{n}th")


def scheduler_of(timeline: Timeline) -> str:
    """EEVDF or CFS, as the record's state says; from the chart's queue
    marks where it does not say; "" where the state was not read."""
    said = timeline.state.get("scheduler")
    if said:
        return str(said)
    virtual = timeline.chart.get("virtual") or {}
    if not virtual:
        return ""
    return "CFS" if virtual.get("queue_marks") == "min_vruntime" else "EEVDF"


def _first_switch(timeline: Timeline, after) -> dict:
    """The first switch after the creation in which the main thread lost the
    processor, as the scheduler's state explained it; `after` turns a time
    on the kernel's clock into µs after the creation."""
    for switch in timeline.state.get("switches") or []:
        since = after(switch.get("time_ns"))
        if switch.get("leaving") == "main" and since is not None and since >= 0:
            return switch
    return {}


def _handover_switch(timeline: Timeline) -> dict:
    """The switch from the main thread to the started thread that a tick
    decided, where there is one."""
    return next(
        (
            s
            for s in timeline.state.get("switches") or []
            if s.get("leaving") == "main" and s.get("coming") == "started"
        ),
        {},
    )


def _eevdf_tick(timeline: Timeline, created_us: float, tick_after_us: Optional[float]) -> dict:
    """The numbers of the tick that decided the handover (the chart's
    "decided"), where that tick is the one the rule names."""
    decided = (timeline.chart.get("virtual") or {}).get("decided") or {}
    if "running_vruntime" not in decided or tick_after_us is None:
        return {}
    if abs(decided["tick"] - created_us - tick_after_us) >= 1:
        return {}
    before = decided.get("running_deadline_before")
    renewed = before is not None and before < decided.get("running_deadline", before)
    average = decided.get("average_vruntime")
    return {
        "running_vruntime": decided["running_vruntime"],
        "running_deadline": decided.get("running_deadline"),
        "deadline_before": before if renewed else None,
        "protection": decided.get("running_protection"),
        "coming_vruntime": decided["coming_vruntime"],
        "coming_deadline": decided.get("coming_deadline"),
        "average": average,
        "eligible": average is not None and decided["coming_vruntime"] <= average,
        "earlier": decided.get("coming_deadline", 0) < decided.get("running_deadline", 0),
    }


def rule_of(timeline: Timeline, tick_hz: Optional[float] = None) -> dict:
    """The data of the rule's block for one recorded run. `tick_hz` is
    the tick rate where the record's own state does not say it."""
    state = timeline.state
    judged = state.get("first_handover") or {}
    handover = timeline.handover
    chart_handover = first_handover(timeline) or {}
    hz = state.get("hz") or tick_hz
    cfs = state.get("cfs") or None
    created_us = handover.created_us if handover else chart_handover.get("created")
    after = handover.after_us if handover else (lambda ns: None)
    predicted = after(judged.get("predicted_ns"))
    switch = _handover_switch(timeline)
    first = _first_switch(timeline, after)
    placed = handover.placed if handover else None
    ticks = []
    # The tick that handed over is the last one before the handover, where a tick decided it.
    by_tick = first.get("cause") == "tick"
    if handover and placed is not None:
        for number, tick in enumerate(handover.ticks, start=1):
            ticks.append(
                {
                    "after_us": tick.after_us,
                    "vruntime": tick.vruntime,
                    "behind_us": placed.vruntime - tick.vruntime,
                    "past_us": tick.vruntime - placed.vruntime,
                    "ran_us": tick.ran_us,
                    "deadline": tick.deadline,
                    "handed_over": by_tick and number == len(handover.ticks),
                }
            )
    lines = (timeline.observed or {}).get("recorded", {}).get("twos_before_first_one")
    slice_us = state["slice_ns"] / 1000 if state.get("slice_ns") else None
    half_slice = (
        placed is not None
        and placed.deadline is not None
        and slice_us is not None
        and abs(placed.deadline - placed.vruntime - slice_us / 2) < 1
    )
    return {
        "scheduler": scheduler_of(timeline),
        "hz": hz,
        "tick_us": 1e6 / hz if hz else None,
        "slice_us": slice_us,
        "half_slice": half_slice,
        "cfs": (
            {
                "latency_us": cfs["latency_ns"] / 1000,
                "share_us": cfs["latency_ns"] / 2000,
                "source": cfs.get("source", ""),
            }
            if cfs
            else None
        ),
        "preemption": state.get("preemption"),
        "created_us": created_us,
        "wait_us": handover.wait_us if handover else chart_handover.get("waited"),
        "placed": placed,
        "ahead_us": (
            placed.vruntime - placed.min_vruntime
            if placed is not None and placed.min_vruntime is not None
            else None
        ),
        "deadline_after_us": (
            placed.deadline - placed.vruntime
            if placed is not None and placed.deadline is not None
            else None
        ),
        "ticks": ticks,
        "first_tick": _eevdf_tick(timeline, created_us or 0, predicted),
        "main_end": chart_handover.get("main_end"),
        "taken_by": (timeline.figures.get("first_handover") or {}).get("taken_by"),
        "first_switch": {
            "cause": first.get("cause"),
            "why": first.get("why", ""),
            "after_us": after(first.get("time_ns")),
        },
        "switch": {
            "delay_us": switch["delay_ns"] / 1000 if switch.get("delay_ns") is not None else None,
            "during_write": bool(switch.get("during_write")),
        },
        "verdict": judged.get("verdict"),
        "rule": judged.get("rule") or scheduler_of(timeline),
        "tick": judged.get("tick"),
        "tick_words": ordinal(judged.get("tick")),
        "predicted_after_us": predicted,
        "other_rule_after_us": after(judged.get("other_rule_tick_ns")),
        "slice_ends_there": judged.get("slice_end_tick_ns") is not None
        and judged.get("slice_end_tick_ns") == judged.get("predicted_ns"),
        "lines": lines if lines is not None else chart_handover.get("v2_written_before"),
    }
