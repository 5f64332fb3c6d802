"""Two schedulers, one program: the same run (one-pipe: the program pinned to
one processor, its output into a pipe) in the two kept timeline records,
Linux 6.1's CFS, made in an emulated guest, and Linux 7.3's EEVDF; their
virtual-time charts one above the other, the rule each kernel applied at
the first handover in that run's own numbers, and a table of what differs,
measured, beside the runs of the kept policies records where they exist.

It is always drawn from the records kept in tools/page/records/, as
schedulers_records.py reads them: it runs no
command and needs no guest. A kernel whose record is not kept is said to be
missing; a kept file that cannot be read is a broken input."""

from statistics import median
from typing import Optional

from tools.page.html_text import esc, figure, figure_text, table, zoom_controls
from tools.page.html_text import picture as html_picture
from tools.page.sources import shown
from tools.page.timeline_section import LANES, ms, setting_of

from tools.page.schedulers_records import (
    Kernel,
    ORDINALS,
    SETTING,
    Schedulers,
    _opening,
    chart_key,
    rerun,
    sources,
)


INTRO = """
<p>The same program, in the same setting, on two kernels: Linux 6.1, the last of the
<dfn>CFS</dfn> years (the Completely Fair Scheduler, the default from 2.6.23 until 6.6), and
Linux 7.3, whose default is <dfn>EEVDF</dfn> (Earliest Eligible Virtual Deadline First, from 6.6
on). Both keep for each thread a <dfn>virtual runtime</dfn>, its time on a processor weighed by
its priority (at the default priority, 1 µs for each µs it ran), and both look again at each
<dfn>tick</dfn>, the timer interrupt a processor takes a few hundred times a second. They differ in
what they pick. CFS runs the thread with the smallest virtual runtime; a thread's turn is its
<dfn>share</dfn> of the <dfn>latency target</dfn>, the time in which every runnable thread should
have run once (the target divided among the runnable threads: half of it each for two), and the
queue's <dfn>min_vruntime</dfn> is the smallest virtual runtime it holds, which only ever grows. A
thread CFS starts is placed a share ahead of min_vruntime, so that it waits its turn.
EEVDF gives each thread a <dfn>virtual deadline</dfn>, its virtual runtime plus its
<dfn>slice</dfn>, and runs, of the threads that are <dfn>eligible</dfn> (not ahead of the queue's
average virtual runtime), the one with the earliest deadline; a thread it starts is placed at the
average, with a deadline half a slice later.</p>"""


def _label(kernel: Kernel) -> str:
    made = kernel.made
    where = f"in {esc(kernel.guest)}" if kernel.guest else f"on Linux {esc(kernel.version)} itself"
    emulated = (
        " Its processors are emulated and run many times slower than real ones: compare the "
        "mechanism and the times of the decisions, not the line counts."
        if kernel.guest
        else ""
    )
    return (
        f"<h3>Linux {esc(kernel.version)} ({esc(made.kernel)}), "
        f"{esc(kernel.scheduler or 'its scheduler')}, "
        f"{made.processors} processors</h3>"
        f'<p class="made">Kept record made on {esc(made.day)} {where}, by '
        f"<code>{esc(made.command)}</code> in {esc(setting_of(kernel.timeline))}, kept in "
        f"<code>{esc(shown(kernel.folder))}/</code>.{emulated}</p>"
    )


def _readings_table(kernel: Kernel, window: list) -> str:
    v = kernel.timeline.chart["virtual"]
    marks = {at: value for at, value in v["averages"]}
    mark_name = "min_vruntime" if v.get("queue_marks") == "min_vruntime" else "average"
    rows = []
    for thread in v["threads"]:
        for at, vruntime, kind, entity in thread["readings"]:
            if window[0] <= at <= window[1]:
                deadline = (
                    figure_text((entity["deadline"] - entity["vruntime"]) / 1000 + vruntime, 1)
                    if "deadline" in entity
                    else "–"
                )
                rows.append(
                    [
                        ms(at),
                        LANES[thread["lane"]],
                        kind,
                        figure_text(vruntime, 1),
                        deadline,
                        figure_text(marks.get(at), 1),
                    ]
                )
    rows.sort(key=lambda row: float(row[0].replace(",", "")))
    headings = [
        "at (ms)",
        "thread",
        "reading",
        "virtual runtime (µs)",
        "virtual deadline (µs)",
        f"the queue's {mark_name} (µs)",
    ]
    if all(row[4] == "–" for row in rows):  # CFS keeps no deadlines
        headings, rows = headings[:4] + headings[5:], [row[:4] + row[5:] for row in rows]
    return table(
        headings,
        rows,
        caption="The readings from the creation to the handover (virtual time from the main "
        "thread's first reading; the kernel's own numbers, in ns, are in trace.json)",
        numeric=(0, 3, 4, 5),
    )


