"""What preemption changes: the policies command's files (runs.csv,
summary.json, summary.txt, policies.png and one timeline per policy) read
back into the table, the chart's rows and the timelines the page draws."""

from dataclasses import dataclass
from pathlib import Path
from statistics import median
from typing import Dict, List, Optional

from tools.page import files
from tools.page.html_text import count, esc, figure, figure_text, table
from tools.page.html_text import picture as html_picture
from tools.page.kept_records import made_of
from tools.page.runs_section import describe
from tools.page.sources import BrokenInput
from tools.policies.run_rows import FIGURES
from tools.page.timeline_section import Timeline, ms, read_timeline, setting_of
from tools.page.timeline_section import timeline_figure

REMEDY = "make policies writes it anew"
OUTCOMES = ("ended", "killed at the limit", "thread not started")
# What the page needs of each policy in summary.json; the rest (the
# prediction, the medians, the statements) is shown where it is there, so
# that the page reads the command's files as they were and as they become.
POLICY = ("policy", "runs", "outcomes")
# Each policy in a few words, for a reader who meets it here first.
WHAT_IT_IS = {
    "other": "the default (SCHED_OTHER, the fair scheduler, EEVDF): threads share the "
    "processor, each for a slice at a time",
    "batch": "the fair scheduler for threads that never need to answer at once: a thread "
    "that wakes never preempts a running one",
    "idle": "the fair scheduler at the smallest weight: any normal task comes first",
    "rr": "real-time round-robin: above every normal task; a thread keeps the processor for a "
    "whole quantum, then the next thread of its priority gets it",
    "fifo": "real-time first-in first-out: a thread keeps the processor until it waits; one "
    "of the same priority never takes it from it",
    "deadline": "the kernel reserves running time in every period; such a task may not start "
    "a thread",
}
# A policy's trace larger than this is shown as its picture only: a run that
# spun for its whole limit can leave millions of events.
DRAWN_TRACE_BYTES = 2_000_000


@dataclass
class PolicyTimeline:
    policy: str
    timeline: Optional[Timeline]  # None when it is too large to draw here
    picture: bytes
    trace_bytes: int


@dataclass
class Policies:
    machine: dict
    policies: List[dict]
    rows: List[dict]
    summary: List[str]
    picture: bytes
    timelines: List[PolicyTimeline]
    by_setting: Dict[
        str, Dict[str, dict]
    ]  # policy, setting: its figures, where the command gave them


def _figure(path, value, what) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise BrokenInput(path, f"{what} is {value!r}, not a number", REMEDY)
    return value


def _summary(path: Path) -> tuple:
    data = files.json_file(path, REMEDY)
    if not isinstance(data, dict) or not isinstance(data.get("machine"), dict):
        raise BrokenInput(path, "no machine object", REMEDY)
    if not isinstance(data.get("policies"), list) or not data["policies"]:
        raise BrokenInput(path, "no policies list", REMEDY)
    for index, policy in enumerate(data["policies"]):
        lacking = [key for key in POLICY if not isinstance(policy, dict) or key not in policy]
        if lacking:
            raise BrokenInput(path, f"policy {index + 1} has no {lacking[0]!r}", REMEDY)
        if not isinstance(policy["outcomes"], dict) or any(
            name not in OUTCOMES or not isinstance(count, int)
            for name, count in policy["outcomes"].items()
        ):
            raise BrokenInput(path, f"policy {policy['policy']!r}: outcomes are not counts", REMEDY)
        for key in ("predicted_stretch_us", "measured_first_stretch_us_median"):
            _figure(path, policy.get(key), f"{key} of {policy['policy']!r}")
    timelines = data.get("timelines", {})
    if not isinstance(timelines, dict) or any(
        value is not None and not isinstance(value, str) for value in timelines.values()
    ):
        raise BrokenInput(path, "timelines is not an object of paths", REMEDY)
    return data["machine"], data["policies"], timelines


