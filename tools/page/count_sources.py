"""The page's counts of "Vlakno 2" lines before the first "Vlakno 1", made
from each section's files with their conditions (line_counts.py keeps
them): section 3's runs of each setting, section 4's recorded run and the
runs it made without a record, section 5's runs of each policy and
setting, and section 6's kept run and kept runs of each kernel. The time
to the handover is the started thread's wait, from its creation to its
first time on a processor, as everywhere on the page."""

from typing import Dict, Optional, Tuple

from tools.page.line_counts import Count, Ledger
from tools.page.origins import Origin
from tools.page.policies_section import Policies, setting_rows
from tools.page.runs_section import Pictures, settings_data
from tools.page.schedulers_section import POLICY, SETTING, Kernel
from tools.page.timeline_trace import Timeline


def _per_line(printing_us: Optional[float], lines: Optional[float]) -> Optional[float]:
    return printing_us / lines if printing_us and lines else None


def pictures_counts(ledger: Ledger, pictures: Pictures, origin: Origin) -> Dict[str, Count]:
    """Per setting, its runs' median: not recorded, under the default policy."""
    return {
        s["name"]: ledger.add(
            Count(
                "runs",
                "runs",
                s["name"],
                "other",
                s["before"],
                s["before_low"],
                s["before_high"],
                s["runs"],
                False,
                False,
                origin.where(),
                origin.day,
                None,
                s["line_us"],
            )
        )
        for s in settings_data(pictures)
    }


def recorded_count(section: str, timeline: Timeline, origin: Origin, kind: str) -> Count:
    """The recorded run's count, with the time from the creation to the
    handover and what a line cost the main thread in it."""
    lines, wait = timeline.lines, timeline.wait_us
    return Count(
        section,
        kind,
        timeline.setting_name,
        timeline.policy,
        lines,
        lines,
        lines,
        1,
        True,
        timeline.writes_traced,
        origin.where(),
        origin.day,
        wait,
        _per_line(wait, lines),
    )


def timeline_counts(ledger: Ledger, timeline: Timeline, origin: Origin) -> dict:
    """The recorded run and the runs made without a record beside it, whose
    line's cost is the slope of their time against their lines."""
    found: dict = {
        "recorded": ledger.add(recorded_count("timeline", timeline, origin, "recorded run"))
    }
    theirs = (timeline.observed or {}).get("unrecorded") or {}
    if theirs.get("runs"):
        lines, fit = theirs.get("twos_before_first_one") or {}, theirs.get("fit") or {}
        found["unrecorded"] = ledger.add(
            Count(
                "timeline",
                "runs without a record",
                timeline.setting_name,
                timeline.policy,
                lines.get("median"),
                lines.get("min"),
                lines.get("max"),
                theirs["runs"] - theirs.get("left_out", 0),
                False,
                False,
                origin.where(),
                origin.day,
                None,
                fit["ns_per_line"] / 1000 if fit.get("ns_per_line") else None,
            )
        )
    return found


def _runs_count(section: str, kind: str, row: dict, traced: bool, where: str, day: str) -> Count:
    lines = row["lines"]
    return Count(
        section,
        kind,
        row["setting"],
        row["policy"],
        lines["median"],
        lines["low"],
        lines["high"],
        row["runs"],
        True,
        traced,
        where,
        day,
        row["handover_us"]["median"],
        row["line_us"],
    )


def policies_counts(
    ledger: Ledger, policies: Policies, origin: Origin
) -> Dict[Tuple[str, str], Count]:
    return {
        (row["policy"], row["setting"]): ledger.add(
            _runs_count(
                "policies",
                f"runs under {row['policy']}",
                row,
                policies.writes_traced,
                origin.where(),
                origin.day,
            )
        )
        for row in setting_rows(policies)
        if row["lines"]["median"] is not None
    }


def kernel_counts(ledger: Ledger, kernel: Kernel) -> Dict[str, Optional[Count]]:
    """A kernel's kept run (every write traced) and its kept runs of the
    default policy (the scheduler's events only) in section 6."""
    origin = Origin("schedulers", "", [], records=[kernel.made])
    found: Dict[str, Optional[Count]] = {
        "run": ledger.add(
            recorded_count(
                "schedulers", kernel.timeline, origin, f"kept run of Linux {kernel.version}"
            )
        ),
        "runs": None,
    }
    row = kernel.runs
    if (
        row
        and row["policy"] == POLICY
        and row["setting"] == SETTING
        and row["lines"]["median"] is not None
    ):
        found["runs"] = ledger.add(
            _runs_count(
                "schedulers",
                f"kept runs of Linux {kernel.version}",
                row,
                False,
                origin.where(),
                row["made"].day,
            )
        )
    return found
