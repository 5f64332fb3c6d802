"""Over many runs: the pictures command's table of runs (runs.csv) read
back into its own records, its figures per setting, what a line cost the
main thread in each (the slope of the runs' time against their lines), and
the counts of each thread's lines in bins that grow by 1, 2, 5 times each
power of ten, so that a chart of how many runs printed how many lines reads
like the picture's logarithmic axis. The data of runs.html.j2."""

from dataclasses import dataclass
from pathlib import Path
from statistics import StatisticsError, linear_regression
from typing import Dict, List, Optional

from tools.page import files, program_section
from tools.page.inlined import Picture, picture_of
from tools.pictures import run_table
from tools.runs.output_check import Checked, Segments
from tools.runs.settings import Setting

REMEDY = "make pictures writes it anew"
PROCESSORS = {
    "all": "all the processors it may use",
    "one": "one processor",
    "two": "two processors",
}
BROKEN_SHOWN = 3  # broken runs named per setting; the rest are counted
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
    """Bins from the one holding the least count to the one holding the most;
    0 has a bin of its own."""
    edges = [0, 1]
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
    runs: List[run_table.Run] = []
    seen = set()
    settings: Dict[str, Setting] = {}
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
        said = row["exit_status"].strip()
        try:
            status = int(said) if said else None
        except ValueError:
            raise files.BrokenInput(
                path, f"line {row['line']}: exit_status is {said!r}", REMEDY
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
        good = [run for run in setting_runs if not run.broken]
        counts = {
            str(t): [sum(b.low <= _lines(run, t) < b.high for run in good) for b in bins[t]]
            for t in (1, 2)
        }
        shown.append(
            {
                "name": setting.name,
                "title": describe(setting.name),
                "runs": figures.runs,
                "counts": counts,
                # Every good run printed the same count of "Vlakno 1" lines: a chart
                # of one bar says nothing, a sentence says it.
                "same_ones": _same([run.checked.ones for run in good]),
            }
        )
    return {
        "bins": {str(thread): [b.label for b in bins[thread]] for thread in (1, 2)},
        "settings": shown,
    }


def _same(counts: List[int]):
    return counts[0] if counts and len(set(counts)) == 1 else None


def _lines(run: run_table.Run, thread: int) -> int:
    """A run's "Vlakno 1" lines, or its "Vlakno 2" lines before the first "Vlakno 1"."""
    return run.checked.ones if thread == 1 else run.checked.twos_before_first_one or 0


@dataclass
class Pictures:
    runs: List[run_table.Run]
    chart: dict
    picture: Picture


def read_pictures(folder: Path) -> Pictures:
    runs = read_runs(folder)
    picture = picture_of(files.png(folder / "distributions.png", REMEDY))
    return Pictures(runs, chart_data(runs), picture)


def line_cost_us(runs: List[run_table.Run]) -> Optional[float]:
    """What a line cost the main thread in these runs, in µs: the slope of
    their time against their lines, so that what a run costs whatever it
    prints (its start) is left out; None where the lines differ too little
    to tell, or the slope is not positive."""
    points = [
        (run.checked.ones + run.checked.twos, run.seconds * 1e6)
        for run in runs
        if not run.broken and run.checked.ones + run.checked.twos
    ]
    if len(points) < 3 or max(x for x, _ in points) < 1.1 * min(x for x, _ in points):
        return None
    try:
        slope, _ = linear_regression(*zip(*points))
    except StatisticsError:
        return None
    return slope if slope > 0 else None


def settings_data(pictures: Pictures) -> List[dict]:
    """Per setting what a median run printed, and what a line cost."""
    grouped = run_table.by_setting(
        list(dict.fromkeys(run.setting for run in pictures.runs)), pictures.runs
    )
    shown = []
    for setting, runs in grouped.items():
        figures = run_table.figures(runs)
        good = [r.checked.twos_before_first_one for r in runs if not r.broken]
        counted = [n for n in good if n is not None]
        shown.append(
            {
                "name": setting.name,
                "words": describe(setting.name),
                "runs": figures.runs,
                "ones": figures.ones_median,
                "before": figures.before_median,
                "before_low": min(counted, default=None),
                "before_high": max(counted, default=None),
                "counted": counted,
                "shortest": figures.shortest,
                # The first few broken runs, each with what it broke, and how many more.
                "broken": [
                    {"run": run.number, "problem": run.checked.problem}
                    for run in runs
                    if run.broken
                ][:BROKEN_SHOWN],
                "broken_more": max(0, figures.broken - BROKEN_SHOWN),
                "line_us": line_cost_us(runs),
            }
        )
    return shown


def at_first_write(by_name: Dict[str, dict], first_write: int) -> List[dict]:
    """On more than one processor into a pipe, how many runs stopped at the
    main thread's first write (the started thread, on a processor of its own,
    drew its ticket during it), and how many printed more."""
    found = []
    for name, s in by_name.items():
        if not name.startswith("one-") and name.endswith("-pipe") and s["counted"]:
            found.append(
                {
                    "name": name,
                    "words": s["words"],
                    "runs": len(s["counted"]),
                    "at_first": sum(n == first_write for n in s["counted"]),
                    "fewer": sum(n < first_write for n in s["counted"]),
                    "more": sum(n > first_write for n in s["counted"]),
                    "most": max(s["counted"]),
                }
            )
    return found


def same_processors(by_name: Dict[str, dict], allowed: Optional[int]) -> List[dict]:
    """Where the command may use two processors, all- runs on the same two as
    two-: per output, both settings' medians and how many runs stopped early
    (under a tenth of one processor's median: the started thread ran at once
    on the other processor) rather than waiting as on one, so that two
    medians on either side of that split are not taken for two conditions."""
    if allowed != 2:
        return []
    found = []
    for output in ("pipe", "pty"):
        one = by_name.get(f"one-{output}")
        pair = [by_name.get(f"{n}-{output}") for n in ("all", "two")]
        if not one or not one["before"] or not all(s and s["counted"] for s in pair):
            continue
        cut = one["before"] / 10
        found.append(
            {
                "output": output,
                "one": one["name"],
                "cut": cut,
                "settings": [
                    {
                        "name": s["name"],
                        "before": s["before"],
                        "runs": len(s["counted"]),
                        "early": sum(n < cut for n in s["counted"]),
                    }
                    for s in pair
                    if s
                ],
            }
        )
    return found


def section_data(
    pictures: Pictures,
    setting: str,
    tick_us: Optional[float],
    allowed: Optional[int],
    slice_us: Optional[float] = None,
) -> dict:
    """Section 3's data: its settings, why a pipe gets more lines than a
    terminal, the runs on more processors that waited as on one, and (filled
    once every section has added its counts) the ledger of the timeline's setting."""
    settings = settings_data(pictures)
    by_name = {s["name"]: s for s in settings}
    buffer, line = program_section.buffer_bytes(), program_section.line_bytes()
    banner = program_section.banner_bytes()
    first_write = program_section.first_write_line(buffer, banner, line)
    reference = by_name.get(setting)
    return {
        "runs": len(pictures.runs),
        "per_setting": max(s["runs"] for s in settings),
        "settings": settings,
        "reference": reference,
        "terminal": by_name.get(f"{setting.partition('-')[0]}-pty"),
        "broken": sum(len(s["broken"]) + s["broken_more"] for s in settings),
        "shortest": sum(s["shortest"] for s in settings),
        "buffer_bytes": buffer,
        "line_bytes": line,
        "lines_per_write": buffer // line,
        "by_name": by_name,
        "banner_bytes": banner,
        "first_write": first_write,
        "at_first_write": at_first_write(by_name, first_write),
        "same_processors": same_processors(by_name, allowed),
        "tick_us": tick_us,
        "slice_us": slice_us,  # the fair slice: the most the main thread has left at the creation
        "allowed": allowed,  # the processors all- had, where the page made the runs
        "ledger": [],
        "ledger_setting": setting,
        "ledger_setting_words": describe(setting),
        "picture": pictures.picture,
        "bins": pictures.chart,
    }
