"""One run, explained: the data of timeline.html.j2, from a timeline folder
read by timeline_trace.py: the run's stretches and writes as the chart and
its tables show them, the run event by event with the scheduler's numbers
(run_events.py), the virtual-time chart, the first handover's rule in this
run's numbers (handover.py), and this recorded run beside the runs made
without a record."""

import re
from statistics import median
from typing import List, Optional

from tools.page.handover import handover_of
from tools.page.inlined import picture_of
from tools.page.run_events import average_gap, events_of, first_reading, lock_story
from tools.page.run_events import renewed_at_tick
from tools.page.runs_section import describe
from tools.page.timeline_trace import LANES, Timeline

ZOOMS = (
    ("decision", "From the creation to the started thread's end"),
    ("switches", "The handover and the switches after it"),
    ("all", "Whole run"),
    ("handover", "First handover"),
    ("end", "The end"),
    ("in", "Zoom in"),
    ("out", "Zoom out"),
)
VIRTUAL_ZOOMS = (
    ("handover", "The handover, close up"),
    ("opening", "From the creation to the handover"),
    ("all", "Whole run"),
)


def _line_counts(lines: str) -> dict:
    """'18 "Vlakno 2", 1 other' as {'"Vlakno 2"': 18, 'other': 1}."""
    return {label: int(n) for n, label in re.findall(r'(\d+) ("Vlakno \d"|other)', lines)}


def _lines_range(counts: List[dict]) -> str:
    """The lines that ended in a run of writes: each kind's count, or its
    least and most where the writes differ ("25 to 26")."""
    said = []
    for label in dict.fromkeys(label for c in counts for label in c):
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


def virtual_data(timeline: Timeline, key: str, opens: str = "handover") -> dict:
    """The virtual-time chart's figure, or why the state was not read."""
    if not timeline.chart.get("virtual"):
        why = next(
            (
                line.split(": not read: ", 1)[1]
                for line in timeline.summary
                if ": not read: " in line
            ),
            "this record holds no reading of it",
        )
        return {"read": False, "why": why}
    picture = timeline.virtual_picture
    return {
        "read": True,
        "key": key,
        "cfs": timeline.chart["virtual"]["queue_marks"] == "min_vruntime",
        "picture": picture_of(picture) if picture else None,
        "zooms": VIRTUAL_ZOOMS,
        "opens": opens,
    }


def figure_data(timeline: Timeline, key: str) -> dict:
    return {
        "key": key,
        "picture": picture_of(timeline.picture),
        "stretches": len(timeline.stretches),
        "writes": len(timeline.chart["writes"]),
        "write_groups": write_groups(timeline),
        "end_us": timeline.chart["end"],
        "created_us": timeline.created_us,
        "ticks": len((timeline.chart.get("virtual") or {}).get("ticks", [])),
        "zooms": ZOOMS,
    }


def run_data(timeline: Timeline, key: str, tick_hz: Optional[float] = None) -> dict:
    """What sections 4 and 6 say of one recorded run: its rule, its events
    and its charts."""
    rule = handover_of(timeline, tick_hz)
    rule["key"] = key.replace(":", "-")
    judged, created = rule["judged"], rule["created_us"]
    named = (
        created + judged["predicted_after_us"]
        if judged and created is not None and judged["predicted_after_us"]
        else None
    )
    events = events_of(timeline, named)
    return {
        "setting": {
            "name": timeline.setting_name,
            "words": describe(timeline.setting_name),
            "title": timeline.setting,
        },
        "rule": rule,
        "events": events,
        "story": lock_story(timeline, events),
        "readings": {
            "first": first_reading(events),
            "renewed": renewed_at_tick(events, rule["slice_us"]),
            "average_gap": average_gap(events),
        },
        "virtual": virtual_data(timeline, key),
    }


def section_data(timeline: Timeline, counts: dict, tick_hz: Optional[float]) -> dict:
    """`counts`: this section's counts in the ledger, each with how it stands
    to the first of its setting on the page (recorded, unrecorded)."""
    observed = (timeline.observed or {}).get("where_from") or {}
    write_ns = observed.get("write_median_ns")
    return {
        **run_data(timeline, "timeline", tick_hz),
        "policy": timeline.policy,
        "figure": figure_data(timeline, "timeline"),
        "writes_traced": timeline.writes_traced,
        "recorded": counts.get("recorded"),
        "unrecorded": counts.get("unrecorded"),
        "costs": timeline.chart.get("costs"),
        "write_us": write_ns / 1000 if write_ns else None,
        "summary": timeline.summary,
    }
