"""One run, explained: the timeline command's trace.json (the Trace Event
Format) read back into the records its chart draws, with its summary and
its picture. The trace is checked for what the chart relies on; anything
else in it is left as the command wrote it."""

import json
import re
from dataclasses import dataclass
from statistics import median
from types import SimpleNamespace
from pathlib import Path
from typing import List, Optional

from tools.page import files
from tools.page.html_text import count, esc, figure, figure_text, table, zoom_controls
from tools.page.html_text import picture as html_picture
from tools.page.sources import BrokenInput
from tools.page.virtual_time import virtual_chart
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
    virtual_picture: Optional[bytes] = None  # the virtual-time panels, where the state was read
    observed: Optional[dict] = None  # summary.json's observer effect, where the command wrote it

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
            captured = args.get("captured")
            _need(
                path,
                captured is None or isinstance(captured, str),
                f"{where}: captured bytes that are not text",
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
    chart = chart_of(path, files.json_file(path, remedy), remedy)
    summary_path = folder / "summary.txt"
    summary = [line for line in files.text(summary_path, remedy).splitlines() if line.strip()]
    _need(summary_path, bool(summary), "empty", remedy)
    picture = files.png(folder / "timeline.png", remedy)
    virtual = folder / "virtual_time.png"
    drawn = files.png(virtual, remedy) if chart.get("virtual") and virtual.exists() else None
    return Timeline(summary, picture, chart, drawn, _observer_figures(folder / "summary.json"))


def _observer_figures(path: Path) -> Optional[dict]:
    """The recorded run against the unrecorded ones, from summary.json; None
    where the folder has none (an older timeline) or they are not whole."""
    try:
        found = json.loads(path.read_text(encoding="utf-8"))["figures"]["observer_effect"]
        found["recorded"]["twos_before_first_one"], found["unrecorded"]["runs"]
        return found
    except (OSError, ValueError, KeyError, TypeError):
        return None


def ms(us: Optional[float], digits: int = 3) -> str:
    """Microseconds as milliseconds: the page's one unit for times and
    lengths of time on a processor."""
    return "–" if us is None else f"{us / 1000:,.{digits}f}"


def setting_of(timeline: Timeline) -> str:
    """The setting the run was recorded in, from the summary's first line
    ("vlakna timeline, one-pipe (taskset -c 0, pipe)")."""
    first = timeline.summary[0] if timeline.summary else ""
    return first.split(", ", 1)[1] if first.startswith("vlakna timeline, ") else first


def _stretch_rows(timeline: Timeline) -> list:
    lanes = timeline.chart["lanes"]
    return [
        [lanes[lane], cpu, ms(start), ms(length), END_WORDS[end], taken or "–"]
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
        ["thread", "processor", "start (ms)", "length (ms)", "why it ended", "taken by"],
        _stretch_rows(timeline),
        caption=f"Every stretch on a processor ({len(timeline.stretches):,})",
        numeric=(1, 2, 3),
    )
    controls = zoom_controls(
        (
            ("all", "Whole run"),
            ("handover", "First handover"),
            ("end", "The end"),
            ("in", "Zoom in"),
            ("out", "Zoom out"),
        )
    )
    caption = (
        f"{esc(title)}: {count(len(timeline.stretches), 'stretch', 'stretches')} on a processor "
        f"and {count(writes, 'write', 'writes')}, over {ms(chart['end'])} ms. Each thread "
        "has a lane; a bar is a stretch on a processor, labelled with the processor where there "
        "is room; the mark under its end says why it ended (▼ preempted while it could still "
        "run, ■ it had to wait, ✖ it exited); ★ is the started thread's wake-up after its "
        "creation. Above a bar each write is a mark of its own by the lines it carried: | "
        '"Vlakno 2", ● "Vlakno 1", ◆ both, ▲ neither (the banner, the closing line, the '
        "prompt); a thread's writes of one kind closer together than two pixels share a mark, "
        "and zoomed in each has its own; so do stretch ends closer than the screen shows. "
        "Scroll or pinch to zoom, drag to pan, or use the buttons; hover a bar or a mark for its "
        "details."
    )
    attributes = f' data-key="{esc(chart_key)}"' + (' data-lazy="1"' if lazy else "")
    return figure("timeline", static, caption, numbers, attributes, controls)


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
        for n in re.findall(r'(\d+) "Vlakno 2"', w[6])
    )
    return {
        "created": created,
        "started": started[2],
        "main_stretch": before[-1][3] if before else None,
        "main_end": END_WORDS[before[-1][4]] if before else None,
        "waited": started[2] - created if created is not None else None,
        "v2_written_before": lines,
    }


