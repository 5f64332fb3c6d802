"""The summary of all runs, policy by policy and setting by setting (no
figure is taken across settings): what each did, what the kernel predicted
beside what was measured, in short statements with their figures beside
them; under the fair policies every run's first handover, its prediction's
inputs and result in the kernel's numbers, the verdicts counted with the
earlier ones by cause, and the rule's sentence built from them
(tools/sched_state/rule_words.py); the slice experiment; what the record
traced; as JSON for other tools (summary.json) and as text for people
(summary.txt, also printed)."""

import statistics
import textwrap
from collections import Counter
from typing import Dict, List, Optional

from tools.policies.kernel_config import Machine
from tools.policies.outcomes import KILLED, NOT_STARTED, OUTCOMES
from tools.policies import handover_check
from tools.policies.predictions import FAIR, agrees, agrees_overall, predict, speaks_of
from tools.sched_state.cfs_settings import runs_cfs
from tools.sched_state.handover_verdict import AGREES, EARLIER, LATER, LATER_FAULT, VERDICTS
from tools.sched_state.prediction import CFS, EEVDF, decision_number
from tools.sched_state.rule_words import rule_counts, rule_sentence
from tools.timeline.creation import HEADING
from tools.timeline.trace_model import BLOCKED, PREEMPTED

INTRODUCTIONS = {
    "other": "The default policy (EEVDF) runs the eligible thread with the earliest virtual "
    "deadline, and looks again at each tick.",
    "other on CFS": "The default policy (CFS, before Linux 6.6) runs the thread with the smallest "
    "virtual runtime, and at each tick ends a thread's turn once it has run its share of the "
    "latency target.",
    "batch": "SCHED_BATCH is the default policy for threads that never need to answer at once: "
    "the same slices and ticks, but a thread that wakes never preempts a running one.",
    "idle": "SCHED_IDLE gives a thread the smallest weight, so that any normal task takes the "
    "processor from it at once; the two threads, both idle, share it as under the default "
    "policy.",
    "rr": "Round-robin is a real-time policy, above every normal task: a thread keeps the "
    "processor for its whole quantum, then hands it to the next thread of its priority.",
    "fifo": "First-in first-out is real-time without a quantum: a thread keeps the processor "
    "until it waits, and a thread of the same priority never takes it from it.",
    "deadline": "Under deadline the kernel promises a thread its running time by each deadline, "
    "and lets it create no thread.",
}


def _median(values) -> Optional[float]:
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def _ms(us: Optional[float]) -> str:
    if us is None:
        return "-"
    if us >= 1e6:
        return f"{us / 1e6:.3g} s"
    return f"{us / 1000:.3g} ms" if us >= 1000 else f"{us:.0f} µs"


def _some(count: int, of: int) -> str:
    return f"{count} of {of}" if count else f"none of {of}"


def _lines(count: Optional[float]) -> str:
    return "-" if count is None else f"{count:,.0f}"


def _range(values) -> Optional[list]:
    values = [value for value in values if value is not None]
    return [min(values), max(values)] if values else None


def _us(ns: Optional[float]) -> Optional[float]:
    return None if ns is None else ns / 1000


def run_entry(row) -> dict:
    """One judged run's first handover: the prediction's inputs and result
    in the kernel's numbers (ns), the measured decision, the verdict."""
    judged = row.judged
    made = judged.prediction
    other = row.other_rule_tick_ns
    return {
        "run": row.run,
        "rule": made.rule,
        "left_to_deadline_ns": made.inputs.get("left_to_deadline_ns"),
        "left_to_protection_ns": made.inputs.get("left_to_protection_ns"),
        "ticks_after_creation_ns": made.ticks_after_ns,
        "predicted_decision": made.decision,
        "handover_decision": judged.handover_decision,
        "handover_after_creation_ns": row.figures.handover_after_creation_ns,
        "verdict": judged.verdict,
        "earlier_cause": judged.earlier_cause or None,
        "later_cause": judged.later_cause or None,
        "cause_words": judged.words or None,
        **in_between_entry(judged),
        "delay_ns": judged.delay_ns,
        "other_rule_after_creation_ns": None if other is None else other - made.created,
        "inputs": made.inputs,
    }