def _chart(kernel: Kernel) -> str:
    v = kernel.timeline.chart.get("virtual")
    if not v:
        return (
            "<p>This record holds no reading of the scheduler's state, so there is no chart of "
            "virtual time to draw.</p>"
        )
    cfs = v.get("queue_marks") == "min_vruntime"
    controls = zoom_controls(
        (
            ("opening", "From the creation to the handover"),
            ("handover", "The deciding tick"),
            ("all", "Whole run"),
        )
    )
    if kernel.timeline.virtual_picture:
        static = html_picture(
            kernel.timeline.virtual_picture,
            f"The virtual-time panels the timeline command drew on Linux {kernel.version}: each "
            "thread's virtual runtime over the whole run and at the first handover, with the "
            "ticks and the switches. Their numbers are in the table below.",
        )
    else:
        static = '<p class="static">The chart of virtual time draws here.</p>'
    if cfs:
        what = (
            "each thread's virtual runtime (solid, in its colour), the queue's min_vruntime (grey "
            "diamonds: not an average; CFS keeps none, nor deadlines), each tick (dotted) and each "
            "switch of the program's threads (black; hover it for what decided it). The started "
            "thread's flat line begins at its creation, a share ahead of min_vruntime; the main "
            "thread's climbs towards it, and the first tick after it has passed it hands over."
        )
    else:
        what = (
            "each thread's virtual runtime (solid, in its colour), its virtual deadline (dashed), "
            "the queue's average virtual runtime (grey diamonds: a thread at or below it is "
            "eligible), each tick (dotted) and each switch of the program's threads (black; hover "
            "it for what decided it). The started thread begins at its creation, at the average, "
            "with the earlier deadline; the first tick after it hands over."
        )
    caption = (
        f"Linux {esc(kernel.version)}, {esc(kernel.scheduler)}, from the creation of the started "
        f"thread to the handover: {what} Virtual time is in µs from the main thread's first "
        "reading; real time in ms from the program's start."
    )
    window = _opening(kernel)
    return figure(
        "virtual",
        static,
        caption,
        _readings_table(kernel, window),
        f' data-key="{esc(chart_key(kernel))}"',
        controls,
    )


def _us(value: Optional[float]) -> str:
    return f"{figure_text(value, 1)} µs"


def _ms(us: Optional[float]) -> str:
    return f"{ms(us)} ms"


def _ordinal(n) -> str:
    return ORDINALS.get(n, f"{n}th")


def _verdict(kernel: Kernel) -> str:
    judged = kernel.judged
    verdict = judged.get("verdict") or "not judged"
    rule = judged.get("rule") or kernel.scheduler
    if verdict == "cannot tell":
        other = (
            "the main thread's slice ended at that same tick"
            if judged.get("slice_end_tick_ns") == judged.get("predicted_ns")
            else "the other kernel's rule hands over at that same tick"
        )
        why = f"; {other}, so this run cannot tell the two causes apart"
    elif verdict == "disagrees" and judged.get("tick"):
        why = f": the handover followed the {_ordinal(judged['tick'])} tick after the creation"
    else:
        why = ""
    return f"Judged against {esc(rule)}'s rule: <strong>{esc(verdict)}</strong>{why}."


def _tick_switch(kernel: Kernel) -> dict:
    return next(
        (
            s
            for s in kernel.state.get("switches", [])
            if s.get("cause") == "tick"
            and s.get("leaving") == "main"
            and s.get("coming") == "started"
        ),
        {},
    )


def _switch_words(kernel: Kernel) -> str:
    switch = _tick_switch(kernel)
    delay = kernel.judged.get("delay_ns")
    if delay is None:
        return ""
    during = ""
    if switch.get("during_write"):
        during = ", when the write the tick had interrupted returned"
        if kernel.state.get("preemption") == "none":  # no preemption inside the kernel
            during += " (this kernel switches a thread only on its way back to user mode)"
    return f" The switch came {_us(delay / 1000)} after the tick{during}."


