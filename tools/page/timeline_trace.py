"""A timeline folder, as `make timeline` wrote it, read back into the
records its chart draws: trace.json (the Trace Event Format) into lanes,
stretches, writes, wake-ups and the scheduler's state, checked for what the
chart relies on; summary.txt, summary.json's figures and the pictures.
Anything else in the trace is left as the command wrote it.

One creation and one handover per run, everywhere on the page: the
creation is the started thread's wake-up as bpftrace read the scheduler's
state at it (the state the handover's prediction is made from), or, where
the state was not read, perf's record of that wake-up; the handover is the
started thread's first time on a processor."""

import json
import re
from dataclasses import dataclass
from pathlib import Path
from statistics import median
from types import SimpleNamespace
from typing import Dict, List, Optional

from tools.page import files
from tools.page.sources import BrokenInput
from tools.page.virtual_time import virtual_chart
from tools.timeline.timeline_picture import BOTH, END_WORDS, write_kind
from tools.timeline.trace_checks import OTHER, V1, V2

REMEDY = "make timeline writes it anew"
ENDS = tuple(END_WORDS)
# Why a stretch ended, in the page's words, where the scheduler's state does not say more.
ENDED = dict(zip(ENDS, ("it left still ready to run", "it had to wait", "it ended")))
LANES = ("main thread", "started thread")
# The kinds of write, by the lines that ended in it, as the chart numbers them.
KINDS = (OTHER, V1, V2, BOTH)


@dataclass
class Timeline:
    summary: List[str]
    picture: bytes
    chart: dict  # what the chart draws: lanes, stretches, writes, wake-ups, virtual time
    figures: dict  # summary.json's figures ({} where the folder has none)
    virtual_picture: Optional[bytes] = None  # the virtual-time panels, where the state was read
    begun_ns: Optional[int] = None  # the program's start on the kernel's clock, where read

    @property
    def stretches(self) -> list:
        return self.chart["stretches"]

    @property
    def state(self) -> dict:
        return self.figures.get("state") or {}

    @property
    def judged(self) -> dict:
        """The first handover as the summary predicted and judged it; {} where it did not."""
        return self.state.get("first_handover") or {}

    @property
    def setting_name(self) -> str:
        said = (self.figures.get("setting") or {}).get("name")
        return str(said) if said else self.setting.split(" ", 1)[0]

    @property
    def setting(self) -> str:
        """As the summary's first line has it: "one-pipe (taskset -c 0, pipe)"."""
        first = self.summary[0] if self.summary else ""
        return first.split(", ", 1)[1] if first.startswith("vlakna timeline, ") else first

    @property
    def policy(self) -> str:
        return str((self.figures.get("setting") or {}).get("policy") or "other")

    @property
    def writes_traced(self) -> bool:
        """Whether the record traced every write (make timeline's default)
        or the scheduler's events only (--no-writes)."""
        return bool(self.figures.get("writes_recorded", bool(self.chart["writes"])))

    @property
    def observed(self) -> Optional[dict]:
        """The recorded run against the unrecorded ones; None where they are
        not whole (an older timeline, or no unrecorded runs)."""
        found: dict = self.figures.get("observer_effect") or {}
        try:
            found["recorded"]["twos_before_first_one"], found["unrecorded"]["runs"]
        except (KeyError, TypeError):
            return None
        return found

    def after_start_us(self, ns: Optional[int]) -> Optional[float]:
        """A time on the kernel's clock, in µs from the program's start."""
        return None if ns is None or self.begun_ns is None else (ns - self.begun_ns) / 1000

    @property
    def created_us(self) -> Optional[float]:
        judged = self.after_start_us(self.judged.get("created_ns"))
        woken = next((at for lane, at in self.chart["woken"] if lane == 1), None)
        return judged if judged is not None else woken

    @property
    def handover_us(self) -> Optional[float]:
        return next((s[2] for s in self.stretches if s[0] == 1), None)

    @property
    def wait_us(self) -> Optional[float]:
        created, handover = self.created_us, self.handover_us
        return None if created is None or handover is None else handover - created

    @property
    def lines(self) -> Optional[int]:
        """The recorded run's "Vlakno 2" lines before its first "Vlakno 1"."""
        return (self.observed or {}).get("recorded", {}).get("twos_before_first_one")


