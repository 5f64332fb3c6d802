"""The end of each recorded run of the program, from the record of the stop
measurement: when the process first read standard input, the status it gave
exit_group, and when its last thread was gone.

The record follows hyperfine and all it starts, so a process is a thread
id that exec'd the program, and its threads are the ones its threads
created after that exec (the program creates threads, never processes).
A thread ends at its `sched_process_exit`, or, where the kernel stopped
following it before that tracepoint (Linux 6.1), at perf's own record of
its end ("task-exit")."""

from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional


@dataclass
class RunEnd:
    program: str  # the file name it exec'd
    read_at: Optional[int] = None  # ns: its first read of standard input
    status: Optional[int] = None  # what it gave exit_group
    gone_at: Optional[int] = None  # ns: the last of its threads ended


def run_ends(events) -> List[RunEnd]:
    ends: Dict[int, RunEnd] = {}
    process_of: Dict[int, int] = {}  # a thread of the program -> its process
    exits: Dict[int, Dict[str, int]] = {}  # thread -> its "exit" and "task-exit" times
    for event in events:
        if event.kind == "exec":
            ends[event.tid] = RunEnd(event.name)
            process_of[event.tid] = event.tid
            continue
        run = ends.get(process_of.get(event.tid, -1))
        if run is None:
            continue
        if event.kind == "fork":
            process_of[event.other_tid] = process_of[event.tid]
        elif event.kind == "read-enter" and run.read_at is None:
            run.read_at = event.time
        elif event.kind == "exit-group":
            run.status = event.result
        elif event.kind in ("exit", "task-exit"):
            exits.setdefault(event.tid, {})[event.kind] = event.time
    for tid, said in exits.items():
        run = ends[process_of[tid]]
        gone = said["exit"] if "exit" in said else said["task-exit"]
        run.gone_at = max(run.gone_at or 0, gone)
    return [run for run in ends.values() if Path(run.program).name == "vlakna"]
