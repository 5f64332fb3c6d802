"""What preemption changes: the policies command's files (runs.csv,
summary.json, summary.txt, policies.png and each policy's timeline picture)
read back, and the data of policies.html.j2: per policy its prediction and
verdict, per policy and setting its runs (no median is taken across
settings) and, under the fair policies, the first handover's verdicts with
the rule's sentence built from them, the slice experiment, the runs killed
or refused, the chart's rows and the timelines' pictures.

The handover is the started thread's first time on a processor (its wait
from its creation ends there), as everywhere on the page."""

import errno
import os
from dataclasses import dataclass
from pathlib import Path
from statistics import median
from typing import Dict, List, Optional, Tuple

from tools.page import files, program_section
from tools.page.handover import counts_words, decided_by, decision_words, named_after_us, summed
from tools.page.inlined import Picture, picture_of
from tools.page.sources import BrokenInput
from tools.policies.run_rows import FIGURES

REMEDY = "make policies writes it anew"
OUTCOMES = ("ended", "killed at the limit", "thread not started")
# What the page needs of each policy in summary.json; the rest is shown where it is there,
# so that the page reads the command's files as they were and as they become.
POLICY = ("policy", "runs", "outcomes")
FAIR = ("other", "batch", "idle")
NICE_0 = 1_048_576  # a thread's weight at the default priority, as 64-bit kernels keep it
WEIGHT_SCALE = 1024  # 64-bit kernels keep each weight of the nice table multiplied by this
RULE = "EEVDF"  # the rule the fair runs are judged by, where the summary names none
# The handover is read from one column, counted from the one creation event.
HANDOVER = "handover_after_creation_us"
COLUMNS = FIGURES


@dataclass
class Policies:
    machine: dict
    policies: List[dict]
    rows: List[dict]
    summary: List[str]
    picture: Picture
    timelines: List[dict]  # policy, setting, picture
    writes_traced: bool  # whether the record traced the program's writes
    slices: dict  # summary.json's slice experiment ({} where none)
    left_out: List[str]  # what the command did not run here, and why

    def by_setting(self, policy: str, setting: str) -> dict:
        found: dict = next((p for p in self.policies if p["policy"] == policy), {})
        return ((found.get("by_setting") or {}).get(setting)) or {}


def _summary(path: Path) -> dict:
    """summary.json, with what the page relies on checked: the machine, and
    each policy's name, runs and outcomes counted."""
    data = files.json_file(path, REMEDY)
    if not isinstance(data, dict) or not isinstance(data.get("machine"), dict):
        raise BrokenInput(path, "no machine object", REMEDY)
    if not isinstance(data.get("policies"), list) or not data["policies"]:
        raise BrokenInput(path, "no policies list", REMEDY)
    for index, policy in enumerate(data["policies"]):
        lacking = [key for key in POLICY if not isinstance(policy, dict) or key not in policy]
        if lacking:
            raise BrokenInput(path, f"policy {index + 1} has no {lacking[0]!r}", REMEDY)
        if not all(n in OUTCOMES and isinstance(k, int) for n, k in policy["outcomes"].items()):
            raise BrokenInput(path, f"policy {policy['policy']!r}: outcomes are not counts", REMEDY)
    if not all(isinstance(v, (str, type(None))) for v in (data.get("timelines") or {}).values()):
        raise BrokenInput(path, "timelines is not an object of paths", REMEDY)
    return data


def _rows(path: Path) -> List[dict]:
    rows = []
    for row in files.csv_rows(path, COLUMNS, REMEDY):
        if row["outcome"] not in OUTCOMES:
            raise BrokenInput(path, f"line {row['line']}: outcome {row['outcome']!r}", REMEDY)
        rows.append(
            {
                "policy": row["policy"],
                "setting": row["setting"],
                "run": files.whole_number(path, row, "run", REMEDY, least=1),
                "outcome": row["outcome"],
                "before": files.whole_number(path, row, "v2_before_first_v1", REMEDY, empty=True),
                "stretch": files.number(path, row, "main_first_stretch_us", REMEDY, empty=True),
                "handover": files.number(path, row, HANDOVER, REMEDY, empty=True),
                "slice_ms": row.get("slice_ms", "").strip(),
                "verdict": row.get("handover_verdict", "").strip(),
                "cause": row.get("earlier_cause", "").strip(),
                # Why a run's handover came after the point the rule named, where the command says.
                "later_cause": (row.get("later_cause") or "").strip(),
                "status": row.get("exit_status", "").strip(),
                "ones": int(ones)
                if (ones := (row.get("v1_lines") or "").strip()).isdigit()
                else None,
                "decision": decision_words((row.get("handover_decision") or "").strip() or None),
            }
        )
    return rows


