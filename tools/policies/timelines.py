"""One timeline per policy, drawn by the timeline command itself (`python3
-m tools.timeline --policy P --setting S --out FOLDER`), in the first of
the policy's settings whose run the timeline can draw: one that ends, into
a pipe or at a terminal, whose output the timeline holds against the
record. A real-time policy on one processor is drawn only where nothing
better is left: its run holds the processor for a whole quantum of writes,
which takes the timeline some twenty seconds to read and draw.
"""

import subprocess
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from tools.command_line import tool_process
from tools.policies.outcomes import ENDED, expected_outcomes
from tools.runs.settings import REAL_TIME, SEEN, Setting

TIMEOUT = 300  # s: a timeline takes seconds; this only keeps a broken one from hanging


def _drawable(setting: Setting) -> bool:
    return setting.output in SEEN and expected_outcomes(setting) == (ENDED,)


def timeline_setting(settings: List[Setting]) -> Tuple[Optional[Setting], str]:
    """The setting a policy's timeline is drawn in, or None and why not."""
    drawable = [setting for setting in settings if _drawable(setting)]
    quick = [s for s in drawable if not (s.policy in REAL_TIME and len(s.pinned()) == 1)]
    if quick or drawable:
        return (quick or drawable)[0], ""
    policy = settings[0].policy
    if policy == "deadline":
        return None, "the thread is not started: a deadline task may not create one"
    if any(s.output == "null" for s in settings) and policy == "fifo":
        return None, (
            "killed at the limit: into the null device under fifo on one processor the run "
            "never ends, and the timeline draws runs that end"
        )
    return None, "none of its settings gives a run that ends into a pipe or at a terminal"


def draw_timelines(plan, args, perf: str, folder: Path, say) -> Tuple[dict, dict, List[str]]:
    """Each policy's timeline under `folder`/timelines: the file each
    policy's trace is in (relative to `folder`, None where there is none),
    why there is none, and the timelines that failed."""
    timelines: Dict[str, Optional[str]] = {}
    reasons: Dict[str, str] = {}
    failed: List[str] = []
    for policy, settings in plan.settings.items():
        setting, reason = timeline_setting(settings)
        timelines[policy] = None
        if not args.timelines:
            setting, reason = None, "not drawn: --no-timelines"
        if setting is None:
            reasons[policy] = reason
            continue
        say(f"timeline of {policy} in {setting.name}")
        out = Path("timelines") / policy
        command = tool_process(
            "tools.timeline",
            *("--policy", policy, "--setting", setting.name, "--out", folder / out),
            *("--program", args.program, "--perf", perf, "--time-limit", args.time_limit),
        )
        done = subprocess.run(
            command["args"], env=command["env"], capture_output=True, text=True, timeout=TIMEOUT
        )
        if done.returncode == 0:
            timelines[policy] = str(out / "trace.json")
        else:
            last = (done.stderr.strip().splitlines() or ["no reason given"])[-1]
            reasons[policy] = f"the timeline of {setting.name} failed: {last}"
            failed.append(reasons[policy])
    return timelines, reasons, failed
