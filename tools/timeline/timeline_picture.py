"""The timeline picture of one recorded run: a lane per thread of the
program, time running left to right, a bar for each stretch on a processor
(coloured and, where there is room, labelled by processor), a mark at each
stretch's end saying why it ended, the started thread's wake-up, and a tick
above the bar for each write, coloured by the kind of line it carried.

A run lasts milliseconds and its turns last microseconds, so the picture
has three panels: the whole run, a zoom on the first handover from the main
thread to the started thread, and a zoom on the end. Where the scheduler's
own state was read, a row of virtual time follows (virtual_time_panel.py),
over the whole run and over the first handover, and the timer ticks are
marked on every panel. In the SVG every bar, mark and tick carries a
tooltip (an SVG <title>).

Marks whose number grows with the run (the writes, the stretches and their
ends) are gathered at the picture's resolution: those of one kind that fall
into one pixel column of a panel are one mark, whose tooltip says how many
it stands for (picture_columns.py). Where perf lost events of the record,
each loss is a hatched span over the lanes, with its tooltip.
"""

import xml.etree.ElementTree as ElementTree
from collections import Counter
from typing import Dict

from matplotlib.lines import Line2D
from matplotlib.patches import Patch, Rectangle

from tools.drawing_style import THREAD_COLOURS, plt, save_both
from tools.timeline.picture_columns import column_width, columns, panel_pixels
from tools.timeline.timeline_summary import first_handover
from tools.timeline.trace_checks import OTHER, V1, V2
from tools.timeline.trace_model import BLOCKED, EXITED, PREEMPTED
from tools.timeline.virtual_time_panel import draw_ticks, draw_virtual_time, legend_handles

# Processor colours stay clear of the threads' green and blue, which the
# write ticks use for the lines they carried.
CPU_COLOURS = ("#E69F00", "#CC79A7", "#F0E442", "#BBBBBB", "#8C6D31", "#56B4E9")
BOTH = "both"
TICK_COLOURS = {V1: THREAD_COLOURS[1], V2: THREAD_COLOURS[2], BOTH: "#6A3D9A", OTHER: "#000000"}
# A write whose place in the output is not known (perf lost writes before and after it).
UNPLACED = "unplaced"
UNPLACED_COLOUR = "#999999"
LOSS_COLOUR = "#D62728"
END_MARKS = {PREEMPTED: "v", BLOCKED: "s", EXITED: "X"}
END_WORDS = {
    PREEMPTED: "preempted (still runnable)",
    BLOCKED: "blocked (waiting)",
    EXITED: "exited",
}
BAR = 0.5
SVG = "http://www.w3.org/2000/svg"
LEAST_ZOOM = 20_000  # ns: a zoom window is never narrower


def cpu_colour(cpu: int) -> str:
    return CPU_COLOURS[cpu % len(CPU_COLOURS)]


def write_kind(write) -> str:
    ones, twos = write.lines.get(V1, 0), write.lines.get(V2, 0)
    return BOTH if ones and twos else V1 if ones else V2 if twos else OTHER


def mark_kind(write) -> str:
    """The kind of a write's mark: the lines it carried, where they are known."""
    return UNPLACED if write.offset is None else write_kind(write)


def _carried(lines: dict) -> str:
    return ", ".join(f"{n} {k}" for k, n in sorted(lines.items())) or "no whole line"


def shown_bytes(captured: bytes, written: int) -> str:
    """The bytes the kernel kept of a write, as a reader sees lines: CR LF
    as a line end, anything else outside printable ASCII as an escape, and
    "…" where the write went on beyond them."""
    kept = captured[: max(written, 0)]
    text = kept.decode("latin-1").replace("\r\n", "⏎")
    shown = "".join(c if " " <= c <= "~" or c == "⏎" else repr(c)[1:-1] for c in text)
    return f"“{shown}{'…' if written > len(kept) else ''}”"


def _us(trace, ns) -> float:
    return (ns - trace.begun) / 1000


