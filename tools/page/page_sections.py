"""Each section of the page, from what the command read: where it comes
from (its origin, which its foot says), the data its template says, and
the counts of "Vlakno 2" lines before the first "Vlakno 1" that the
sections share (line_counts.py), each compared with the first of its
setting on the page; and the data the charts draw."""

from pathlib import Path
from typing import Dict, Optional

from tools.page import (
    count_sources,
    policies_section,
    program_section,
    proof_section,
    runs_section,
    schedulers_records,
    schedulers_section,
    timeline_section,
)
from tools.page.handover_rule import rule_of, scheduler_of
from tools.page.line_counts import Count, Ledger
from tools.page.policies_section import Policies
from tools.page.schedulers_records import Schedulers
from tools.page.timeline_trace import Timeline
from tools.page.origins import Origin, made_at, now, repository
from tools.page.origins import commit as tree_commit
from tools.page.contents import NUMBERS, TITLES
from tools.page.page_document import Section
from tools.page.sources import Source, shown


def origin_of(key: str, source: Source, names, commit: str) -> Origin:
    """Where a section made from `source` comes from: its kept record, or
    this machine, when its main file was written."""
    if source.folder is None:
        return Origin(key, source.rerun, [])
    files = [f"{shown(source.folder)}/{name}" for name in names]
    if source.kept is not None:
        return Origin(
            key, source.rerun, files, records=[source.kept], not_allowed=source.not_allowed
        )
    made = now() if source.made else made_at(source.folder / source.command.key)
    return Origin(key, source.rerun, files, made, tree_commit=commit if source.made else "")


def _words(count: Optional[Count]) -> Optional[dict]:
    return count.words() if count is not None else None


def _compared(ledger: Ledger, count: Optional[Count]) -> Optional[dict]:
    return ledger.comparison(count) if count is not None else None


def timeline_of(
    timeline: Timeline, origin: Origin, ledger: Ledger, tick_hz: Optional[float]
) -> Section:
    """Section 4, its counts added to the ledger and each compared with the
    first of its setting on the page."""
    counts = count_sources.timeline_counts(ledger, timeline, origin)
    return Section(
        "timeline",
        origin,
        timeline_section.section_data(
            timeline,
            {
                "recorded": _words(counts["recorded"]),
                "unrecorded": _words(counts["unrecorded"]),
                "unrecorded_compared": _compared(ledger, counts["unrecorded"]),
            },
            _compared(ledger, counts["recorded"]),
            tick_hz,
        ),
    )


def policies_of(
    policies: Policies, origin: Origin, ledger: Ledger, pictures_counts: Dict[str, Count]
) -> Section:
    counts = count_sources.policies_counts(ledger, policies, origin)
    comparisons = {
        key: found for key, count in counts.items() if (found := ledger.comparison(count))
    }
    pictures_runs = {name: count.words() for name, count in pictures_counts.items()}
    return Section(
        "policies", origin, policies_section.section_data(policies, comparisons, pictures_runs)
    )


def schedulers_of(schedulers: Schedulers, ledger: Ledger, timeline_scheduler: str) -> Section:
    """Section 6, from the kept records: each kernel's kept run and kept runs
    added to the ledger and compared with the first count of their setting."""
    origin = Origin(
        "schedulers",
        schedulers_records.rerun(schedulers),
        schedulers_records.sources(schedulers),
        records=schedulers_records.kept_records(schedulers),
    )
    counts = {}
    for kernel in schedulers.kernels:
        found = count_sources.kernel_counts(
            ledger, kernel, Origin("schedulers", "", [], records=[kernel.made])
        )
        counts[kernel.name] = {
            "run": _words(found["run"]),
            "runs": _words(found["runs"]),
            "run_compared": _compared(ledger, found["run"]),
            "runs_compared": _compared(ledger, found["runs"]),
        }
    return Section(
        "schedulers",
        origin,
        schedulers_section.section_data(schedulers, counts, timeline_scheduler),
    )


def opening_of(timeline: Timeline, pictures_counts: Dict[str, Count], tick_hz) -> dict:
    """The opening walk's figures: the tick, section 3's count of the
    timeline's setting and when section 4's started thread was created and ran."""
    rule = rule_of(timeline, tick_hz)
    reference = pictures_counts.get(timeline_section.setting_name(timeline))
    return {
        "hz": rule["hz"],
        "tick_us": rule["tick_us"],
        "typical": (
            {"lines": reference.lines, "conditions": reference.words()}
            if reference is not None and reference.lines is not None
            else None
        ),
        "recorded": (
            {"created_us": rule["created_us"], "wait_us": rule["wait_us"]}
            if rule["created_us"] is not None
            else None
        ),
    }


