"""Each section of the page, from what the command read: where it comes
from (its origin, which its foot says), the data its template says, and
the counts of "Vlakno 2" lines before the first "Vlakno 1" that the
sections share (line_counts.py), each with how it stands to the first of
its setting on the page; and the data the charts draw."""

import os
from pathlib import Path
from typing import Dict, Optional

from tools.page import count_sources, policies_section, program_section, proof_section
from tools.page import runs_section, schedulers_section, timeline_section
from tools.page.contents import NUMBERS, TITLES
from tools.page.handover import scheduler_of, sentence, summed
from tools.page.line_counts import Ledger
from tools.page.origins import Origin, made_at, now, repository
from tools.page.origins import commit as tree_commit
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


def timeline_of(timeline, origin: Origin, ledger: Ledger, tick_hz) -> Section:
    """Section 4, its counts added to the ledger, each with how it stands to
    the first of its setting on the page."""
    counts = count_sources.timeline_counts(ledger, timeline, origin)
    said = {name: ledger.said(count) for name, count in counts.items()}
    return Section("timeline", origin, timeline_section.section_data(timeline, said, tick_hz))


def schedulers_of(schedulers, ledger: Ledger, timeline_scheduler: str) -> Section:
    """Section 6, from the kept records: each kernel's kept run and kept runs
    added to the ledger, each with how it stands to the first of its setting."""
    kernels = {
        k.name: {n: ledger.said(c) for n, c in count_sources.kernel_counts(ledger, k).items()}
        for k in schedulers.kernels
    }
    origin = Origin(
        "schedulers",
        schedulers_section.rerun(schedulers),
        schedulers_section.sources(schedulers),
        records=schedulers_section.kept_records(schedulers),
    )
    data = schedulers_section.section_data(schedulers, kernels, timeline_scheduler)
    return Section("schedulers", origin, data)


def terminal_range(pictures) -> Optional[dict]:
    """Section 3's runs at a terminal on all the processors: the fewest and
    most "Vlakno 2" lines they printed before the first "Vlakno 1"."""
    found = next((s for s in runs_section.settings_data(pictures) if s["name"] == "all-pty"), None)
    if not found or found["before_low"] is None:
        return None
    return {"low": found["before_low"], "high": found["before_high"]}


def state_rule(rule: dict, more: list) -> None:
    """Section 4 states the rule of the first handover once for the page:
    built from the verdicts of its run and of section 5's runs judged by the
    same rule (`more`: (rule, counts) pairs), so that later sections need
    only give their counts."""
    judged = rule.get("judged")
    if not judged or not judged.get("counts"):
        return
    same = [counts for name, counts in more if name == judged["rule"]]
    total = summed(judged["counts"], *same)
    judged["sentence"] = sentence(judged["rule"], total)
    judged["with_policies"] = bool(same)
    # How the count is made: this run, then each of section 5's sets (its fair
    # runs, the slice experiment's other slices), each run once.
    judged["made_of"] = [sum(c["verdicts"].values()) for c in (judged["counts"], *same)]
    judged["later"] = (total or {}).get("verdicts", {}).get("later", 0)


def sections_of(sources: Dict[str, Source], read: dict, terminal, out: Path) -> tuple:
    """Every section but the last, the data the charts draw, and the
    opening's figures, from what was read."""
    commit = tree_commit()
    ledger = Ledger(
        program_section.first_write_line(
            program_section.buffer_bytes(),
            program_section.banner_bytes(),
            program_section.line_bytes(),
        )
    )
    pictures, timeline, policies = read["pictures"], read["timeline"], read.get("policies")
    schedulers = read["schedulers"]
    tick_hz = policies.machine.get("tick_hz") if policies else None
    hz = timeline.state.get("hz") or tick_hz
    setting = timeline.setting_name
    runs_origin = origin_of("pictures", sources["pictures"], ["runs.csv"], commit)
    pictures_counts = count_sources.pictures_counts(ledger, pictures, runs_origin)
    timeline_origin = origin_of(
        "timeline", sources["timeline"], ["trace.json", "summary.json"], commit
    )
    sections = [
        Section(
            "program",
            Origin("program", "make run", [shown(out / "terminal.txt")], now(), tree_commit=commit),
            program_section.section_data(
                terminal, shown(out / "terminal.txt"), terminal_range(pictures)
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
            runs_section.section_data(
                pictures,
                setting,
                1e6 / hz if hz else None,
                len(os.sched_getaffinity(0)) if sources["pictures"].made else None,
                (timeline.state.get("slice_ns") or 0) / 1000 or None,
            ),
        ),
        timeline_of(timeline, timeline_origin, ledger, tick_hz),
    ]
    data = {"runs": pictures.chart, "timelines": {"timeline": timeline.chart}, "policies": None}
    if policies is None:
        sections.append(
            Section("policies", Origin("policies", "make policies", []), {"absent": True})
        )
    else:
        files = ["runs.csv", "summary.json", "policies.png", "timelines/"]
        origin = origin_of("policies", sources["policies"], files, commit)
        counts = count_sources.policies_counts(ledger, policies, origin)
        said = {key: ledger.said(count) for key, count in counts.items()}
        runs_settings = {w["name"]: w for w in sections[2].data["at_first_write"]}
        data_of = policies_section.section_data(policies, said, runs_settings)
        sections.append(Section("policies", origin, data_of))
        data["policies"] = policies_section.chart_data(policies)
    state_rule(sections[3].data["rule"], sections[4].data.get("judged_counts") or [])
    sections.append(schedulers_of(schedulers, ledger, scheduler_of(timeline)))
    data["timelines"].update(schedulers_section.chart_data(schedulers))
    # Section 3 sets every count of the timeline's setting side by side, the later
    # sections' among them, so its ledger is taken once they have all been added.
    sections[2].data["ledger"] = ledger.of_setting(setting)
    sections[2].data["recorded_writes"] = timeline.chart.get("costs")
    reference = pictures_counts.get(setting)
    opening = {
        "hz": hz,
        "scheduler": scheduler_of(timeline),
        "slice_us": (timeline.state.get("slice_ns") or 0) / 1000 or None,
        "typical": ledger.said(reference) if reference and reference.lines is not None else None,
    }
    return sections, data, opening


def rerun_section(sections, page_command: str) -> Section:
    """The last section: the repository, and each section's command and needs."""
    origin = Origin("page", page_command, [], now(), tree_commit=tree_commit())
    rows = [
        {
            "key": s.key,
            "number": NUMBERS[s.key],
            "title": TITLES[s.key],
            "needs": s.origin.needs(),
            "kept": len(s.origin.records),
        }
        for s in sections
    ]
    rows.append(
        {
            "key": "rerun",
            "number": NUMBERS["rerun"],
            "title": TITLES["rerun"],
            "needs": origin.needs(),
            "kept": 0,
        }
    )
    return Section(
        "rerun",
        origin,
        {
            "repository": repository(),
            "commit": tree_commit(),
            "page_command": page_command,
            "rows": rows,
            "kept_where": [str(NUMBERS[s.key]) for s in sections if s.origin.not_allowed],
        },
    )
