"""The picture of all runs, one panel per policy (in the SVG a group with the
id panel-POLICY), each with a row per setting: on the left the "Vlakno 2"
lines printed before the first "Vlakno 1", one dot per run on a
logarithmic axis; on the right, under the fair policies, the handover
after the started thread's creation, one dot per run coloured by its
verdict, beside the point its prediction named (a ring: the creation, or
the tick the rule named); under the others the main thread's first
stretch over the one predicted (dashed: the quantum, the reservation) and
the band within one tick of it that agrees. Below them, where the slice
experiment was made, its own panel (panel-slices): the handover after the
creation against the slice, each run's predicted point (rings, left)
beside the measured handover (dots, right) for every slice, the kernel's
own among them.

A run killed at the limit has no "Vlakno 1": it is drawn at the "Vlakno 2"
lines it printed before the kill, as a triangle pointing right (there would
have been more). Runs that broke a guarantee are crosses of their own
colour."""

import random
from typing import Dict, List, Optional

from matplotlib.lines import Line2D
from matplotlib.ticker import FixedLocator, FuncFormatter, LogLocator, NullFormatter

from tools.drawing_style import BROKEN_COLOUR, THREAD_COLOURS, plt, save_both
from tools.policies.outcomes import KILLED, NOT_STARTED
from tools.policies.predictions import FAIR, Prediction
from tools.sched_state.handover_verdict import AGREES, EARLIER, LATER

JITTER = 0.25
SLICE_COLOUR = "#555555"
BAND_COLOUR = "#E69F00"
NOTE = {"fontsize": 8, "va": "center", "color": "#444444"}
NOT_JUDGED = THREAD_COLOURS[2]  # not on one processor: the prediction does not speak of it
ZERO_AT = 0.6  # where a count of 0 is drawn, left of 1 on the log axis
SHORT = {1e3: "k", 1e6: "M", 1e9: "G"}
VERDICT_COLOURS = {AGREES: "#009E73", EARLIER: "#56B4E9", LATER: BROKEN_COLOUR}
PREDICTED_COLOUR = "#000000"


def _count_text(value: float) -> str:
    if value < 1:
        return "0"
    for size in sorted(SHORT, reverse=True):
        if value >= size:
            return f"{value / size:g}{SHORT[size]}"
    return f"{value:g}"


def _log_axis(axes, label: str, low: float, high: float, unit: str = "") -> None:
    axes.set_xscale("log")
    axes.set_xlim(low, high)
    if unit:
        axes.xaxis.set_major_locator(LogLocator(base=10))
        axes.xaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}{unit}"))
    else:  # counts: 0 at its own place, then powers of ten, shortened
        powers = [10.0**n for n in range(0, 10) if 10.0**n <= high]
        axes.xaxis.set_major_locator(FixedLocator([ZERO_AT] + powers))
        axes.xaxis.set_major_formatter(FuncFormatter(lambda value, _: _count_text(value)))
    axes.xaxis.set_minor_formatter(NullFormatter())
    axes.grid(axis="x", which="major", alpha=0.3)
    axes.set_xlabel(label)


def _dots(axes, values, row, jitter, **style) -> None:
    if values:
        axes.scatter(values, [row + jitter.uniform(-JITTER, JITTER) for _ in values], **style)


def _lines_panel(axes, rows_by_setting, jitter, limits, policy) -> None:
    for row_at, (name, runs) in enumerate(rows_by_setting.items()):
        good = [r.v2_before_first_v1 for r in runs if not r.problem and r.v2_before_first_v1]
        zero = [ZERO_AT for r in runs if not r.problem and r.v2_before_first_v1 == 0]
        killed = [r.v2_lines for r in runs if r.outcome == KILLED and r.v2_lines]
        broken = [r.v2_before_first_v1 or ZERO_AT for r in runs if r.problem]
        style = {"s": 9, "alpha": 0.55, "linewidths": 0, "zorder": 3}
        _dots(axes, good + zero, row_at, jitter, color=THREAD_COLOURS[2], **style)
        _dots(axes, killed, row_at, jitter, marker=">", color=THREAD_COLOURS[2], **style)
        _dots(axes, broken, row_at, jitter, marker="x", s=26, color=BROKEN_COLOUR, zorder=4)
        if not (good or zero or killed or broken):
            words = (
                "no second thread: it was not started"
                if any(r.outcome == NOT_STARTED for r in runs)
                else "into the null device: the lines are not read back"
            )
            axes.text(limits[0] * 1.3, row_at, words, **NOTE)
    _log_axis(axes, '"Vlakno 2" lines before the first "Vlakno 1"', limits[0], limits[1])


