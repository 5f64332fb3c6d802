"""One run, explained: the data of timeline.html.j2, from a timeline folder
read by timeline_trace.py: the run's stretches and writes as the chart and
its tables show them, the scheduler's state read with BPF (the
virtual-time chart and its readings), the rule of the first handover in
this run's numbers (handover_rule.py), and this recorded run beside the
runs made without a record."""

import re
from statistics import median
from typing import List, Optional

from tools.page.handover_rule import rule_of
from tools.page.inlined import picture_of
from tools.page.runs_section import describe
from tools.page.timeline_trace import LANES, Timeline, setting_of
from tools.page.virtual_time import apart_ns
from tools.timeline.timeline_picture import END_WORDS

ZOOMS = (
    ("all", "Whole run"),
    ("handover", "First handover"),
    ("end", "The end"),
    ("in", "Zoom in"),
    ("out", "Zoom out"),
)
VIRTUAL_ZOOMS = (("handover", "First handover"), ("all", "Whole run"))


def setting_name(timeline: Timeline) -> str:
    """The setting's name ("one-pipe"), from summary.json or its summary's first line."""
    said = (timeline.figures.get("setting") or {}).get("name")
    return str(said) if said else setting_of(timeline).split(" ", 1)[0]


def policy_name(timeline: Timeline) -> str:
    return str((timeline.figures.get("setting") or {}).get("policy") or "other")


def stretch_rows(timeline: Timeline) -> List[dict]:
    return [
        {
            "thread": timeline.chart["lanes"][lane],
            "cpu": cpu,
            "start_us": start,
            "length_us": length,
            "ended": END_WORDS[end],
            "taken_by": taken,
        }
        for lane, cpu, start, length, end, taken in timeline.stretches
    ]


def _line_counts(lines: str) -> dict:
    """'18 "Vlakno 2", 1 other' as {'"Vlakno 2"': 18, 'other': 1}."""
    return {label: int(n) for n, label in re.findall(r'(\d+) ("Vlakno \d"|other)', lines)}


def _lines_range(counts: List[dict]) -> str:
    """The lines that ended in a run of writes: each kind's count, or its
    least and most where the writes differ ("25 to 26")."""
    labels = list(dict.fromkeys(label for c in counts for label in c))
    said = []
    for label in labels:
        found = [c.get(label, 0) for c in counts]
        low, high = min(found), max(found)
        said.append(f"{low} {label}" if low == high else f"{low} to {high} {label}")
    return ", ".join(said) or "none"


def write_groups(timeline: Timeline) -> List[dict]:
    """The writes, in the order of time, with a run of alike ones (one
    thread's, of one size and kind, a "Vlakno 2" write of 256 bytes, say)
    in a row of its own: what the chart's tooltips say of each, a few rows
    long. The lines in a write of one size differ by one where a line
    straddles two writes."""
    groups: List[dict] = []
    for number, (lane, returned, began, size, kind, lines) in enumerate(
        timeline.chart["writes"], start=1
    ):
        alike = (LANES[lane], size, kind)
        if not groups or groups[-1]["alike"] != alike:
            groups.append(
                {"alike": alike, "first": number, "from_us": began, "took": [], "counts": []}
            )
        group = groups[-1]
        group["last"], group["to_us"] = number, returned
        group["took"].append(returned - began)
        group["counts"].append(_line_counts(lines))
    for group in groups:
        took = group.pop("took")
        group["thread"], group["bytes"], _ = group.pop("alike")
        group["lines"] = _lines_range(group.pop("counts"))
        group.update(
            writes=len(took), took_us=median(took), took_low=min(took), took_high=max(took)
        )
    return groups


def reading_rows(virtual: dict) -> List[dict]:
    """Every reading of the scheduler's state, the deadline in the chart's
    virtual time where the kernel keeps one."""
    marks = {at: value for at, value in virtual["averages"]}
    rows = []
    for thread in virtual["threads"]:
        for at, vruntime, kind, entity in thread["readings"]:
            rows.append(
                {
                    "at_us": at,
                    "thread": LANES[thread["lane"]],
                    "kind": kind,
                    "vruntime": vruntime,
                    "deadline": (
                        apart_ns(entity["deadline"], entity["vruntime"]) / 1000 + vruntime
                        if "deadline" in entity
                        else None
                    ),
                    "mark": marks.get(at),
                }
            )
    return sorted(rows, key=lambda row: row["at_us"])


def virtual_data(timeline: Timeline, key: str) -> dict:
    """The virtual-time chart's figure, or why the state was not read."""
    virtual = timeline.chart.get("virtual")
    if not virtual:
        why = next(
            (
                line.split(": not read: ", 1)[1]
                for line in timeline.summary
                if ": not read: " in line
            ),
            "this record holds no reading of it",
        )
        return {"read": False, "why": why}
    return {
        "read": True,
        "key": key,
        "cfs": virtual.get("queue_marks") == "min_vruntime",
        "picture": picture_of(timeline.virtual_picture) if timeline.virtual_picture else None,
        "readings": reading_rows(virtual),
        "switches": [
            {"at_us": at, "cause": cause, "why": why} for at, cause, why in virtual["switches"]
        ],
        "ticks": len(virtual["ticks"]),
        "zooms": VIRTUAL_ZOOMS,
    }


def figure_data(timeline: Timeline, key: str) -> dict:
    chart = timeline.chart
    woken = next((at for lane, at in chart["woken"] if lane == 1), None)
    return {
        "key": key,
        "picture": picture_of(timeline.picture),
        "stretches": stretch_rows(timeline),
        "writes": len(timeline.chart["writes"]),
        "write_groups": write_groups(timeline),
        "end_us": chart["end"],
        "woken_us": woken,
        "zooms": ZOOMS,
    }


def costs_data(timeline: Timeline) -> Optional[dict]:
    """What the main thread's writes cost in this run (medians)."""
    return timeline.chart.get("costs")


def _write_us(timeline: Timeline) -> Optional[float]:
    """A traced write's median time in the record, where the command measured it."""
    found = ((timeline.observed or {}).get("where_from") or {}).get("write_median_ns")
    return found / 1000 if found else None


def section_data(
    timeline: Timeline, counts: dict, comparison: Optional[dict], tick_hz: Optional[float]
) -> dict:
    """`counts`: this section's counts in the ledger (recorded, unrecorded);
    `comparison`: the recorded run's count against the first one of its
    setting on the page."""
    name = setting_name(timeline)
    return {
        "setting": {"name": name, "words": describe(name), "title": setting_of(timeline)},
        "policy": policy_name(timeline),
        "figure": figure_data(timeline, "timeline"),
        "virtual": virtual_data(timeline, "timeline"),
        "rule": rule_of(timeline, tick_hz),
        "writes_traced": timeline.writes_traced,
        "recorded": counts.get("recorded"),
        "unrecorded": counts.get("unrecorded"),
        "unrecorded_compared": counts.get("unrecorded_compared"),
        "compared_with": comparison,
        "costs": costs_data(timeline),
        "write_us": _write_us(timeline),
        "summary": timeline.summary,
    }
