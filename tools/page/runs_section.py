"""Over many runs: the pictures command's table of runs (runs.csv) read
back into its own records, its figures per setting, and the counts of each
thread's lines in bins that grow by 1, 2, 5 times each power of ten, so
that a chart of how many runs printed how many lines reads like the
picture's logarithmic axis."""

from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List

from tools.page import files
from tools.page.html_text import count, esc, figure, figure_text, table
from tools.page.html_text import picture as html_picture
from tools.pictures import run_table
from tools.runs.output_check import Checked, Segments
from tools.runs.settings import Setting

REMEDY = "make pictures writes it anew"
PROCESSORS = {"all": "all processors", "one": "one processor", "two": "two processors"}
OUTPUTS = {"pipe": "into a pipe", "pty": "at a pseudo-terminal", "null": "into the null device"}


def describe(name: str) -> str:
    """A setting's name in words: "one-pipe" is one processor, into a pipe."""
    processors, _, output = name.partition("-")
    if processors in PROCESSORS and output in OUTPUTS:
        return f"{PROCESSORS[processors]}, {OUTPUTS[output]}"
    return name


@dataclass
class Bin:
    low: int
    high: int  # the first count past the bin

    @property
    def label(self) -> str:
        if self.high - self.low == 1:
            return f"{self.low:,}"
        return f"{self.low:,}–{self.high - 1:,}"


def bins_for(counts: List[int]) -> List[Bin]:
    """Bins from the one holding the least count to the one holding the most."""
    edges = [1]
    while edges[-1] <= max(counts, default=1):
        edges.append(_next_edge(edges[-1]))
    bins = [Bin(low, high) for low, high in zip(edges, edges[1:])]
    least = min(counts, default=1)
    return [b for b in bins if b.high > least]


def _next_edge(edge: int) -> int:
    """1, 2, 5, 10, 20, 50, ..."""
    return edge * 5 // 2 if str(edge)[0] == "2" else edge * 2


def read_runs(folder: Path) -> List[run_table.Run]:
    path = folder / "runs.csv"
    rows = files.csv_rows(path, run_table.COLUMNS, REMEDY)
    runs, seen, settings = [], set(), {}
    for row in rows:
        name = row["setting"].strip()
        if not name:
            raise files.BrokenInput(path, f"line {row['line']}: no setting", REMEDY)
        number = files.whole_number(path, row, "run", REMEDY, least=1)
        if (name, number) in seen:
            raise files.BrokenInput(
                path, f"line {row['line']}: run {number} of {name} again", REMEDY
            )
        seen.add((name, number))
        setting = settings.setdefault(name, Setting(name, name.rpartition("-")[2], None))
        ones = files.whole_number(path, row, "vlakno_1_lines", REMEDY)
        twos = files.whole_number(path, row, "vlakno_2_lines", REMEDY)
        before = files.whole_number(path, row, "vlakno_2_before_first_vlakno_1", REMEDY, empty=True)
        status = row["exit_status"].strip()
        try:
            status = int(status) if status else None
        except ValueError:
            raise files.BrokenInput(
                path, f"line {row['line']}: exit_status is {status!r}", REMEDY
            ) from None
        seconds = files.number(path, row, "wall_time_s", REMEDY)
        checked = Checked(ones, twos, before, Segments(), row["problem"] or None)
        runs.append(run_table.Run(setting, number, checked, status, seconds))
    return runs


def chart_data(runs: List[run_table.Run]) -> dict:
    """Per setting, its figures and, for each thread, how many of its good
    runs fall into each bin and which runs they are; broken runs apart.
    Both threads' bins are the same for every setting, so that the charts
    of the settings line up."""
    settings = list(dict.fromkeys(run.setting for run in runs))
    grouped = run_table.by_setting(settings, runs)
    good = [run for run in runs if not run.broken]
    bins = {thread: bins_for([_lines(run, thread) for run in good] or [1]) for thread in (1, 2)}
    shown = []
    for setting, setting_runs in grouped.items():
        figures = run_table.figures(setting_runs)
        members: Dict[int, list] = {}
        for thread in (1, 2):
            members[thread] = [
                [
                    run.number
                    for run in setting_runs
                    if not run.broken and b.low <= _lines(run, thread) < b.high
                ]
                for b in bins[thread]
            ]
        shown.append(
            {
                "name": setting.name,
                "title": describe(setting.name),
                "runs": figures.runs,
                "broken": [
                    {"run": run.number, "problem": run.checked.problem}
                    for run in setting_runs
                    if run.broken
                ],
                "shortest": figures.shortest,
                "medians": {"1": figures.ones_median, "2": figures.twos_median},
                "before_median": figures.before_median,
                "members": {str(thread): members[thread] for thread in (1, 2)},
            }
        )
    return {
        "bins": {str(thread): [b.label for b in bins[thread]] for thread in (1, 2)},
        "settings": shown,
    }


