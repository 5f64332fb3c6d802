"""What preemption changes: the policies command's files (runs.csv,
summary.json, summary.txt, policies.png and each policy's timeline picture)
read back, and the data of policies.html.j2: per policy its prediction and
verdict, per policy and setting its runs (no median is taken across
settings), the runs killed or refused, the chart's rows and the timelines'
pictures."""

from dataclasses import dataclass
from pathlib import Path
from statistics import median
from typing import Dict, List, Optional, Tuple

from tools.page import files
from tools.page.inlined import Picture, picture_of
from tools.page.runs_section import describe
from tools.page.sources import BrokenInput
from tools.policies.run_rows import FIGURES

REMEDY = "make policies writes it anew"
OUTCOMES = ("ended", "killed at the limit", "thread not started")
# What the page needs of each policy in summary.json; the rest (the
# prediction, the medians, the statements) is shown where it is there, so
# that the page reads the command's files as they were and as they become.
POLICY = ("policy", "runs", "outcomes")
REAL_TIME = ("rr", "fifo")


@dataclass
class PolicyTimeline:
    policy: str
    setting: str  # as its summary's first line names it; "" where it has none
    picture: Picture


@dataclass
class Policies:
    machine: dict
    policies: List[dict]
    rows: List[dict]
    summary: List[str]
    picture: Picture
    timelines: List[PolicyTimeline]
    by_setting: Dict[str, Dict[str, dict]]  # policy, setting: its figures, where given
    writes_traced: bool  # whether the record traced the program's writes


def _figure(path, value, what) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise BrokenInput(path, f"{what} is {value!r}, not a number", REMEDY)
    return value


def _summary(path: Path) -> dict:
    data = files.json_file(path, REMEDY)
    if not isinstance(data, dict) or not isinstance(data.get("machine"), dict):
        raise BrokenInput(path, "no machine object", REMEDY)
    if not isinstance(data.get("policies"), list) or not data["policies"]:
        raise BrokenInput(path, "no policies list", REMEDY)
    for index, policy in enumerate(data["policies"]):
        lacking = [key for key in POLICY if not isinstance(policy, dict) or key not in policy]
        if lacking:
            raise BrokenInput(path, f"policy {index + 1} has no {lacking[0]!r}", REMEDY)
        if not isinstance(policy["outcomes"], dict) or any(
            name not in OUTCOMES or not isinstance(n, int) for name, n in policy["outcomes"].items()
        ):
            raise BrokenInput(path, f"policy {policy['policy']!r}: outcomes are not counts", REMEDY)
        for key in ("predicted_stretch_us", "measured_first_stretch_us_median"):
            _figure(path, policy.get(key), f"{key} of {policy['policy']!r}")
    timelines = data.get("timelines", {})
    if not isinstance(timelines, dict) or any(
        value is not None and not isinstance(value, str) for value in timelines.values()
    ):
        raise BrokenInput(path, "timelines is not an object of paths", REMEDY)
    return data


def _rows(path: Path) -> List[dict]:
    rows = []
    for row in files.csv_rows(path, FIGURES, REMEDY):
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
                "wait": files.number(path, row, "started_wait_us", REMEDY, empty=True),
                "handover": (
                    files.number(path, row, "handover_after_creation_us", REMEDY, empty=True)
                    if "handover_after_creation_us" in row
                    else None
                ),
                "status": row.get("exit_status", "").strip(),
            }
        )
    return rows


def _timeline(folder: Path, policy: str, relative: str) -> PolicyTimeline:
    """A policy's timeline, as the picture its command drew."""
    where = (folder / relative).parent
    remedy = f"make policies writes {policy}'s timeline anew"
    picture = picture_of(files.png(where / "timeline.png", remedy))
    try:
        first = (where / "summary.txt").read_text(encoding="utf-8").splitlines()[0]
    except (OSError, IndexError, UnicodeDecodeError):
        first = ""
    setting = first.split(", ", 1)[1] if first.startswith("vlakna timeline, ") else ""
    return PolicyTimeline(policy, setting, picture)


def read_policies(folder: Path) -> Policies:
    summary = _summary(folder / "summary.json")
    rows = _rows(folder / "runs.csv")
    printed = files.text(folder / "summary.txt", REMEDY).splitlines()
    picture = picture_of(files.png(folder / "policies.png", REMEDY))
    drawn = [
        _timeline(folder, policy, relative)
        for policy, relative in summary.get("timelines", {}).items()
        if relative is not None
    ]
    by_setting = {
        p["policy"]: p["by_setting"]
        for p in summary["policies"]
        if isinstance(p.get("by_setting"), dict)
        and all(isinstance(figures, dict) for figures in p["by_setting"].values())
    }
    # A record of the scheduler alone unless the command says it traced the writes.
    traced = summary.get("writes_traced") is True
    return Policies(
        summary["machine"], summary["policies"], rows, printed, picture, drawn, by_setting, traced
    )


def chart_data(policies: Policies) -> dict:
    """Per policy its runs' "Vlakno 2" lines before the first "Vlakno 1"
    and the main thread's first stretch, with the quantum predicted."""
    order = policy_order(policies)
    predicted: Dict[str, Optional[float]] = {
        p["policy"]: p.get("predicted_stretch_us") for p in policies.policies
    }
    return {
        "policies": order,
        "predicted": [predicted.get(name) for name in order],
        "runs": [
            [
                order.index(row["policy"]),
                row["setting"],
                row["run"],
                row["outcome"],
                row["before"],
                row["stretch"],
            ]
            for row in policies.rows
        ],
    }


