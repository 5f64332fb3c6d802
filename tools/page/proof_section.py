"""What is guaranteed, and the proof: the model checker's verdicts as
model/check.sh --verdicts writes them, and what each property says and
each mutant breaks, as model/README.md's tables put it. The data of
proof.html.j2."""

import builtins
import re
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional

from tools.page import files
from tools.page.sources import BrokenInput
from tools.paths import REPO

REMEDY = "bash model/check.sh --verdicts FILE writes it anew"
COLUMNS = "result config flags property kind expected outcome states seconds note".split()
RESULTS = ("ok", "FAIL")
OUTCOMES = ("holds", "refuted", "truncated", "no-result")
KINDS = ("safety", "live", "deadlock")
MODEL_README = REPO / "model/README.md"


@dataclass
class Verdict:
    result: str  # ok: as expected
    config: str
    flags: List[str]
    property: str
    kind: str
    expected: str
    outcome: str
    states: Optional[int]
    seconds: Optional[float]
    note: str

    @builtins.property  # the field `property` shadows the builtin here
    def mutants(self) -> frozenset:
        return frozenset(flag[2:] for flag in self.flags if flag.startswith("-DMUTANT_"))

    @builtins.property
    def group(self) -> str:
        """properties: of the program, checked to hold (or, where the note
        says so, refuted to show a case is exercised); orders: claims that
        must be refuted; mutants: deliberate faults, and the model's own
        abstraction broken on purpose."""
        if self.mutants or any(flag.startswith("-DTICKETS=") for flag in self.flags):
            return "mutants"
        if self.property.startswith("never_"):
            return "orders"
        return "properties"


def read_verdicts(folder: Path) -> List[Verdict]:
    path = folder / "verdicts.tsv"
    lines = files.text(path, REMEDY).splitlines()
    if not lines or lines[0].split("\t") != COLUMNS:
        raise BrokenInput(path, "its first line is not the verdicts' header", REMEDY)
    verdicts = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != len(COLUMNS):
            raise BrokenInput(
                path, f"line {number} has {len(fields)} fields, not {len(COLUMNS)}", REMEDY
            )
        row: dict = dict(zip(COLUMNS, fields))
        if (
            row["result"] not in RESULTS
            or row["outcome"] not in OUTCOMES
            or row["kind"] not in KINDS
        ):
            raise BrokenInput(path, f"line {number}: {line!r} is not a verdict", REMEDY)
        try:
            states = int(row["states"]) if row["states"] else None
            seconds = float(row["seconds"]) if row["seconds"] else None
        except ValueError:
            raise BrokenInput(
                path, f"line {number}: states or seconds not a number", REMEDY
            ) from None
        row.update(flags=row["flags"].split(), states=states, seconds=seconds)
        verdicts.append(Verdict(**row))
    if not verdicts:
        raise BrokenInput(path, "no verdicts below its first line", REMEDY)
    return verdicts


def _table_rows(text: str, heading: str) -> List[List[str]]:
    """The cells of the table under `heading` in a Markdown text."""
    at = text.find(f"\n## {heading}\n")
    if at < 0:
        return []
    rows = []
    for line in text[at:].splitlines()[2:]:
        if line.startswith("## "):
            break
        if line.startswith("|") and not re.fullmatch(r"[|\-: ]+", line):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows[1:]  # the heading row


def _plain(cell: str) -> str:
    return cell.replace("`", "")


def descriptions(readme: Path = MODEL_README) -> Dict[str, Dict]:
    """What each property says and what each mutant (a set of MUTANT_
    macros) breaks, from the model's README; empty where it has none."""
    try:
        text = readme.read_text(encoding="utf-8")
    except OSError:
        return {"properties": {}, "mutants": {}}
    says = {}
    for cells in _table_rows(text, "What is proven"):
        if len(cells) >= 2:
            for name in re.findall(r"`(\w+)`", cells[0]):
                says[name] = _plain(cells[1])
    faults = {}
    for cells in _table_rows(text, "Mutants"):
        if len(cells) >= 2:
            macros = frozenset(re.findall(r"`(MUTANT_\w+)`", cells[0]))
            if macros:
                faults[macros] = _plain(cells[1])
    return {"properties": says, "mutants": faults}


# The configurations in the order the page reads them.
CONFIGS = ("program", "failures", "two_ends")


def outcome(verdict: Verdict) -> dict:
    return {
        "as_expected": verdict.result == "ok",
        "matches": verdict.outcome == verdict.expected,
        "outcome": verdict.outcome,
        "expected": verdict.expected,
        "states": verdict.states,
        "note": verdict.note,
    }


def _configs(properties: List[Verdict]) -> List[str]:
    """The configurations in the order CONFIGS has them, any other after."""
    found = [c for c in CONFIGS if any(v.config == c for v in properties)]
    return found + [c for c in dict.fromkeys(v.config for v in properties) if c not in found]


def section_data(verdicts: List[Verdict], said: Dict[str, Dict]) -> dict:
    groups: Dict[str, List[Verdict]] = {
        name: [v for v in verdicts if v.group == name]
        for name in ("properties", "orders", "mutants")
    }
    properties, mutants = groups["properties"], groups["mutants"]
    configs = _configs(properties)
    cells = {(v.property, v.config): v for v in properties}
    return {
        "checks": len(verdicts),
        "seconds": sum(v.seconds or 0 for v in verdicts),
        "failed": [
            {"property": v.property, "config": v.config} for v in verdicts if v.result != "ok"
        ],
        "counts": {name: len(group) for name, group in groups.items()},
        # The mutants are the faults, each a set of macros; a check is one fault against one
        # property, and the wrap check, which breaks the model's counters, is none of them.
        "faults": len({v.mutants for v in mutants if len(v.mutants) == 1}),
        "combined": len({v.mutants for v in mutants if len(v.mutants) > 1}),
        "wrap": [v for v in mutants if not v.mutants],
        "killed": sum(1 for v in mutants if v.result == "ok" and v.outcome == "refuted"),
        "equivalent": sum(1 for v in mutants if v.result == "ok" and v.outcome == "holds"),
        "configs": configs,
        "properties": [
            {
                "name": name,
                "says": said["properties"].get(name, ""),
                "cells": [outcome(cells[name, c]) if (name, c) in cells else None for c in configs],
            }
            for name in dict.fromkeys(v.property for v in properties)
        ],
        "refuted_on_purpose": sorted(
            {v.property for v in properties if v.expected == "refuted" and v.result == "ok"}
        ),
        "orders": [
            {
                "name": v.property,
                "says": said["properties"].get(v.property, v.note),
                "outcome": outcome(v),
            }
            for v in groups["orders"]
        ],
        "mutants": [
            {
                "name": " + ".join(sorted(v.mutants)) or " ".join(v.flags),
                "fault": said["mutants"].get(v.mutants, v.note),
                "property": v.property,
                "outcome": outcome(v),
            }
            for v in mutants
        ],
    }
