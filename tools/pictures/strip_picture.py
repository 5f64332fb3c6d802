"""The picture of single runs: for a few runs of each setting (the one with
the fewest lines, the median one, the one with the most, the one with the
most switches between the threads if it switched more than those, and the
first broken run if there is one), a strip from the banner (left) to the
closing line (right), coloured by the thread that printed each line.

A run can print hundreds of thousands of lines, so a strip is drawn from the
run's segments (lines of one thread in a row), a few shapes per strip
whatever the run's length. Segments are as wide as their share of the lines,
but at least LEAST_WIDTH, so that every switch between the threads shows:
one "Vlakno 1" line among a hundred thousand "Vlakno 2" lines is a mark of
its own. Widening takes at most WIDENED_SHARE of the strip; when a run
switches so often that this leaves segments too narrow to draw, those are
merged per FINEST_WIDTH of strip, which bounds the shapes in the SVG; a
slot where both threads printed is drawn half in each colour.
"""

from typing import Dict, List, Tuple

from matplotlib.patches import Patch

from tools.drawing_style import BROKEN_COLOUR, THREAD_COLOURS, plt, save_both
from tools.runs.output_check import OTHER
from tools.pictures.run_table import Run
from tools.runs.settings import Setting

LEAST_WIDTH = 1 / 120  # of a strip: about six pixels in the PNG
WIDENED_SHARE = 1 / 4
FINEST_WIDTH = 1 / 1000  # about a pixel
HEIGHT = 0.7
COLOURS = {**THREAD_COLOURS, OTHER: BROKEN_COLOUR}
NAMES = {1: "vlakno1", 2: "vlakno2", OTHER: "broken"}  # in the SVG's ids