def _rows(path: Path) -> List[dict]:
    rows = []
    for row in files.csv_rows(path, FIGURES, REMEDY):
        if row["outcome"] not in OUTCOMES:
            raise BrokenInput(path, f"line {row['line']}: outcome {row['outcome']!r}", REMEDY)
        rows.append(
            {
                "policy": row["policy"],
                "setting": row["setting"],
                "run": files.whole_number(path, row, "run", REMEDY, least=1),
                "outcome": row["outcome"],
                "before": files.whole_number(path, row, "v2_before_first_v1", REMEDY, empty=True),
                "slice": files.number(path, row, "main_first_stretch_us", REMEDY, empty=True),
                "wait": files.number(path, row, "started_wait_us", REMEDY, empty=True),
                "handover": row["first_handover"],
                "handovers": files.whole_number(path, row, "handovers", REMEDY, empty=True),
                "status": row.get("exit_status", "").strip(),
            }
        )
    return rows


def _timeline(folder: Path, policy: str, relative: str, left_out=()) -> PolicyTimeline:
    trace = folder / relative
    where = trace.parent
    remedy = f"make policies writes {policy}'s timeline anew"
    if relative in left_out:  # a kept record left out a trace too large to draw
        return PolicyTimeline(policy, None, files.png(where / "timeline.png", remedy), 0)
    try:
        size = trace.stat().st_size
    except OSError:
        raise BrokenInput(trace, "missing", remedy) from None
    if size > DRAWN_TRACE_BYTES:
        return PolicyTimeline(policy, None, files.png(where / "timeline.png", remedy), size)
    timeline = read_timeline(where, remedy)
    return PolicyTimeline(policy, timeline, timeline.picture, size)


def read_policies(folder: Path) -> Policies:
    machine, policies, timelines = _summary(folder / "summary.json")
    rows = _rows(folder / "runs.csv")
    summary = files.text(folder / "summary.txt", REMEDY).splitlines()
    picture = files.png(folder / "policies.png", REMEDY)
    kept = made_of(folder)
    drawn = [
        _timeline(folder, policy, relative, kept.left_out if kept else ())
        for policy, relative in timelines.items()
        if relative is not None
    ]
    by_setting = {
        p["policy"]: p["by_setting"]
        for p in policies
        if isinstance(p.get("by_setting"), dict)
        and all(isinstance(figures, dict) for figures in p["by_setting"].values())
    }
    return Policies(machine, policies, rows, summary, picture, drawn, by_setting)


def chart_data(policies: Policies) -> dict:
    """Per policy its runs' "Vlakno 2" lines before the first "Vlakno 1"
    and the main thread's first slice, with the slice predicted."""
    order = [p["policy"] for p in policies.policies]
    order += [
        name for name in dict.fromkeys(row["policy"] for row in policies.rows) if name not in order
    ]
    predicted: Dict[str, Optional[float]] = {
        p["policy"]: p.get("predicted_stretch_us") for p in policies.policies
    }
    return {
        "policies": order,
        "predicted": [predicted.get(name) for name in order],
        "runs": [
            [
                order.index(row["policy"]),
                row["setting"],
                row["run"],
                row["outcome"],
                row["before"],
                row["slice"],
            ]
            for row in policies.rows
        ],
    }


def _spread(values: List[float], show=figure_text) -> str:
    if not values:
        return "–"
    middle = median(values)
    if len(values) == 1:
        return show(middle)
    return f"{show(middle)} ({show(min(values))} to {show(max(values))})"


def _median(values) -> Optional[float]:
    values = [v for v in values if v is not None]
    return median(values) if values else None


def _setting_rows(policies: Policies) -> tuple:
    """One row per policy and setting: no median across settings. A run
    whose lines are not read back (into the null device) is counted as such."""
    rows, ticks = [], False
    order = [p["policy"] for p in policies.policies]
    for policy in order:
        runs = [row for row in policies.rows if row["policy"] == policy]
        for setting in dict.fromkeys(row["setting"] for row in runs):
            these = [row for row in runs if row["setting"] == setting]
            given = policies.by_setting.get(policy, {}).get(setting, {})
            outcomes = ", ".join(
                f"{n} {name}"
                for name in OUTCOMES
                if (n := sum(row["outcome"] == name for row in these))
            )
            statuses = sorted({row["status"] for row in these if row["status"] not in ("", "0")})
            if statuses:
                outcomes += f" (exit status {', '.join(statuses)})"
            ended = [row for row in these if row["outcome"] == "ended"]
            counted = [row["before"] for row in these if row["before"] is not None]
            if setting.endswith("-null") and ended and not counted:
                before = f"not read back: {len(ended)} runs into the null device"
            else:
                before = _spread(counted)
            tick = given.get("handover_tick")
            if isinstance(tick, dict) and tick:
                ticks = True
                tick = ", ".join(f"{k}: {v}" for k, v in sorted(tick.items()))
            else:
                tick = "–"
            rows.append(
                [
                    policy,
                    f"{setting}: {describe(setting)}",
                    len(these),
                    outcomes or "–",
                    before,
                    ms(_median(r["slice"] for r in these), 2),
                    ms(_median(r["wait"] for r in these), 2),
                    tick,
                ]
            )
    return rows, ticks


