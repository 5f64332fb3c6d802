"""What preemption changes: the policies command's files (runs.csv,
summary.json, summary.txt, policies.png and one timeline per policy) read
back into the table, the chart's rows and the timelines the page draws."""

from dataclasses import dataclass
from pathlib import Path
from statistics import median
from typing import Dict, List, Optional

from tools.page import files
from tools.page.html_text import esc, figure, figure_text, table
from tools.page.html_text import picture as html_picture
from tools.page.sources import BrokenInput
from tools.policies.run_rows import FIGURES
from tools.page.timeline_section import Timeline, read_timeline, timeline_figure

REMEDY = "make policies writes it anew"
OUTCOMES = ("ended", "killed at the limit", "thread not started")
MACHINE = (
    "processors",
    "tick_hz",
    "tick_source",
    "rr_quantum_ms",
    "default_slice_ns",
    "default_slice_source",
)
POLICY = (
    "policy",
    "settings",
    "runs",
    "outcomes",
    "predicted_slice_us",
    "measured_first_slice_us_median",
    "agrees",
    "explanation",
)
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
    lacking = [key for key in MACHINE if key not in data["machine"]]
    if lacking:
        raise BrokenInput(path, f"the machine has no {lacking[0]!r}", REMEDY)
    for index, policy in enumerate(data["policies"]):
        lacking = [key for key in POLICY if not isinstance(policy, dict) or key not in policy]
        if lacking:
            raise BrokenInput(path, f"policy {index + 1} has no {lacking[0]!r}", REMEDY)
        if not isinstance(policy["outcomes"], dict) or any(
            name not in OUTCOMES or not isinstance(count, int)
            for name, count in policy["outcomes"].items()
        ):
            raise BrokenInput(path, f"policy {policy['policy']!r}: outcomes are not counts", REMEDY)
        for key in ("predicted_slice_us", "measured_first_slice_us_median"):
            _figure(path, policy[key], f"{key} of {policy['policy']!r}")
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
                "slice": files.number(path, row, "main_first_slice_us", REMEDY, empty=True),
                "wait": files.number(path, row, "started_wait_us", REMEDY, empty=True),
                "handover": row["first_handover"],
                "handovers": files.whole_number(path, row, "handovers", REMEDY, empty=True),
            }
        )
    return rows


def _timeline(folder: Path, policy: str, relative: str) -> PolicyTimeline:
    trace = folder / relative
    where = trace.parent
    remedy = f"make policies writes {policy}'s timeline anew"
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
    drawn = [
        _timeline(folder, policy, relative)
        for policy, relative in timelines.items()
        if relative is not None
    ]
    return Policies(machine, policies, rows, summary, picture, drawn)


def chart_data(policies: Policies) -> dict:
    """Per policy its runs' "Vlakno 2" lines before the first "Vlakno 1"
    and the main thread's first slice, with the slice predicted."""
    order = [p["policy"] for p in policies.policies]
    order += [
        name for name in dict.fromkeys(row["policy"] for row in policies.rows) if name not in order
    ]
    predicted: Dict[str, Optional[float]] = {
        p["policy"]: p["predicted_slice_us"] for p in policies.policies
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


def _spread(values: List[float]) -> str:
    if not values:
        return "–"
    middle = median(values)
    if len(values) == 1:
        return figure_text(middle)
    return f"{figure_text(middle)} ({figure_text(min(values))} to {figure_text(max(values))})"


def _policy_rows(policies: Policies) -> list:
    rows = []
    for p in policies.policies:
        runs = [row for row in policies.rows if row["policy"] == p["policy"]]
        outcomes = ", ".join(f"{n} {name}" for name, n in p["outcomes"].items() if n) or "–"
        settings = (
            p["settings"] if isinstance(p["settings"], str) else ", ".join(map(str, p["settings"]))
        )
        agrees = {True: "yes", False: "no", None: "–"}.get(p["agrees"], str(p["agrees"]))
        rows.append(
            [
                p["policy"],
                settings,
                figure_text(p["runs"]) if isinstance(p["runs"], (int, float)) else str(p["runs"]),
                outcomes,
                _spread([r["before"] for r in runs if r["before"] is not None]),
                figure_text(p["predicted_slice_us"]),
                figure_text(p["measured_first_slice_us_median"]),
                agrees,
                p["explanation"],
            ]
        )
    return rows


def _machine(machine: dict) -> str:
    m = machine
    return (
        f"The machine: {m['processors']} processors; the tick at {m['tick_hz']} Hz "
        f"({m['tick_source']}); the round-robin quantum {m['rr_quantum_ms']} ms; the default "
        f"policy's slice {figure_text(m['default_slice_ns'])} ns ({m['default_slice_source']})."
    )


CAPTION = (
    'Per policy, each run\'s "Vlakno 2" lines before the first "Vlakno 1" (left, on a logarithmic '
    "axis, 0 drawn left of 1) and the main thread's first slice on a processor (right), with the "
    "slice the kernel's configuration predicts as a bar. Hover a mark for its run."
)


NUMBERS = (
    "<p>The medians of these marks, per policy, are in the table above it; every run's figures "
    "are in the policies command's <code>runs.csv</code>, one row per run.</p>"
)


def section(policies: Policies, rerun: str) -> str:
    static = html_picture(
        policies.picture,
        'The picture make policies drew: one panel per policy of the "Vlakno 2" lines before '
        'the first "Vlakno 1" and of the main thread\'s first slice against the predicted one. '
        "Its numbers are in the table below it.",
    )
    rows = _policy_rows(policies)
    policy_table = table(
        [
            "policy",
            "settings",
            "runs",
            "outcomes",
            '"Vlakno 2" before the first "Vlakno 1": median (range)',
            "predicted slice (µs)",
            "measured first slice, median (µs)",
            "agrees",
            "why",
        ],
        rows,
        caption="What each policy did, and what the kernel's configuration predicts",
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
                drawn.timeline, f"policy:{drawn.policy}", f"one run under {drawn.policy}", lazy=True
            )
        timelines.append(
            f'<details class="policy-timeline"><summary>The timeline of one run under '
            f"<strong>{esc(drawn.policy)}</strong></summary>{body}</details>"
        )
    return f"""
<p>The program needs preemption to end: under a policy without time slices on one processor the
main thread's loop never gives the processor up, the started thread never runs, and the run never
ends. <code>make policies</code> ran the same program under each of the kernel's scheduling
policies and measured from the kernel's record what each did, beside what the kernel's
configuration predicts. {esc(_machine(policies.machine))}</p>
{policy_table}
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
