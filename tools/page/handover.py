"""The first handover of one recorded run, as the page tells it: the
kernel's scheduler and its settings, the state at the started thread's
creation that the timeline command predicted the handover from, the ticks
after it, the decision point the rule named, when the started thread first
got the processor, the verdict and, for a run that came earlier, what made
the scheduler pick; all as summary.json's state holds them, in µs (virtual
time from the main thread's first reading), for the one template block that
states the rule (handover_rule.html.j2). The rule's sentence is built from
the verdicts by the function the summaries use, so that the page says the
rule in the words its runs bear out."""

import re
from typing import Optional

from tools.page.timeline_trace import Timeline
from tools.page.virtual_time import virtual_us
from tools.sched_state.handover_verdict import (
    DECIDED_BY_THE_RULE,
    EARLIER,
    IN_BETWEEN,
    LATER,
    OTHER_TASK,
    Counts,
)
from tools.sched_state.rule_words import CAUSE_WORDS, FAULT_WORDS, rule_counts

ORDINALS = ("the creation", "first", "second", "third", "fourth", "fifth", "sixth", "seventh")


def decision_words(decision: Optional[str]) -> str:
    """ "tick 2" -> "the second tick"; "creation" -> "the creation itself"."""
    if not decision:
        return ""
    if decision == "creation":
        return "the creation itself"
    n = int(decision.split()[1])
    return f"the {ORDINALS[n] if n < len(ORDINALS) else f'{n}th'} tick"


def decided_by(run: dict) -> str:
    """What decided one judged run's handover, in the words of the table's
    column: the tick or the creation where they did, else what did ("another
    task (ksoftirqd/0)", "a wait", "a yield"), so that a column's ticks count
    only the runs a tick or the creation decided."""
    cause = ""
    if run.get("verdict") == EARLIER and run.get("earlier_cause") not in (
        None,
        *DECIDED_BY_THE_RULE,
    ):
        cause = run["earlier_cause"]
    elif run.get("verdict") == LATER and run.get("later_cause") == IN_BETWEEN:
        cause = IN_BETWEEN
    if not cause:
        return decision_words(run.get("handover_decision"))
    task = re.match(r"another task, (.+?) \(\d+\)", run.get("cause_words") or "")
    return f"{cause} ({task.group(1)})" if task and cause in (OTHER_TASK, IN_BETWEEN) else cause


def named_after_us(decision: Optional[str], ticks_ns) -> Optional[float]:
    """When the point a prediction named came, µs after the creation: 0 for
    the creation, the Nth tick's time for "tick N"; None where not known."""
    if decision == "creation":
        return 0.0
    n = int(decision.split()[1]) if decision else 0
    return ticks_ns[n - 1] / 1000 if 0 < n <= len(ticks_ns or []) else None


def counted(counts: dict) -> Counts:
    """The verdicts as summary.json counts them, a later run's cause with them."""
    return Counts.from_json(counts)


def sentence(rule: str, counts: Optional[dict]) -> str:
    """What the runs show of the rule, by their counts alone (the page states
    the rule itself once, in the worked example), from the verdicts as
    summary.json counts them; "" without them."""
    if not rule or not counts:
        return ""
    return rule_counts(rule, counted(counts))


def plain_latency(words: str) -> str:
    """CFS's latency target as a formula: "24 ms (6 ms × 4: 1 + log2 of the
    processors, counted up to 8)" -> "24 ms (6 ms × (1 + log2 min(processors,
    8)) = 6 ms × 4)"."""
    return re.sub(
        r"\((\d+(?:\.\d+)?) ms × (\d+): 1 \+ log2 of the processors, counted up to 8\)",
        r"(\1 ms × (1 + log2 min(processors, 8)) = \1 ms × \2)",
        words,
    )


def runs(n: int) -> str:
    return f"{n:,} run" if n == 1 else f"{n:,} runs"


def counts_words(counts: Optional[dict]) -> str:
    """Where the rule has been stated once, a section's verdicts in a phrase:
    "agrees in 20 of 20 runs a tick or the creation decided; 2 earlier: 2
    because another task took the processor (ksoftirqd/0 in 2)"; "" without
    verdicts."""
    if not counts:
        return ""
    found = counted(counts)
    decided, agreed = found.decided, found.verdicts.get("agrees", 0)
    said = (
        f"agrees in {agreed:,} of the {runs(decided)} a tick or the creation decided"
        if decided
        else "no run was decided by a tick or the creation"
    )
    set_back = found.later_causes.get(IN_BETWEEN, 0)
    if set_back:
        who = ", ".join(
            name if n == 1 else f"{name} in {n:,}" for name, n in found.in_between_tasks.items()
        )
        said += (
            f"; {set_back:,} later because another task ran in between"
            + (f" ({who})" if who else "")
            + ", and the main thread's turn began anew at its pick after it"
        )
    if found.later_faults:
        said += f"; {found.later_faults:,} later (a fault of the rule's prediction)"
    causes = found.earlier_causes
    if sum(causes.values()):
        named = []
        for cause, n in sorted(causes.items(), key=lambda item: -item[1]):
            if cause not in CAUSE_WORDS or not n:
                continue
            tasks = found.other_tasks if cause == OTHER_TASK else {}
            which = ", ".join(f"{task} in {k:,}" for task, k in tasks.items())
            named.append(f"{n:,} because {CAUSE_WORDS[cause]}" + (f" ({which})" if which else ""))
        faults = sum(causes.get(cause, 0) for cause in DECIDED_BY_THE_RULE)
        if faults:
            named.append(f"{faults:,} because {FAULT_WORDS}")
        said += f"; {sum(causes.values()):,} earlier: " + "; ".join(named)
    return said


