"""The picture of the distributions: for each setting, how many "Vlakno 1"
and "Vlakno 2" lines its runs printed, one dot per run over a box of the
quartiles, on a logarithmic axis (the counts span 1 to hundreds of
thousands), with the share of shortest runs written beside each setting.
Broken runs are crosses of their own colour."""

import random
from typing import Dict, List

from matplotlib.lines import Line2D
from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter
from matplotlib.transforms import blended_transform_factory

from tools.drawing_style import BROKEN_COLOUR, THREAD_COLOURS, plt, save_both
from tools.pictures.run_table import Run, SettingFigures
from tools.runs.settings import Setting

ZERO_AT = 0.6  # where a broken run's count of 0 is drawn, left of 1 on the log axis
JITTER = 0.28  # how far dots spread around their setting's row, so that they do not hide each other


def _count(run: Run, thread: int) -> int:
    return run.checked.ones if thread == 1 else run.checked.twos


def _draw_thread(axes, thread, grouped, rows, jitter) -> None:
    for setting, runs in grouped.items():
        row = rows[setting]
        good = [_count(run, thread) for run in runs if not run.broken]
        broken = [max(_count(run, thread), ZERO_AT) for run in runs if run.broken]
        if good:
            boxes = axes.boxplot(
                [good],
                positions=[row],
                vert=False,
                widths=0.7,
                showfliers=False,
                manage_ticks=False,
                medianprops={"color": "black"},
            )
            for artist in boxes["boxes"]:
                artist.set_gid(f"box-vlakno{thread}-{setting.name}")
        axes.scatter(
            good,
            [row + jitter.uniform(-JITTER, JITTER) for _ in good],
            s=7,
            alpha=0.45,
            linewidths=0,
            color=THREAD_COLOURS[thread],
            zorder=3,
            gid=f"vlakno{thread}-{setting.name}",
        )
        if broken:
            axes.scatter(
                broken,
                [row + jitter.uniform(-JITTER, JITTER) for _ in broken],
                s=28,
                marker="x",
                color=BROKEN_COLOUR,
                zorder=4,
                gid=f"broken-vlakno{thread}-{setting.name}",
            )
    axes.set_xscale("log")
    axes.xaxis.set_major_locator(LogLocator(base=10))
    axes.xaxis.set_major_formatter(
        FuncFormatter(lambda value, _: f"{value:,.0f}" if value >= 1 else "")
    )
    axes.xaxis.set_minor_formatter(NullFormatter())
    axes.grid(axis="x", which="major", alpha=0.3)
    axes.set_xlabel(f'"Vlakno {thread}" lines in a run')


def _shortest_text(figures: SettingFigures) -> str:
    text = f"shortest: {figures.shortest_share:.0%} ({figures.shortest} of {figures.runs})"
    if figures.broken:
        text += f"\nbroken: {figures.broken}"
    return text


def draw(grouped: Dict[Setting, List[Run]], figures: Dict[Setting, SettingFigures], stem) -> list:
    """Draws the picture into `stem`.png and `stem`.svg."""
    settings = list(grouped)
    rows = {setting: len(settings) - 1 - index for index, setting in enumerate(settings)}
    figure, (ones_axes, twos_axes) = plt.subplots(
        1,
        2,
        sharex=True,
        sharey=True,
        figsize=(10.5, 1.2 + 0.62 * len(settings)),
        layout="constrained",
    )
    jitter = random.Random(9)  # the same dots for the same runs
    _draw_thread(ones_axes, 1, grouped, rows, jitter)
    _draw_thread(twos_axes, 2, grouped, rows, jitter)

    # Both panels on one axis, from below one line to above the most lines of any run.
    most = max(
        (max(run.checked.ones, run.checked.twos) for runs in grouped.values() for run in runs),
        default=1,
    )
    ones_axes.set_xlim(ZERO_AT * 0.8, max(most, 10) * 1.6)
    ones_axes.set_yticks(list(rows.values()), [setting.title() for setting in rows])
    ones_axes.set_ylim(-0.6, len(settings) - 0.4)
    beside = blended_transform_factory(twos_axes.transAxes, twos_axes.transData)
    for setting, row in rows.items():
        twos_axes.text(
            1.02,
            row,
            _shortest_text(figures[setting]),
            transform=beside,
            va="center",
            color=BROKEN_COLOUR if figures[setting].broken else "black",
            gid=f"shortest-{setting.name}",
        )
    runs = max(len(runs) for runs in grouped.values())
    figure.suptitle(
        f"vlakna: lines printed by each thread, {runs} runs per setting "
        '(shortest run: one "Vlakno 1" and two "Vlakno 2" lines)'
    )
    if any(run.broken for runs in grouped.values() for run in runs):
        marker = Line2D([], [], color=BROKEN_COLOUR, marker="x", linestyle="", label="broken run")
        twos_axes.legend(handles=[marker], loc="lower right")
    return save_both(figure, stem)