def _timeline(folder: Path, policy: str, relative: str) -> dict:
    """A policy's timeline, as the picture its command drew."""
    where = (folder / relative).parent
    picture = picture_of(
        files.png(where / "timeline.png", f"make policies writes {policy}'s timeline anew")
    )
    try:
        first = (where / "summary.txt").read_text(encoding="utf-8").splitlines()[0]
    except (OSError, IndexError, UnicodeDecodeError):
        first = ""
    setting = first.split(", ", 1)[1] if first.startswith("vlakna timeline, ") else ""
    return {"policy": policy, "setting": setting, "picture": picture}


def read_policies(folder: Path) -> Policies:
    summary = _summary(folder / "summary.json")
    return Policies(
        summary["machine"],
        summary["policies"],
        _rows(folder / "runs.csv"),
        files.text(folder / "summary.txt", REMEDY).splitlines(),
        picture_of(files.png(folder / "policies.png", REMEDY)),
        [
            _timeline(folder, policy, relative)
            for policy, relative in summary.get("timelines", {}).items()
            if relative is not None
        ],
        # A record of the scheduler alone unless the command says it traced the writes.
        (summary.get("record") or {}).get("writes_traced") is True,
        summary["slices"] if isinstance(summary.get("slices"), dict) else {},
        [str(why) for why in summary.get("left_out") or []],
    )


def spread(values) -> dict:
    found = [v for v in values if v is not None]
    if not found:
        return {"median": None, "low": None, "high": None}
    return {"median": median(found), "low": min(found), "high": max(found)}


def error_names(statuses) -> List[str]:
    """Exit statuses as the system's error numbers they keep: "11: EAGAIN,
    Resource temporarily unavailable"."""
    found = []
    for status in dict.fromkeys(statuses):
        if status.isdigit() and int(status) in errno.errorcode:
            found.append(f"{status}: {errno.errorcode[int(status)]}, {os.strerror(int(status))}")
    return found


def handover_spread(given: dict, runs: List[dict]) -> dict:
    """The handover after the creation of one policy and setting: the
    summary's median and range where it gives them, so that the page and the
    summary printed beside it say one figure; else the runs' own. None where
    the started thread never ran (every run killed at the limit)."""
    if runs and all(r["outcome"] == "killed at the limit" for r in runs):
        return spread([])
    said, said_range = given.get(f"{HANDOVER}_median"), given.get(f"{HANDOVER}_range")
    if isinstance(said, (int, float)) and isinstance(said_range, list) and len(said_range) == 2:
        return {"median": said, "low": said_range[0], "high": said_range[1]}
    return spread(r["handover"] for r in runs)


def _rule(judged: List[dict]) -> str:
    """The rule the runs were judged by, as their verdicts name it."""
    return next((r["rule"] for r in judged if r.get("rule")), RULE)


def _named(run: dict) -> Optional[float]:
    return named_after_us(run.get("predicted_decision"), run.get("ticks_after_creation_ns"))


def _ordered(found: Dict[str, int]) -> List[tuple]:
    order = sorted(found, key=lambda d: 0 if d == "creation" else int(d.split()[1]))
    return [(d, found[d]) for d in order]


def _decisions(given: dict) -> List[tuple]:
    """What decided each handover, counted: the creation and the ticks first,
    in order, then what else did (another task, a wait, a yield), each run
    under one of them; the summary's count by point where no run is judged."""
    judged = given.get("judged_runs") or []
    if not judged:
        return [(decision_words(d), n) for d, n in _ordered(given.get("handover_decisions") or {})]
    points: Dict[str, int] = {}
    others: Dict[str, int] = {}
    for run in judged:
        by = decided_by(run)
        point = run.get("handover_decision")
        if point and by == decision_words(point):
            points[point] = points.get(point, 0) + 1
        elif by:
            others[by] = others.get(by, 0) + 1
    found: List[tuple] = [(decision_words(d), n) for d, n in _ordered(points)]
    return found + list(others.items())


