"""A timeline folder, as `make timeline` wrote it, read back into the
records its chart draws: trace.json (the Trace Event Format) into lanes,
stretches, writes and wake-ups, checked for what the chart relies on;
summary.txt, summary.json's figures and the pictures. Anything else in the
trace is left as the command wrote it."""

import json
import re
from dataclasses import dataclass
from pathlib import Path
from statistics import median
from types import SimpleNamespace
from typing import Dict, List, Optional

from tools.page import files
from tools.page.handover_state import HandoverState, handover_state
from tools.page.sources import BrokenInput
from tools.page.virtual_time import virtual_chart
from tools.timeline.timeline_picture import BOTH, END_WORDS, write_kind
from tools.timeline.trace_checks import OTHER, V1, V2

REMEDY = "make timeline writes it anew"
ENDS = tuple(END_WORDS)
LANES = ("main thread", "started thread")
# The kinds of write, by the lines that ended in it, as the chart numbers them.
KINDS = (OTHER, V1, V2, BOTH)


@dataclass
class Timeline:
    summary: List[str]
    picture: bytes
    chart: dict  # what the chart draws: lanes, stretches, writes, wake-ups
    figures: dict  # summary.json's figures ({} where the folder has none)
    virtual_picture: Optional[bytes] = None  # the virtual-time panels, where the state was read
    handover: Optional[HandoverState] = None  # the scheduler's state around the first handover

    @property
    def stretches(self) -> list:
        return self.chart["stretches"]

    @property
    def observed(self) -> Optional[dict]:
        """The recorded run against the unrecorded ones; None where they are
        not whole (an older timeline, or no unrecorded runs)."""
        found = self.figures.get("observer_effect")
        if not isinstance(found, dict):
            return None
        try:
            found["recorded"]["twos_before_first_one"], found["unrecorded"]["runs"]
        except (KeyError, TypeError):
            return None
        return found

    @property
    def writes_traced(self) -> bool:
        """Whether the record traced every write (make timeline's default)
        or the scheduler's events only (--no-writes)."""
        return bool(self.figures.get("writes_recorded", bool(self.chart["writes"])))

    @property
    def state(self) -> dict:
        return self.figures.get("state") or {}


def _need(path: Path, condition: bool, why: str, remedy: str) -> None:
    if not condition:
        raise BrokenInput(path, why, remedy)


def _is_number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool) and value >= 0


def _lines_text(lines: dict) -> str:
    return ", ".join(
        f'{n} "{kind}"' if kind != "other" else f"{n} other" for kind, n in sorted(lines.items())
    )


def _taker(taken_by: str, names: dict) -> str:
    """The task that took the processor, named as a thread of the program
    where it is one ("vlakna (17968)" is the started thread), and the idle
    task, which the kernel calls swapper, by what it is."""
    tid = re.search(r"\((\d+)\)$", taken_by)
    if tid is None:
        return taken_by
    name = names.get(int(tid.group(1)))
    if name in LANES:
        return f"the {name} ({tid.group(1)})"
    if taken_by.startswith("swapper"):
        return f"the idle task ({taken_by})"
    return taken_by


def chart_of(path: Path, trace, remedy: str = REMEDY) -> dict:
    """The trace's threads, stretches, writes and wake-ups as the chart's
    rows; a trace without them, or with a field the chart needs missing or
    of the wrong kind, is a broken input."""
    _need(
        path,
        isinstance(trace, dict) and isinstance(trace.get("traceEvents"), list),
        "no traceEvents list",
        remedy,
    )
    events = trace["traceEvents"]
    names: Dict[int, str] = {}
    for event in events:
        _need(
            path,
            isinstance(event, dict) and "ph" in event,
            "an event that is not an object with a phase",
            remedy,
        )
        if event["ph"] == "M" and event.get("name") == "thread_name":
            name, tid = (event.get("args") or {}).get("name"), event.get("tid")
            if isinstance(name, str) and isinstance(tid, int):
                names[tid] = name
    lane_of = {tid: LANES.index(name) for tid, name in names.items() if name in LANES}
    _need(
        path,
        sorted(lane_of.values()) == [0, 1],
        'the threads are not named "main thread" and "started thread"',
        remedy,
    )
    stretches, writes, woken, counted = [], [], [], []
    for index, event in enumerate(events):
        where = f"event {index}"
        kind = event.get("cat")
        if event["ph"] == "X":
            args = event.get("args")
            _need(
                path, event.get("tid") in lane_of, f"{where}: a stretch of no known thread", remedy
            )
            _need(
                path,
                _is_number(event.get("ts")) and _is_number(event.get("dur")),
                f"{where}: a stretch without a start and length",
                remedy,
            )
            _need(
                path,
                isinstance(args, dict)
                and isinstance(args.get("cpu"), int)
                and args.get("end") in ENDS
                and isinstance(args.get("taken_by", ""), str),
                f"{where}: a stretch without its processor and why it ended",
                remedy,
            )
            stretches.append(
                [
                    lane_of[event["tid"]],
                    args["cpu"],
                    event["ts"],
                    event["dur"],
                    args["end"],
                    _taker(args.get("taken_by", ""), names),
                ]
            )
        elif event["ph"] == "i" and kind == "write":
            args = event.get("args")
            _need(path, event.get("tid") in lane_of, f"{where}: a write of no known thread", remedy)
            _need(
                path,
                _is_number(event.get("ts"))
                and isinstance(args, dict)
                and isinstance(args.get("bytes"), int)
                and isinstance(args.get("lines", {}), dict),
                f"{where}: a write without its time, byte count and lines",
                remedy,
            )
            lines = args.get("lines", {})
            counted.append(
                (
                    lane_of[event["tid"]],
                    event["ts"],
                    args.get("began_us", event["ts"]),
                    args["bytes"],
                    sum(n for n in lines.values() if isinstance(n, int)),
                )
            )
            writes.append(
                [
                    lane_of[event["tid"]],
                    event["ts"],
                    args.get("began_us", event["ts"]),
                    args["bytes"],
                    KINDS.index(write_kind(SimpleNamespace(lines=lines))),
                    _lines_text(lines),
                ]
            )
        elif event["ph"] == "i" and kind == "wakeup" and event.get("tid") in lane_of:
            _need(path, _is_number(event.get("ts")), f"{where}: a wake-up without its time", remedy)
            woken.append([lane_of[event["tid"]], event["ts"]])
    _need(path, any(s[0] == 0 for s in stretches), "no stretch of the main thread", remedy)
    stretches.sort(key=lambda s: s[2])
    writes.sort(key=lambda w: w[1])
    end = max(s[2] + s[3] for s in stretches)
    return {
        "lanes": list(LANES),
        "stretches": stretches,
        "writes": writes,
        "woken": woken,
        "end": end,
        "ends": END_WORDS,
        "costs": write_costs(sorted(counted, key=lambda w: w[1])),
        "virtual": virtual_chart(
            trace,
            lane_of,
            {
                e["tid"]: e["ts"]
                for e in events
                if e.get("cat") == "wakeup" and e.get("tid") in lane_of
            },
        ),
    }


