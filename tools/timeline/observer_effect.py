"""What the record changes: runs of the same setting made without any
record, beside the recorded one, and the two put side by side by the lines
the main thread printed before the first "Vlakno 1" and by the time a line
took (a run's time over the lines it printed).

A run's slice on a processor lasts as long whether it is recorded or not;
a traced write costs more (two tracepoints, and its first bytes copied into
the record), so the same slice holds fewer lines. The comparison says how
many lines the main thread's time before the first handover would hold at
the unrecorded runs' cost per line, which shows whether that is where the
difference comes from.

The unrecorded runs' figures are kept in record.json, so that a record
drawn again (--from) says the same.
"""

from dataclasses import dataclass
from statistics import StatisticsError, linear_regression, median
from typing import List, Mapping, Optional

from tools.runs.output_check import check_run
from tools.runs.program_runs import run_once
from tools.timeline.creation import creation_of
from tools.timeline.timeline_summary import duration_text, first_handover


@dataclass
class Observed:
    lines: List[str]
    figures: dict


def run_figures(output: bytes, status, errors: bytes, limit: float, seconds: float) -> dict:
    """One run's figures: the "Vlakno 2" lines before the first "Vlakno 1",
    the thread lines, the run's time, and what was wrong with it (None)."""
    checked = check_run(output, status, errors, limit)
    return {
        "twos_before_first_one": checked.twos_before_first_one,
        "lines": checked.ones + checked.twos,
        "seconds": seconds,
        "problem": checked.problem,
    }


def unrecorded_runs(program, setting, count: int, time_limit, taskset, chrt) -> list:
    """`count` runs in `setting`, exactly as the recorded one but without perf."""
    runs = []
    for _ in range(count):
        raw = run_once(program, setting, time_limit, taskset, chrt=chrt)
        runs.append(run_figures(raw.output, raw.status, raw.errors, raw.limit, raw.seconds))
    return runs


def _spread(values) -> Optional[dict]:
    return {"median": median(values), "min": min(values), "max": max(values)} if values else None


def _per_line(seconds: float, lines: int) -> Optional[float]:
    return seconds * 1e9 / lines if lines else None


def _fit(runs) -> Optional[dict]:
    """The slope of the runs' times against their lines, and what a run
    costs whatever it prints (its start above all, which a run's wall time
    holds): None where the lines differ too little to fit."""
    points = [(r["lines"], r["seconds"] * 1e9) for r in runs if r["lines"]]
    if len(points) < 3 or max(x for x, _ in points) < 1.1 * min(x for x, _ in points):
        return None
    try:
        slope, intercept = linear_regression(*zip(*points))
    except StatisticsError:
        return None
    return {"ns_per_line": slope, "fixed_ns": intercept} if slope > 0 else None


def compare(
    trace, recorded: dict, unrecorded: list, writes: bool, read: Optional[Mapping[int, int]] = None
) -> Observed:
    """The recorded run (run_figures, its time the program's life in the
    record) beside the unrecorded runs; `read` is the BPF program's readings
    at each creation (creation.py), where the state was recorded."""
    good = [run for run in unrecorded if run["problem"] is None]
    figures = {
        "recorded": {
            "twos_before_first_one": recorded["twos_before_first_one"],
            "lines": recorded["lines"],
            "ns_per_line": _per_line(recorded["seconds"], recorded["lines"]),
        },
        "unrecorded": {
            "runs": len(unrecorded),
            "left_out": len(unrecorded) - len(good),
            "twos_before_first_one": _spread(
                [r["twos_before_first_one"] for r in good if r["twos_before_first_one"] is not None]
            ),
            "ns_per_line": _spread(
                [_per_line(r["seconds"], r["lines"]) for r in good if r["lines"]]
            ),
            "fit": _fit(good),
        },
    }
    mine = figures["recorded"]
    lines = [
        f'recorded: {mine["twos_before_first_one"]:,} "Vlakno 2" lines before the first '
        f'"Vlakno 1"; {mine["ns_per_line"]:.0f} ns per line (the program\'s life in the record '
        f'over its {mine["lines"]:,} lines)'
    ]
    if not unrecorded:
        lines.append("not recorded: no runs (--unrecorded 0)")
        return Observed(lines, figures)
    theirs = figures["unrecorded"]
    left_out = ""
    if theirs["left_out"]:
        left_out = f"; {theirs['left_out']} left out, which broke the rules of a run"
    if not good:
        lines.append(f"not recorded: {len(unrecorded)} runs, none of them good{left_out}")
        return Observed(lines, figures)
    before, per_line, fit = theirs["twos_before_first_one"], theirs["ns_per_line"], theirs["fit"]
    fitted = (
        f"; fitted over the runs, {fit['ns_per_line']:.0f} ns per line and "
        f"{duration_text(fit['fixed_ns'])} whatever a run prints"
        if fit
        else ""
    )
    lines.append(
        f"not recorded, {len(good)} runs of the same setting: median {before['median']:,.0f} "
        f'"Vlakno 2" lines before the first "Vlakno 1" ({before["min"]:,} to {before["max"]:,}); '
        f"median {per_line['median']:,.0f} ns per line ({per_line['min']:,.0f} to "
        f"{per_line['max']:,.0f}; a run's wall time, its start included, over its lines)"
        f"{fitted}{left_out}"
    )
    lines.append(
        _where_from(trace, mine, fit["ns_per_line"] if fit else None, writes, figures, read)
    )
    return Observed(lines, figures)


def _where_from(trace, mine: dict, unrecorded_ns, writes: bool, figures: dict, read=None) -> str:
    """How long a line took while the main thread printed before the first
    handover, and how many lines that time would hold at the unrecorded
    runs' fitted cost per line (`unrecorded_ns`, None where there is none)."""
    what = (
        "its writes traced (two tracepoints a write, and its first bytes copied into the record)"
        if writes
        else "the scheduler's events only (--no-writes), no write traced"
    )
    said = f"where the difference comes from: the record held {what}"
    found = figures["where_from"] = {}
    first = first_handover(trace)
    creation = creation_of(trace, trace.threads[1], read)
    held = mine["twos_before_first_one"]
    if first and first[0] and creation is not None and held:
        printing = first[0].end - creation.time
        found.update(main_printing_before_handover_ns=printing, ns_per_line_then=printing / held)
        said += (
            f"; the main thread printed for {duration_text(printing)} from the started thread's "
            f"creation to the first handover, {printing / held:.0f} ns a line"
        )
        if unrecorded_ns:
            found.update(
                unrecorded_ns_per_line=unrecorded_ns,
                lines_at_unrecorded_cost=printing / unrecorded_ns,
            )
            said += (
                f"; at the unrecorded runs' {unrecorded_ns:.0f} ns a line that time would hold "
                f"about {printing / unrecorded_ns:,.0f} lines: when the handover comes is the scheduler's, "
                "what a line costs until then is the record's"
            )
    if writes:
        took = sorted(w.end - w.start for w in trace.writes if w.fd == 1)
        if took:
            found["write_median_ns"] = median(took)
            said += f"; a traced write took median {duration_text(median(took))} in the record"
    return said