def policy_order(policies: Policies) -> List[str]:
    order = [p["policy"] for p in policies.policies]
    return order + [
        name for name in dict.fromkeys(row["policy"] for row in policies.rows) if name not in order
    ]


def _median(values) -> Optional[float]:
    found = [v for v in values if v is not None]
    return median(found) if found else None


def setting_rows(policies: Policies) -> List[dict]:
    """One row per policy and setting: no median across settings. A run
    whose lines are not read back (into the null device) is counted as such."""
    rows = []
    for policy in policy_order(policies):
        runs = [row for row in policies.rows if row["policy"] == policy]
        for setting in dict.fromkeys(row["setting"] for row in runs):
            these = [row for row in runs if row["setting"] == setting]
            given = policies.by_setting.get(policy, {}).get(setting, {})
            counted = [row["before"] for row in these if row["before"] is not None]
            ended = [row for row in these if row["outcome"] == "ended"]
            tick = given.get("handover_tick")
            rows.append(
                {
                    "policy": policy,
                    "setting": setting,
                    "words": describe(setting),
                    "runs": len(these),
                    "outcomes": {
                        name: n
                        for name in OUTCOMES
                        if (n := sum(row["outcome"] == name for row in these))
                    },
                    "statuses": sorted(
                        {row["status"] for row in these if row["status"] not in ("", "0")}
                    ),
                    "not_read_back": len(ended) if setting.endswith("-null") and not counted else 0,
                    "before": _median(counted),
                    "before_low": min(counted, default=None),
                    "before_high": max(counted, default=None),
                    "stretch_us": _median(r["stretch"] for r in these),
                    "wait_us": _median(r["wait"] for r in these),
                    "handover_us": _median(r["handover"] for r in these),
                    "line_us": _median(
                        r["handover"] / r["before"]
                        for r in these
                        if r["handover"] is not None and r["before"]
                    ),
                    "ticks": (
                        sorted(tick.items(), key=lambda item: int(item[0]))
                        if isinstance(tick, dict)
                        else []
                    ),
                    "statement": given.get("statement", ""),
                }
            )
    return rows


def policy_rows(policies: Policies) -> List[dict]:
    return [
        {
            "policy": p["policy"],
            "prediction": p.get("prediction") or "",
            "quantum_us": p.get("predicted_slice_us") if p["policy"] in REAL_TIME else None,
            "stretch_us": p.get("measured_first_slice_us_median"),
            "measured_setting": p.get("measured_setting") or "",
            "agrees": p.get("agrees"),
            "failed": p.get("failed", 0) or 0,
        }
        for p in policies.policies
    ]


def machine_data(machine: dict) -> dict:
    """The machine's settings the predictions come from, in µs."""
    hz, quantum, slice_ns = (
        machine.get("tick_hz"),
        machine.get("rr_quantum_ms"),
        machine.get("default_slice_ns"),
    )
    return {
        "processors": machine.get("processors"),
        "tick_hz": hz,
        "tick_us": 1e6 / hz if hz else None,
        "tick_source": machine.get("tick_source", ""),
        "quantum_us": quantum * 1000 if quantum else None,
        "slice_us": slice_ns / 1000 if slice_ns else None,
        "slice_source": machine.get("default_slice_source", ""),
        "rt_throttling": machine.get("rt_throttling"),
    }


def claim_data(rows: List[dict]) -> dict:
    """The figures the section's claim states: fifo's runs killed, and the
    started thread's wait under the default policy and round-robin on one
    processor into a pipe (else the first setting each has)."""

    def first(policy: str) -> Optional[dict]:
        found = [r for r in rows if r["policy"] == policy and r["wait_us"] is not None]
        return next((r for r in found if r["setting"] == "one-pipe"), found[0] if found else None)

    fifo = sum(r["outcomes"].get("killed at the limit", 0) for r in rows if r["policy"] == "fifo")
    return {
        "fifo": {"runs": fifo} if fifo else None,
        "other": first("other"),
        "rr": first("rr"),
    }


def section_data(
    policies: Policies, comparisons: Dict[Tuple[str, str], dict], pictures_runs: dict
) -> dict:
    """`comparisons`: (policy, setting) -> the comparison of its count with
    the first of its setting and policy on the page; `pictures_runs`:
    setting -> section 3's count of it, for the real-time runs beside the
    default policy's."""
    killed = [r for r in policies.rows if r["outcome"] == "killed at the limit"]
    refused = [r for r in policies.rows if r["outcome"] == "thread not started"]
    rows = setting_rows(policies)
    for row in rows:
        row["compared"] = comparisons.get((row["policy"], row["setting"]))
    default_beside = {
        row["setting"]: row for row in rows if row["policy"] == "other"
    }  # the default policy's row of each setting, which the real-time rows stand beside
    return {
        "absent": False,
        "claim": claim_data(rows),
        "machine": machine_data(policies.machine),
        "policies": policy_rows(policies),
        "rows": rows,
        "real_time_beside": [
            {
                "row": row,
                "default": default_beside.get(row["setting"]),
                "pictures": pictures_runs.get(row["setting"]),
            }
            for row in rows
            if row["policy"] in REAL_TIME and row["setting"].startswith("two-") and row["before"]
        ],
        "killed": {
            "runs": len(killed),
            "where": sorted({f"{r['policy']} in {r['setting']}" for r in killed}),
        },
        "refused": {
            "runs": len(refused),
            "statuses": sorted({r["status"] for r in refused if r["status"]}),
        },
        "failed": sum(p.get("failed", 0) or 0 for p in policies.policies),
        "runs": policies.rows,
        "picture": policies.picture,
        "timelines": policies.timelines,
        "summary": policies.summary,
        "writes_traced": policies.writes_traced,
    }