def virtual_time_panel(timeline: Timeline) -> str:
    """What the fair scheduler compared in this run, from its own state read
    with BPF beside the record: a chart of virtual time under the timeline,
    or, where the state was not read, why not."""
    v = timeline.chart.get("virtual")
    if not v:
        why = next(
            (
                line.split(": not read: ", 1)[1]
                for line in timeline.summary
                if ": not read: " in line
            ),
            "this record holds no reading of it",
        )
        return (
            "<p><strong>The scheduler's own state</strong> was not read in this run: "
            f"{esc(why)}. Where <code>bpftrace</code> may run (as root, on a kernel with BTF), "
            "<code>make timeline</code> reads it at every switch and tick and draws it here.</p>"
        )
    controls = zoom_controls((("handover", "First handover"), ("all", "Whole run")))
    rows = []
    window = v["handover"] or [0, timeline.chart["end"]]
    for thread in v["threads"]:
        for at, vruntime, kind, entity in thread["readings"]:
            if window[0] <= at <= window[1] or kind == "placed":
                rows.append(
                    [
                        LANES[thread["lane"]],
                        ms(at),
                        kind,
                        figure_text(vruntime, 1),
                        figure_text((entity["deadline"] - entity["vruntime"]) / 1000 + vruntime, 1)
                        if "deadline" in entity
                        else "–",
                    ]
                )
    rows.sort(key=lambda row: float(row[1]))
    numbers = table(
        ["thread", "at (ms)", "reading", "virtual runtime (µs)", "virtual deadline (µs)"],
        rows,
        caption="The readings around the first handover (virtual time from the main thread's "
        "first reading; the kernel's own numbers, in ns, are in trace.json)",
        numeric=(1, 3, 4),
    )
    if v_picture := timeline.virtual_picture:
        static = html_picture(
            v_picture,
            "The virtual-time panels the timeline command drew: each thread's virtual runtime "
            "and deadline and the queue's average over the whole run and at the first handover, "
            "with the ticks and the switches. Their numbers are in the table below.",
        )
    else:
        static = (
            '<p class="static">The chart of virtual time draws here; without the page\'s script, '
            "the bottom row of the timeline picture above shows the same panel.</p>"
        )
    caption = (
        "What the scheduler compared, read from the kernel: each thread's <dfn>virtual "
        "runtime</dfn> (solid line in its colour: it grows while the thread runs, 1 µs a µs at "
        "the default priority, and stands still while it waits), "
        + (
            "the queue's <dfn>min_vruntime</dfn> (grey diamonds: the smallest virtual runtime it "
            "holds; this kernel, CFS, keeps no deadlines), "
            if v.get("queue_marks") == "min_vruntime"
            else "its <dfn>virtual deadline</dfn> (dashed), the queue's <dfn>average virtual "
            "runtime</dfn> (grey diamonds: a thread at or below it is eligible), "
        )
        + "each timer tick (dotted) and each "
        "switch of the program's threads (black; hover it for what decided it). The started "
        "thread's line begins at its creation, with the values it was placed with. Virtual "
        "time is in µs from the main thread's first reading."
    )
    return figure(
        "virtual", static, caption, numbers, ' data-key="timeline"', controls
    ) + _decided_text(v)


def _decided_text(v: dict) -> str:
    d = v.get("decided")
    # In EEVDF's terms; a CFS kernel's decision is told in the section on the two schedulers.
    if not d or "running_vruntime" not in d or v.get("queue_marks") == "min_vruntime":
        return ""
    before = d.get("running_deadline_before")
    if before is not None and before < d.get("running_deadline", before):
        past = (
            f" past its deadline of {figure_text(before, 1)} µs: its slice was used up, and the "
            f"tick gave it a new deadline a slice on,"
        )
    elif "running_protection" in d:
        past = (
            f" within its slice but {figure_text(d['running_vruntime'] - d['running_protection'], 1)}"
            " µs past the point up to which its turn is protected,"
        )
    else:
        past = ""
    average = (
        f" below the queue's average of {figure_text(d['average_vruntime'], 1)} µs, so eligible,"
        if "average_vruntime" in d
        else ""
    )
    return (
        f"<p><strong>What decided the handover, in this run's numbers.</strong> At the tick at "
        f"{ms(d['tick'])} ms the main thread's virtual runtime was "
        f"{figure_text(d['running_vruntime'], 1)} µs,{past} its deadline now "
        f"{figure_text(d.get('running_deadline'), 1)} µs. The started thread had waited since its "
        f"creation at a virtual runtime of {figure_text(d['coming_vruntime'], 1)} µs,{average} with "
        f"a deadline of {figure_text(d.get('coming_deadline'), 1)} µs, the earlier one. The tick "
        f"therefore marked the main thread to be preempted; the switch itself came "
        f"{figure_text(d['at'] - d['tick'], 1)} µs later, at {ms(d['at'])} ms, when the main "
        "thread next returned to user mode: this kernel preempts a thread only on its way out of "
        "the kernel, after the tick's interrupt, its soft interrupts and the rest of the write the "
        "tick interrupted.</p>"
    )