def _lines(run: run_table.Run, thread: int) -> int:
    return run.checked.ones if thread == 1 else run.checked.twos


def _number_table(data: dict, thread: int) -> str:
    labels = data["bins"][str(thread)]
    rows = [
        [f"{s['name']}: {s['title']}"] + [len(members) for members in s["members"][str(thread)]]
        for s in data["settings"]
    ]
    return table(
        ["setting"] + labels,
        rows,
        caption=f'Good runs by the number of "Vlakno {thread}" lines they printed',
        numeric=range(1, len(labels) + 1),
    )


def _setting_sentence(s: dict) -> str:
    broken = ""
    if s["broken"]:
        listed = "; ".join(f"run {b['run']}: {b['problem']}" for b in s["broken"][:5])
        more = f"; and {len(s['broken']) - 5} more" if len(s["broken"]) > 5 else ""
        broken = f" {count(len(s['broken']), 'run', 'runs')} broke the rules ({listed}{more})."
    if s["medians"]["1"] is None:
        return f"{s['title']}: {count(s['runs'], 'run', 'runs')}, none of them good.{broken}"
    return (
        f"{s['title']} ({s['name']}): {count(s['runs'], 'run', 'runs')}; a median run printed "
        f'{figure_text(s["medians"]["1"])} "Vlakno 1" and {figure_text(s["medians"]["2"])} '
        f'"Vlakno 2" lines, {figure_text(s["before_median"])} of them before the first '
        f'"Vlakno 1"; {s["shortest"]:,} ({s["shortest"] / s["runs"]:.0%}) were the shortest run '
        f'possible, one "Vlakno 1" and two "Vlakno 2".{broken}'
    )


@dataclass
class Pictures:
    runs: List[run_table.Run]
    chart: dict
    picture: bytes
    strips: bool  # the folder has the strips picture too


def read_pictures(folder: Path) -> Pictures:
    runs = read_runs(folder)
    picture = files.png(folder / "distributions.png", REMEDY)
    return Pictures(runs, chart_data(runs), picture, (folder / "strips.png").is_file())


def section(pictures: Pictures, rerun: str) -> str:
    runs, data, picture, strips = pictures.runs, pictures.chart, pictures.picture, pictures.strips
    per_setting = max(s["runs"] for s in data["settings"])
    sentences = "".join(f"<li>{esc(_setting_sentence(s))}</li>" for s in data["settings"])
    static = html_picture(
        picture,
        f"The distributions picture make pictures drew from the same {len(runs):,} runs: for each "
        'setting one dot per run at its count of "Vlakno 1" lines (left) and "Vlakno 2" lines '
        "(right), on a logarithmic axis. Its numbers are in the sentences above and the tables "
        "below.",
    )
    numbers = _number_table(data, 1) + _number_table(data, 2)
    also = (
        " The same folder holds <code>strips.png</code>, a few single runs drawn line by line."
        if strips
        else ""
    )
    return f"""
<p>One run is one draw. <code>make pictures</code> ran the program {count(len(runs), "time", "times")}
({per_setting:,} per setting, settings taking turns), on all processors, on one
(<code>taskset -c 0</code>) and on two, with the output into a pipe (where it leaves in 256-byte
pieces) and at a pseudo-terminal (where every line is a write of its own), and checked every run
by the same rules as the run above.</p>
<ul class="settings">{sentences}</ul>
{figure(
        "distributions",
        static,
        "How many runs printed how many lines of each thread, per setting. The bins grow 1, 2, 5 "
        "times each power of ten, like the picture's logarithmic axis; each bar is labelled with "
        "its count of runs. Hover a bar for the runs it holds."
        + also,
        numbers,
    )}"""
