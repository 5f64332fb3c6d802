"""The panel of virtual time: what the fair scheduler compares, drawn over
the same real time as the timeline's other panels. Each thread's virtual
runtime (solid, in its colour: it grows while the thread runs and stands
still while it waits), its virtual deadline (dashed steps), the queue's
average virtual runtime (grey crosses: a thread at or below it is
eligible; on CFS, which keeps no average, its smallest virtual runtime
`min_vruntime`), the timer ticks (dotted verticals, on every panel) and each
switch between the program's threads (a vertical in black, whose tooltip
gives the numbers and what decided it).

Between two readings a running thread's virtual runtime is drawn as the
kernel advances it, at the rate its weight gives (1 ns a ns at nice 0); a
reading that differs (a yield moves it on to its deadline) is a jump.
Virtual time is shown in µs from the main thread's first reading: the
kernel's own numbers are in trace.json, unmodified."""

from matplotlib.lines import Line2D

from tools.drawing_style import THREAD_COLOURS
from tools.sched_state.placement import apart_ns, virtual_rate, with_placement

AVERAGE_COLOUR = "#777777"
TICK_COLOUR = "#999999"
CAUSE_WORDS = {
    "tick": "a tick decided it",
    "wakeup": "a wake-up preempted",
    "yielded": "it yielded",
    "waited": "it had to wait",
    "ended": "it ended",
    "other task": "another task took the processor",
    "unexplained": "not explained by the state",
}


def thread_colour(trace, tid) -> str:
    return THREAD_COLOURS[2] if tid == trace.threads[0] else THREAD_COLOURS[1]


def _x(trace, ns, scale) -> float:
    return (ns - trace.begun) / scale


def _interrupt_words(view, tick) -> str:
    handler = [
        s.other
        for s in view.interrupts
        if s.source == "tick" and s.time == tick.time and s.cpu == tick.cpu
    ]
    return f" (its handler ran {handler[0] / 1000:.1f} µs)" if handler else ""


def draw_ticks(axes, view, trace, window, scale, titles, tag) -> None:
    """The timer ticks of the processors the program ran on, as dotted
    verticals behind everything else."""
    low, high = window
    for index, tick in enumerate(view.ticks):
        if not low <= tick.time <= high:
            continue
        gid = f"tick-{tag}-{index}"
        x = _x(trace, tick.time, scale)
        axes.axvline(x, color=TICK_COLOUR, linewidth=0.6, linestyle=":", zorder=0, gid=gid)
        titles[gid] = (
            f"timer tick on processor {tick.cpu} at {_x(trace, tick.time, 1e3):.3f} µs"
            + _interrupt_words(view, tick)
        )


def _vt(view, value) -> float:
    return apart_ns(value, view.reference) / 1000


def cause_words(trace, cause) -> str:
    """A switch's tooltip: who left and who came, what decided it, and the
    numbers compared (µs of virtual time from the panel's origin)."""
    s = cause.switch
    coming = f"the {trace.name(s.coming)} thread" if s.coming in trace.threads else "another task"
    words = (
        f"switch on processor {s.cpu} at {_x(trace, s.time, 1e3):.3f} µs: the {trace.name(s.leaving)} "
        f"thread left, {coming} came; {CAUSE_WORDS[cause.cause]}: {cause.why}"
    )
    if cause.delay is not None:
        words += f"; {cause.delay / 1000:.1f} µs after it"
    shown = ", ".join(
        f"{name.replace('_', ' ')} {value:,.0f} ns" for name, value in cause.numbers.items()
    )
    return words + (f". Kernel values: {shown}" if shown else "")


RUNNING_AFTER = ("in", "tick", "wakeup-new")  # after these readings the thread is on a processor


def vruntime_path(samples, high: int) -> list:
    """(time, vruntime) points of a thread's virtual runtime as the kernel
    advances it: at its weight's rate while it runs (after it came on, at a
    tick, at creating a thread), flat while it waits; a jump where a reading
    differs from that (a yield moves it on at once). Up to `high` ns."""
    points = []
    for here, after in zip(samples, samples[1:] + [None]):
        v = here.entity["vruntime"]
        points.append((here.time, v))
        until = min(after.time if after else high, high)
        if until <= here.time:
            continue
        if here.kind in RUNNING_AFTER and after is not None:
            points.append((until, v + (until - here.time) * virtual_rate(here.entity)))
        elif after is not None:
            points.append((until, v))
    return points