def _cfs_words(kernel: Kernel) -> str:
    cfs = kernel.state.get("cfs") or {}
    judged, placed = kernel.judged, kernel.placed or {}
    share = kernel.share_ns
    said = [
        f"<strong>Linux {esc(kernel.version)}, CFS.</strong> The latency target was "
        f"{_ms(cfs['latency_ns'] / 1000)} (read from {esc(cfs.get('source', 'the kernel'))}), so "
        f"with two threads runnable each one's share was {_ms(share / 1000)} (the target / 2). "
        f"The started thread was created {_ms(kernel.created_us)} after the program's start"
    ]
    if placed.get("min_vruntime") is not None:
        said.append(
            f" and placed at a virtual runtime of {_us(placed['vruntime'])}, "
            f"{_ms(placed['vruntime'] - placed['min_vruntime'])} ahead of the queue's min_vruntime "
            f"of {_us(placed['min_vruntime'])}"
            + (
                " (the main thread's own, as it had run alone)."
                if placed["parent"] is not None
                and abs(placed["parent"] - placed["min_vruntime"]) < 1
                else "."
            )
        )
    else:
        said.append(".")
    predicted = kernel.after_us(judged.get("predicted_ns"))
    before = [t for t in kernel.ticks if predicted is None or t.after_us < predicted - 1]
    at = next(
        (t for t in kernel.ticks if predicted is not None and abs(t.after_us - predicted) < 1), None
    )
    eevdf = kernel.after_us(judged.get("other_rule_tick_ns"))
    if eevdf is not None:
        first = next((t for t in before if abs(t.after_us - eevdf) < 1), None)
        behind = (
            f": the main thread's virtual runtime was still "
            f"{_us(placed['vruntime'] - first.vruntime)} behind the started thread's, so the "
            "smallest was its own and it ran on"
            if first and placed.get("vruntime") is not None
            else ""
        )
        handed = (
            ", and here the handover followed it."
            if judged.get("tick") == 1
            else f"; here it did not hand over{behind}."
        )
        said.append(
            f" The first tick after the creation, {_ms(eevdf)} after it, is where EEVDF's rule "
            f"hands over{handed}"
        )
        later = [t for t in before if abs(t.after_us - eevdf) >= 1]
        if later and placed.get("vruntime") is not None:
            said.append(
                " Nor did "
                + " and ".join(
                    f"the tick {_ms(t.after_us)} after it ({_us(placed['vruntime'] - t.vruntime)} "
                    "behind)"
                    for t in later
                )
                + "."
            )
    if predicted is not None:
        which = f" (the {_ordinal(judged['tick'])} after it)" if judged.get("tick") else ""
        figures = ""
        if at is not None and placed.get("vruntime") is not None:
            ran = (
                f"{_ms(at.ran_us)} into its turn, past its share of {_ms(share / 1000)}, and "
                if at.ran_us is not None
                else ""
            )
            figures = (
                f" found the main thread {ran}its virtual runtime, {_us(at.vruntime)}, "
                f"{_us(at.vruntime - placed['vruntime'])} past the started thread's: the started "
                "thread now had the smallest, and CFS picked it."
            )
        else:
            figures = (
                " found the main thread past its share with its virtual runtime past the started "
                "thread's."
            )
        said.append(f" The tick {_ms(predicted)} after the creation{which}{figures}")
    said.append(_switch_words(kernel))
    said.append(
        f" The handover came {_ms(kernel.handover_us)} after the creation. {_verdict(kernel)}"
    )
    return "<p>" + "".join(said) + "</p>"


