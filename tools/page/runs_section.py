"""Over many runs: the pictures command's table of runs (runs.csv) read
back into its own records, its figures per setting, and the counts of each
thread's lines in bins that grow by 1, 2, 5 times each power of ten, so
that a chart of how many runs printed how many lines reads like the
picture's logarithmic axis."""

from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List

from tools.page import files
from tools.page.html_text import count, figure, figure_text, table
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
                # Every good run printed the same count of "Vlakno 1" lines: a chart
                # of one bar says nothing, a sentence says it.
                "same_ones": _same([run.checked.ones for run in setting_runs if not run.broken]),
            }
        )
    return {
        "bins": {str(thread): [b.label for b in bins[thread]] for thread in (1, 2)},
        "settings": shown,
    }


def _same(counts: List[int]):
    return counts[0] if counts and len(set(counts)) == 1 else None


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


def _setting_rows(data: dict) -> list:
    rows = []
    for s in data["settings"]:
        broken = "; ".join(f"run {b['run']}: {b['problem']}" for b in s["broken"][:3])
        if len(s["broken"]) > 3:
            broken += f"; and {len(s['broken']) - 3} more"
        rows.append(
            [
                f"{s['name']}: {s['title']}",
                s["runs"],
                figure_text(s["medians"]["1"]),
                figure_text(s["medians"]["2"]),
                figure_text(s["before_median"]),
                f"{s['shortest']:,} ({s['shortest'] / s['runs']:.0%})",
                broken or "none",
            ]
        )
    return rows


def _pipe_against_terminal(data: dict, timeline) -> str:
    """How many times more lines a pipe gets than a terminal, per processor
    count, from the medians of the runs; and what one write costs, from the
    timeline's trace."""
    medians = {s["name"]: s["medians"]["2"] for s in data["settings"]}
    ratios = [
        f"{PROCESSORS[p]}: {medians[f'{p}-pipe'] / medians[f'{p}-pty']:,.0f} times "
        f"({figure_text(medians[f'{p}-pipe'])} against {figure_text(medians[f'{p}-pty'])})"
        for p in PROCESSORS
        if medians.get(f"{p}-pipe") and medians.get(f"{p}-pty")
    ]
    costs = (timeline.chart.get("costs") if timeline is not None else None) or None
    cost = (
        f" The timeline in section 4 measures a write into a pipe: {figure_text(costs['inside_us'], 1)} µs "
        f"inside the kernel for {figure_text(costs['bytes'])} bytes, some "
        f"{figure_text(costs['lines'])} lines, so a line costs about "
        f"{figure_text(costs['per_line_us'], 2)} µs with its formatting."
        if costs
        else ""
    )
    said = (
        ' Here a median run printed this many times more "Vlakno 2" lines into a pipe than at a '
        "terminal: " + "; ".join(ratios) + "."
        if ratios
        else ""
    )
    return (
        "<p><strong>Why a pipe prints far more lines than a terminal.</strong> Into a pipe or a "
        "file the program gathers its lines in a buffer of 256 bytes and hands the kernel one "
        'write when the buffer is full: some 25 lines of "Vlakno 2" (10 bytes each, with CR LF) '
        "per write. At a terminal every line is a write of its own, and each write is a call into "
        "the kernel that costs far more than formatting a line. In the same time on a processor, "
        f"then, the main thread prints many times more lines into a pipe.{said}{cost}</p>"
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


def section(pictures: Pictures, rerun: str, timeline=None) -> str:
    runs, data, picture, strips = pictures.runs, pictures.chart, pictures.picture, pictures.strips
    per_setting = max(s["runs"] for s in data["settings"])
    settings = table(
        [
            "setting",
            "runs",
            '"Vlakno 1" lines, median',
            '"Vlakno 2" lines, median',
            '"Vlakno 2" before the first "Vlakno 1", median',
            "shortest runs possible",
            "runs that broke the rules",
        ],
        _setting_rows(data),
        caption="Per setting: what a median run printed",
        numeric=(1, 2, 3, 4, 5),
    )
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
by the same rules as the run above. A <dfn>setting</dfn> is where a run happens: on how many
processors and into what its output goes; its name puts the two together (<code>one-pipe</code>
is one processor, into a pipe). The shortest run possible is one "Vlakno 1" and two "Vlakno 2"
lines, the least the program guarantees.</p>
{settings}
{_pipe_against_terminal(data, timeline)}
{figure(
        "distributions",
        static,
        "How many runs printed how many lines of each thread, per setting. The bins grow 1, 2, 5 "
        "times each power of ten, like the picture's logarithmic axis; each bar is labelled with "
        'its count of runs. Where every run of a setting printed the same count of "Vlakno 1" '
        "lines, its heading says so in place of a chart of one bar. Hover a bar for the runs it "
        "holds."
        + also,
        numbers,
    )}"""
