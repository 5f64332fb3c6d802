"""One row per run: what it printed, what the record shows and whether it
did what its policy guarantees, and the CSV that holds them all.

A figure that does not exist is left empty: the "Vlakno 2" lines before the
first "Vlakno 1" of a run without a "Vlakno 1", the slice of a thread that
never ran, the counts of lines into the null device of a run that ended
(its output is not read back; only a run killed at the limit leaves the
kernel's count of each thread's writes, one line a write there), the
handover after the creation of a run whose started thread never ran
before the main thread ended (fifo into the null device), the verdict of a run not judged (handover_check.py), with
why it was not.
"""

import csv
from dataclasses import dataclass
from typing import List, Optional

from tools.sched_state.handover_verdict import Verdict

from tools.policies.outcomes import outcome_of, problem_of
from tools.policies.run_figures import RunFigures
from tools.runs.settings import Setting

# The columns a reader of the table may rely on (the page reads these), in
# this order at the head of every row; the others follow them.
FIGURES = [
    "policy",
    "setting",
    "run",
    "outcome",
    "v2_before_first_v1",
    "main_first_stretch_us",  # its first stretch from the program's start (run_figures.py)
    # From the creation (the kernel's wake-up of the new thread, tools/timeline/creation.py) to
    # the started thread's first time on a processor; empty where it never ran.
    "handover_after_creation_us",
    "first_handover",
    "handovers",
]
COLUMNS = FIGURES + [
    "slice_ms",  # the custom slice of the slice experiment; empty under the kernel's own
    # The prediction's inputs at the creation, in µs of the main thread's running, and its result,
    # "creation" or "tick N" (tools/sched_state/eevdf_replay.py), beside the measured decision
    # point and the verdict: agrees, earlier (with its cause) or later (handover_check.py).
    "remaining_slice_us",
    "remaining_protection_us",
    "predicted_decision",
    "handover_decision",
    "handover_verdict",
    "earlier_cause",
    # A later run's cause: another task in between (after which the main thread's turn began anew
    # at its pick), or a fault of the model; and, where another task came in between, the point
    # predicted again from that pick (a second check: the verdict stays the creation's).
    "later_cause",
    "repredicted_decision",
    "handover_delay_us",  # from the measured decision point to the handover
    "other_rule_after_creation_us",  # where the other generation's rule would have handed over
    "not_judged",  # why a fair run on one processor has no verdict
    "main_first_stretch_end",
    "main_first_stretch_taken_by",
    # rr: the ticks on the main thread's processor from the program's start to the end of its
    # first stretch (quantum_ticks.py); empty elsewhere, or where the ticks were not recorded
    "quantum_ticks",
    "interruptions",
    "v1_lines",
    "v2_lines",
    "exit_status",
    "wall_time_s",
    "problem",
]


@dataclass
class Row:
    setting: Setting
    run: int
    outcome: str
    figures: RunFigures
    status: Optional[int]
    seconds: float
    limit: float  # s: the time limit it had
    problem: Optional[str]
    v1_lines: Optional[int]
    v2_lines: Optional[int]
    v2_before_first_v1: Optional[int]
    slice_ns: Optional[int] = None  # the fair slice the run had, as the kernel keeps it
    custom_slice_ns: Optional[int] = None  # the slice asked for, None under the kernel's own
    judged: Optional[Verdict] = None
    not_judged: str = ""  # why a run the prediction speaks of has no verdict
    other_rule_tick_ns: Optional[int] = None  # where the other generation's rule hands over
    # rr: the ticks from the program's start to its first stretch's end, and from the start to
    # the first of them (quantum_ticks.py)
    quantum_ticks: Optional[int] = None
    first_tick_ns: Optional[int] = None

    @property
    def slice_ms(self) -> Optional[float]:
        return None if self.custom_slice_ns is None else self.custom_slice_ns / 1e6

    @property
    def policy(self) -> str:
        return self.setting.policy or ""


def _lines_at_kill(result: dict):
    """The lines each thread printed into the null device before the kill,
    one write each; the main thread's first write is the banner."""
    counts = {int(tid): calls for tid, (calls, _) in result["writes_at_kill"].items()}
    if result["pid"] not in counts:
        return None, None
    started = sum(calls for tid, calls in counts.items() if tid != result["pid"])
    return started, max(counts[result["pid"]] - 1, 0)


def row_of(setting: Setting, result: dict, figures: RunFigures, slice_ns=None) -> Row:
    outcome = outcome_of(result, figures)
    if setting.output != "null":
        ones, twos, before = result["ones"], result["twos"], result["twos_before_first_one"]
    else:
        ones, twos = _lines_at_kill(result) if result["status"] is None else (None, None)
        before = None
    return Row(
        setting=setting,
        run=result["run"],
        outcome=outcome,
        figures=figures,
        status=result["status"],
        seconds=result["seconds"],
        limit=result["limit"],
        problem=problem_of(setting, result, outcome, figures),
        v1_lines=ones,
        v2_lines=twos,
        v2_before_first_v1=before,
        slice_ns=slice_ns,
        custom_slice_ns=result.get("slice_ns"),
    )


def _us(ns: Optional[float]) -> str:
    return "" if ns is None else f"{ns / 1000:.1f}"


def _blank(value) -> str:
    return "" if value is None else str(value)


def judged_cells(row: Row) -> list:
    """The prediction's and the verdict's cells of a row."""
    judged = row.judged
    if judged is None:
        return ["", "", "", "", "", "", "", "", "", "", row.not_judged]
    made = judged.prediction
    other = None if row.other_rule_tick_ns is None else row.other_rule_tick_ns - made.created
    return [
        _us(made.inputs.get("left_to_deadline_ns")),
        _us(made.inputs.get("left_to_protection_ns")),
        made.decision,
        judged.handover_decision,
        judged.verdict,
        judged.earlier_cause,
        judged.later_cause,
        judged.repredicted.decision if judged.repredicted else "",
        _us(judged.delay_ns),
        _us(other),
        "",
    ]


def write_csv(path, rows: List[Row]) -> None:
    with open(path, "w", newline="", encoding="utf-8") as file:
        table = csv.writer(file)
        table.writerow(COLUMNS)
        for row in rows:
            f = row.figures
            table.writerow(
                [
                    row.policy,
                    row.setting.name,
                    row.run,
                    row.outcome,
                    _blank(row.v2_before_first_v1),
                    _us(f.main_first_stretch_ns),
                    _us(f.handover_after_creation_ns),
                    f.first_handover,
                    f.handovers,
                    "" if row.slice_ms is None else f"{row.slice_ms:g}",
                    *judged_cells(row),
                    f.main_first_end,
                    f.main_first_taken_by,
                    _blank(row.quantum_ticks),
                    f.interruptions,
                    _blank(row.v1_lines),
                    _blank(row.v2_lines),
                    _blank(row.status),
                    f"{row.seconds:.6f}",
                    row.problem or "",
                ]
            )