def zoom_windows(trace, view=None) -> list:
    """(title, from, to) in ns: the first handover, and the end. Where the
    scheduler's state says a tick decided the handover, its window reaches
    back to that tick."""
    windows = []
    first = first_handover(trace)
    if first:
        before, after = first
        begin = before.end if before else after.start
        # the handover itself and the start of the started thread's stretch
        reach = after.start - begin + min(after.length, 2 * LEAST_ZOOM)
        pad = max(1.5 * reach, LEAST_ZOOM)
        title = (
            "first handover: main thread → started thread"
            if before
            else "the started thread's first stretch"
        )
        low = max(begin - pad, trace.begun - pad / 10)
        decided = [
            c.tick
            for c in (view.causes if view else [])
            if before and c.switch.time == before.end and c.tick is not None
        ]
        if decided and decided[0] < low:
            low = decided[0] - (begin - decided[0]) * 0.15
        windows.append((title, low, begin + pad))
    ordered = sorted(trace.stretches, key=lambda s: s.end)
    last = ordered[-1].end
    start = min(s.start for s in ordered[-4:])
    pad = max(last - start, LEAST_ZOOM) * 0.08
    windows.append(("the end", start - pad, last + pad))
    return windows


def _lane(trace, tid) -> float:
    return len(trace.threads) - 1 - trace.threads.index(tid)


def _draw_panel(axes, trace, window, tag, titles, scale, view=None):
    low, high = window
    if view is not None:
        draw_ticks(axes, view, trace, window, scale, titles, tag)
    for tid in trace.threads:
        y = _lane(trace, tid)
        axes.axhline(
            y, color="#DDDDDD", linewidth=0.6, zorder=0, gid=f"lane-{tag}-{trace.name(tid)}"
        )
    pixels = panel_pixels(axes)
    _draw_losses(axes, trace, window, tag, titles, scale, pixels)
    _draw_stretches(axes, trace, window, tag, titles, scale, pixels)
    _draw_writes(axes, trace, window, tag, titles, scale, pixels)
    for tid, (time, cpu) in trace.woken.items():
        if low <= time <= high and tid in trace.threads:
            gid = f"woken-{tag}-{tid}"
            axes.plot(
                [(time - trace.begun) / scale],
                [_lane(trace, tid)],
                marker="*",
                color="#000000",
                markersize=9,
                linestyle="none",
                gid=gid,
            )
            titles[gid] = (
                f"{trace.name(tid)} thread {tid} created and woken on processor {cpu} at "
                f"{_us(trace, time):.3f} µs"
            )
    axes.set_xlim((low - trace.begun) / scale, (high - trace.begun) / scale)
    axes.set_ylim(-0.7, len(trace.threads) - 0.3)
    axes.set_yticks(
        [_lane(trace, tid) for tid in trace.threads],
        [f"{trace.name(tid)}\n{tid}" for tid in trace.threads],
    )
    for side in ("top", "right"):
        axes.spines[side].set_visible(False)


def stretch_words(trace, s) -> str:
    return (
        f"{trace.name(s.tid)} thread {s.tid} on processor {s.cpu}: from "
        f"{_us(trace, s.start):.3f} µs for {s.length / 1000:.3f} µs, ended {END_WORDS[s.reason]}"
        + (f", taken by {trace.taker(s)}" if s.taken_by else "")
    )


def _draw_stretches(axes, trace, window, tag, titles, scale, pixels) -> None:
    """A bar for each stretch at least a pixel wide, one for those narrower
    in each pixel column, processor and lane; a mark for the end of each,
    one for those of each reason in a pixel column."""
    low, high = window
    width, wide = high - low, column_width(window, pixels)
    shown = [(i, s) for i, s in enumerate(trace.stretches) if s.end >= low and s.start <= high]
    narrow = [(i, s) for i, s in shown if s.length < wide]
    for index, s in shown:
        if s.length < wide:
            continue
        gid = f"stretch-{tag}-{index}"
        _bar(axes, trace, s.tid, s.cpu, s.start, s.end, scale, gid)
        titles[gid] = stretch_words(trace, s)
        if s.length > width * 0.06:
            axes.text(
                (max(s.start, low) + min(s.end, high)) / 2 / scale - trace.begun / scale,
                _lane(trace, s.tid),
                f"cpu {s.cpu}",
                ha="center",
                va="center",
                fontsize=7,
                clip_on=True,
            )
    gathered = columns(narrow, lambda p: p[1].start, lambda p: (p[1].tid, p[1].cpu), window, pixels)
    for number, column in enumerate(gathered):
        tid, cpu = column.key
        gid = f"stretch-{tag}-{column.items[0][0]}"
        ones = [s for _, s in column.items]
        if len(ones) > 1:
            gid = f"stretches-{tag}-{number}"
        end = max(max(s.end for s in ones), column.first + wide)
        _bar(axes, trace, tid, cpu, column.first, end, scale, gid)
        titles[gid] = (
            stretch_words(trace, ones[0]) if len(ones) == 1 else _stretches_words(trace, ones)
        )
    _draw_ends(axes, trace, shown, window, tag, titles, scale, pixels)