def in_between_entry(judged) -> dict:
    """Of a later run another task set back: the tasks, when each took the
    processor and gave it back (ns after the creation), and the prediction
    made again from the main thread's pick after the last."""
    if not judged.in_between:
        return {}
    created = judged.prediction.created
    again = judged.repredicted
    return {
        "in_between": [
            {"task": i.by, "start_ns": i.start - created, "end_ns": i.end - created}
            for i in judged.in_between
        ],
        "repredicted": (
            {
                "decision": again.decision,
                "agrees": judged.repredicted_agrees,
                "why": again.why,
                "ticks_after_creation_ns": again.ticks_after_ns,
            }
            if again
            else None
        ),
    }


def _rule_of(rows) -> str:
    rules = {row.judged.prediction.rule for row in rows if row.judged is not None}
    return CFS if rules == {CFS} else EEVDF


def handover_figures(rows) -> dict:
    """The handover after the creation in `rows`, every judged run's
    prediction and verdict, the verdicts counted (the earlier ones by
    cause) and the rule's sentence built from them."""
    after = [_us(row.figures.handover_after_creation_ns) for row in rows]
    judged = [row for row in rows if row.judged is not None]
    counted = handover_check.counts(judged)
    decisions = Counter(row.judged.handover_decision for row in judged)
    agreed = [row.judged for row in judged if row.judged.verdict == AGREES]
    decided = [row for row in judged if row.judged.decided_by_the_rule]
    not_judged = Counter(row.not_judged for row in rows if row.not_judged)
    return {
        "handover_after_creation_us_median": _median(after),
        "handover_after_creation_us_range": _range(after),
        # Over the runs a tick or the creation decided, which another task's pick did not cut short.
        "decided_handover_after_creation_us_median": _median(
            _us(row.figures.handover_after_creation_ns) for row in decided
        ),
        "handover": counted.as_json() if judged else None,
        "rule_sentence": rule_sentence(_rule_of(judged), counted) if judged else None,
        # The same by its counts alone, for the text, which states the rule once per policy.
        "rule_counts": rule_counts(_rule_of(judged), counted) if judged else None,
        "handover_decisions": dict(sorted(decisions.items(), key=_point)) if decisions else None,
        # The point that decided each run a tick or the creation decided, and what decided the
        # others (another task, a wait, a yield): counts that add up to the runs judged.
        "decided_by": decided_by(judged),
        "handover_delay_us_median": _median(_us(j.delay_ns) for j in agreed),
        "not_judged": dict(not_judged) if not_judged else None,
        "judged_runs": [run_entry(row) for row in judged],
    }


def line_cost_us(rows) -> Optional[float]:
    """What a "Vlakno 2" line cost the main thread, µs of its first stretch
    a line before the first "Vlakno 1" (median over runs whose first stretch
    ended in the handover and whose lines are read back): the figure that
    the record's cost changes."""
    costs = [
        row.figures.main_first_stretch_ns / 1000 / row.v2_before_first_v1
        for row in rows
        if row.v2_before_first_v1
        and row.figures.main_first_stretch_ns
        and row.figures.main_first_taken_by == "started thread"
    ]
    return _median(costs)


def setting_figures(rows) -> dict:
    """The figures of one setting's runs: medians and ranges of it alone."""
    not_read_back = sum(1 for row in rows if row.setting.output == "null")
    return {
        "runs": len(rows),
        "lines_read_back": not_read_back == 0,
        "not_read_back": not_read_back,
        "v2_before_first_v1_median": _median(row.v2_before_first_v1 for row in rows),
        "v2_before_first_v1_range": _range(row.v2_before_first_v1 for row in rows),
        "v2_lines_median": _median(row.v2_lines for row in rows),
        "main_first_stretch_us_median": _median(
            _us(row.figures.main_first_stretch_ns) for row in rows
        ),
        # The started thread never ran before the main thread ended: no handover.
        "never_ran": sum(
            1 for row in rows if row.figures.started_tid is not None and not row.figures.started_ran
        ),
        "creation_from": dict(
            Counter(row.figures.creation_source for row in rows if row.figures.creation_source)
        ),
        "first_handover": dict(Counter(row.figures.first_handover for row in rows)),
        "interruptions_median": _median(row.figures.interruptions for row in rows),
        "line_cost_us_median": line_cost_us(rows),
        # rr: the ticks from the program's start to the end of the first stretch (quantum_ticks.py)
        "quantum_ticks_median": _median(row.quantum_ticks for row in rows),
        "quantum_ticks_range": _range(row.quantum_ticks for row in rows),
        "first_tick_after_start_us_median": _median(_us(row.first_tick_ns) for row in rows),
        # How the lines before the first "Vlakno 1" follow the handover after the creation.
        "lines_follow_wait": ranked_correlation(
            (row.figures.handover_after_creation_ns, row.v2_before_first_v1) for row in rows
        ),
        "time_limit_s": max(row.limit for row in rows),
        **handover_figures(rows),
    }