def sections_of(sources: Dict[str, Source], read: dict, terminal, out: Path) -> tuple:
    """Every section but the last, the data the charts draw, and the
    opening's figures, from what was read."""
    commit = tree_commit()
    ledger = Ledger()
    pictures, timeline, policies = read["pictures"], read["timeline"], read.get("policies")
    tick_hz = policies.machine.get("tick_hz") if policies else None
    runs_origin = origin_of(
        "pictures", sources["pictures"], ["runs.csv", "distributions.png"], commit
    )
    pictures_counts = count_sources.pictures_counts(ledger, pictures, runs_origin)
    sections = [
        Section(
            "program",
            Origin("program", "make run", [shown(out / "terminal.txt")], now(), tree_commit=commit),
            program_section.section_data(
                terminal, shown(out / "terminal.txt"), program_section.read_routines()
            ),
        ),
        Section(
            "proof",
            origin_of("proof", sources["model"], ["verdicts.tsv"], commit),
            proof_section.section_data(read["model"], proof_section.descriptions()),
        ),
        Section(
            "runs",
            runs_origin,
            runs_data(pictures, ledger, timeline_section.setting_name(timeline)),
        ),
        timeline_of(
            timeline,
            origin_of(
                "timeline",
                sources["timeline"],
                ["trace.json", "summary.txt", "timeline.png"],
                commit,
            ),
            ledger,
            tick_hz,
        ),
    ]
    data = {"runs": pictures.chart, "timelines": {"timeline": timeline.chart}, "policies": None}
    if policies is None:
        sections.append(
            Section("policies", Origin("policies", "make policies", []), {"absent": True})
        )
    else:
        files = ["runs.csv", "summary.json", "summary.txt", "policies.png", "timelines/"]
        origin = origin_of("policies", sources["policies"], files, commit)
        sections.append(policies_of(policies, origin, ledger, pictures_counts))
        data["policies"] = policies_section.chart_data(policies)
    sections.append(schedulers_of(read["schedulers"], ledger, scheduler_of(timeline)))
    data["timelines"].update(schedulers_records.chart_data(read["schedulers"]))
    # Section 3 sets every count of the timeline's setting side by side, the later
    # sections' among them, so its ledger is taken once they have all been added.
    runs = next(s for s in sections if s.key == "runs")
    runs.data["ledger"] = ledger.of_setting(timeline_section.setting_name(timeline))
    return sections, data, opening_of(timeline, pictures_counts, tick_hz)


def runs_data(pictures, ledger: Ledger, setting: str) -> dict:
    """Section 3's data: its settings, why a pipe gets more lines than a
    terminal, and the ledger of the timeline's setting across the page."""
    settings = runs_section.settings_data(pictures)
    by_name = {s["name"]: s for s in settings}
    buffer = program_section.buffer_bytes()
    line = program_section.line_bytes()
    reference = by_name.get(setting)
    processors = setting.partition("-")[0]
    return {
        "runs": len(pictures.runs),
        "per_setting": max(s["runs"] for s in settings),
        "settings": settings,
        "reference": {"lines": reference["before"]} if reference else None,
        "terminal": by_name.get(f"{processors}-pty"),
        "buffer_bytes": buffer,
        "line_bytes": line,
        "lines_per_write": buffer // line,
        "pipe_terminal": runs_section.pipe_against_terminal(settings),
        "ledger": [],  # filled once every section has added its counts
        "ledger_setting": setting,
        "ledger_setting_words": runs_section.describe(setting),
        "picture": pictures.picture,
        "strips": pictures.strips,
        "bin_tables": runs_section.bin_tables(pictures),
    }


def rerun_section(sections, page_command: str) -> Section:
    """The last section: the repository, and each section's command and needs."""
    rows = [
        {
            "key": s.key,
            "number": NUMBERS[s.key],
            "title": TITLES[s.key],
            "command": s.origin.command,
            "needs": s.origin.words()["needs"],
            "files": s.origin.files,
            "kept": len(s.origin.records),
        }
        for s in sections
    ]
    origin = Origin("page", page_command, [], now(), tree_commit=tree_commit())
    rows.append(
        {
            "key": "rerun",
            "number": NUMBERS["rerun"],
            "title": TITLES["rerun"],
            "command": page_command,
            "needs": origin.words()["needs"],
            "files": [],
            "kept": 0,
        }
    )
    kept_where = [str(NUMBERS[s.key]) for s in sections if s.origin.not_allowed]
    return Section(
        "rerun",
        origin,
        {
            "repository": repository(),
            "commit": tree_commit(),
            "page_command": page_command,
            "rows": rows,
            "kept_where": kept_where,
        },
    )