def _bar(axes, trace, tid, cpu, start, end, scale, gid) -> None:
    y = _lane(trace, tid)
    axes.add_patch(
        Rectangle(
            ((start - trace.begun) / scale, y - BAR / 2),
            (end - start) / scale,
            BAR,
            facecolor=cpu_colour(cpu),
            edgecolor="#555555",
            linewidth=0.3,
            gid=gid,
        )
    )


def _stretches_words(trace, stretches) -> str:
    first, last = stretches[0], stretches[-1]
    ends = Counter(s.reason for s in stretches)
    return (
        f"{len(stretches)} stretches of the {trace.name(first.tid)} thread {first.tid} on processor "
        f"{first.cpu}, from {_us(trace, first.start):.3f} µs to {_us(trace, last.end):.3f} µs, "
        f"{sum(s.length for s in stretches) / 1000:.3f} µs in all; they ended "
        + ", ".join(f"{n} {END_WORDS[reason]}" for reason, n in sorted(ends.items()))
    )


def _draw_ends(axes, trace, shown, window, tag, titles, scale, pixels) -> None:
    low, high = window
    width = high - low
    labelled: Dict[float, int] = {}  # lane -> where its last "taken by" label began
    gathered = columns(shown, lambda p: p[1].end, lambda p: (p[1].tid, p[1].reason), window, pixels)
    for number, column in enumerate(gathered):
        index, s = column.items[0]
        tid, reason = column.key
        y = _lane(trace, tid)
        alone = len(column.items) == 1
        gid = f"end-{tag}-{index}" if alone else f"ends-{tag}-{number}"
        axes.plot(
            [((s.end if alone else column.middle) - trace.begun) / scale],
            [y - BAR / 2 - 0.08],
            marker=END_MARKS[reason],
            color="#000000",
            markersize=5,
            linestyle="none",
            gid=gid,
        )
        titles[gid] = (
            stretch_words(trace, s)
            if alone
            else f"the ends of {_stretches_words(trace, [p[1] for p in column.items])}"
        )
        if (
            alone
            and tag != "whole"
            and s.taken_by
            and low <= s.end < low + width * 0.85
            and s.end - labelled.get(y, -width) > width * 0.3
        ):
            labelled[y] = s.end
            axes.text(
                (s.end - trace.begun) / scale,
                y - BAR / 2 - 0.2,
                f"→ {trace.taker(s)}",
                fontsize=7,
                ha="left",
                va="top",
                clip_on=True,
            )


def write_words(trace, w) -> str:
    return (
        f"write by the {trace.name(w.tid)} thread {w.tid} on processor {w.end_cpu}: "
        f"{w.result} bytes to fd {w.fd}, returned at {_us(trace, w.end):.3f} µs "
        f"after {(w.end - w.start) / 1000:.3f} µs; lines ending in it: "
        + (_carried(w.lines) if w.offset is not None else "not known (perf lost writes around it)")
        + (f"; it began with {shown_bytes(w.captured, w.result)}" if w.captured else "")
    )


