"""Makes every run of a plan, settings taking turns, and writes down each one
as a line of JSON as soon as it is over (`python3 -m
tools.policies.runs_in_turn PLAN.json RESULTS.jsonl`).

It runs under `perf record`, which follows it and everything it starts: so
one record holds all the runs, and perf starts once, not once a run. What
the kernel records of this process itself (its reads of the output) is
left out when the record is read, by process id. It prints nothing: its
standard error is perf's log.

The slice experiment's runs take their turns with the others: the default
policy with a slice of its own, set by with_slice (tools/sched_state)
between `chrt` and the program, so that nothing after it sets the policy
again.
"""

import json
import os
import sys
from dataclasses import asdict, dataclass

from tools.runs.output_check import check_run
from tools.runs.program_runs import run_once
from tools.runs.settings import Setting

KEPT_OUTPUT = 1024  # bytes: an output this short is kept whole (a run that stopped early)
WITH_SLICE = "tools.sched_state.with_slice"


@dataclass(frozen=True)
class SlicedSetting(Setting):
    """A setting whose program runs with a fair slice of its own: `chrt`
    starts with_slice, which sets it and becomes the program."""

    slice_ns: int = 0

    def chrt_arguments(self) -> list:
        return super().chrt_arguments() + [sys.executable, "-m", WITH_SLICE, str(self.slice_ns)]


def result_of(setting: Setting, number: int, raw) -> dict:
    """What the command needs of one run: its outcome, the counts of its
    output where the output is read back, and its process id, by which its
    events are found in the record."""
    result = {
        "policy": setting.policy,
        "setting": setting.name,
        "run": number,
        "pid": raw.pid,
        "status": raw.status,
        "seconds": raw.seconds,
        "limit": raw.limit,
        "errors": raw.errors[:200].decode("latin-1"),
        "output_bytes": len(raw.output),
        "writes_at_kill": {str(tid): list(counts) for tid, counts in raw.writes_at_kill.items()},
    }
    if isinstance(setting, SlicedSetting):
        result["slice_ns"] = setting.slice_ns
    if len(raw.output) <= KEPT_OUTPUT:
        result["output"] = raw.output.decode("latin-1")
    if setting.output != "null":
        checked = check_run(raw.output, raw.status, raw.errors, raw.limit)
        result.update(
            ones=checked.ones,
            twos=checked.twos,
            twos_before_first_one=checked.twos_before_first_one,
            problem=checked.problem,
        )
    return result


def main(argv) -> int:
    plan_path, results_path = argv
    with open(plan_path, encoding="utf-8") as file:
        plan = json.load(file)
    # perf may have been kept off some processors; the runs get all the command's.
    os.sched_setaffinity(0, plan["allowed"])
    settings = [Setting(**setting) for setting in plan["settings"]]
    settings += [SlicedSetting(**plan["slice_setting"], slice_ns=ns) for ns in plan["slices"]]
    with open(results_path, "a", encoding="utf-8") as results:
        for number in range(1, plan["runs"] + 1):
            for setting in settings:
                raw = run_once(
                    plan["program"],
                    setting,
                    plan["time_limit"],
                    plan["taskset"],
                    chrt=plan["chrt"],
                )
                results.write(json.dumps(result_of(setting, number, raw)) + "\n")
                results.flush()
    return 0


def plan_of(
    program, settings, runs, time_limit, taskset, chrt, allowed, slices=(), slice_setting=None
) -> dict:
    """The plan as this module reads it; `slices` (ns) are run in
    `slice_setting`, each a setting of its own."""
    return {
        "slices": list(slices),
        "slice_setting": asdict(slice_setting) if slice_setting else None,
        "program": program,
        "settings": [asdict(setting) for setting in settings],
        "runs": runs,
        "time_limit": time_limit,
        "taskset": taskset,
        "chrt": chrt,
        "allowed": sorted(allowed),
    }


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