def summed(*counts: Optional[dict]) -> Optional[dict]:
    """Several sets of verdicts, as summary.json counts them, counted as one:
    every count by name (the verdicts, the earlier and the later causes, the
    tasks, the predictions made again) and every plain count added up."""
    given = [c for c in counts if c]
    found: dict = {"verdicts": {}, "earlier_causes": {}, "other_tasks": {}}
    for c in given:
        for key, value in c.items():
            if isinstance(value, dict):
                into = found.setdefault(key, {})
                for name, n in value.items():
                    into[name] = into.get(name, 0) + n
            elif isinstance(value, int):
                found[key] = found.get(key, 0) + value
    return found if given else None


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


def _us(ns: Optional[float]) -> Optional[float]:
    return None if ns is None else ns / 1000


def _judged(timeline: Timeline, reference: Optional[int]) -> Optional[dict]:
    """The prediction and its verdict in the page's units."""
    j = timeline.judged
    if not j.get("predicted_decision"):
        return None
    inputs = j.get("inputs") or {}

    def vt(key: str) -> Optional[float]:
        value = inputs.get(key)
        return None if value is None or reference is None else virtual_us(value, reference)

    ticks = j.get("ticks_after_creation_ns") or []
    lefts = [v for v in (j.get("left_to_deadline_ns"), j.get("left_to_protection_ns")) if v]
    switch: dict = next(
        (
            s
            for s in timeline.state.get("switches") or []
            if (s.get("leaving"), s.get("coming"), s.get("cause")) == ("main", "started", "tick")
        ),
        {},
    )
    return {
        "rule": j.get("rule", ""),
        "verdict": j.get("verdict"),
        "predicted": decision_words(j["predicted_decision"]),
        "measured": decision_words(j.get("handover_decision")),
        "ticks": [t / 1000 for t in ticks],
        "predicted_after_us": named_after_us(j["predicted_decision"], ticks),
        "handover_after_us": _us(j.get("handover_after_creation_ns")),
        "delay_us": _us(j.get("delay_ns")),
        "during_write": bool(switch.get("during_write")),
        "left_deadline_us": _us(j.get("left_to_deadline_ns")),
        "left_protection_us": _us(j.get("left_to_protection_ns")),
        "left_us": _us(min(lefts)) if lefts else None,
        # The virtual runtimes CFS's words give; EEVDF's are told as what was left to the deadline.
        "main": {"vruntime": vt("main_vruntime")},
        "started": {"vruntime": vt("started_vruntime")},
        "others_queued": inputs.get("others_queued", 0),
        "ran_us": _us(inputs.get("ran_ns")),
        "share_us": _us(inputs.get("share_ns")),
        "lead_us": _us(inputs.get("lead_ns")),
        "earlier": j.get("cause_words") or j.get("earlier_cause") or "",
        "other_rule": plain_latency(j.get("other_rule", "")),
        "other_rule_after_us": timeline.after_start_us(j.get("other_rule_tick_ns")),
        "counts": j.get("counts"),
        "with_policies": False,  # whether the sentence counts section 5's runs too
        "sentence": sentence(j.get("rule", ""), j.get("counts")),
    }


def handover_of(timeline: Timeline, tick_hz: Optional[float] = None) -> dict:
    """The data of the rule's block for one recorded run. `tick_hz` is the
    tick rate where the record's own state does not say it."""
    state = timeline.state
    hz = state.get("hz") or tick_hz
    cfs = state.get("cfs")
    meta_reference = (timeline.chart.get("virtual") or {}).get("reference")
    judged = _judged(timeline, meta_reference)
    if judged and judged["other_rule_after_us"] is not None and timeline.created_us is not None:
        judged["other_rule_after_us"] -= timeline.created_us
    return {
        "scheduler": scheduler_of(timeline),
        "hz": hz,
        "tick_us": 1e6 / hz if hz else None,
        "slice_us": _us(state.get("slice_ns")) or None,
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
        "created_us": timeline.created_us,
        "handover_us": timeline.handover_us,
        "wait_us": timeline.wait_us,
        "judged": judged,
        "why_not": str(timeline.figures.get("first_handover_why_not") or ""),
        "lines": timeline.lines,
    }
