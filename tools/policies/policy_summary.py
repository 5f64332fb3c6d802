"""The summary of all runs, policy by policy and setting by setting (no
figure is taken across settings): what each did, what the kernel predicted
beside what was measured, in short statements with their figures beside
them; the slice experiment; as JSON for other tools (summary.json) and as
text for people (summary.txt, also printed)."""

import statistics
import textwrap
from collections import Counter
from typing import List, Optional

from tools.policies.kernel_config import Machine
from tools.policies.outcomes import KILLED, NOT_STARTED, OUTCOMES
from tools.policies import handover_check
from tools.policies.predictions import FAIR, agrees, agrees_overall, predict, speaks_of
from tools.sched_state.cfs_settings import runs_cfs
from tools.sched_state.handover import AGREES, DISAGREES
from tools.timeline.trace_model import BLOCKED, PREEMPTED

INTRODUCTIONS = {
    "other": "The default policy (EEVDF) runs the eligible thread with the earliest virtual "
    "deadline, and looks again at each tick.",
    "other on CFS": "The default policy (CFS, before Linux 6.6) runs the thread with the smallest "
    "virtual runtime, and at each tick ends a thread's turn once it has run its share of the "
    "latency target.",
    "batch": "SCHED_BATCH is the default policy for threads that never need to answer at once: "
    "the same slices, but a thread that wakes never preempts a running one.",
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


def _us(ns: Optional[int]) -> Optional[float]:
    return None if ns is None else ns / 1000


def handover_figures(rows) -> dict:
    """The handover after the creation in `rows`, and how the runs stood
    against the first tick after it."""
    after = [_us(row.figures.handover_after_creation_ns) for row in rows]
    judged = [row.judged for row in rows if row.judged is not None]
    followed = Counter(str(j.tick) for j in judged if j.tick is not None)
    return {
        "handover_after_creation_us_median": _median(after),
        "handover_after_creation_us_range": _range(after),
        "first_tick": handover_check.counts(rows) if judged else None,
        "handover_tick": dict(sorted(followed.items())) if followed else None,
        "handover_delay_us_median": _median(
            _us(j.delay_ns) for j in judged if j.delay_ns is not None and j.tick == 1
        ),
    }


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
        "main_first_slice_us_median": _median(_us(row.figures.main_first_slice_ns) for row in rows),
        "started_wait_us_median": _median(_us(row.figures.started_wait_ns) for row in rows),
        "first_handover": dict(Counter(row.figures.first_handover for row in rows)),
        "interruptions_median": _median(row.figures.interruptions for row in rows),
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
        return (
            f"killed at the limit in {killed} of {len(runs)}: nothing made the main thread wait, "
            "and the kernel's own tasks gave the processor back to it"
        )
    if len(setting.pinned()) != 1 and setting.cpus is not None:
        beside = f["first_handover"].get(PREEMPTED, 0) + f["first_handover"].get(BLOCKED, 0)
        return (
            f"the started thread waited beside the main thread in {_some(beside, len(runs))} "
            "runs, ran on the other processor at once in the rest"
        )
    counts = f["first_tick"]
    if policy in FAIR and counts:
        told = counts[AGREES] + counts[DISAGREES]
        cfs = any(row.judged is not None and row.judged.rule == "CFS" for row in runs)
        rule = (
            "at the first tick past the main thread's share of the latency target"
            if cfs
            else "after the first tick after the creation"
        )
        if told:
            return f"handover {rule} in {counts[AGREES]} of {told} runs that tell the causes apart"
        return "no run could tell the tick from the slice's end"
    if policy in FAIR:
        return "the started thread waited for the main thread's processor"
    return {
        "rr": "the started thread waited for the main thread's quantum",
        "fifo": "the started thread ran once the main thread waited",
    }.get(policy, "")


def _agreement_words(policy, prediction, entry) -> str:
    agreed = entry["agrees"]
    if agreed is None:
        return "Nothing here to compare it with."
    if policy in FAIR:
        return (
            "As predicted, in most runs that tell the causes apart."
            if agreed
            else "Not as predicted: more runs disagreed than agreed (first_tick)."
        )
    if policy == "fifo":
        return (
            "As predicted: no first slice on one processor ended with the started thread taking "
            "it."
            if agreed
            else "Not as predicted: the started thread took the processor from a "
            "main thread that could still run."
        )
    if agreed:
        return f"As predicted, in {entry['measured_setting']}: within the band."
    return f"Not as predicted: outside {_ms(prediction.low_us)} to {_ms(prediction.high_us)}."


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
        "predicted_slice_us": prediction.slice_us,
        "predicted_range_us": (
            [prediction.low_us, prediction.high_us] if prediction.low_us is not None else None
        ),
        "prediction": prediction.words,
        "measured_setting": measured,
        "measured_first_slice_us_median": (
            by_setting[measured]["main_first_slice_us_median"] if measured else None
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
        f"{_slice_name(e)}: {_ms(e['handover_after_creation_us_median'])}" for e in by_slice
    )
    told = [e["first_tick"] for e in by_slice if e["first_tick"]]
    agreed = sum(c[AGREES] for c in told)
    tellable = sum(c[AGREES] + c[DISAGREES] for c in told)
    ticks = (
        f"; after the first tick after the creation in {agreed} of {tellable} runs that tell it "
        "from the slice's end"
        if tellable
        else "; no tick recorded to judge it by"
    )
    return f"Median handover after the creation, by slice: {said}{ticks}."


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
    if f["handover_after_creation_us_median"] is None:
        return "-"
    low, high = f["handover_after_creation_us_range"]
    return f"{_ms(f['handover_after_creation_us_median'])} ({_ms(low)}-{_ms(high)})"


def _first_tick(counts: Optional[dict]) -> str:
    if not counts:
        return "-"
    return "/".join(str(counts[word]) for word in handover_check.COUNTED)


TABLE = (
    ("setting", 9),
    ("runs", 4),
    ('"Vlakno 2" before the first "Vlakno 1"', 26),
    ("first slice", 11),
    ("wait", 8),
    ("handover after creation", 25),
    ("first tick", 10),
)
FIRST_TICK_KEY = "first tick: " + "/".join(handover_check.COUNTED) + " (runs)"
# On CFS the column holds the verdicts by its own rule, under the same name.
CFS_RULE_KEY = (
    "first tick: by CFS's rule (a share of the latency target): "
    + "/".join(handover_check.COUNTED)
    + " (runs)"
)


def _table_lines(entry: dict) -> List[str]:
    head = "  " + " | ".join(name.ljust(width) for name, width in TABLE) + " | what it showed"
    lines = [head]
    for name, f in entry["by_setting"].items():
        cells = (
            name,
            str(f["runs"]),
            _before(f),
            _ms(f["main_first_slice_us_median"]),
            _ms(f["started_wait_us_median"]),
            _handover(f),
            _first_tick(f["first_tick"]),
        )
        lines.append(
            "  "
            + " | ".join(c.ljust(w) for c, (_, w) in zip(cells, TABLE))
            + f" | {f['statement']}"
        )
    return lines


def _slice_lines(slices: dict) -> List[str]:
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
        ticks = e["handover_tick"] or {}
        said.append(
            f"  {_slice_name(e):<18} {e['runs']:>3} runs | handover after creation "
            f"{_handover(e):<25} | first tick {_first_tick(e['first_tick']):<10} | after tick "
            + (", ".join(f"{n}: {c}" for n, c in ticks.items()) or "-")
            + f" | delay after the first {_ms(e['handover_delay_us_median'])}"
        )
    said += textwrap.wrap(slices["found"], 100, initial_indent="  ", subsequent_indent="  ")
    return said


def summary_text(summary: dict) -> List[str]:
    m = summary["machine"]
    machine = (
        f"machine: Linux {m['kernel']}, {m['processors']} processors "
        f"({m['allowed_processors']} for this command); tick "
        + (f"{m['tick_hz']} Hz" if m["tick_hz"] else "unknown")
        + f" ({m['tick_source']}); rr quantum "
        + (f"{m['rr_quantum_ms']:g} ms" if m["rr_quantum_ms"] is not None else "unknown")
        + "; default slice "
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
    state = summary["state"]
    said.append(
        f"ticks: {state['ticks']} recorded by bpftrace beside perf"
        if state["ticks"] is not None
        else f"ticks: none recorded ({state['why_not']}); no handover is judged"
    )
    said.append(CFS_RULE_KEY if runs_cfs(m["kernel"]) else FIRST_TICK_KEY)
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
        timeline = summary["timelines"].get(entry["policy"])
        reason = summary["timeline_reasons"].get(entry["policy"])
        said.append(f"  timeline: {timeline}" if timeline else f"  timeline: none ({reason})")
    said += _slice_lines(summary.get("slices"))
    if summary["left_out"]:
        said += ["", "left out: " + "; ".join(summary["left_out"])]
    return said