def chosen_runs(runs: List[Run]) -> List[Tuple[str, Run]]:
    """The good runs with the fewest, the median and the most lines, and
    the one with the most switches when it switched more than those; then
    the first broken run. Each with why it was chosen."""
    good = sorted(
        (run for run in runs if not run.broken),
        key=lambda run: (run.checked.segments.lines(), run.number),
    )
    candidates = []
    if good:
        candidates = [
            ("fewest lines", good[0]),
            ("median", good[(len(good) - 1) // 2]),
            ("most lines", good[-1]),
        ]
        switching = max(good, key=lambda run: (run.checked.segments.switches(), -run.number))
        if switching.checked.segments.switches() > max(
            run.checked.segments.switches() for _, run in candidates
        ):
            candidates.append(("most switches", switching))
    candidates += [("broken", run) for run in runs if run.broken][:1]
    picked: List[Tuple[str, Run]] = []
    for why, run in candidates:
        same = [index for index, (_, other) in enumerate(picked) if other is run]
        if same:
            picked[same[0]] = (f"{picked[same[0]][0]}, {why}", run)
        else:
            picked.append((why, run))
    return picked


def _layout(segments):
    """Where a run's segments go along its strip: per kind, the spans of
    segments wide enough to draw, and the FINEST_WIDTH slots that narrower
    ones are merged into."""
    total = segments.lines() or 1
    # Widening takes at most a quarter of the strip, so that a run which
    # switches often keeps its long stretches long.
    least = min(LEAST_WIDTH, WIDENED_SHARE / max(len(segments.lengths), 1))
    drawn = [max(length / total, least) for length in segments.lengths]
    scale = sum(drawn) or 1
    wide = {kind: [] for kind in COLOURS}
    merged = {kind: set() for kind in COLOURS}
    last_slot = round(1 / FINEST_WIDTH) - 1
    start = 0.0
    for kind, width in zip(segments.kinds, drawn):
        width /= scale
        if width >= FINEST_WIDTH:
            wide[kind].append((start, width))
        else:
            merged[kind].add(min(int(start / FINEST_WIDTH), last_slot))
        start += width
    return wide, merged


def _draw_strip(axes, run: Run, row: int) -> None:
    wide, merged = _layout(run.checked.segments)
    bottom = row - HEIGHT / 2
    gid = f"strip-{run.setting.name}-run{run.number}"

    def bars(spans, kind, name, low=bottom, height=HEIGHT):
        if spans:
            axes.broken_barh(spans, (low, height), color=COLOURS[kind], gid=f"{gid}-{name}")

    def slots(numbers):
        return [(slot * FINEST_WIDTH, FINEST_WIDTH) for slot in sorted(numbers)]

    for kind in (2, 1, OTHER):
        bars(wide[kind], kind, NAMES[kind])
    # A slot where both threads printed shows "Vlakno 2" below, "Vlakno 1" above.
    shared = merged[1] & merged[2]
    bars(slots(merged[2]), 2, "vlakno2-merged")
    bars(slots(merged[1] - shared), 1, "vlakno1-merged")
    bars(slots(shared), 1, "vlakno1-shared", low=row, height=HEIGHT / 2)
    bars(slots(merged[OTHER]), OTHER, "broken-merged")
    if run.broken:
        axes.add_patch(
            plt.Rectangle(
                (0, bottom), 1, HEIGHT, fill=False, edgecolor=BROKEN_COLOUR, linewidth=1.5
            )
        )


def _label(why: str, run: Run) -> str:
    checked = run.checked
    switches = checked.segments.switches()
    text = (
        f"{why}: run {run.number}\n"
        f'{checked.ones:,} × "Vlakno 1", {checked.twos:,} × "Vlakno 2", '
        f"{switches:,} switch{'es' if switches != 1 else ''}"
    )
    if checked.problem is not None:  # a broken run's, said
        text += f"\n{checked.problem[:60]}"
    return text


def _legend(axes, broken: bool) -> None:
    handles = [Patch(color=THREAD_COLOURS[thread], label=f'"Vlakno {thread}"') for thread in (1, 2)]
    if broken:
        handles.append(Patch(color=BROKEN_COLOUR, label="broken run, or a line of neither thread"))
    axes.axis("off")
    axes.legend(handles=handles, loc="center", ncols=len(handles), frameon=False)


def draw(grouped: Dict[Setting, List[Run]], stem) -> list:
    """Draws the picture into `stem`.png and `stem`.svg."""
    picked = {setting: chosen_runs(runs) for setting, runs in grouped.items()}
    heights = [max(len(runs), 1) for runs in picked.values()]
    figure, axes_list = plt.subplots(
        len(picked) + 1,  # the first row holds the legend
        1,
        squeeze=False,
        figsize=(10.5, 1.5 + 0.5 * sum(heights) + 0.35 * len(picked)),
        height_ratios=[0.4] + heights,
        layout="constrained",
    )
    _legend(axes_list[0, 0], any(run.broken for runs in picked.values() for _, run in runs))
    strips = axes_list[1:, 0]
    for axes, (setting, runs) in zip(strips, picked.items()):
        rows = list(range(len(runs) - 1, -1, -1))
        for (_, run), row in zip(runs, rows):
            _draw_strip(axes, run, row)
        axes.set_yticks(rows, [_label(why, run) for why, run in runs])
        for tick, (_, run) in zip(axes.get_yticklabels(), runs):
            if run.broken:
                tick.set_color(BROKEN_COLOUR)
        axes.set_ylim(-0.6, max(len(runs), 1) - 0.4)
        axes.set_xlim(0, 1)
        axes.set_xticks([0, 1], ["banner", "closing line"] if axes is strips[-1] else ["", ""])
        axes.set_title(setting.title(), loc="left", fontsize=9, fontweight="bold")
        axes.tick_params(axis="y", length=0)
        for side in ("top", "right", "left"):
            axes.spines[side].set_visible(False)
    strips[-1].set_xlabel(
        "each run's lines in order: a thread's lines in a row are as wide as their share"
        f" of the run,\nbut at least 1/{round(1 / LEAST_WIDTH)} of the strip"
        " (less in a run that switches very often)"
    )
    figure.suptitle(
        "vlakna: single runs, each line in the colour of the thread that printed it\n"
        "(of each setting: the fewest lines, the median, the most lines,"
        " the most switches between the threads)",
        x=0.01,
        ha="left",
    )
    return save_both(figure, stem)