def _cfs_handover_text(timeline: Timeline) -> str:
    """Why the handover comes when it does, where the run's kernel was CFS
    (before Linux 6.6): its rule in brief; the section on the two
    schedulers puts it beside EEVDF's."""
    return """
<p><strong>Why the handover comes when it does.</strong> This run's kernel schedules fair threads by
<dfn>CFS</dfn> (the Completely Fair Scheduler, before Linux 6.6): it runs the thread with the
smallest <dfn>virtual runtime</dfn>, and a thread's turn is its <dfn>share</dfn> of a
<dfn>latency target</dfn>. The started thread is placed a share ahead of the main thread's virtual
runtime; a tick ends the main thread's turn once it has run its share, and the processor passes
once the main thread's virtual runtime has passed the started thread's: so the handover comes a
share after the creation, at a tick, not at the first tick after it. The section on the two
schedulers shows it beside EEVDF's rule.</p>"""


def _handover_text(timeline: Timeline, machine: dict) -> str:
    if (timeline.chart.get("virtual") or {}).get("queue_marks") == "min_vruntime":
        return _cfs_handover_text(timeline)
    h = first_handover(timeline)
    tick_hz = machine.get("tick_hz")
    slice_ns = machine.get("default_slice_ns")
    tick = (
        f"{tick_hz} times a second here (<code>CONFIG_HZ={tick_hz}</code>), every "
        f"{1000 / tick_hz:g} ms"
        if isinstance(tick_hz, (int, float)) and tick_hz
        else "a few hundred times a second"
    )
    slice_said = (
        f"The kernel's slice here is {slice_ns / 1e6:g} ms (read with "
        f"<code>{esc(machine.get('default_slice_source') or 'sched_getattr')}</code>). "
        if isinstance(slice_ns, (int, float)) and slice_ns
        else ""
    )
    figures = ""
    if h is not None and h["waited"] is not None:
        figures = (
            f" In this run the started thread was created {ms(h['created'])} ms after the "
            f"program's start and first got a processor {ms(h['waited'])} ms later, at "
            f"{ms(h['started'])} ms, when the main thread's stretch of "
            f"{ms(h['main_stretch'])} ms ended {esc(h['main_end'] or '')}."
        )
    return f"""
<p><strong>Why the handover comes when it does.</strong> On one processor the started thread, once
created, is runnable but must wait for the main thread to lose the processor. The default
policy is <dfn>EEVDF</dfn> (Earliest Eligible Virtual Deadline First): each thread has a
<dfn>virtual runtime</dfn> (its time on a processor, weighed by its priority) and a
<dfn>virtual deadline</dfn> (its virtual runtime plus its <dfn>slice</dfn>, the time it may run
before the scheduler looks again). Of the threads that are <dfn>eligible</dfn> (not ahead of the
queue's average virtual runtime) it runs the one with the earliest deadline. It decides at a
<dfn>tick</dfn>, the timer interrupt the kernel takes on each processor, {tick}, or when a thread
wakes or waits. A newly created thread is placed at the queue's average virtual runtime, with a
deadline half a slice later. Nothing looks again until the next tick, which finds the main thread
either past its deadline (its slice used up: it gets a new deadline a slice later) or past the
point up to which its turn is protected, and the started thread eligible with the earlier
deadline: so the handover comes at the first tick after the started thread's creation, whatever
the slice. {slice_said}{figures}</p>"""