def writes_words(trace, writes) -> str:
    first, last = writes[0], writes[-1]
    lines: Counter = Counter()
    for w in writes:
        lines.update(w.lines)
    cpus = ", ".join(str(cpu) for cpu in sorted({w.end_cpu for w in writes}))
    return (
        f"{len(writes)} writes by the {trace.name(first.tid)} thread {first.tid} on processor "
        f"{cpus}, returned from {_us(trace, first.end):.3f} µs to {_us(trace, last.end):.3f} µs: "
        f"{sum(max(w.result, 0) for w in writes)} bytes to fd "
        f"{', '.join(str(fd) for fd in sorted({w.fd for w in writes}))}; lines ending in them: "
        + (
            _carried(dict(lines))
            if all(w.offset is not None for w in writes)
            else "not known (perf lost writes around them)"
        )
    )


def _draw_writes(axes, trace, window, tag, titles, scale, pixels) -> None:
    """A tick above the bar for each write, one for the writes of a kind in
    each pixel column of a lane."""
    index_of = {id(w): i for i, w in enumerate(trace.writes)}
    gathered = columns(
        trace.writes, lambda w: w.end, lambda w: (w.tid, mark_kind(w)), window, pixels
    )
    for number, column in enumerate(gathered):
        tid, kind = column.key
        alone = len(column.items) == 1
        first = column.items[0]
        gid = f"write-{tag}-{index_of[id(first)]}" if alone else f"writes-{tag}-{number}"
        x = ((first.end if alone else column.middle) - trace.begun) / scale
        y = _lane(trace, tid)
        axes.add_line(
            Line2D(
                [x, x],
                [y + BAR / 2 + 0.04, y + BAR / 2 + 0.2],
                color=UNPLACED_COLOUR if kind == UNPLACED else TICK_COLOURS[kind],
                linewidth=0.8,
                gid=gid,
            )
        )
        titles[gid] = write_words(trace, first) if alone else writes_words(trace, column.items)


def _draw_losses(axes, trace, window, tag, titles, scale, pixels) -> None:
    """A hatched span over the lanes where perf lost events of the record,
    at least a pixel column wide."""
    low, high = window
    wide = column_width(window, pixels)
    for index, loss in enumerate(trace.losses):
        if loss.cpu is None or loss.recorded is None:
            continue
        after = loss.after if loss.after is not None else trace.begun
        if loss.recorded < low or after > high:
            continue
        gid = f"loss-{tag}-{index}"
        axes.axvspan(
            (after - trace.begun) / scale,
            (max(loss.recorded, after + wide) - trace.begun) / scale,
            facecolor="none",
            edgecolor=LOSS_COLOUR,
            hatch="////",
            linewidth=0,
            zorder=0.5,
            gid=gid,
        )
        titles[gid] = (
            f"perf lost {loss.lost} events of its record of the program here, on processor "
            f"{loss.cpu}, between {_us(trace, after):.3f} µs and {_us(trace, loss.recorded):.3f} µs"
        )


def _legend(figure, trace, view=None):
    cpus = sorted({s.cpu for s in trace.stretches})
    handles = [
        Patch(facecolor=cpu_colour(cpu), edgecolor="#555555", label=f"on processor {cpu}")
        for cpu in cpus[:8]
    ]
    handles += [
        Line2D(
            [],
            [],
            color="#000000",
            marker=mark,
            linestyle="none",
            label=f"end: {END_WORDS[reason]}",
        )
        for reason, mark in END_MARKS.items()
    ]
    handles.append(
        Line2D(
            [],
            [],
            color="#000000",
            marker="*",
            linestyle="none",
            markersize=9,
            label="started thread woken",
        )
    )
    handles += [
        Line2D(
            [],
            [],
            color=colour,
            label=f"write carrying {kind} lines" if kind != OTHER else "write of other lines",
        )
        for kind, colour in TICK_COLOURS.items()
    ]
    if any(w.offset is None for w in trace.writes):
        handles.append(Line2D([], [], color=UNPLACED_COLOUR, label="write of lines not known"))
    if any(loss.cpu is not None for loss in trace.losses):
        handles.append(
            Patch(facecolor="none", edgecolor=LOSS_COLOUR, hatch="////", label="perf lost events")
        )
    if view is not None:
        handles += legend_handles(view)
    figure.legend(
        handles=handles,
        loc="lower center",
        ncol=4 if view is None else 5,
        frameon=False,
        fontsize=8,
    )