def _policy_rows(policies: Policies) -> list:
    rows = []
    for p in policies.policies:
        agrees = {True: "yes", False: "no", None: "–"}.get(p.get("agrees"), str(p.get("agrees")))
        rows.append(
            [
                p["policy"],
                WHAT_IT_IS.get(p["policy"], ""),
                p.get("prediction") or "–",
                ms(p.get("predicted_stretch_us"), 1),
                ms(p.get("measured_first_stretch_us_median"), 2)
                + (f" ({p['measured_setting']})" if p.get("measured_setting") else ""),
                agrees,
            ]
        )
    return rows


def _machine(machine: dict) -> str:
    m = machine
    said = []
    if m.get("processors"):
        said.append(f"{m['processors']} processors")
    if m.get("tick_hz"):
        said.append(
            f"a tick every {1000 / m['tick_hz']:g} ms ({m['tick_hz']} Hz, "
            f"{m.get('tick_source', '')})"
        )
    if m.get("rr_quantum_ms"):
        said.append(f"the round-robin quantum {m['rr_quantum_ms']:g} ms")
    if m.get("default_slice_ns"):
        said.append(
            f"the default policy's slice {m['default_slice_ns'] / 1e6:g} ms "
            f"({m.get('default_slice_source', '')})"
        )
    return ("The machine the runs were made on: " + "; ".join(said) + ".") if said else ""


def _outcomes_and_guarantees(policies: Policies) -> str:
    """How runs killed under fifo, and runs ended with status 11 under
    deadline, stand beside "0 broke the guarantees"."""
    killed = [r for r in policies.rows if r["outcome"] == "killed at the limit"]
    refused = [r for r in policies.rows if r["outcome"] == "thread not started"]
    failed = sum(p.get("failed", 0) or 0 for p in policies.policies)
    if not killed and not refused:
        return ""
    statuses = sorted({r["status"] for r in refused if r["status"]})
    parts = []
    if killed:
        where = ", ".join(sorted({f"{r['policy']} in {r['setting']}" for r in killed}))
        parts.append(
            f"{count(len(killed), 'run was', 'runs were')} killed at the time limit ({esc(where)}): "
            "under fifo on one processor the main thread never waits (the null device never "
            "makes a write wait) and no thread of its priority may take the processor from it, "
            "so the started thread never runs and the loop never ends. That is what fifo "
            "guarantees; the program's promise that every run ends assumes a scheduler that "
            "lets a thread that can go on run (weak fairness, section 2), which fifo does not give."
        )
    if refused:
        parts.append(
            f"{count(len(refused), 'run', 'runs')} under deadline printed "
            '"Hlavni program: Druhe vlakno nelze spustit." (the second thread cannot be started) '
            f"and ended with exit status {esc(', '.join(statuses) or '11')}: the kernel refuses a "
            "deadline task a new thread, and the program ends with the system's error code (11, "
            'EAGAIN, "try again"), as it is written to. That too is what deadline guarantees; '
            "the program's promises are for a run whose thread starts."
        )
    return (
        f"<p><strong>Killed, or ended early, yet none broke a guarantee.</strong> The "
        f"summary's count of runs that broke the guarantees ({failed} here) counts runs that did "
        "something their policy rules out, not runs that failed to end. " + " ".join(parts) + "</p>"
    )