def _observed(timeline: Timeline, pictures) -> str:
    """This recorded run beside the unrecorded runs of the same setting that
    the timeline command made with it (or, for an older timeline, the runs
    of section 3)."""
    o = timeline.observed
    if o and o["unrecorded"]["runs"]:
        rec, unrec = o["recorded"], o["unrecorded"]
        lines = unrec.get("twos_before_first_one") or {}
        # No fit where the unrecorded runs do not give one (their times too scattered).
        per_line = (unrec.get("fit") or {}).get("ns_per_line") or (
            unrec.get("ns_per_line") or {}
        ).get("median")
        where = o.get("where_from") or {}
        rows = [
            [
                '"Vlakno 2" lines before the first "Vlakno 1"',
                figure_text(rec["twos_before_first_one"]),
                f"{figure_text(lines.get('median'))} ({figure_text(lines.get('min'))} to "
                f"{figure_text(lines.get('max'))})",
            ],
            [
                "µs a line while the main thread printed",
                figure_text(
                    (where.get("ns_per_line_then") or rec.get("ns_per_line") or 0) / 1000, 3
                ),
                figure_text((per_line or 0) / 1000, 3),
            ],
        ]
        said = table(
            ["", "recorded (this run)", f"not recorded ({unrec['runs']} runs): median (range)"],
            rows,
            caption="What the record changes: this run against runs of the same setting without it",
            numeric=(1, 2),
        )
        return (
            "<p><strong>The record changes the run.</strong> The timeline command ran the same "
            f"setting {unrec['runs']} times more without any record. Tracing every write (two "
            "tracepoints a write, its first bytes copied) makes each write slower"
            + (
                f" ({figure_text(where['write_median_ns'] / 1000, 2)} µs a write, median)"
                if where.get("write_median_ns")
                else ""
            )
            + ", so fewer lines fit before the same tick: when the handover comes is the "
            "scheduler's, how many lines fit before it is the record's. <code>make timeline "
            'ARGS="--no-writes"</code> records the scheduler only.</p>' + said
        )
    h = first_handover(timeline)
    name = setting_of(timeline).split(" ", 1)[0]
    if pictures is None or h is None:
        return ""
    same = next((s for s in pictures.chart["settings"] if s["name"] == name), None)
    if same is None or same["before_median"] is None:
        return ""
    return (
        f"<p><strong>The record changes the run.</strong> Recorded, the main thread wrote "
        f"{h['v2_written_before']:,} \"Vlakno 2\" lines before the handover; the "
        f"{same['runs']:,} unrecorded runs of {esc(name)} in section 3 printed a median of "
        f"{figure_text(same['before_median'])} before the first \"Vlakno 1\". Tracing every "
        "write and capturing its bytes costs the main thread time in each write, so it prints "
        "fewer lines before the same tick.</p>"
    )


def _costs(timeline: Timeline) -> str:
    c = timeline.chart.get("costs")
    if not c:
        return ""
    rows = [
        ["the main thread's writes (holding thread lines)", figure_text(c["writes"])],
        ["bytes in a write (median)", figure_text(c["bytes"])],
        ["lines in a write (median)", figure_text(c["lines"])],
        ["time inside a write, µs (median)", figure_text(c["inside_us"], 2)],
        [
            "time from one write's return to the next one's start, µs (median)",
            figure_text(c["between_us"], 2),
        ],
        ["time per line, µs", figure_text(c["per_line_us"], 3)],
    ]
    return table(
        ["the cost of a write, in this run", ""],
        rows,
        caption="What a write costs (from the trace above; µs)",
        numeric=(1,),
    )


def section(timeline: Timeline, rerun: str, machine: Optional[dict] = None, pictures=None) -> str:
    summary = esc("\n".join(timeline.summary))
    title = f"one run in {setting_of(timeline)}"
    return f"""
<p>The pictures show what hundreds of runs printed; they cannot say why. The timeline command ran
the program once, in {esc(setting_of(timeline))}, under <code>perf record</code> of the kernel's
scheduler tracepoints (the kernel's own reports of each switch between threads and of each
write), checked the record against what the program printed, and wrote it as a trace: when each
thread had a processor, for how long, why it lost it and who took it, and every write the
program made. A <dfn>stretch</dfn> is a time a thread spends on a processor without a break; a
<dfn>handover</dfn> is the moment the processor passes from one of the program's threads to the
other. A <dfn>write</dfn> is one call into the kernel that hands it bytes to output; into a pipe
the program's lines leave 256 bytes at a time. Times are in ms from the program's start;
the writes' own costs in µs.</p>
{timeline_figure(timeline, "timeline", title)}
{virtual_time_panel(timeline)}
{_handover_text(timeline, machine or {})}
{_observed(timeline, pictures)}
{_costs(timeline)}
<details class="summary"><summary>The summary <code>make timeline</code> printed</summary>
<pre class="summary-text">{summary}</pre></details>"""
