"""Each section of the page, from what the command read: where it comes
from (its origin, which its foot says), the data its template says, and
the counts of "Vlakno 2" lines before the first "Vlakno 1" that the
sections share (line_counts.py), each compared with the first of its
setting on the page; and the data the charts draw."""

from pathlib import Path
from typing import Dict, List, Optional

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
from tools.page.origins import Origin, made_at, now, repository
from tools.page.origins import commit as tree_commit
from tools.page.page_document import NUMBERS, TITLES, Section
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


def sections_of(sources, read, terminal, out: Path) -> tuple:
    """Every section's origin and data, and the data the charts draw."""
    commit = tree_commit()
    ledger = Ledger()
    pictures, timeline, policies = read["pictures"], read["timeline"], read.get("policies")
    origins = {
        "program": Origin(
            "program", "make run", [shown(out / "terminal.txt")], now(), tree_commit=commit
        ),
        "proof": origin_of("proof", sources["model"], ["verdicts.tsv"], commit),
        "runs": origin_of(
            "pictures", sources["pictures"], ["runs.csv", "distributions.png"], commit
        ),
        "timeline": origin_of(
            "timeline", sources["timeline"], ["trace.json", "summary.txt", "timeline.png"], commit
        ),
    }
    by_setting = count_sources.pictures_counts(ledger, pictures, origins["runs"])
    timeline_counts = count_sources.timeline_counts(ledger, timeline, origins["timeline"])
    policies_counts = {}
    if policies is not None:
        origins["policies"] = origin_of(
            "policies",
            sources["policies"],
            ["runs.csv", "summary.json", "summary.txt", "policies.png", "timelines/"],
            commit,
        )
        policies_counts = count_sources.policies_counts(ledger, policies, origins["policies"])
    else:
        origins["policies"] = Origin("policies", "make policies", [])
    schedulers = read["schedulers"]
    records = schedulers_records.kept_records(schedulers)
    origins["schedulers"] = Origin(
        "schedulers",
        schedulers_records.rerun(schedulers),
        schedulers_records.sources(schedulers),
        records=records,
    )
    kernel_counts = {
        kernel.name: count_sources.kernel_counts(
            ledger, kernel, Origin("schedulers", "", [], records=[kernel.made])
        )
        for kernel in schedulers.kernels
    }
    tick_hz = policies.machine.get("tick_hz") if policies else None

    def words(count):
        return count.words() if count is not None else None

    def compared(count):
        return ledger.comparison(count) if count is not None else None

    setting = timeline_section.setting_name(timeline)
    sections = [
        Section(
            "program",
            origins["program"],
            program_section.section_data(
                terminal, shown(out / "terminal.txt"), program_section.read_routines()
            ),
        ),
        Section(
            "proof",
            origins["proof"],
            proof_section.section_data(read["model"], proof_section.descriptions()),
        ),
        Section("runs", origins["runs"], runs_data(pictures, ledger, setting)),
        Section(
            "timeline",
            origins["timeline"],
            timeline_section.section_data(
                timeline,
                {
                    "recorded": words(timeline_counts["recorded"]),
                    "unrecorded": words(timeline_counts["unrecorded"]),
                    "unrecorded_compared": compared(timeline_counts["unrecorded"]),
                },
                compared(timeline_counts["recorded"]),
                tick_hz,
            ),
        ),
    ]
    data = {"runs": pictures.chart, "timelines": {"timeline": timeline.chart}, "policies": None}
    if policies is None:
        sections.append(Section("policies", origins["policies"], {"absent": True}))
    else:
        pictures_runs = {name: count.words() for name, count in by_setting.items()}
        sections.append(
            Section(
                "policies",
                origins["policies"],
                policies_section.section_data(
                    policies,
                    {
                        key: found
                        for key, count in policies_counts.items()
                        if (found := ledger.comparison(count)) is not None
                    },
                    pictures_runs,
                ),
            )
        )
        data["policies"] = policies_section.chart_data(policies)
    sections.append(
        Section(
            "schedulers",
            origins["schedulers"],
            schedulers_section.section_data(
                schedulers,
                {
                    name: {
                        "run": words(found["run"]),
                        "runs": words(found["runs"]),
                        "run_compared": compared(found["run"]),
                        "runs_compared": compared(found["runs"]),
                    }
                    for name, found in kernel_counts.items()
                },
                scheduler_of(timeline),
            ),
        )
    )
    data["timelines"].update(schedulers_records.chart_data(schedulers))
    rule = rule_of(timeline, tick_hz)
    reference = by_setting.get(setting)
    opening = {
        "hz": rule["hz"],
        "tick_us": rule["tick_us"],
        "typical": {"lines": reference.lines, "conditions": reference.words()}
        if reference is not None and reference.lines is not None
        else None,
        "recorded": {"created_us": rule["created_us"], "wait_us": rule["wait_us"]}
        if rule["created_us"] is not None
        else None,
    }
    return sections, data, opening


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
        "ledger": ledger.of_setting(setting),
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
