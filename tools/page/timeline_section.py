"""One run, explained: the timeline command's trace.json (the Trace Event
Format) read back into the records its chart draws, with its summary and
its picture. The trace is checked for what the chart relies on; anything
else in it is left as the command wrote it."""

import re
from dataclasses import dataclass
from types import SimpleNamespace
from pathlib import Path
from typing import List

from tools.page import files
from tools.page.html_text import count, duration, esc, figure, table
from tools.page.html_text import picture as html_picture
from tools.page.sources import BrokenInput
from tools.timeline.timeline_picture import BOTH, END_WORDS, shown_bytes, write_kind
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

    @property
    def stretches(self) -> list:
        return self.chart["stretches"]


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
    where it is one ("vlakna (17968)" is the started thread)."""
    tid = re.search(r"\((\d+)\)$", taken_by)
    name = names.get(int(tid.group(1))) if tid else None
    return f"the {name} ({tid.group(1)})" if name in LANES else taken_by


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
    names = {}
    for event in events:
        _need(
            path,
            isinstance(event, dict) and "ph" in event,
            "an event that is not an object with a phase",
            remedy,
        )
        if event["ph"] == "M" and event.get("name") == "thread_name":
            names[event.get("tid")] = (event.get("args") or {}).get("name")
    lane_of = {tid: LANES.index(name) for tid, name in names.items() if name in LANES}
    _need(
        path,
        sorted(lane_of.values()) == [0, 1],
        'the threads are not named "main thread" and "started thread"',
        remedy,
    )
    stretches, writes, woken = [], [], []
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
            captured = args.get("captured")
            _need(
                path,
                captured is None or isinstance(captured, str),
                f"{where}: captured bytes that are not text",
                remedy,
            )
            lines = args.get("lines", {})
            kept = (
                None
                if captured is None
                else shown_bytes(captured.encode("latin-1", "replace"), args["bytes"])
            )
            writes.append(
                [
                    lane_of[event["tid"]],
                    event["ts"],
                    args.get("began_us", event["ts"]),
                    args["bytes"],
                    KINDS.index(write_kind(SimpleNamespace(lines=lines))),
                    kept,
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
    }


def read_timeline(folder: Path, remedy: str = REMEDY) -> Timeline:
    path = folder / "trace.json"
    chart = chart_of(path, files.json_file(path, remedy), remedy)
    summary_path = folder / "summary.txt"
    summary = [line for line in files.text(summary_path, remedy).splitlines() if line.strip()]
    _need(summary_path, bool(summary), "empty", remedy)
    picture = files.png(folder / "timeline.png", remedy)
    return Timeline(summary, picture, chart)


def _stretch_rows(timeline: Timeline) -> list:
    lanes = timeline.chart["lanes"]
    return [
        [lanes[lane], cpu, duration(start), duration(length), END_WORDS[end], taken or "–"]
        for lane, cpu, start, length, end, taken in timeline.stretches
    ]


def timeline_figure(timeline: Timeline, chart_key: str, title: str, lazy: bool = False) -> str:
    """The interactive timeline over its static picture, with the stretches
    as a table and the summary as its text."""
    chart = timeline.chart
    writes = len(chart["writes"])
    static = html_picture(
        timeline.picture,
        f"The timeline picture the timeline command drew of {title}: each thread's stretches on "
        "a processor as bars in its lane, the writes as ticks above them, and zooms on the first "
        "handover and the end. Its numbers are in the summary and the table of stretches.",
    )
    numbers = table(
        ["thread", "processor", "start", "length", "why it ended", "taken by"],
        _stretch_rows(timeline),
        caption=f"Every stretch on a processor ({len(timeline.stretches):,})",
        numeric=(1, 2, 3),
    )
    buttons = "".join(
        f'<button type="button" data-zoom="{key}">{esc(label)}</button>'
        for key, label in (
            ("all", "Whole run"),
            ("handover", "First handover"),
            ("end", "The end"),
            ("in", "Zoom in"),
            ("out", "Zoom out"),
        )
    )
    controls = (
        f'<div class="controls" role="group" aria-label="Time range">{buttons}</div>'
        '<p class="range" aria-live="polite"></p>'
    )
    caption = (
        f"{esc(title)}: {count(len(timeline.stretches), 'stretch', 'stretches')} on a processor "
        f"and {count(writes, 'write', 'writes')}, over {esc(duration(chart['end']))}. Each thread "
        "has a lane; a bar is a stretch on a processor, labelled with the processor where there "
        "is room; the mark under its end says why it ended (▼ preempted while it could still "
        "run, ■ it had to wait, ✖ it exited); ★ is the started thread's wake-up after its "
        "creation. Above a bar each write is a mark of its own by the lines it carried: | "
        '"Vlakno 2", ● "Vlakno 1", ◆ both, ▲ neither (the banner, the closing line, the '
        "prompt); a thread's writes of one kind closer together than two pixels share a mark, "
        "and zoomed in each has its own. Scroll or pinch to zoom, drag to pan, or use the "
        "buttons; hover a bar or a mark for its details."
    )
    attributes = f' data-key="{esc(chart_key)}"' + (' data-lazy="1"' if lazy else "")
    return figure("timeline", static, caption, numbers, attributes, controls)


def section(timeline: Timeline, rerun: str) -> str:
    summary = "".join(f"<li>{esc(line)}</li>" for line in timeline.summary)
    title = timeline.summary[0] if timeline.summary else "one run"
    return f"""
<p>The pictures show what hundreds of runs printed; they cannot say why. The timeline command ran
the program once under <code>perf record</code> of the kernel's scheduler tracepoints, checked the
record against what the program printed, and wrote it as a trace: when each thread had a
processor, for how long, why it lost it and who took it, and every write the program made. Its
summary:</p>
<ul class="summary">{summary}</ul>
{timeline_figure(timeline, "timeline", title)}"""