def _predictions(judged: List[dict]) -> List[tuple]:
    """The points the rule named from the state at the creation, counted."""
    found: Dict[str, int] = {}
    for run in judged:
        if run.get("predicted_decision"):
            found[run["predicted_decision"]] = found.get(run["predicted_decision"], 0) + 1
    return [(decision_words(d), n) for d, n in _ordered(found)]


def setting_rows(policies: Policies) -> List[dict]:
    """One row per policy and setting, of the runs with the kernel's own
    slice (the slice experiment's are apart): no median across settings. A
    run whose lines are not read back (into the null device) is counted as such."""
    order = [p["policy"] for p in policies.policies]
    order += [n for n in dict.fromkeys(r["policy"] for r in policies.rows) if n not in order]
    rows = []
    for policy in order:
        runs = [r for r in policies.rows if r["policy"] == policy and not r["slice_ms"]]
        for setting in dict.fromkeys(r["setting"] for r in runs):
            these = [r for r in runs if r["setting"] == setting]
            given = policies.by_setting(policy, setting)
            judged = given.get("judged_runs") or []
            counted = [r["before"] for r in these if r["before"] is not None]
            handover = given.get("handover") if policy in FAIR else None
            outcomes = {n: k for n in OUTCOMES if (k := sum(r["outcome"] == n for r in these))}
            statuses = sorted({r["status"] for r in these if r["status"] not in ("", "0")})
            costs = [r["handover"] / r["before"] for r in these if r["handover"] and r["before"]]
            rows.append(
                {
                    "policy": policy,
                    "setting": setting,
                    "runs": len(these),
                    "outcomes": outcomes,
                    "statuses": statuses,
                    "not_read_back": len(these) if setting.endswith("-null") and not counted else 0,
                    "lines": spread(counted),
                    "counted_lines": counted,
                    # Runs whose handover took the main thread's processor: the started thread
                    # waited beside it ("none": it ran on another processor at once).
                    "waited_beside": sum(
                        n for how, n in (given.get("first_handover") or {}).items() if how != "none"
                    ),
                    "stretch_us": spread(r["stretch"] for r in these)["median"],
                    "handover_us": handover_spread(given, these),
                    "line_us": spread(costs)["median"],
                    "handover": handover,
                    "decisions": _decisions(given),
                    "predictions": _predictions(judged),
                    "rule": _rule(judged),
                    "statement": given.get("statement", "") if not handover else "",
                    "time_limit_s": given.get("time_limit_s"),
                    "blocked": (given.get("first_handover") or {}).get("blocked", 0),
                    # Its virtual time runs NICE_0 / weight times faster than its running.
                    "weight": next(
                        (w for r in judged if (w := r["inputs"].get("main_weight"))), None
                    ),
                }
            )
    return rows


def slice_rows(policies: Policies) -> List[dict]:
    """The slice experiment: per slice (the kernel's own first), what the
    main thread had left to its deadline at the creation, and the handover
    its state predicted beside the one measured."""
    found = []
    for entry in policies.slices.get("by_slice") or []:
        judged = entry.get("judged_runs") or []
        left = (entry.get("at_creation") or {}).get("left_to_deadline_ns_median")
        measured = [r.get("handover_after_creation_ns") for r in judged]
        found.append(
            {
                "slice_us": (entry.get("slice_ns") or 0) / 1000 or None,
                "kernels": entry.get("slice_ms") is None,
                "runs": entry.get("runs", 0),
                "left_us": left / 1000 if left is not None else None,
                "predicted": spread(_named(run) for run in judged),
                "named": _predictions(judged),
                # Where the first tick fell after the creation: it decides every run whose
                # slice it finds used up, whatever the slice.
                "first_tick": spread(
                    ticks[0] / 1000 for r in judged if (ticks := r.get("ticks_after_creation_ns"))
                ),
                "measured": spread(ns / 1000 for ns in measured if ns is not None),
                "handover": entry.get("handover"),
                "rule": _rule(judged),
            }
        )
    return found