def setting_statement(policy: str, runs, f: dict) -> str:
    """What one setting showed, in a few words; the figures are beside it."""
    setting = runs[0].setting
    killed = sum(1 for row in runs if row.outcome == KILLED)
    if any(row.outcome == NOT_STARTED for row in runs):
        return "the kernel refused a deadline task a new thread: status 11"
    if killed:
        never = f["never_ran"]
        return (
            f"killed at the limit in {killed} of {len(runs)}; the started thread never ran in "
            f"{_some(never, len(runs))}, so there is no handover: nothing made the main thread "
            "wait, and a task of the kernel's that took the processor for a moment gave it back "
            "to the main thread, not to the started thread"
        )
    if len(setting.pinned()) != 1 and setting.cpus is not None:
        return beside_words(runs, f)
    counted = f["handover"]
    if policy in FAIR and counted:
        return verdict_words(counted)
    if policy in FAIR:
        return "the started thread waited for the main thread's processor"
    return {
        "rr": "the started thread waited for the main thread's quantum",
        "fifo": "the started thread ran once the main thread waited",
    }.get(policy, "")


def beside_words(runs, f: dict) -> str:
    """Where the two threads had a processor each: how many runs the started
    thread waited beside the main thread, how many it ran on the other at
    once, and how the lines before its first "Vlakno 1" follow its wait."""
    beside = f["first_handover"].get(PREEMPTED, 0) + f["first_handover"].get(BLOCKED, 0)
    rest = len(runs) - beside
    said = f"the started thread waited beside the main thread in {_some(beside, len(runs))} runs"
    if rest:
        said += f" and ran on the other processor at once in {rest}"
    rho = f.get("lines_follow_wait")
    if rho is not None:
        said += (
            '; the main thread printed until then: the "Vlakno 2" lines before the first '
            f'"Vlakno 1" follow the handover after the creation (rank correlation {rho:.2f})'
        )
    return said


def ranked_correlation(pairs) -> Optional[float]:
    """Spearman's rank correlation of (x, y) pairs (ties given their mean
    rank); None for fewer than three pairs or where either does not vary."""
    pairs = [(x, y) for x, y in pairs if x is not None and y is not None]
    if len(pairs) < 3:
        return None

    def ranks(values):
        order = sorted(range(len(values)), key=lambda i: values[i])
        found = [0.0] * len(values)
        i = 0
        while i < len(order):
            j = i
            while j + 1 < len(order) and values[order[j + 1]] == values[order[i]]:
                j += 1
            for k in range(i, j + 1):
                found[order[k]] = (i + j) / 2
            i = j + 1
        return found

    xs, ys = ranks([x for x, _ in pairs]), ranks([y for _, y in pairs])
    try:
        return statistics.correlation(xs, ys)
    except statistics.StatisticsError:
        return None


def verdict_words(counted: dict) -> str:
    """The verdicts' counts in a few words: "18 agree, 2 earlier (another
    task 2), 0 later"."""
    verdicts, causes = counted["verdicts"], counted["earlier_causes"]
    why = ", ".join(f"{cause} {n}" for cause, n in causes.items())
    later = ", ".join(f"{cause} {n}" for cause, n in (counted.get("later_causes") or {}).items())
    return (
        f"{verdicts[AGREES]} agree, {verdicts[EARLIER]} earlier"
        + (f" ({why})" if why else "")
        + f", {verdicts[LATER]} later"
        + (f" ({later})" if later else "")
    )


