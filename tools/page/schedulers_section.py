"""Two schedulers, one program: the data of schedulers.html.j2, from the two
kept timeline records (Linux 6.1's CFS, made in an emulated guest, and
Linux 7.3's EEVDF, as schedulers_records.py reads them): for each kernel
its label, its virtual-time chart opening on the window from the creation
to the handover, the rule it applied in that run's numbers (through the
same block as section 4), and a table of what differs, measured, beside
the runs of the kept policies records where they exist.

It is always drawn from the records kept in tools/page/records/: it runs no
command and needs no guest."""

from statistics import median
from typing import Dict, List, Optional

from tools.page.handover_rule import ordinal, rule_of
from tools.page.schedulers_records import SETTING, Kernel, Schedulers, chart_key, rerun, sources
from tools.page.sources import shown
from tools.page.timeline_section import virtual_data
from tools.page.timeline_trace import setting_of

ZOOMS = (
    ("opening", "From the creation to the handover"),
    ("handover", "The deciding tick"),
    ("all", "Whole run"),
)


def spread(values: List[float]) -> dict:
    if not values:
        return {"median": None, "low": None, "high": None, "runs": 0}
    return {"median": median(values), "low": min(values), "high": max(values), "runs": len(values)}


def kernel_data(kernel: Kernel, counts: Dict[str, Optional[dict]]) -> dict:
    """`counts`: this kernel's counts in the page's ledger, its kept run
    ("run") and its kept runs ("runs"), and their comparisons with the first
    count of their setting on the page ("run_compared", "runs_compared")."""
    virtual = virtual_data(kernel.timeline, chart_key(kernel))
    if virtual["read"]:
        virtual["zooms"] = ZOOMS
    runs = kernel.runs
    return {
        "name": kernel.name,
        "version": kernel.version,
        "kernel": kernel.made.kernel,
        "scheduler": kernel.scheduler,
        "processors": kernel.made.processors,
        "day": kernel.made.day,
        "guest": kernel.guest,
        "command": kernel.made.command,
        "setting": setting_of(kernel.timeline),
        "folder": shown(kernel.folder),
        "virtual": virtual,
        "rule": rule_of(kernel.timeline),
        "handover_us": kernel.handover_us,
        "wait_us": kernel.wait_us,
        "lines": kernel.lines,
        "run_count": counts.get("run"),
        "runs_count": counts.get("runs"),
        "run_compared": counts.get("run_compared"),
        "runs_compared": counts.get("runs_compared"),
        "runs": (
            {
                "count": runs.runs,
                "folder": shown(runs.made.folder),
                "command": runs.made.command,
                "day": runs.made.day,
                "slice_us": (runs.machine.get("default_slice_ns") or 0) / 1000 or None,
                "slice_source": runs.machine.get("default_slice_formula")
                or runs.machine.get("default_slice_source")
                or "",
                "first_tick": {
                    k: n for k, n in (runs.figures.get("first_tick") or {}).items() if n
                },
                "handover_tick": [
                    (ordinal(int(n)), runs_at)
                    for n, runs_at in sorted(
                        (runs.figures.get("handover_tick") or {}).items(), key=lambda i: int(i[0])
                    )
                ],
                "handover": spread(runs.values["handover_after_creation_us"]),
                "wait": spread(runs.values["started_wait_us"]),
                "lines": spread(runs.values["v2_before_first_v1"]),
            }
            if runs
            else None
        ),
        "policies_folder": shown(kernel.folder.parent / "policies"),
    }


def section_data(
    schedulers: Schedulers, counts: Dict[str, Dict[str, Optional[dict]]], timeline_scheduler: str
) -> dict:
    """`counts`: kernel name -> its counts in the ledger (see kernel_data);
    `timeline_scheduler`: the scheduler whose rule section 4 stated."""
    return {
        "timeline_scheduler": timeline_scheduler,
        "setting": SETTING,
        "kernels": [kernel_data(k, counts.get(k.name, {})) for k in schedulers.kernels],
        "missing": schedulers.missing,
        "sources": sources(schedulers),
        "commands": rerun(schedulers).splitlines(),
    }
