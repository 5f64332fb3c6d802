"""All the runs under one kernel record: `perf record` of the scheduler's
tracepoints starts runs_in_turn.py, which makes the runs, and the record is
read back through perf's scripting interface and cut into one list of
events per run, by the process id of each run.

The record holds no writes: a run that spins at a real-time priority writes
millions of times a second, and the figures need only the threads' stretches
on the processors, their creation and their ends (the scheduler's events).
"""

import json
import os
import subprocess
import time
from pathlib import Path
from typing import Callable, Dict, List

from tools.command_line import tool_process
from tools.perf.events import ReadError
from tools.perf.reading import script_events
from tools.perf.recording import SCHEDULER, record_command
from tools.policies.runs_in_turn import plan_of

DRIVER = "tools.policies.runs_in_turn"
POLL = 0.25  # s between two looks at how many runs are done


class RecordFailed(Exception):
    """The runs could not be made or their record not read: status 1."""


def _spare_processors(settings, allowed) -> set:
    """The processors perf is kept on: all but the first one, which the
    one-processor runs take, when there is another."""
    pinned = {cpu for setting in settings for cpu in setting.pinned()[:1]}
    return (set(allowed) - pinned) or set(allowed)


def _lines(path: Path) -> int:
    try:
        with open(path, "rb") as file:
            return file.read().count(b"\n")
    except FileNotFoundError:
        return 0


def record_runs(
    args, settings, taskset: str, chrt: str, perf: str, folder: Path, done: Callable[[int], None]
):
    """Makes `args.runs` runs in each setting under one record in `folder`
    (perf.data, perf.log), calling `done` with the number of runs made so
    far; returns each run's result and the record's events."""
    allowed = sorted(os.sched_getaffinity(0))
    plan, results, data, log = (
        folder / name for name in ("plan.json", "runs.jsonl", "perf.data", "perf.log")
    )
    plan.write_text(
        json.dumps(
            plan_of(args.program, settings, args.runs, args.time_limit, taskset, chrt, allowed)
        ),
        encoding="utf-8",
    )
    driver = tool_process(DRIVER, plan, results)
    command = record_command(perf, str(data), SCHEDULER) + driver["args"]
    log.write_text(f"$ {' '.join(command)}\n", encoding="utf-8")
    spare = _spare_processors(settings, allowed)
    with open(log, "a", encoding="utf-8") as said:
        recorder = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=said,
            stderr=said,
            env=driver["env"],
            preexec_fn=lambda: os.sched_setaffinity(0, spare),
        )
        try:
            while recorder.poll() is None:
                time.sleep(POLL)
                done(_lines(results))
        except BaseException:
            recorder.kill()
            recorder.wait()
            raise
    done(_lines(results))
    made = [json.loads(line) for line in results.read_text(encoding="utf-8").splitlines()]
    expected = args.runs * len(settings)
    if recorder.returncode != 0 or len(made) != expected:
        raise RecordFailed(
            f"perf record with the runs ended with status {recorder.returncode} after "
            f"{len(made)} of {expected} runs (see {log})"
        )
    try:
        events = script_events(perf, str(data), log)
    except ReadError as error:
        raise RecordFailed(f"the record cannot be read: {error}") from None
    return made, events


def events_by_run(events, pids: List[int]) -> Dict[int, list]:
    """The events of each run's threads, by the run's process id, in the
    record's order: the process itself (from before it became the program,
    through `taskset` and `chrt`) and the threads it created."""
    if len(set(pids)) != len(pids):
        raise RecordFailed("two runs had the same process id: their events cannot be told apart")
    owner = {pid: pid for pid in pids}  # thread id -> the run's process id
    found = {pid: [] for pid in pids}
    for event in events:
        pid = owner.get(event.tid)
        if pid is None:
            continue
        found[pid].append(event)
        if event.kind == "fork":
            owner[event.other_tid] = pid
    return found