CAPTION = (
    'Per policy, each run\'s "Vlakno 2" lines before the first "Vlakno 1" (left, on a logarithmic '
    "axis, 0 drawn left of 1) and the main thread's first slice on a processor, in ms (right), with "
    "the slice the kernel's configuration predicts as a bar where it predicts one. Hover a mark for "
    "its run."
)


NUMBERS = (
    "<p>The medians of these marks, per policy and setting, are in the table above it; every "
    "run's figures are in the policies command's <code>runs.csv</code>, one row per run.</p>"
)


def section(policies: Policies, rerun: str) -> str:
    static = html_picture(
        policies.picture,
        'The picture make policies drew: one panel per policy of the "Vlakno 2" lines before '
        'the first "Vlakno 1" and of the main thread\'s first slice against the predicted one. '
        "Its numbers are in the table below it.",
    )
    policy_table = table(
        [
            "policy",
            "what it is",
            "predicted",
            "predicted slice (ms)",
            "measured first slice, median (ms)",
            "agrees",
        ],
        _policy_rows(policies),
        caption="Each policy, and what the kernel's configuration predicts of it",
        numeric=(3, 4),
    )
    rows, ticks = _setting_rows(policies)
    headings = [
        "policy",
        "setting",
        "runs",
        "outcomes",
        '"Vlakno 2" before the first "Vlakno 1": median (range)',
        "main thread's first slice, median (ms)",
        "started thread's wait, median (ms)",
        "handover at tick N after the creation: runs",
    ]
    if not ticks:
        headings, rows = headings[:-1], [row[:-1] for row in rows]
    setting_table = table(
        headings,
        rows,
        caption="What each policy did, setting by setting",
        numeric=(2, 5, 6),
    )
    # The summary is kept as the command printed it: its lines are wrapped,
    # so a line is not an item of its own.
    summary = esc("\n".join(policies.summary).strip())
    timelines = []
    for drawn in policies.timelines:
        if drawn.timeline is None:
            body = (
                f"<p>Its trace is {drawn.trace_bytes / 1e6:,.1f} MB, too large to draw here; this "
                "is the picture the timeline command drew of it.</p>"
                + html_picture(
                    drawn.picture, f"The timeline of one run under {drawn.policy}", css="shown"
                )
            )
        else:
            body = timeline_figure(
                drawn.timeline,
                f"policy:{drawn.policy}",
                f"one run under {drawn.policy}, in {setting_of(drawn.timeline)}",
                lazy=True,
            )
        where = setting_of(drawn.timeline) if drawn.timeline else ""
        timelines.append(
            f'<details class="policy-timeline"><summary>The timeline of one run under '
            f"<strong>{esc(drawn.policy)}</strong>{f', in {esc(where)}' if where else ''}"
            f"</summary>{body}</details>"
        )
    return f"""
<p>The program needs preemption to end: under a policy without time slices on one processor the
main thread's loop never gives the processor up, the started thread never runs, and the run never
ends. A <dfn>scheduling policy</dfn> is the rule the kernel applies to a thread; <code>chrt</code>
sets it for a program and the threads it starts. <code>make policies</code> ran the same program
under each of the kernel's policies and measured from the kernel's record what each did, beside
what the kernel's configuration predicts. A <dfn>quantum</dfn> is round-robin's fixed slice, 100
ms unless set otherwise. The main thread's first slice is measured from the program's start to
the end of its first stretch; the started thread's wait from its creation to its first stretch.
{esc(_machine(policies.machine))}</p>
{policy_table}
{setting_table}
{_outcomes_and_guarantees(policies)}
{figure("policies", static, CAPTION, NUMBERS)}
<details class="policy-summary"><summary>The summary <code>make policies</code> printed</summary>
<pre class="summary-text">{summary}</pre></details>
{"".join(timelines)}"""


def absent_section() -> str:
    return """
<p class="absent"><strong>Not in this tree yet.</strong> This section shows what <code>make
policies</code> finds: the same program under each of the kernel's scheduling policies (the
default, batch, idle, round-robin, FIFO and deadline), what each did to the handover between the
threads, and what the kernel's configuration predicts. That command is not in this copy of the
project, and no folder of its results was given (<code>--policies FOLDER</code>), so there is
nothing to show here.</p>"""