def _agreement_words(policy, prediction, entry) -> str:
    agreed = entry["agrees"]
    if agreed is None:
        return "Nothing here to compare it with."
    if policy in FAIR:
        sentences = [
            f"{name}: {f['rule_counts']}"
            for name, f in entry["by_setting"].items()
            if f.get("rule_counts")
        ]
        return " ".join(sentences)
    if policy == "fifo":
        return (
            "As predicted: no first stretch on one processor ended with the started thread taking "
            "it."
            if agreed
            else "Not as predicted: the started thread took the processor from a "
            "main thread that could still run."
        )
    measured = _ms(entry["measured_first_stretch_us_median"])
    band = f"the band of {_ms(prediction.low_us)} to {_ms(prediction.high_us)}" + (
        " (the quantum, a tick either side)" if policy == "rr" else " (its reservation)"
    )
    held = quantum_words(prediction, entry["by_setting"].get(entry["measured_setting"]) or {})
    if agreed:
        return (
            f"As predicted, in {entry['measured_setting']}: its median first stretch, {measured}, "
            f"lies within {band}.{held}"
        )
    return f"Not as predicted: its median first stretch, {measured}, lies outside {band}.{held}"


def quantum_words(prediction, f: dict) -> str:
    """Under rr, how many of the quantum's ticks the first stretch held from
    the program's start, and where the others went; "" where not known."""
    ticks, low_high = f.get("quantum_ticks_median"), f.get("quantum_ticks_range")
    if ticks is None or not low_high or not prediction.stretch_us or not prediction.high_us:
        return ""
    tick_us = prediction.high_us - prediction.stretch_us
    whole = round(prediction.stretch_us / tick_us) if tick_us else None
    spread = (
        f"{low_high[0]:g}" if low_high[0] == low_high[1] else f"{low_high[0]:g} to {low_high[1]:g}"
    )
    said = (
        f" The first stretch ended at tick {ticks:g} on its processor after the program's start "
        f"(median; {spread} in its runs)"
    )
    if whole:
        said += f", of the quantum's {whole}" + (
            f": {whole - ticks:g} came before the program's start, while chrt ran"
            if ticks < whole
            else ": all of them came after the program's start"
        )
    first = f.get("first_tick_after_start_us_median")
    if first is not None and whole:
        said += (
            f"; the first of them came a median {_ms(first)} after the program's start, so the "
            f"stretch is {whole - 1} ticks and that long"
        )
    return said + (
        "; it is short of the quantum by the part of a tick already gone when chrt gave the "
        "thread the policy, and by what chrt took to start the program (neither is in the record)."
    )


def policy_entry(policy: str, rows, machine: Machine) -> dict:
    """What summary.json says of one policy: every figure per setting, none
    taken across settings."""
    prediction = predict(policy, machine)
    settings = list(dict.fromkeys(row.setting.name for row in rows))
    of = {name: [row for row in rows if row.setting.name == name] for name in settings}
    by_setting = {}
    for name in settings:
        f = setting_figures(of[name])
        f["agrees"] = agrees(policy, prediction, of[name])
        f["statement"] = setting_statement(policy, of[name], f)
        by_setting[name] = f
    spoken = [name for name in settings if speaks_of(policy, of[name][0].setting)]
    measured = spoken[0] if spoken else None
    failed = [row for row in rows if row.problem]
    counted = Counter(row.outcome for row in rows)
    entry = {
        "policy": policy,
        "settings": settings,
        "runs": len(rows),
        "outcomes": {outcome: counted.get(outcome, 0) for outcome in OUTCOMES},
        "failed": len(failed),
        "predicted_stretch_us": prediction.stretch_us,
        "predicted_range_us": (
            [prediction.low_us, prediction.high_us] if prediction.low_us is not None else None
        ),
        "prediction": prediction.words,
        "measured_setting": measured,
        "measured_first_stretch_us_median": (
            by_setting[measured]["main_first_stretch_us_median"] if measured else None
        ),
        "agrees": agrees_overall([by_setting[name]["agrees"] for name in spoken]),
        "by_setting": by_setting,
    }
    introduction = INTRODUCTIONS.get(f"{policy} on CFS") if runs_cfs(machine.kernel) else None
    entry["explanation"] = " ".join(
        [
            introduction or INTRODUCTIONS[policy],
            f"Predicted: {prediction.words}.",
            _agreement_words(policy, prediction, entry),
        ]
        + ([f"{len(failed)} runs broke what the policy guarantees (runs.csv)."] if failed else [])
    )
    return entry