def _add_titles(svg_path, titles: dict) -> None:
    ElementTree.register_namespace("", SVG)
    ElementTree.register_namespace("xlink", "http://www.w3.org/1999/xlink")
    tree = ElementTree.parse(svg_path)
    for element in tree.iter():
        text = titles.get(element.get("id"))
        if text is not None:
            title = ElementTree.Element(f"{{{SVG}}}title")
            title.text = text
            element.insert(0, title)
    tree.write(svg_path, encoding="utf-8", xml_declaration=True)


def draw(trace, heading: str, stem, view=None) -> list:
    rows = 2 if view is None else 3
    figure = plt.figure(figsize=(12, 6.6 if view is None else 10.2))
    grid = figure.add_gridspec(
        rows,
        2,
        height_ratios=(1,) * rows,
        hspace=0.55,
        wspace=0.12 if view is None else 0.2,
        left=0.07,
        right=0.98,
        top=0.9 if view is None else 0.93,
        bottom=0.22 if view is None else 0.17,
    )
    titles: Dict[str, str] = {}
    whole = figure.add_subplot(grid[0, :])
    span = trace.ended - trace.begun
    pad = span * 0.01
    whole_window = (trace.begun - pad, trace.ended + pad)
    _draw_panel(whole, trace, whole_window, "whole", titles, 1e6, view)
    whole.set_title("the whole run", loc="left", fontsize=9)
    whole.set_xlabel("ms since the program started")
    windows = zoom_windows(trace, view)
    for column, (title, low, high) in enumerate(windows[:2]):
        axes = figure.add_subplot(grid[1, column])
        tag = "handover" if column == 0 and len(windows) > 1 else "end"
        _draw_panel(axes, trace, (low, high), tag, titles, 1e3, view)
        axes.set_title(title, loc="left", fontsize=9)
        axes.set_xlabel("µs since the program started")
        whole.axvspan(
            (low - trace.begun) / 1e6,
            (high - trace.begun) / 1e6,
            color="#000000",
            alpha=0.06,
            zorder=0,
        )
    if view is not None:
        _virtual_time_axes(
            trace, view, whole_window, titles, lambda column: figure.add_subplot(grid[2, column])
        )
    figure.suptitle(heading, x=0.07, ha="left", fontsize=10)
    _legend(figure, trace, view)
    paths = save_both(figure, stem)
    _add_titles(paths[1], titles)
    return paths


def _virtual_time_axes(trace, view, whole_window, titles, add_axes) -> None:
    """Virtual time over the whole run, and over the first handover's
    window: `add_axes(column)` gives the panel's axes."""
    axes = add_axes(0)
    draw_virtual_time(axes, view, trace, whole_window, 1e6, titles, "virtual-whole")
    axes.set_title("virtual time: the whole run", loc="left", fontsize=9)
    axes.set_xlabel("ms since the program started")
    windows = zoom_windows(trace, view)
    if len(windows) > 1:
        title, low, high = windows[0]
        axes = add_axes(1)
        draw_virtual_time(axes, view, trace, (low, high), 1e3, titles, "virtual-handover")
        axes.set_title(f"virtual time: {title}", loc="left", fontsize=9)
        axes.set_xlabel("µs since the program started")


def draw_virtual_time_picture(trace, view, path) -> None:
    """The virtual-time row alone, as a PNG (the page's picture of it)."""
    figure = plt.figure(figsize=(12, 3.6))
    grid = figure.add_gridspec(1, 2, wspace=0.2, left=0.07, right=0.98, top=0.88, bottom=0.3)
    pad = (trace.ended - trace.begun) * 0.01
    window = (trace.begun - pad, trace.ended + pad)
    _virtual_time_axes(trace, view, window, {}, lambda column: figure.add_subplot(grid[0, column]))
    figure.legend(
        handles=legend_handles(view), loc="lower center", ncol=6, frameon=False, fontsize=8
    )
    figure.savefig(path, dpi=100, metadata={"Software": None})
    plt.close(figure)
