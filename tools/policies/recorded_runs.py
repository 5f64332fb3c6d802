"""All the runs under one kernel record: `perf record` of the scheduler's
tracepoints starts runs_in_turn.py, which makes the runs, and the record is
read back through perf's scripting interface and cut into one list of
events per run, by the process id of each run.

The record holds no writes unless asked for (--writes): a run that spins at
a real-time priority writes millions of times a second, and the figures
need only the threads' stretches on the processors, their creation and
their ends (the scheduler's events). Tracing every write costs each write
some microseconds, so a line costs the main thread more and fewer lines fit
before the same handover.

Beside perf, bpftrace records the scheduler's state (tools/sched_state):
every timer tick, and the program's threads at their switches, wake-ups and
creations, on CLOCK_MONOTONIC as perf does here (`-k monotonic`), from
which each run's first handover is predicted. Where BPF is missing or
refused the runs are made all the same, without the state, and the reason
is kept in one line.
"""

import json
import os
from dataclasses import dataclass
import subprocess
import time
from pathlib import Path
from contextlib import ExitStack
from typing import Callable, Dict, List, Optional

from tools.command_line import tool_process
from tools.perf.events import ReadError
from tools.perf.reading import script_events
from tools.perf.recording import EVENTS, SCHEDULER, record_command
from tools.policies.runs_in_turn import plan_of
from tools.sched_state.fields import Unavailable
from tools.sched_state.reading import State, StateError, read_state
from tools.sched_state.recorder import StateRecorder

DRIVER = "tools.policies.runs_in_turn"
POLL = 0.25  # s between two looks at how many runs are done
STATE = "sched_state.txt"  # the ticks and the scheduler's state, by bpftrace (and .bt, .log)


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


def on_monotonic(command: list) -> list:
    """The record command on CLOCK_MONOTONIC, bpftrace's clock, where it
    does not say a clock already."""
    if any(word in ("-k", "--clockid") or word.startswith("--clockid=") for word in command):
        return command
    end = command.index("--")
    return command[:end] + ["-k", "monotonic"] + command[end:]


@dataclass
class Recorded:
    made: List[dict]  # each run's result, in the order made
    events: list  # perf's record of all of them
    state: Optional[State]  # bpftrace's record of the scheduler's state; None without
    why_no_state: str  # "" when there is one


def record_runs(
    args,
    settings,
    taskset: str,
    chrt: str,
    perf: str,
    folder: Path,
    done: Callable[[int], None],
    slices=(),
    slice_setting=None,
) -> Recorded:
    """Makes `args.runs` runs in each setting (and in `slice_setting` with
    each of `slices`, ns) under one record in `folder` (perf.data,
    perf.log; the writes too where `args.writes`), with the scheduler's
    state beside it where BPF may record, calling `done` with the number of
    runs made so far."""
    allowed = sorted(os.sched_getaffinity(0))
    plan, results, data, log = (
        folder / name for name in ("plan.json", "runs.jsonl", "perf.data", "perf.log")
    )
    plan.write_text(
        json.dumps(
            plan_of(
                args.program,
                settings,
                args.runs,
                args.time_limit,
                taskset,
                chrt,
                allowed,
                slices,
                slice_setting,
            )
        ),
        encoding="utf-8",
    )
    driver = tool_process(DRIVER, plan, results)
    events = EVENTS if args.writes else SCHEDULER
    command = on_monotonic(record_command(perf, str(data), events)) + driver["args"]
    log.write_text(f"$ {' '.join(command)}\n", encoding="utf-8")
    spare = _spare_processors(settings, allowed)
    why_no_state = ""
    with ExitStack() as beside, open(log, "a", encoding="utf-8") as said:
        try:  # bpftrace keeps off the pinned processors, as perf does
            beside.enter_context(StateRecorder(folder / STATE, off=set(allowed) - set(spare)))
        except Unavailable as refused:
            why_no_state = str(refused)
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
    expected = args.runs * (len(settings) + len(slices))
    if recorder.returncode != 0 or len(made) != expected:
        raise RecordFailed(
            f"perf record with the runs ended with status {recorder.returncode} after "
            f"{len(made)} of {expected} runs (see {log})"
        )
    try:
        recorded = script_events(perf, str(data), log)
    except ReadError as error:
        raise RecordFailed(f"the record cannot be read: {error}") from None
    state = None
    if not why_no_state:
        try:
            state = read_state(folder / STATE)
        except (StateError, OSError) as error:
            why_no_state = f"the state bpftrace recorded cannot be read: {error}"
    return Recorded(made, recorded, state, why_no_state)


def events_by_run(events, pids: List[int]) -> Dict[int, list]:
    """The events of each run's threads, by the run's process id, in the
    record's order: the process itself (from before it became the program,
    through `taskset` and `chrt`) and the threads it created."""
    if len(set(pids)) != len(pids):
        raise RecordFailed("two runs had the same process id: their events cannot be told apart")
    owner = {pid: pid for pid in pids}  # thread id -> the run's process id
    found: Dict[int, list] = {pid: [] for pid in pids}
    for event in events:
        pid = owner.get(event.tid)
        if pid is None:
            continue
        found[pid].append(event)
        if event.kind == "fork":
            owner[event.other_tid] = pid
    return found
