"""The record of every run, written as a CSV a spreadsheet opens, and the
figures per setting that the summary and the pictures show."""

import csv
import statistics
from dataclasses import dataclass
from typing import Dict, List, Optional

from tools.runs.output_check import Checked, is_shortest
from tools.runs.settings import Setting

COLUMNS = [
    "setting",
    "run",
    "vlakno_1_lines",
    "vlakno_2_lines",
    "vlakno_2_before_first_vlakno_1",
    "switches",
    "exit_status",
    "wall_time_s",
    "problem",
]


@dataclass
class Run:
    setting: Setting
    number: int  # from 1 within its setting
    checked: Checked
    status: Optional[int]  # None when killed at the time limit
    seconds: float

    @property
    def broken(self) -> bool:
        return self.checked.problem is not None


def write_csv(path, runs: List[Run]) -> None:
    """One row per run; switches counts how often a thread's line follows the
    other thread's line. An empty exit status is a run killed at the time
    limit, a negative one the signal that ended it, and the problem column
    says what a broken run broke."""
    with open(path, "w", newline="", encoding="utf-8") as file:
        table = csv.writer(file)
        table.writerow(COLUMNS)
        for run in runs:
            checked = run.checked
            table.writerow(
                [
                    run.setting.name,
                    run.number,
                    checked.ones,
                    checked.twos,
                    "" if checked.twos_before_first_one is None else checked.twos_before_first_one,
                    checked.segments.switches(),
                    "" if run.status is None else run.status,
                    f"{run.seconds:.6f}",
                    checked.problem or "",
                ]
            )


@dataclass
class SettingFigures:
    runs: int
    broken: int
    shortest: int  # runs with one "Vlakno 1" and two "Vlakno 2" lines
    ones_median: Optional[float]  # over the good runs; None when there are none
    ones_max: Optional[int]
    twos_median: Optional[float]
    twos_max: Optional[int]
    before_median: Optional[float]  # "Vlakno 2" lines before the first "Vlakno 1"
    seconds_median: float  # over all runs

    @property
    def shortest_share(self) -> float:
        return self.shortest / self.runs


def figures(runs: List[Run]) -> SettingFigures:
    good = [run.checked for run in runs if not run.broken]
    ones = [checked.ones for checked in good]
    twos = [checked.twos for checked in good]
    # A good run has printed a "Vlakno 1" line, so each has a count before it.
    before = [n for checked in good if (n := checked.twos_before_first_one) is not None]
    return SettingFigures(
        runs=len(runs),
        broken=len(runs) - len(good),
        shortest=sum(1 for checked in good if is_shortest(checked)),
        ones_median=statistics.median(ones) if good else None,
        ones_max=max(ones, default=None),
        twos_median=statistics.median(twos) if good else None,
        twos_max=max(twos, default=None),
        before_median=statistics.median(before) if good else None,
        seconds_median=statistics.median(run.seconds for run in runs),
    )


def by_setting(settings: List[Setting], runs: List[Run]) -> Dict[Setting, List[Run]]:
    """The runs of each setting in run order, settings in the order given."""
    grouped: Dict[Setting, List[Run]] = {setting: [] for setting in settings}
    for run in runs:
        grouped[run.setting].append(run)
    for setting_runs in grouped.values():
        setting_runs.sort(key=lambda run: run.number)
    return grouped
