"""The page's counts of "Vlakno 2" lines before the first "Vlakno 1", made
from each section's files with their conditions (line_counts.py keeps
them): section 3's runs of each setting, section 4's recorded run and the
runs it made without a record, section 5's runs of each policy and
setting, and section 6's kept run and kept runs of each kernel."""

from statistics import median
from typing import Dict, Optional, Tuple

from tools.page.line_counts import Count, Ledger, spread
from tools.page.origins import Origin
from tools.page.policies_section import Policies, setting_rows
from tools.page.runs_section import Pictures, settings_data
from tools.page.schedulers_records import POLICY, SETTING, Kernel
from tools.page.timeline_section import policy_name, setting_name
from tools.page.timeline_trace import Timeline, first_handover


def pictures_counts(ledger: Ledger, pictures: Pictures, origin: Origin) -> Dict[str, Count]:
    """Per setting, its runs' median: not recorded, under the default policy."""
    found = {}
    for s in settings_data(pictures):
        found[s["name"]] = ledger.add(
            Count(
                "runs",
                "runs",
                s["name"],
                "other",
                s["before"],
                s["before_low"],
                s["before_high"],
                s["runs"],
                recorded=False,
                writes_traced=False,
                where=origin.where(),
                day=origin.day,
                printing_us=None,
                line_us=s["line_us"],
            )
        )
    return found


def recorded_count(section: str, timeline: Timeline, origin: Origin, kind: str) -> Optional[Count]:
    """The recorded run's count, with the time from the creation to the
    handover and what a line cost the main thread in it."""
    observed = timeline.observed
    if observed is None:
        return None
    lines = observed["recorded"]["twos_before_first_one"]
    where_from = observed.get("where_from") or {}
    printing = where_from.get("main_printing_before_handover_ns")
    printing_us = printing / 1000 if printing else None
    if printing_us is None:
        handover = first_handover(timeline) or {}
        printing_us = handover.get("waited")
    return Count(
        section,
        kind,
        setting_name(timeline),
        policy_name(timeline),
        lines,
        lines,
        lines,
        1,
        recorded=True,
        writes_traced=timeline.writes_traced,
        where=origin.where(),
        day=origin.day,
        printing_us=printing_us,
        line_us=printing_us / lines if printing_us and lines else None,
    )


def unrecorded_count(timeline: Timeline, origin: Origin) -> Optional[Count]:
    """The runs the timeline command made without a record beside the
    recorded one; a line's cost is the slope of their time against their lines."""
    observed = timeline.observed
    if observed is None or not observed["unrecorded"]["runs"]:
        return None
    theirs = observed["unrecorded"]
    lines = theirs.get("twos_before_first_one") or {}
    fit = theirs.get("fit") or {}
    return Count(
        "timeline",
        "runs without a record",
        setting_name(timeline),
        policy_name(timeline),
        lines.get("median"),
        lines.get("min"),
        lines.get("max"),
        theirs["runs"] - theirs.get("left_out", 0),
        recorded=False,
        writes_traced=False,
        where=origin.where(),
        day=origin.day,
        printing_us=None,
        line_us=fit["ns_per_line"] / 1000 if fit.get("ns_per_line") else None,
    )


def timeline_counts(ledger: Ledger, timeline: Timeline, origin: Origin) -> dict:
    """The recorded run and the runs made without a record beside it."""
    recorded = recorded_count("timeline", timeline, origin, "recorded run")
    unrecorded = unrecorded_count(timeline, origin)
    found: dict = {"recorded": None, "unrecorded": None}
    if recorded is not None:
        found["recorded"] = ledger.add(recorded)
    if unrecorded is not None:
        found["unrecorded"] = ledger.add(unrecorded)
    return found


def policies_counts(
    ledger: Ledger, policies: Policies, origin: Origin
) -> Dict[Tuple[str, str], Count]:
    found = {}
    for row in setting_rows(policies):
        if row["before"] is None:
            continue
        found[row["policy"], row["setting"]] = ledger.add(
            Count(
                "policies",
                f"runs under {row['policy']}",
                row["setting"],
                row["policy"],
                row["before"],
                row["before_low"],
                row["before_high"],
                row["runs"],
                recorded=True,
                writes_traced=policies.writes_traced,
                where=origin.where(),
                day=origin.day,
                printing_us=row["handover_us"],
                line_us=row["line_us"],
            )
        )
    return found


def kernel_counts(ledger: Ledger, kernel: Kernel, origin: Origin) -> Dict[str, Optional[Count]]:
    """A kernel's kept run (every write traced) and its kept runs of the
    default policy (the scheduler's events only) in section 6."""
    run = recorded_count(
        "schedulers", kernel.timeline, origin, f"kept run of Linux {kernel.version}"
    )
    found: Dict[str, Optional[Count]] = {"run": ledger.add(run) if run else None, "runs": None}
    runs = kernel.runs
    if runs and runs.values["v2_before_first_v1"]:
        lines, low, high = spread(runs.values["v2_before_first_v1"])
        made = runs.made
        guest = f" in {made.guest}" if made.guest else ""
        found["runs"] = ledger.add(
            Count(
                "schedulers",
                f"kept runs of Linux {kernel.version}",
                SETTING,
                POLICY,
                lines,
                low,
                high,
                runs.runs,
                recorded=True,
                writes_traced=False,
                where=f"a kept record of Linux {made.kernel}{guest}, {made.processors} processors",
                day=made.day,
                printing_us=(
                    median(runs.values["handover_after_creation_us"])
                    if runs.values["handover_after_creation_us"]
                    else None
                ),
                line_us=median(runs.line_us) if runs.line_us else None,
            )
        )
    return found
