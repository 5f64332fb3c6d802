"""A recorded run's folder, read and checked: the one way the timeline reads
a record, whether it has just made it (`make timeline`) or draws one made
earlier, here or on another machine (`make timeline ARGS="--from FOLDER"`).
Reading needs no rights to record.

What the folder holds, as `make timeline` writes it:

- perf.data: perf's record of the program (its switch records, the
  scheduler's tracepoints, its writes unless --no-writes);
- processors.data: the scheduler's switches of every task on the program's
  processors, beside it; a folder without it is drawn from perf's switch
  records alone, and the summary says how many boundaries came from which;
- output.txt: the run's standard output, byte for byte;
- record.json: how the record was made: the setting, whether the writes were
  recorded, the run's time under perf, the unrecorded runs' figures, the
  machine, its kernel and the date.

Files a recorder beside perf adds are read here too, each by its entry in
BESIDE: it names the file and the function that reads it (path, perf,
log), and what it returns is in Recorded.beside under the file's name,
None when the file is not there. The processors' record is the first of
them; the stretches are built with it.

Where perf lost events of a record, or wrote some twice, the summary says
so (record_losses.py) and the trace is built from what it kept; only where
it lost events of both records are the stretches beyond rebuilding, and the
reading stops, saying so.
"""

import json
import os
import platform
from dataclasses import dataclass
from datetime import datetime, timezone
from pathlib import Path
from typing import Callable, Dict, List, Optional

from tools.perf.events import ReadError
from tools.perf.reading import processors_record, read_record
from tools.runs.output_check import check_output
from tools.runs.settings import Setting
from tools.sched_state.joining import StateView, build_view
from tools.sched_state.reading import State, StateError, read_state
from tools.sched_state.report import state_json, state_lines
from tools.timeline import observer_effect
from tools.timeline.creation import state_wakeups
from tools.timeline.record_losses import loss_summary
from tools.timeline.trace_checks import check_trace
from tools.timeline.trace_model import LostStretches, Trace, build_trace

PROGRAM_RECORD = "perf.data"
PROCESSORS_RECORD = "processors.data"
OUTPUT = "output.txt"
RECORD = "record.json"
LOG = "perf.log"
# The files beside perf.data, and what reads each: reader(path, perf, log).
STATE = "state.txt"  # the scheduler's state, read with bpftrace beside the record


def _state_or_why(path: Path, perf, log):
    """The state read back, or why it cannot be: a broken state file costs
    the timeline its virtual-time panel, never the timeline."""
    try:
        return read_state(path)
    except (StateError, OSError, ValueError) as error:
        return f"{path.name} cannot be read: {error}"


BESIDE: Dict[str, Callable] = {
    PROCESSORS_RECORD: lambda path, perf, log: processors_record(perf, str(path), log),
    STATE: _state_or_why,
}
INPUTS = (PROGRAM_RECORD, OUTPUT, RECORD, *BESIDE)  # what --from copies into its folder


class Unreadable(Exception):
    """The folder is not one the timeline wrote, or cannot be read (status 2)."""


class Disagrees(Exception):
    """The record cannot be read or does not agree with itself or the output (status 1)."""


@dataclass
class Recorded:
    folder: Path
    setting: Setting
    made: dict  # record.json
    output: bytes
    trace: Trace
    beside: dict  # file name -> what its reader returned, None where it is not there
    summary: List[str]
    figures: dict
    state: Optional[StateView] = None  # the scheduler's state joined to the trace, where read


def describe(setting: Setting, writes: bool, seconds: float, unrecorded: list, argv) -> dict:
    """What record.json says of a record made now, on this machine."""
    return {
        "setting": {
            "name": setting.name,
            "output": setting.output,
            "cpus": setting.cpus,
            "policy": setting.policy,
        },
        "writes": writes,
        "run_seconds": seconds,
        "unrecorded": unrecorded,
        "command": ["make", "timeline", *([f'ARGS="{" ".join(argv)}"'] if argv else [])],
        "kernel": platform.release(),
        "machine": platform.machine(),
        "processors": os.cpu_count() or 0,
        "made": datetime.now(timezone.utc).isoformat(timespec="seconds"),
    }


def _made(folder: Path) -> dict:
    path = folder / RECORD
    try:
        made = json.loads(path.read_text(encoding="utf-8"))
        chosen = made["setting"]
        setting = Setting(chosen["name"], chosen["output"], chosen["cpus"], chosen["policy"])
        if not isinstance(made["writes"], bool) or not isinstance(made["unrecorded"], list):
            raise TypeError("writes or unrecorded")
        float(made["run_seconds"])
    except FileNotFoundError:
        raise Unreadable(f"{folder} holds no {RECORD}: not a folder make timeline wrote") from None
    except OSError as error:
        raise Unreadable(f"cannot read {path}: {error.strerror or error}") from None
    except (ValueError, KeyError, TypeError) as error:
        raise Unreadable(
            f"{path} is not the timeline's description of a record ({error})"
        ) from None
    return made | {"setting": setting}