def _need(path: Path, condition: bool, why: str, remedy: str) -> None:
    if not condition:
        raise BrokenInput(path, why, remedy)


def _number(value) -> bool:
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
    if names.get(int(tid.group(1))) in LANES:
        return f"the {names[int(tid.group(1))]}"
    if taken_by.startswith("swapper"):
        return f"the idle task ({taken_by})"
    return taken_by


def _stretch(event: dict) -> bool:
    args = event.get("args")
    return (
        _number(event.get("ts"))
        and _number(event.get("dur"))
        and isinstance(args, dict)
        and isinstance(args.get("cpu"), int)
        and args.get("end") in ENDS
        and isinstance(args.get("taken_by", ""), str)
    )


def _write(event: dict) -> bool:
    args = event.get("args")
    return (
        _number(event.get("ts"))
        and isinstance(args, dict)
        and isinstance(args.get("bytes"), int)
        and isinstance(args.get("lines", {}), dict)
    )


# What the chart needs of each kind of event it draws, and what it lacks where it fails.
NEEDS = {
    "stretch": (_stretch, "a stretch without its processor and why it ended"),
    "write": (_write, "a write without its time, byte count and lines"),
    "wakeup": (lambda e: _number(e.get("ts")), "a wake-up without its time"),
}


def _kind(event: dict) -> Optional[str]:
    if event["ph"] == "X":
        return "stretch"
    return event.get("cat") if event["ph"] == "i" and event.get("cat") in NEEDS else None


def _row(kind: str, event: dict, lane: int, names: dict) -> list:
    """An event as the chart draws it."""
    args, at = event.get("args") or {}, event["ts"]
    if kind == "stretch":
        taker = _taker(args.get("taken_by", ""), names)
        return [lane, args["cpu"], at, event["dur"], args["end"], taker]
    if kind == "wakeup":
        return [lane, at]
    lines = args.get("lines", {})
    written = KINDS.index(write_kind(SimpleNamespace(lines=lines)))
    count = sum(n for n in lines.values() if isinstance(n, int))
    return [lane, at, args.get("began_us", at), args["bytes"], written, _lines_text(lines), count]


def chart_of(path: Path, trace, remedy: str = REMEDY) -> dict:
    """The trace's threads, stretches, writes and wake-ups as the chart's
    rows; a trace without them, or with a field the chart needs missing or
    of the wrong kind, is a broken input."""

    def need(condition: bool, why: str) -> None:
        _need(path, condition, why, remedy)

    need(
        isinstance(trace, dict) and isinstance(trace.get("traceEvents"), list),
        "no traceEvents list",
    )
    events = trace["traceEvents"]
    need(
        all(isinstance(e, dict) and "ph" in e for e in events),
        "an event that is not an object with a phase",
    )
    names: Dict[int, str] = {
        e["tid"]: e["args"]["name"]
        for e in events
        if e["ph"] == "M"
        and e.get("name") == "thread_name"
        and isinstance((e.get("args") or {}).get("name"), str)
        and isinstance(e.get("tid"), int)
    }
    lane_of = {tid: LANES.index(name) for tid, name in names.items() if name in LANES}
    need(
        sorted(lane_of.values()) == [0, 1],
        'the threads are not named "main thread" and "started thread"',
    )
    rows: Dict[str, list] = {kind: [] for kind in NEEDS}
    for index, event in enumerate(events):
        kind = _kind(event)
        if kind is None or (kind == "wakeup" and event.get("tid") not in lane_of):
            continue  # a wake-up of a task outside the program is no concern of the chart's
        need(event.get("tid") in lane_of, f"event {index}: a {kind} of no known thread")
        check, lacks = NEEDS[kind]
        need(check(event), f"event {index}: {lacks}")
        rows[kind].append(_row(kind, event, lane_of[event["tid"]], names))
    stretches, writes = sorted(rows["stretch"], key=lambda s: s[2]), sorted(
        rows["write"], key=lambda w: w[1]
    )
    need(any(s[0] == 0 for s in stretches), "no stretch of the main thread")
    return {
        "lanes": list(LANES),
        "stretches": stretches,
        "writes": [w[:6] for w in writes],
        "woken": rows["wakeup"],
        "end": max(s[2] + s[3] for s in stretches),
        "ends": ENDED,
        "costs": write_costs(writes),
    }


