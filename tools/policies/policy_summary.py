"""The summary of all runs, policy by policy: what each did, what the
kernel's configuration predicted beside what was measured, and why, in
words; as JSON for other tools (summary.json) and as text for people
(summary.txt, also printed)."""

import statistics
import textwrap
from collections import Counter
from typing import Dict, List, Optional

from tools.policies.kernel_config import Machine
from tools.policies.outcomes import ENDED, KILLED, NOT_STARTED, OUTCOMES
from tools.policies.predictions import agrees, median_slice_us, predict
from tools.timeline.trace_model import BLOCKED, PREEMPTED

INTRODUCTIONS = {
    "other": "The default policy (EEVDF) gives the runnable threads slices in turn.",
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


def setting_figures(rows) -> dict:
    """The medians of one setting's runs."""
    return {
        "runs": len(rows),
        "v2_before_first_v1_median": _median(row.v2_before_first_v1 for row in rows),
        "v2_lines_median": _median(row.v2_lines for row in rows),
        "main_first_slice_us_median": _median(
            row.figures.main_first_slice_ns / 1000 if row.figures.main_first_slice_ns else None
            for row in rows
        ),
        "started_wait_us_median": _median(
            row.figures.started_wait_ns / 1000 if row.figures.started_wait_ns else None
            for row in rows
        ),
        "first_handover": dict(Counter(row.figures.first_handover for row in rows)),
        "interruptions_median": _median(row.figures.interruptions for row in rows),
        "time_limit_s": max(row.limit for row in rows),
    }


def _what_each_setting_showed(policy: str, by_setting: Dict[str, dict], rows) -> List[str]:
    said = []
    for name, f in by_setting.items():
        setting = next(row.setting for row in rows if row.setting.name == name)
        runs = [row for row in rows if row.setting.name == name]
        killed = sum(1 for row in runs if row.outcome == KILLED)
        not_started = sum(1 for row in runs if row.outcome == NOT_STARTED)
        where = setting.title().rsplit(",", 1)[0]
        if not_started:
            said.append(
                f"In {not_started} of {len(runs)} runs ({where}) the program printed "
                '"Hlavni program: Druhe vlakno nelze spustit." and ended with status 11: the '
                "kernel refused the deadline task a new thread."
            )
        if killed:
            said.append(
                f"{where}: {killed} of {len(runs)} runs never ended and were killed at their "
                f'{f["time_limit_s"]:g} s limit, after {_lines(f["v2_lines_median"])} "Vlakno 2" '
                "lines (median) and none of the started thread: nothing ever made the main thread "
                "wait. The kernel's own tasks took the processor "
                f'{_lines(f["interruptions_median"])} times a run (median) and gave it back to the '
                "main thread, never to the started thread."
            )
        ended = [row for row in runs if row.outcome == ENDED]
        if not ended:
            continue
        handed = f["first_handover"]
        if len(setting.pinned()) == 1 or setting.cpus is None:
            how = {
                PREEMPTED: "preempted the main thread",
                BLOCKED: "got it when the main thread waited",
            }
            kinds = ", ".join(
                f"{count} {how.get(kind, 'never took over')}" for kind, count in handed.items()
            )
            printed = (
                f' and it printed {_lines(f["v2_before_first_v1_median"])} "Vlakno 2" lines before '
                'the first "Vlakno 1"'
                if f["v2_before_first_v1_median"] is not None
                else ""
            )
            said.append(
                f"{where}: the main thread's first slice lasted "
                f'{_ms(f["main_first_slice_us_median"])}{printed} (medians); the started thread '
                f'waited {_ms(f["started_wait_us_median"])} for the processor and, of {len(runs)} '
                f"runs, {kinds}."
            )
        else:
            beside = handed.get(PREEMPTED, 0) + handed.get(BLOCKED, 0)
            said.append(
                f"{where}: the started thread waited {_ms(f['started_wait_us_median'])} (median) "
                f"for its first stretch: the kernel placed it beside the main thread, to wait for "
                f"its slice, in {_some(beside, len(runs))} runs, and on the other processor at "
                f'once in the rest; {_lines(f["v2_before_first_v1_median"])} "Vlakno 2" lines came '
                'before the first "Vlakno 1" (median).'
            )
    return said


def _agreement_words(policy, prediction, median, agreed) -> str:
    if agreed is None:
        return "There is nothing of it to compare here."
    if policy == "fifo":
        return (
            "As predicted: no first slice on one processor ended with the started thread taking "
            "the processor from the main thread."
            if agreed
            else "This disagrees with the prediction: the started thread took the processor "
            "from a main thread that could still run."
        )
    measured = f"the measured median first slice, {_ms(median)},"
    if agreed and policy == "deadline":
        return f"As predicted: {measured} is within the reservation."
    if agreed:
        return f"As predicted: {measured} lies within one tick of it."
    return (
        f"This disagrees with the prediction: {measured} lies outside "
        f"{_ms(prediction.low_us)} to {_ms(prediction.high_us)}."
    )


def policy_entry(policy: str, rows, machine: Machine) -> dict:
    """What summary.json says of one policy."""
    prediction = predict(policy, machine)
    median = median_slice_us(policy, rows)
    agreed = agrees(policy, prediction, rows)
    settings = list(dict.fromkeys(row.setting.name for row in rows))
    by_setting = {
        name: setting_figures([row for row in rows if row.setting.name == name])
        for name in settings
    }
    failed = [row for row in rows if row.problem]
    explanation = " ".join(
        [INTRODUCTIONS[policy]]
        + _what_each_setting_showed(policy, by_setting, rows)
        + [f"Predicted: {prediction.words}.", _agreement_words(policy, prediction, median, agreed)]
        + (
            [f"{len(failed)} runs broke what the policy guarantees (see runs.csv)."]
            if failed
            else []
        )
    )
    counted = Counter(row.outcome for row in rows)
    return {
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
        "measured_first_slice_us_median": median,
        "agrees": agreed,
        "explanation": explanation,
        "by_setting": by_setting,
    }


def _yes_no(value) -> str:
    return {True: "yes", False: "NO", None: "-"}[value]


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
    for entry in summary["policies"]:
        outcomes = ", ".join(f"{n} {o}" for o, n in entry["outcomes"].items() if n)
        said += [
            "",
            f"{entry['policy']}: {entry['runs']} runs in {', '.join(entry['settings'])}: "
            f"{outcomes}; {entry['failed']} broke the guarantees",
            f"  first slice: predicted {_ms(entry['predicted_slice_us'])}, measured "
            f"{_ms(entry['measured_first_slice_us_median'])} "
            f"({'median' if entry['policy'] == 'deadline' else 'median on one processor'}); "
            f"agrees: {_yes_no(entry['agrees'])}",
        ]
        said += textwrap.wrap(
            entry["explanation"], 100, initial_indent="  ", subsequent_indent="  "
        )
        timeline = summary["timelines"].get(entry["policy"])
        reason = summary["timeline_reasons"].get(entry["policy"])
        said.append(f"  timeline: {timeline}" if timeline else f"  timeline: none ({reason})")
    if summary["left_out"]:
        said += ["", "left out: " + "; ".join(summary["left_out"])]
    return said