def _at_creation(group) -> dict:
    """What the state at the creation shows of a slice's runs: the main
    thread's slice (as the kernel held it) and the median of what was left
    to its deadline, in ns of its running; the proof that the slice
    governed its deadline from its placement."""
    made = [row.judged.prediction.inputs for row in group if row.judged is not None]
    slices = sorted({m["main_slice_ns"] for m in made if m.get("main_slice_ns") is not None})
    return {
        "main_slices_ns": slices,
        "left_to_deadline_ns_median": _median(m.get("left_to_deadline_ns") for m in made),
        "left_to_protection_ns_median": _median(m.get("left_to_protection_ns") for m in made),
    }


def slice_experiment(slice_rows, own_rows, setting_name, asked_ms, why_not: str) -> dict:
    """What summary.json says of the slice experiment: the default policy in
    one setting under each slice asked for, beside the kernel's own slice
    (`own_rows`: the default policy's runs in that setting, maybe none)."""
    entry = {
        "setting": setting_name,
        "asked_ms": list(asked_ms),
        "why_not": why_not,
        "failed": sum(1 for row in slice_rows if row.problem),
    }
    if why_not or not asked_ms:
        entry.update(by_slice=[], found="")
        return entry
    groups = ([(None, own_rows)] if own_rows else []) + [
        (ms, [row for row in slice_rows if row.slice_ms == ms]) for ms in asked_ms
    ]
    by_slice = []
    for ms, group in groups:
        if not group:
            continue
        by_slice.append(
            {
                "slice_ms": ms,
                "slice_ns": group[0].slice_ns,
                "runs": len(group),
                "at_creation": _at_creation(group),
                **handover_figures(group),
            }
        )
    entry["by_slice"] = by_slice
    entry["found"] = _found(by_slice)
    return entry


def _slice_name(entry) -> str:
    kept = f"{entry['slice_ns'] / 1e6:g} ms" if entry["slice_ns"] else "?"
    return f"the kernel's {kept}" if entry["slice_ms"] is None else kept


def _found(by_slice) -> str:
    medians = [e["handover_after_creation_us_median"] for e in by_slice]
    if not by_slice or None in medians:
        return "Too few handovers to say."
    said = ", ".join(
        f"{_slice_name(e)}: {_ms(e['handover_after_creation_us_median'])} "
        f"({_ms(e['decided_handover_after_creation_us_median'])} where a tick or the creation "
        "decided)"
        for e in by_slice
    )
    left = [
        f"{_slice_name(e)}: {_ms(_us(e['at_creation']['left_to_deadline_ns_median']))}"
        for e in by_slice
        if e["at_creation"]["left_to_deadline_ns_median"] is not None
    ]
    held = (
        "; left to the main thread's deadline at the creation, median: " + ", ".join(left)
        if left
        else "; the state at the creation was not read"
    )
    return f"Median handover after the creation, by slice: {said}{held}."


def _yes_no(value) -> str:
    return {True: "yes", False: "NO", None: "-"}[value]


def _before(f: dict) -> str:
    if not f["lines_read_back"]:
        return f"not read back ({f['not_read_back']} runs)"
    low_high = f["v2_before_first_v1_range"]
    if f["v2_before_first_v1_median"] is None:
        return "none"
    return f"{_lines(f['v2_before_first_v1_median'])} ({_lines(low_high[0])}-{_lines(low_high[1])})"


def _handover(f: dict) -> str:
    never = f.get("never_ran") or 0
    if f["handover_after_creation_us_median"] is None:
        return "- (never ran)" if never else "-"
    low, high = f["handover_after_creation_us_range"]
    said = f"{_ms(f['handover_after_creation_us_median'])} ({_ms(low)}-{_ms(high)})"
    return said + (f", {never} never ran" if never else "")


def _verdicts(counted: Optional[dict]) -> str:
    if not counted:
        return "-"
    return "/".join(str(counted["verdicts"][word]) for word in VERDICTS)