def readable(folder: Path) -> None:
    """The files the reading needs are there and may be read."""
    for name in (PROGRAM_RECORD, OUTPUT, RECORD, *BESIDE):
        path = folder / name
        if name in BESIDE and not path.exists():
            continue
        try:
            with open(path, "rb"):
                pass
        except FileNotFoundError:
            raise Unreadable(
                f"{folder} holds no {name}: not a folder make timeline wrote"
            ) from None
        except OSError as error:
            raise Unreadable(f"cannot read {path}: {error.strerror or error}") from None


def read_folder(folder: Path, perf: str, log: Path) -> Recorded:
    """Reads, checks and sums up the record in `folder`; what perf says
    while it reads goes into `log`."""
    readable(folder)
    made = _made(folder)
    setting = made["setting"]
    output = (folder / OUTPUT).read_bytes()
    try:
        beside = {
            name: (read(folder / name, perf, log) if (folder / name).exists() else None)
            for name, read in BESIDE.items()
        }
        program = read_record(perf, str(folder / PROGRAM_RECORD), log)
        processors = beside[PROCESSORS_RECORD]
        if program.losses and processors is not None and processors.losses:
            raise LostStretches(
                f"perf lost {program.lost} events of the record of the program and "
                f"{processors.lost} of the record of the processors, so that neither holds "
                "every switch: the stretches cannot be rebuilt"
            )
        switches = processors.events if processors is not None else ()
        trace = build_trace(program.events, switches, program.losses, program.lost_by_event)
    except LostStretches as error:
        raise Disagrees(f"perf lost events of the record: {error}") from None
    except (ReadError, RuntimeError) as error:
        raise Disagrees(f"the record cannot be read: {error}") from None
    problems = check_trace(trace, output, setting.output == "pty", made["writes"])
    if problems:
        shown = "\n  ".join(problems[:5])
        more = f"\n  ... and {len(problems) - 5} more" if len(problems) > 5 else ""
        raise Disagrees(f"the record does not agree with itself or the output:\n  {shown}{more}")
    from tools.timeline import timeline_summary

    checked = check_output(output)
    recorded = {
        "twos_before_first_one": checked.twos_before_first_one,
        "lines": checked.ones + checked.twos,
        "seconds": (trace.ended - trace.begun) / 1e9,
    }
    state = beside[STATE]
    # Every figure after the creation counts from the reading the prediction reads the state at.
    read = state_wakeups(state.samples) if isinstance(state, State) else None
    observed = observer_effect.compare(trace, recorded, made["unrecorded"], made["writes"], read)
    said, figures = timeline_summary.summary(
        trace, output, setting, float(made["run_seconds"]), made["writes"], observed, read
    )
    lost, figures["perf_losses"] = loss_summary(trace, program, processors, output)
    said.extend(lost + recorded_again(made))
    figures["record"] = {
        key: made.get(key)
        for key in ("kernel", "machine", "processors", "made", "command", "buffer")
    }
    view = None
    if state is None or isinstance(state, str):
        why = state or made.get("state_not_read") or f"the folder holds no {STATE}"
        said.append(f"the scheduler's state: not read: {why}")
        figures["state"] = {"why_not": why}
    else:
        view = build_view(state, trace)
        said.extend(state_lines(view, trace))
        figures["state"] = state_json(view, trace)
    said.append(made_line(made))
    return Recorded(folder, setting, made, output, trace, beside, said, figures, view)


def made_line(made: dict) -> str:
    """Where and when the record was made, for a record drawn again."""
    return (
        f"record: made {made.get('made', 'at an unknown time')} on Linux {made.get('kernel', '?')} "
        f"({made.get('machine', '?')}, {made.get('processors', '?')} processors) by "
        f"`{' '.join(made.get('command', ['?']))}`"
    )


def recorded_again(made: dict) -> List[str]:
    """Where perf lost events of a first recording, so that the run was
    recorded again with a larger buffer: one line that says so."""
    tries = (made.get("buffer") or {}).get("recordings") or []
    if len(tries) < 2:
        return []
    before = "; ".join(
        f"{t['records_of_losses']} records of losses with {t['pages']:,} pages" for t in tries[:-1]
    )
    return [
        f"recorded {len(tries)} times: perf lost events of the run before ({before} of buffer "
        f"on each processor), and this one had {tries[-1]['pages']:,}"
    ]