def chart_data(policies: Policies) -> dict:
    """Per policy and setting its runs' "Vlakno 2" lines before the first
    "Vlakno 1", the handover (under the fair policies, with its verdict) or
    the main thread's first stretch, the quantum predicted; and the slice
    experiment's runs, predicted beside measured."""
    runs = [r for r in policies.rows if not r["slice_ms"]]
    rows = list(dict.fromkeys((r["policy"], r["setting"]) for r in runs))
    predicted = {p["policy"]: p.get("predicted_stretch_us") for p in policies.policies}
    slices = [
        [
            (entry.get("slice_ns") or 0) / 1000,
            run.get("handover_after_creation_ns", 0) / 1000,
            _named(run),
            run.get("verdict") or "",
            entry.get("slice_ms") is None,
        ]
        for entry in policies.slices.get("by_slice") or []
        for run in entry.get("judged_runs") or []
    ]
    return {
        "rows": [f"{p} {s}" for p, s in rows],
        "fair": [p in FAIR for p, _ in rows],
        "predicted": [predicted.get(p) for p, _ in rows],
        "runs": [
            [
                rows.index((r["policy"], r["setting"])),
                r["run"],
                r["outcome"],
                r["before"],
                r["handover"] if r["policy"] in FAIR else r["stretch"],
                r["verdict"],
            ]
            for r in runs
        ],
        "slices": slices,
    }


def section_data(
    policies: Policies,
    counts: Dict[Tuple[str, str], Optional[dict]],
    runs_settings: Optional[Dict[str, dict]] = None,
) -> dict:
    """`counts`: (policy, setting) -> its count in the ledger, with how it
    stands to the first of its setting and policy on the page;
    `runs_settings`: section 3's runs on more processors into a pipe, by
    setting, as many as stopped at the first write and as many as printed more."""
    rows = setting_rows(policies)
    for row in rows:
        row["count"] = counts.get((row["policy"], row["setting"]))
    fair = [r for r in rows if r["handover"]]
    slices = slice_rows(policies)
    fair_counts = summed(*(r["handover"] for r in fair))
    slice_counts = summed(*(s["handover"] for s in slices))
    # The kernel's own slice is the experiment's reference, and its runs are the default
    # policy's runs of that setting, counted already among the fair ones: counted once.
    setting = policies.slices.get("setting", "")
    shown = any((r["policy"], r["setting"]) == ("other", setting) for r in fair)
    own_slices = summed(*(s["handover"] for s in slices if not (s["kernels"] and shown)))
    buffer, line = program_section.buffer_bytes(), program_section.line_bytes()
    return {
        "absent": False,
        "first_write": program_section.first_write_line(
            buffer, program_section.banner_bytes(), line
        ),
        "runs_settings": runs_settings or {},
        "nice_weight": NICE_0,
        "weight_scale": WEIGHT_SCALE,
        "machine": policies.machine,
        "policies": policies.policies,
        "rows": rows,
        "by_policy": {r["policy"]: r for r in reversed(rows)},  # each policy's first setting
        "fair": counts_words(fair_counts),
        "slices": slices,
        "slices_words": counts_words(slice_counts),
        # By rule, every judged run of the section, which section 4's statement of the rule counts.
        "judged_counts": [
            (runs[0]["rule"], counts)
            for runs, counts in ((fair, fair_counts), (slices, own_slices))
            if runs and counts
        ],
        "slices_setting": policies.slices.get("setting", ""),
        # Runs whose started thread printed before the main thread's first line.
        "zero_runs": [r for r in policies.rows if r["before"] == 0],
        "killed": [r for r in policies.rows if r["outcome"] == "killed at the limit"],
        "refused": [r for r in policies.rows if r["outcome"] == "thread not started"],
        "refused_errors": error_names(
            r["status"] for r in policies.rows if r["outcome"] == "thread not started"
        ),
        "failed": sum(p.get("failed", 0) or 0 for p in policies.policies),
        "runs": policies.rows,
        "picture": policies.picture,
        "timelines": policies.timelines,
        "summary": policies.summary,
        "writes_traced": policies.writes_traced,
        "left_out": policies.left_out,
    }
