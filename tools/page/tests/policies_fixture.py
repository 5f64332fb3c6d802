"""A small folder as `make policies` writes it, for the page's section on the
scheduling policies: three policies of a few runs each, with each outcome
a policy can give, one figure missing as the command leaves it (empty), a
picture, the summary, and one policy's timeline (a real one, copied from a
timeline folder the test made)."""

import csv
import json
import shutil
from pathlib import Path

from PIL import Image

from tools.policies.run_rows import FIGURES

RUNS = [
    # policy, setting, run, outcome, before, first stretch, handover after the creation, first
    # handover, handovers
    ("other", "one-null", 1, "ended", 61577, 3990.5, 3870.1, "preempted", 4),
    ("other", "one-null", 2, "ended", 44958, 4012.0, 3911.8, "preempted", 4),
    ("other", "two-null", 1, "ended", 0, 2100.0, 15.2, "none", 2),
    ("rr", "one-null", 1, "ended", 1229641, 100002.0, 99980.3, "preempted", 3),
    ("rr", "one-null", 2, "ended", 1201337, 99990.7, 99961.0, "preempted", 3),
    ("fifo", "one-null", 1, "killed at the limit", "", 1000000.0, "", "none", 0),
    ("deadline", "all-null", 1, "thread not started", "", "", "", "none", ""),
]
POLICIES = [
    ("other", 3, {"ended": 3}, 4000.0, 4001.25, True, "the default slice ends at the next tick"),
    ("rr", 2, {"ended": 2}, 100000.0, 99996.35, True, "the main thread keeps its quantum"),
    ("fifo", 1, {"killed at the limit": 1}, None, 1000000.0, None, "no slice: it never gives up"),
    (
        "deadline",
        1,
        {"thread not started": 1},
        None,
        None,
        None,
        "a deadline task may not start one",
    ),
]


def write_policies(folder: Path, timeline: Path) -> Path:
    """Writes the folder, with `timeline` (a timeline command's folder) as
    the default policy's timeline, and returns it."""
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / "runs.csv", "w", newline="", encoding="utf-8") as file:
        table = csv.writer(file)
        table.writerow(FIGURES + ["exit_status"])
        for row in RUNS:
            table.writerow(list(row) + ["" if row[3] == "killed at the limit" else 0])
    summary = {
        "machine": {
            "processors": 2,
            "tick_hz": 250,
            "tick_source": "CONFIG_HZ in /proc/config.gz",
            "rr_quantum_ms": 100,
            "default_slice_ns": 3000000,
            "default_slice_source": "the documented formula",
        },
        "policies": [
            {
                "policy": policy,
                "settings": ["one-null"],
                "runs": runs,
                "outcomes": outcomes,
                "predicted_stretch_us": predicted,
                "measured_first_stretch_us_median": measured,
                "agrees": agrees,
                "explanation": why,
            }
            for policy, runs, outcomes, predicted, measured, agrees, why in POLICIES
        ],
        "timelines": {"other": "timelines/other/trace.json", "rr": None},
    }
    (folder / "summary.json").write_text(json.dumps(summary, indent=1), encoding="utf-8")
    (folder / "summary.txt").write_text(
        "vlakna policies, 7 runs\nother: 3 ended; first slice 4.001 ms, predicted 4.000 ms\n",
        encoding="utf-8",
    )
    Image.new("RGB", (120, 60), "white").save(folder / "policies.png")
    (folder / "policies.svg").write_text("<svg xmlns='http://www.w3.org/2000/svg'/>")
    shutil.copytree(timeline, folder / "timelines/other", dirs_exist_ok=True)
    return folder