def _band(axes, prediction: Prediction, limits) -> None:
    """The band in which the prediction holds, shaded."""
    if prediction.low_us is not None and prediction.high_us is not None:
        axes.axvspan(
            max(prediction.low_us / 1000, limits[0]),
            prediction.high_us / 1000,
            color=BAND_COLOUR,
            alpha=0.18,
            linewidth=0,
        )


def _stretch_panel(axes, rows_by_setting, jitter, limits, prediction: Prediction) -> None:
    _band(axes, prediction, limits)
    if prediction.stretch_us:
        axes.axvline(prediction.stretch_us / 1000, color=SLICE_COLOUR, linestyle="--", linewidth=1)
    for row_at, runs in enumerate(rows_by_setting.values()):
        stretches = [
            (r.figures.main_first_stretch_ns / 1e6, bool(r.problem))
            for r in runs
            if r.figures.main_first_stretch_ns
        ]
        style = {"s": 9, "alpha": 0.55, "linewidths": 0, "zorder": 3}
        _dots(
            axes, [s for s, bad in stretches if not bad], row_at, jitter, color="#000000", **style
        )
        _dots(
            axes,
            [s for s, bad in stretches if bad],
            row_at,
            jitter,
            marker="x",
            s=26,
            color=BROKEN_COLOUR,
            zorder=4,
        )
    _log_axis(
        axes,
        "the main thread's first stretch, from the program's start",
        limits[0],
        limits[1],
        unit=" ms",
    )


def predicted_ms(row) -> Optional[float]:
    """The point the run's prediction named, ms after the creation (the
    creation itself drawn at the axis's floor)."""
    if row.judged is None:
        return None
    made = row.judged.prediction
    return (made.decided_at - made.created) / 1e6


def _handover_panel(axes, rows_by_setting, jitter, limits) -> None:
    style = {"s": 9, "alpha": 0.7, "linewidths": 0, "zorder": 3}
    for row_at, runs in enumerate(rows_by_setting.values()):
        by_verdict: Dict[Optional[str], List[float]] = {}
        for r in runs:
            after = r.figures.handover_after_creation_ns
            if after:
                verdict = r.judged.verdict if r.judged else None
                by_verdict.setdefault(verdict, []).append(after / 1e6)
        for verdict, values in by_verdict.items():
            _dots(
                axes,
                values,
                row_at + 0.15,
                jitter,
                color=VERDICT_COLOURS.get(verdict, NOT_JUDGED) if verdict else NOT_JUDGED,
                **style,
            )
        predicted = [max(p, limits[0]) for p in map(predicted_ms, runs) if p is not None]
        _rings(axes, predicted, [row_at - 0.2] * len(predicted), jitter)
    _log_axis(
        axes, "the handover after the started thread's creation", limits[0], limits[1], unit=" ms"
    )


def _rings(axes, xs, ys, jitter) -> None:
    if xs:
        axes.scatter(
            xs,
            [y + jitter.uniform(-0.08, 0.08) for y in ys],
            s=14,
            facecolors="none",
            edgecolors=PREDICTED_COLOUR,
            linewidths=0.6,
            alpha=0.6,
            zorder=2,
        )


def _slices_panel(axes, slice_rows) -> None:
    """The handover after the creation against the slice the runs had, each
    run's predicted point beside its measured handover."""
    jitter = random.Random(22)
    for r in slice_rows:
        after = r.figures.handover_after_creation_ns
        if not after or not r.slice_ns:
            continue
        at = r.slice_ns / 1e6
        verdict = r.judged.verdict if r.judged else None
        axes.scatter(
            [at * 1.12 * (1 + jitter.uniform(-0.04, 0.04))],
            [after / 1e6],
            s=12 if r.custom_slice_ns else 18,
            marker="o" if r.custom_slice_ns else "D",
            color=VERDICT_COLOURS.get(verdict, NOT_JUDGED) if verdict else NOT_JUDGED,
            alpha=0.7,
            linewidths=0,
            zorder=3,
        )
        predicted = predicted_ms(r)
        if predicted is not None:
            _rings(axes, [at / 1.12], [max(predicted, 0.01)], jitter)
    axes.set_xscale("log")
    axes.set_yscale("log")
    for axis in (axes.xaxis, axes.yaxis):
        axis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g} ms"))
        axis.set_minor_formatter(NullFormatter())
    axes.grid(which="major", alpha=0.3)
    axes.set_xlabel("the fair slice the runs had (diamonds: the kernel's own)")
    axes.set_ylabel("handover after the creation")