TABLE = (
    ("setting", 9),
    ("runs", 4),
    ('"Vlakno 2" before the first "Vlakno 1"', 26),
    ("first stretch", 13),
    ("handover after creation", 25),
    ("verdicts", 9),
)
VERDICTS_KEY = (
    "verdicts on the first handover, predicted run by run from the state at the creation: "
    + "/".join(VERDICTS)
    + " (runs); the first stretch is the main thread's, from the program's start; the handover "
    "is the started thread's first time on a processor; "
    + HEADING
    + " (as the BPF program read the scheduler's state there, where it did)"
)


def _table_lines(entry: dict) -> List[str]:
    head = "  " + " | ".join(name.ljust(width) for name, width in TABLE) + " | what it showed"
    lines = [head]
    for name, f in entry["by_setting"].items():
        cells = (
            name,
            str(f["runs"]),
            _before(f),
            _ms(f["main_first_stretch_us_median"]),
            _handover(f),
            _verdicts(f["handover"]),
        )
        lines.append(
            "  "
            + " | ".join(c.ljust(w) for c, (_, w) in zip(cells, TABLE))
            + f" | {f['statement']}"
        )
    return lines


def later_lines(name: str, f: dict, indent: str = "  ") -> List[str]:
    """Every later run of a setting (or slice) `name`, with its cause and
    the words of why its handover came later."""
    said = []
    for run in f.get("judged_runs") or []:
        if run["verdict"] != LATER:
            continue
        line = (
            f"later: {name} run {run['run']}: predicted {run['predicted_decision']}, measured "
            f"{run['handover_decision']}: {run.get('later_cause') or LATER_FAULT}: "
            f"{run.get('cause_words') or ''}"
        )
        said += textwrap.wrap(line, 100, initial_indent=indent, subsequent_indent=indent + "  ")
    return said


def _slice_lines(slices: Optional[dict]) -> List[str]:
    if not slices or not (slices["asked_ms"] or slices["why_not"]):
        return []
    if slices["why_not"]:
        return ["", f"slice experiment: not made: {slices['why_not']}"]
    said = [
        "",
        f"slice experiment: the default policy in {slices['setting']}, by slice "
        "(medians, range):",
    ]
    for e in slices["by_slice"]:
        left = e["at_creation"]["left_to_deadline_ns_median"]
        said.append(
            f"  {_slice_name(e):<18} {e['runs']:>3} runs | left to the deadline at the creation "
            f"{_ms(_us(left)):<8} | handover after creation {_handover(e)}, where a tick or the "
            f"creation decided {_ms(e['decided_handover_after_creation_us_median'])} | "
            f"verdicts {_verdicts(e['handover']):<8} | decided by "
            + (", ".join(f"{n}: {c}" for n, c in e["decided_by"].items()) or "-")
        )
        if e["rule_counts"]:
            said += textwrap.wrap(
                e["rule_counts"], 100, initial_indent="    ", subsequent_indent="    "
            )
        said += later_lines(_slice_name(e).strip(), e, "    ")
    said += textwrap.wrap(slices["found"], 100, initial_indent="  ", subsequent_indent="  ")
    return said


def decided_by(judged) -> Dict[str, int]:
    """What decided each judged run's handover: its point (the creation or
    the Nth tick) where the rule could speak of it, else the earlier cause
    the record names; the points first, in order."""
    points = Counter(r.judged.handover_decision for r in judged if r.judged.decided_by_the_rule)
    others = Counter(
        r.judged.earlier_cause or r.judged.later_cause
        for r in judged
        if not r.judged.decided_by_the_rule
    )
    return dict(sorted(points.items(), key=_point)) | dict(others.most_common())


def _point(item) -> int:
    """A decision point's order: the creation, then the ticks in turn."""
    return decision_number(item[0])