def _eevdf_words(kernel: Kernel) -> str:
    judged, placed = kernel.judged, kernel.placed or {}
    slice_ns = kernel.state.get("slice_ns") or 0
    said = [
        f"<strong>Linux {esc(kernel.version)}, EEVDF.</strong> "
        + (
            f"The slice was {_ms(slice_ns / 1000)} (read with <code>sched_getattr</code>). "
            if slice_ns
            else ""
        )
        + f"The started thread was created {_ms(kernel.created_us)} after the program's start"
    ]
    if placed.get("deadline") is not None:
        half = placed["deadline"] - placed["vruntime"]
        halfway = " (half the slice)" if slice_ns and abs(half * 1000 - slice_ns / 2) < 1000 else ""
        at_average = (
            ", the queue's average virtual runtime then"
            if placed.get("average") is not None and abs(placed["average"] - placed["vruntime"]) < 1
            else ""
        )
        said.append(
            f" and placed at a virtual runtime of {_us(placed['vruntime'])}{at_average}, with a "
            f"deadline {_us(half)} later{halfway}, at {_us(placed['deadline'])}."
        )
    else:
        said.append(".")
    predicted = kernel.after_us(judged.get("predicted_ns"))
    d = (kernel.timeline.chart.get("virtual") or {}).get("decided") or {}
    if predicted is not None:
        numbers = ""
        # The numbers of the switch a tick decided, where that tick is the first after the creation.
        if "running_vruntime" in d and abs(d["tick"] - kernel.created_us - predicted) < 1:
            before = d.get("running_deadline_before")
            past = (
                f", past its deadline of {_us(before)} (its slice used up: the tick gave it a new "
                f"deadline a slice on, {_us(d.get('running_deadline'))})"
                if before is not None and before < d.get("running_deadline", before)
                else f", its deadline {_us(d.get('running_deadline'))}"
            )
            eligible = (
                f", below the queue's average of {_us(d['average_vruntime'])}, so eligible,"
                if "average_vruntime" in d and d["coming_vruntime"] <= d["average_vruntime"]
                else ""
            )
            earlier = (
                "the earlier "
                if d.get("coming_deadline", 0) < d.get("running_deadline", 0)
                else "a "
            )
            numbers = (
                f": the main thread's virtual runtime was {_us(d['running_vruntime'])}{past}, and "
                f"the started thread's {_us(d['coming_vruntime'])}{eligible} with {earlier}"
                f"deadline, {_us(d.get('coming_deadline'))}: EEVDF picked it"
            )
        said.append(f" The first tick after the creation came {_ms(predicted)} after it{numbers}.")
    said.append(_switch_words(kernel))
    cfs_turn = kernel.after_us(judged.get("other_rule_tick_ns"))
    said.append(
        f" The handover came {_ms(kernel.handover_us)} after the creation. {_verdict(kernel)}"
        + (
            f" CFS's rule would have waited for the tick {_ms(cfs_turn)} after it."
            if cfs_turn
            else ""
        )
    )
    return "<p>" + "".join(said) + "</p>"


def _rule_words(kernel: Kernel) -> str:
    rule = kernel.judged.get("rule")
    if rule == "CFS" and kernel.state.get("cfs"):
        return _cfs_words(kernel)
    if rule == "EEVDF":
        return _eevdf_words(kernel)
    return (
        f"<p><strong>Linux {esc(kernel.version)}.</strong> This record holds no judged first "
        "handover (the scheduler's state was not read with it), so the rule it applied cannot be "
        f"told in its numbers. The handover came {_ms(kernel.handover_us)} after the creation.</p>"
    )


def _spread(values: list, show) -> str:
    if not values:
        return "–"
    if len(values) == 1:
        return show(values[0])
    return f"{show(median(values))} ({show(min(values))} to {show(max(values))})"


def _counts(counts, words=None) -> str:
    if not isinstance(counts, dict) or not any(counts.values()):
        return "–"
    return ", ".join(f"{words(k) if words else k}: {n}" for k, n in counts.items() if n)


def _slice_text(kernel: Kernel) -> str:
    if kernel.scheduler == "CFS" and kernel.share_ns:
        latency = kernel.state["cfs"]["latency_ns"]
        return (
            f"{ms(kernel.share_ns / 1000)}: the share of the {ms(latency / 1000)} ms latency "
            "target, two threads"
        )
    slice_ns = kernel.state.get("slice_ns")
    return f"{ms(slice_ns / 1000)} (sched_getattr's slice)" if slice_ns else "–"