def _limits(values, floor: float) -> tuple:
    values = [value for value in values if value]
    return floor, max(max(values, default=floor * 10) * 2, floor * 10)


def draw(
    by_policy: Dict[str, List],
    predictions: Dict[str, Prediction],
    stem,
    slice_rows=(),
) -> list:
    """Draws the picture of `by_policy` (policy -> its rows) and of the
    slice experiment's rows (with the kernel's own slice's beside them)
    into `stem`.png and `stem`.svg."""
    policies = list(by_policy)
    heights = [0.9 + 0.42 * len({r.setting.name for r in by_policy[p]}) for p in policies]
    experiment = any(r.custom_slice_ns for r in slice_rows)
    extra = [3.2] if experiment else []
    figure = plt.figure(figsize=(11, 1.2 + sum(heights) + sum(extra)), layout="constrained")
    *panels, key = figure.subfigures(
        len(policies) + 1 + len(extra), 1, height_ratios=heights + extra + [0.8], squeeze=False
    )[:, 0]
    if experiment:
        *panels, slices_panel = panels
        slices_panel.set_gid("panel-slices")
        _slices_panel(slices_panel.subplots(1, 1), list(slice_rows))
        slices_panel.suptitle(
            "the slice experiment (the slice set before the main thread's placement): each run's "
            "handover (dots) beside the point its state named (rings)",
            x=0.01,
            ha="left",
            fontsize=9,
        )
    every = [r for rows in by_policy.values() for r in rows]
    line_limits = _limits([max(r.v2_before_first_v1 or 0, r.v2_lines or 0) for r in every], 0.45)
    slice_limits = _limits(
        [(r.figures.main_first_stretch_ns or 0) / 1e6 for r in every]
        + [(r.figures.handover_after_creation_ns or 0) / 1e6 for r in every],
        0.1,
    )
    jitter = random.Random(18)  # the same dots for the same runs
    for panel, policy in zip(panels, policies):
        panel.set_gid(f"panel-{policy}")
        rows_by_setting: Dict[str, List] = {}
        for r in by_policy[policy]:
            rows_by_setting.setdefault(r.setting.name, []).append(r)
        lines_axes, slice_axes = panel.subplots(1, 2, sharey=True)
        _lines_panel(lines_axes, rows_by_setting, jitter, line_limits, policy)
        if policy in FAIR:
            _handover_panel(slice_axes, rows_by_setting, jitter, slice_limits)
        else:
            _stretch_panel(slice_axes, rows_by_setting, jitter, slice_limits, predictions[policy])
        lines_axes.set_yticks(range(len(rows_by_setting)), list(rows_by_setting))
        lines_axes.set_ylim(-0.6, len(rows_by_setting) - 0.4)
        lines_axes.invert_yaxis()
        title = (
            f"{policy}: each run's handover (dots, by verdict) beside the point its own state at the "
            "creation named (rings; the creation at the axis's start)"
            if policy in FAIR
            else f"{policy}: {predictions[policy].words}"
        )
        panel.suptitle(title, x=0.01, ha="left", fontsize=9)
    legend = [
        Line2D([], [], color=THREAD_COLOURS[2], marker="o", linestyle="", label="a run"),
        Line2D(
            [],
            [],
            color=THREAD_COLOURS[2],
            marker=">",
            linestyle="",
            label="killed at the limit: lines before the kill, none of the started thread",
        ),
        Line2D(
            [],
            [],
            color=SLICE_COLOUR,
            linestyle="--",
            label="predicted first stretch (rr, deadline)",
        ),
        Line2D(
            [],
            [],
            marker="o",
            linestyle="",
            markerfacecolor="none",
            markeredgecolor=PREDICTED_COLOUR,
            label="fair: the point the run's prediction named",
        ),
        *(
            Line2D([], [], color=colour, marker="o", linestyle="", label=f"handover: {verdict}")
            for verdict, colour in VERDICT_COLOURS.items()
        ),
        Line2D([], [], color=NOT_JUDGED, marker="o", linestyle="", label="handover: not judged"),
        Line2D([], [], color=BROKEN_COLOUR, marker="x", linestyle="", label="broke a guarantee"),
    ]
    key.legend(handles=legend, loc="center", ncol=3, fontsize=8, frameon=False)
    runs = max(r.run for r in every)
    figure.suptitle(f"vlakna under each scheduling policy, {runs} runs per setting")
    return save_both(figure, stem)