def write_costs(writes: list) -> Optional[dict]:
    """What the main thread's writes cost, from (lane, returned, began,
    bytes, lines) each: the time inside one write, its bytes and lines, and
    the time from one write's return to the next one's, in which its lines
    are formatted into the buffer. None for a run with fewer than two."""
    main = [w for w in writes if w[0] == 0 and w[4] > 0]
    if len(main) < 2:
        return None
    inside = [w[1] - w[2] for w in main]
    between = [b[2] - a[1] for a, b in zip(main, main[1:]) if b[2] - a[1] < 1000]
    per_write = median(w[4] for w in main)
    return {
        "writes": len(main),
        "bytes": median(w[3] for w in main),
        "lines": per_write,
        "inside_us": median(inside),
        "between_us": median(between) if between else None,
        "per_line_us": (median(inside) + (median(between) if between else 0)) / per_write,
    }


def read_timeline(folder: Path, remedy: str = REMEDY) -> Timeline:
    path = folder / "trace.json"
    trace = files.json_file(path, remedy)
    chart = chart_of(path, trace, remedy)
    summary_path = folder / "summary.txt"
    summary = [line for line in files.text(summary_path, remedy).splitlines() if line.strip()]
    _need(summary_path, bool(summary), "empty", remedy)
    picture = files.png(folder / "timeline.png", remedy)
    virtual = folder / "virtual_time.png"
    drawn = files.png(virtual, remedy) if chart.get("virtual") and virtual.exists() else None
    figures = summary_figures(folder / "summary.json")
    state = handover_state(trace, chart.get("virtual"), figures)
    return Timeline(summary, picture, chart, figures, drawn, state)


def summary_figures(path: Path) -> dict:
    """summary.json's figures; {} where the folder has none (an older
    timeline) or it cannot be read, since the page draws without them."""
    try:
        found = json.loads(path.read_text(encoding="utf-8"))["figures"]
    except (OSError, ValueError, KeyError, TypeError):
        return {}
    return found if isinstance(found, dict) else {}


def setting_of(timeline: Timeline) -> str:
    """The setting the run was recorded in, from the summary's first line
    ("vlakna timeline, one-pipe (taskset -c 0, pipe)")."""
    first = timeline.summary[0] if timeline.summary else ""
    return first.split(", ", 1)[1] if first.startswith("vlakna timeline, ") else first


def first_handover(timeline: Timeline) -> Optional[dict]:
    """The started thread's creation, its first stretch on a processor and
    the main thread's stretch before it, in µs from the program's start."""
    chart = timeline.chart
    started = next((s for s in chart["stretches"] if s[0] == 1), None)
    created = next((w[1] for w in chart["woken"] if w[0] == 1), None)
    if started is None:
        return None
    before = [s for s in chart["stretches"] if s[0] == 0 and s[2] <= started[2]]
    lines = sum(
        int(n)
        for w in chart["writes"]
        if w[0] == 0 and w[1] <= started[2]
        for n in re.findall(r'(\d+) "Vlakno 2"', w[5])
    )
    return {
        "created": created,
        "started": started[2],
        "main_stretch": before[-1][3] if before else None,
        "main_end": END_WORDS[before[-1][4]] if before else None,
        "waited": started[2] - created if created is not None else None,
        "v2_written_before": lines,
    }