def draw_virtual_time(axes, view, trace, window, scale, titles, tag) -> None:
    low, high = window
    lowest, highest = [], []
    for tid, samples in view.readings.items():
        if not samples:
            continue
        colour = thread_colour(trace, tid)
        path = vruntime_path(with_placement(trace, tid, samples), trace.ended)
        if not any(low <= t <= high for t, _ in path):
            continue
        gid = f"vruntime-{tag}-{trace.name(tid)}"
        axes.add_line(
            Line2D(
                [_x(trace, t, scale) for t, _ in path],
                [_vt(view, v) for _, v in path],
                color=colour,
                linewidth=1.2,
                gid=gid,
            )
        )
        titles[gid] = (
            f"the {trace.name(tid)} thread's virtual runtime: it grows while the thread runs "
            "and stands still while it waits"
        )
        read = [s for s in samples if low <= s.time <= high]
        axes.plot(
            [_x(trace, s.time, scale) for s in read],
            [_vt(view, s.entity["vruntime"]) for s in read],
            linestyle="none",
            marker=".",
            markersize=4,
            color=colour,
        )
        with_deadline = [s for s in with_placement(trace, tid, samples) if "deadline" in s.entity]
        if with_deadline:
            shown = [s for s in with_deadline if s.time <= high]
            before = [s for s in shown if s.time < low][-1:]
            shown = before + [s for s in shown if s.time >= low]
            xs = [_x(trace, max(s.time, low), scale) for s in shown] + [_x(trace, high, scale)]
            ys = [_vt(view, s.entity["deadline"]) for s in shown]
            gid = f"deadline-{tag}-{trace.name(tid)}"
            axes.add_line(
                Line2D(
                    xs,
                    ys + ys[-1:],
                    color=colour,
                    linewidth=0.9,
                    linestyle="--",
                    drawstyle="steps-post",
                    gid=gid,
                )
            )
            titles[
                gid
            ] = f"the {trace.name(tid)} thread's virtual deadline, as each reading found it"
            highest.extend(ys)
        seen = [_vt(view, v) for t, v in path if low <= t <= high] or [_vt(view, path[-1][1])]
        lowest.extend(seen)
        highest.extend(seen)
    cfs = view.state.scheduler == "CFS"
    marks = [
        (s, s.queue.get("base") if cfs else s.average())
        for samples in view.readings.values()
        for s in samples
        if s.kind in ("tick", "in") and low <= s.time <= high
    ]
    marks = [(s, a) for s, a in marks if a is not None]
    if marks:
        gid = f"average-{tag}"
        axes.plot(
            [_x(trace, s.time, scale) for s, _ in marks],
            [_vt(view, a) for _, a in marks],
            linestyle="none",
            marker="x",
            markersize=5,
            color=AVERAGE_COLOUR,
            gid=gid,
        )
        titles[gid] = (
            "the queue's min_vruntime: the smallest virtual runtime it holds (a new thread is placed a share past it)"
            if cfs
            else "the queue's average virtual runtime (a thread at or below it is eligible)"
        )
    for index, cause in enumerate(view.causes):
        if not low <= cause.switch.time <= high:
            continue
        gid = f"switch-{tag}-{index}"
        axes.axvline(_x(trace, cause.switch.time, scale), color="#000000", linewidth=0.8, gid=gid)
        titles[gid] = cause_words(trace, cause)
    draw_ticks(axes, view, trace, window, scale, titles, tag)
    axes.set_xlim(_x(trace, low, scale), _x(trace, high, scale))
    if lowest:
        span = max(max(highest) - min(lowest), 1.0)
        axes.set_ylim(min(lowest) - span * 0.08, max(highest) + span * 0.08)
    axes.set_ylabel("virtual time, µs")
    for side in ("top", "right"):
        axes.spines[side].set_visible(False)


def legend_handles(view=None) -> list:
    """The panel's legend; for a CFS kernel's state, without deadlines and
    with the queue's smallest virtual runtime for its average."""
    cfs = view is not None and view.state.scheduler == "CFS"
    deadline = [
        Line2D([], [], color="#444444", linewidth=0.9, linestyle="--", label="its virtual deadline")
    ]
    return [
        Line2D(
            [], [], color=THREAD_COLOURS[2], linewidth=1.2, label="main thread's virtual runtime"
        ),
        Line2D(
            [], [], color=THREAD_COLOURS[1], linewidth=1.2, label="started thread's virtual runtime"
        ),
        *([] if cfs else deadline),
        Line2D(
            [],
            [],
            color=AVERAGE_COLOUR,
            marker="x",
            linestyle="none",
            label="queue's min_vruntime" if cfs else "queue's average",
        ),
        Line2D([], [], color=TICK_COLOUR, linestyle=":", label="timer tick"),
        Line2D([], [], color="#000000", linewidth=0.8, label="switch (tooltip: why)"),
    ]