def real_time_beside(policies: List[dict]) -> List[str]:
    """Where rr and fifo both ran in a setting of more than one processor,
    why their lines before the first "Vlakno 1" differ, as far as the record
    shows it: each started thread ran on the other processor at once, and
    the main thread printed until it did."""
    by = {e["policy"]: e["by_setting"] for e in policies if e["policy"] in ("rr", "fifo")}
    if len(by) < 2:
        return []
    said = []
    for name in [n for n in by["rr"] if n in by["fifo"] and not n.startswith("one-")]:
        rr, fifo = by["rr"][name], by["fifo"][name]
        if rr["handover_after_creation_us_median"] is None:
            continue
        if fifo["handover_after_creation_us_median"] is None:
            continue
        longer = (
            "fifo's"
            if fifo["handover_after_creation_us_median"] > rr["handover_after_creation_us_median"]
            else "rr's"
        )
        said.append(
            f"rr and fifo in {name}: the started thread ran on the other processor a median "
            f"{_ms(rr['handover_after_creation_us_median'])} and "
            f"{_ms(fifo['handover_after_creation_us_median'])} after the creation, and the main "
            f"thread printed a median {_lines(rr['v2_before_first_v1_median'])} and "
            f"{_lines(fifo['v2_before_first_v1_median'])} \"Vlakno 2\" lines before the first "
            '"Vlakno 1": in both the lines follow that wait (rank correlation '
            + ", ".join(
                "-" if f["lines_follow_wait"] is None else f"{f['lines_follow_wait']:.2f}"
                for f in (rr, fifo)
            )
            + f"); why {longer} started thread took longer to reach the other processor the "
            "record of the scheduler does not show"
        )
    return said


def record_words(record: dict) -> str:
    """What the record traced, and what that changes."""
    if record.get("writes_traced"):
        return (
            "the record: the scheduler and every write (--writes): a line costs the main thread "
            "more, so fewer fit before the same handover than without"
        )
    return (
        "the record: the scheduler only, not the program's writes (--writes traces them too: "
        "then a line costs the main thread more, and fewer fit before the same handover)"
    )


def summary_text(summary: dict) -> List[str]:
    m = summary["machine"]
    machine = (
        f"machine: Linux {m['kernel']}, {m['processors']} processors "
        f"({m['allowed_processors']} for this command); tick "
        + (f"{m['tick_hz']} Hz" if m["tick_hz"] else "unknown")
        + f" ({m['tick_source']}); rr quantum "
        + (f"{m['rr_quantum_ms']:g} ms" if m["rr_quantum_ms"] is not None else "unknown")
        + ("; CFS's share for two threads " if runs_cfs(m["kernel"]) else "; default slice ")
        + (
            f"{m['default_slice_ns'] / 1e6:g} ms ({m['default_slice_source']}"
            + (f": {m['default_slice_formula']}" if m["default_slice_formula"] else "")
            + ")"
        )
        + "; real-time throttling "
        + {True: "on", False: "off", None: "unknown"}[m["rt_throttling"]]
    )
    said = ["vlakna under each scheduling policy"]
    said += textwrap.wrap(machine, 100, subsequent_indent="  ")
    said += textwrap.wrap(record_words(summary.get("record") or {}), 100, subsequent_indent="  ")
    state = summary["state"]
    said.append(
        f"the scheduler's state: {state['ticks']} ticks recorded by bpftrace beside perf, and "
        "each run's state at the creation"
        if state["ticks"] is not None
        else f"the scheduler's state: not recorded ({state['why_not']}); no handover is predicted"
    )
    said += textwrap.wrap(VERDICTS_KEY, 100, subsequent_indent="  ")
    for entry in summary["policies"]:
        outcomes = ", ".join(f"{n} {o}" for o, n in entry["outcomes"].items() if n)
        said += [
            "",
            f"{entry['policy']}: {entry['runs']} runs: {outcomes}; {entry['failed']} broke the "
            f"guarantees; agrees: {_yes_no(entry['agrees'])}",
        ]
        said += textwrap.wrap(
            entry["explanation"], 100, initial_indent="  ", subsequent_indent="  "
        )
        said += _table_lines(entry)
        for name, f in entry["by_setting"].items():
            said += later_lines(name, f)
        timeline = summary["timelines"].get(entry["policy"])
        reason = summary["timeline_reasons"].get(entry["policy"])
        said.append(f"  timeline: {timeline}" if timeline else f"  timeline: none ({reason})")
    for line in real_time_beside(summary["policies"]):
        said += [""] + textwrap.wrap(line, 100, subsequent_indent="  ")
    said += _slice_lines(summary.get("slices"))
    if summary["left_out"]:
        said += ["", "left out: " + "; ".join(summary["left_out"])]
    return said