def write_costs(writes: list) -> Optional[dict]:
    """What the main thread's writes cost, from the chart's writes with the
    lines ending in each last: the time inside one write, its bytes and
    lines, and the time from one write's return to the next one's, in which
    its lines are formatted into the buffer. None for a run with fewer than two."""
    main = [w for w in writes if w[0] == 0 and w[6] > 0]
    if len(main) < 2:
        return None
    inside = median(w[1] - w[2] for w in main)
    between = [b[2] - a[1] for a, b in zip(main, main[1:]) if b[2] - a[1] < 1000]
    lines = median(w[6] for w in main)
    return {
        "writes": len(main),
        "bytes": median(w[3] for w in main),
        "lines": lines,
        "inside_us": inside,
        "first_inside_us": main[0][1] - main[0][2],  # the first write's, into an empty pipe
        "between_us": median(between) if between else None,
        "per_line_us": (inside + (median(between) if between else 0)) / lines,
    }


def begun_ns(trace: dict) -> Optional[int]:
    """The program's start on the clock of the kernel's readings: a reading's
    own time less its time in the trace."""
    for event in trace["traceEvents"]:
        args = event.get("args")
        if isinstance(args, dict) and isinstance(args.get("time_ns"), int) and "ts" in event:
            return args["time_ns"] - round(event["ts"] * 1000)
    return None


def read_timeline(folder: Path, remedy: str = REMEDY) -> Timeline:
    path = folder / "trace.json"
    trace = files.json_file(path, remedy)
    chart = chart_of(path, trace, remedy)
    summary_path = folder / "summary.txt"
    summary = [line for line in files.text(summary_path, remedy).splitlines() if line.strip()]
    _need(summary_path, bool(summary), "empty", remedy)
    picture = files.png(folder / "timeline.png", remedy)
    timeline = Timeline(summary, picture, chart, summary_figures(folder / "summary.json"))
    timeline.begun_ns = begun_ns(trace)
    chart["created"] = timeline.created_us
    chart["virtual"] = virtual_chart(trace, chart, timeline.created_us)
    drawn = folder / "virtual_time.png"
    if chart["virtual"]:
        chart["virtual"]["windows"] = windows(timeline)
    # Each stretch with what ended it, where the state tells: a tooltip says it.
    switches = (chart["virtual"] or {}).get("switches", [])
    causes = {round(at, 2): cause for at, cause, _ in switches}
    for s in chart["stretches"]:
        s.append(causes.get(round(s[2] + s[3], 2), ""))
    if chart["virtual"] and drawn.exists():
        timeline.virtual_picture = files.png(drawn, remedy)
    return timeline


def windows(timeline: Timeline) -> dict:
    """The virtual-time chart's windows: from just before the creation to
    just after the handover; the handover close up, from the tick before it
    to the started thread's last stretch; and the whole run."""
    end, created, handover = timeline.chart["end"], timeline.created_us, timeline.handover_us
    if created is None or handover is None:
        return {"all": [0, end]}
    ticks = [t for t in timeline.chart["virtual"]["ticks"] if t <= handover]
    tick = ticks[-1] if ticks else handover
    last = max(s[2] + s[3] for s in timeline.stretches if s[0] == 1)
    close = max(last - tick, 50.0)
    wait = max(handover - created, 100.0)
    return {
        "all": [0, end],
        "opening": [max(created - 0.15 * wait, 0.0), min(created + 1.15 * wait, end)],
        "handover": [max(tick - 0.25 * close, 0.0), min(last + 0.25 * close, end)],
    }


def summary_figures(path: Path) -> dict:
    """summary.json's figures; {} where the folder has none (an older
    timeline) or it cannot be read, since the page draws without them."""
    try:
        found = json.loads(path.read_text(encoding="utf-8"))["figures"]
    except (OSError, ValueError, KeyError, TypeError):
        return {}
    return found if isinstance(found, dict) else {}