def _differences(schedulers: Schedulers) -> str:
    headings, columns = ["measured"], []
    for k in schedulers.kernels:
        headings.append(f"Linux {k.version}, {k.scheduler}: the kept run")
        judged = k.judged
        columns.append(
            [
                _slice_text(k),
                judged.get("verdict") or "–",
                _ordinal(judged["tick"]) if judged.get("tick") else "–",
                ms(k.handover_us),
                ms(k.wait_us),
                figure_text(k.lines),
            ]
        )
        if k.runs:
            r = k.runs
            headings.append(f"Linux {k.version}: {r.runs} kept runs, median (range)")
            slice_ns = r.machine.get("default_slice_ns")
            source = (
                r.machine.get("default_slice_formula")
                or r.machine.get("default_slice_source")
                or ""
            )
            columns.append(
                [
                    f"{ms(slice_ns / 1000)}{f' ({source})' if source else ''}" if slice_ns else "–",
                    _counts(r.figures.get("first_tick")),
                    _counts(
                        r.figures.get("handover_tick"), lambda n: f"after the {_ordinal(int(n))}"
                    ),
                    _spread(r.values["handover_after_creation_us"], ms),
                    _spread(r.values["started_wait_us"], ms),
                    _spread(r.values["v2_before_first_v1"], figure_text),
                ]
            )
    names = [
        "the slice (ms)",
        "the verdict of its own rule on the first handover",
        "the tick after the creation that handed over",
        "the handover, after the creation (ms)",
        "the started thread's wait (ms)",
        '"Vlakno 2" lines before the first "Vlakno 1" (per kernel)',
    ]
    rows = [[name] + [column[i] for column in columns] for i, name in enumerate(names)]
    return table(
        headings,
        rows,
        caption="What differs, measured (the same setting, one-pipe, on each kernel)",
        numeric=range(1, len(headings)),
    )


def _many_runs(schedulers: Schedulers) -> str:
    said = []
    for k in schedulers.kernels:
        if k.runs:
            said.append(
                f"Linux {esc(k.version)}'s runs are its kept policies record's runs of the default "
                f"policy in {SETTING} (<code>{esc(shown(k.runs.made.folder))}/runs.csv</code>, "
                "made "
                f"with <code>{esc(k.runs.made.command)}</code> on {esc(k.runs.made.day)})."
            )
        else:
            said.append(
                f"The figures over many runs on Linux {esc(k.version)} are not kept: "
                f"<code>{esc(shown(k.folder.parent))}/policies/</code> does not exist, so only its "
                "kept run is shown."
            )
    return " ".join(said)


def _missing(schedulers: Schedulers) -> str:
    if not schedulers.missing:
        return ""
    names = " and ".join(
        f"<code>tools/page/records/{esc(n)}/timeline/</code>" for n in schedulers.missing
    )
    return (
        f'<p class="absent"><strong>Not kept.</strong> {names} '
        f"{'holds' if len(schedulers.missing) == 1 else 'hold'} no kept record, so "
        f"{'that kernel is' if len(schedulers.missing) == 1 else 'those kernels are'} missing "
        "from this comparison; the commands under the section make it.</p>"
    )


def section(schedulers: Schedulers) -> str:
    charts = "".join(_label(k) + _chart(k) for k in schedulers.kernels)
    rules = "".join(_rule_words(k) for k in schedulers.kernels)
    made_from = "".join(f"<li><code>{esc(path)}</code></li>" for path in sources(schedulers))
    commands = "".join(
        f"<li><code>{esc(command)}</code></li>" for command in rerun(schedulers).splitlines()
    )
    return f"""{INTRO}
{_missing(schedulers)}
<p>Below, one run of the program pinned to one processor with its output into a pipe, recorded
on each kernel with the scheduler's state read at every switch, wake-up and tick, is drawn from the
started thread's creation to the handover, the older kernel first. The times of the decisions are
comparable across the two; the number of lines printed in between is not, as the older kernel ran
in an emulated machine.</p>
{charts}
<h3>The rule each applied, in each run's numbers</h3>
{rules}
<h3>What differs, measured</h3>
<p>{_many_runs(schedulers)} Lines are counted per kernel: the emulated processors print many
times slower, so the line counts are not comparable across the two.</p>
{_differences(schedulers)}
<details class="summary"><summary>The files this section was made from, and the commands that
make its kept records anew</summary><ul>{made_from}</ul>
<p>From the repository's top folder (on-older-kernel.sh runs the command in the emulated Linux 6.1
guest):</p><ul>{commands}</ul></details>"""
