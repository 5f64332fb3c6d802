"""The policies command's speed figures, printed (nothing is judged):

- the time of the whole default `make policies`, by hyperfine, on all the
  processors this command may use and on two of them (`taskset -c 0,1`,
  as on a two-core machine), and the size of what it writes;
- how much the record adds: the same runs of the default plan made by the
  driver alone and under `perf record`, by hyperfine, and the time it then
  takes to read the record back and cut it into runs.

  PYTHONPATH=. /usr/bin/python3 -m tools.policies.measure [RUNS]   (3 of each)

Needs hyperfine (Debian's hyperfine) and what `make policies` needs; its
files go into build/policies-measure/.
"""

import json
import os
import shlex
import sys
import time
from pathlib import Path

from tools.command_line import tool_process
from tools.hyperfine import say_times, wall_times
from tools.paths import RELEASE_PROGRAM as PROGRAM, REPO
from tools.perf.reading import script_events
from tools.perf.recording import SCHEDULER, record_command
from tools.policies.plan import DEFAULT_RUNS, make_plan
from tools.policies.recorded_runs import events_by_run
from tools.policies.runs_in_turn import plan_of
from tools.timeline.trace_model import build_trace

WORK = REPO / "build/policies-measure"


def size_of(folder: Path) -> int:
    return sum(path.stat().st_size for path in folder.rglob("*") if path.is_file())


def whole_command(runs: int) -> None:
    for name, prefix in (("all", ""), ("two", "taskset -c 0,1 ")):
        out = WORK / f"command-{name}"
        times = wall_times(
            WORK / f"command-{name}.json",
            runs,
            f"{prefix}make -C {REPO} policies ARGS='--out {out}' > /dev/null",
        )
        say_times(f"make policies ({prefix.strip() or 'all processors'})", times)
        print(
            f"  it wrote {size_of(out) / 1e6:.1f} MB, of which timelines/ "
            f"{size_of(out / 'timelines') / 1e6:.1f} MB and perf.data "
            f"{(out / 'perf.data').stat().st_size / 1e6:.1f} MB"
        )


def record_cost(runs: int) -> None:
    cpus = sorted(os.sched_getaffinity(0))
    plan = make_plan(None, None, cpus, "chrt")
    plan_file, results, data = WORK / "plan.json", WORK / "runs.jsonl", WORK / "record.data"
    plan_file.write_text(
        json.dumps(
            plan_of(str(PROGRAM), plan.all_settings(), DEFAULT_RUNS, 10.0, "taskset", "chrt", cpus)
        )
    )
    driver = tool_process("tools.policies.runs_in_turn", plan_file, results)
    os.environ.update(driver["env"])
    alone = shlex.join(driver["args"])
    recorded = shlex.join(record_command("perf", str(data), SCHEDULER) + driver["args"])
    forget = f"rm -f {results}"
    say_times("the default runs alone", wall_times(WORK / "alone.json", runs, alone, forget))
    say_times(
        "the same under perf record",
        wall_times(WORK / "recorded.json", runs, f"{recorded} 2>/dev/null", forget),
    )
    readings = []
    for _ in range(runs):
        began = time.monotonic()
        events = script_events("perf", str(data), WORK / "perf.log")
        made = [json.loads(line) for line in results.read_text().splitlines()]
        for events_of_run in events_by_run(events, [run["pid"] for run in made]).values():
            build_trace(events_of_run)
        readings.append(time.monotonic() - began)
    say_times(
        f"reading the record ({len(events)} events, {data.stat().st_size / 1e6:.1f} MB)", readings
    )


def main(argv) -> None:
    runs = int(argv[0]) if argv else 3
    WORK.mkdir(parents=True, exist_ok=True)
    record_cost(runs)
    whole_command(runs)


if __name__ == "__main__":
    main(sys.argv[1:])
