"""Runs the real vlakna program once under the kernel's record (perf) in one
setting, checks the record against what the program printed, and draws what
the scheduler did with its two threads (`make timeline`); or draws again a
folder it wrote earlier, without recording (`--from FOLDER`), which needs no
rights.

Writes into the output folder: perf.data (the raw record of the program,
for `perf script -i`, `perf sched timehist -i` or KernelShark),
processors.data (the scheduler's switches of every task on the program's
processors), perf.log (what perf said), output.txt (the run's standard
output as printed), record.json (how and where the record was made, and
the unrecorded runs' figures), timeline.png and .svg (the picture),
trace.json (the Trace Event Format, for the Perfetto UI or
chrome://tracing), summary.txt (also printed) and summary.json (its
figures). Ends with status 1 when the run or the record breaks an
expectation, and then keeps what was recorded (perf.data, perf.log,
output.txt and the rest of the record, nothing drawn) in the folder and
says so in one line; 2 when it cannot start (recording not allowed, no
perf, a bad option, no program, a folder it cannot write or read), and then
nothing of this run is left in the folder.

perf's buffer on each processor is sized for the run's writes (perf's
buffers.py); where perf still lost events of the record of the program, the
run is recorded once more with a larger buffer, and where a loss remains
the timeline is drawn from what perf kept, the loss said and marked.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time
from contextlib import ExitStack
from pathlib import Path

from tools.perf import recording
from tools.perf.buffers import Buffer, larger, program_buffer
from tools.perf.reading import lost_records
from tools.timeline import timeline_summary
from tools.timeline import trace_events
from tools.paths import REPO
from tools.command_line import (
    Options,
    Refusal,
    add_policy_option,
    add_run_options,
    permitted_chrt,
    run_command,
    runnable_program,
    writable_folder,
)
from tools.runs.output_check import check_run
from tools.runs.program_runs import run_once
from tools.runs.settings import NAMES, SettingError, allowed_cpus, parse_settings
from tools.sched_state.fields import Unavailable
from tools.sched_state.recorder import StateRecorder
from tools.sched_state.trace_counters import state_events, state_other_data
from tools.timeline.observer_effect import unrecorded_runs
from tools.timeline.recorded_folder import (
    INPUTS,
    LOG,
    PROCESSORS_RECORD,
    PROGRAM_RECORD,
    RECORD,
    STATE,
    Disagrees,
    Unreadable,
    describe,
    read_folder,
    readable,
)

NAME = "timeline"
DRAWN = (
    "timeline.png",
    "timeline.svg",
    "virtual_time.png",  # where the scheduler's state was read
    "trace.json",
    "summary.txt",
    "summary.json",
)
WRITTEN = (
    PROGRAM_RECORD,
    PROCESSORS_RECORD,
    STATE,
    LOG,
    "output.txt",
    RECORD,
    *DRAWN,
)
UNRECORDED = 10  # runs without the record, beside it
DEFAULT_SETTING = "one-pipe"
RECORDINGS = 2  # the most times the run is recorded while perf loses events of it
KEPT = (PROGRAM_RECORD, PROCESSORS_RECORD, STATE, LOG, "output.txt", RECORD)  # after a failure


class Failed(Exception):
    """The run or its record broke an expectation: status 1. `kept` says
    where what was recorded is kept, where it is."""

    def __init__(self, message: str, kept: str = ""):
        super().__init__(message)
        self.kept = kept


def how_many(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 0, not {text!r}")
    return value


def parse_options(argv):
    options = Options(prog=NAME, description=__doc__.split("\n\n")[0])
    options.add_argument(
        "--setting",
        metavar="NAME",
        help=f"one of {', '.join(n for n in NAMES if not n.endswith('null'))}: all processors, "
        f"the first one, the first two; a pipe or a pseudo-terminal ({DEFAULT_SETTING})",
    )
    add_policy_option(options)
    add_run_options(options, REPO, "build/timeline", 20.0, ", perf with it")
    options.add_argument(
        "--perf", default="perf", help="the perf to record and read with (perf on the PATH)"
    )
    options.add_argument(
        "--bpftrace",
        default="bpftrace",
        help="the bpftrace to read the scheduler's state with (bpftrace on the PATH; where it "
        "cannot run, the timeline is drawn without the state and says why)",
    )
    options.add_argument(
        "--no-writes",
        action="store_true",
        help="record the scheduler only, not the program's writes (the checks that need them "
        "say so)",
    )
    options.add_argument(
        "--unrecorded",
        type=how_many,
        metavar="N",
        help=f"runs of the same setting without the record, to set beside it ({UNRECORDED}; "
        "0: none)",
    )
    options.add_argument(
        "--from",
        dest="source",
        type=Path,
        metavar="FOLDER",
        help="draw the record in FOLDER, which make timeline wrote earlier, without recording "
        "(needs no rights)",
    )
    return options.parse_args(argv)


def prepare(args):
    """Checks everything the record needs before it starts."""
    args.setting = args.setting or DEFAULT_SETTING
    args.unrecorded = UNRECORDED if args.unrecorded is None else args.unrecorded
    if "," in args.setting:
        raise Refusal("one setting at a time (a timeline is of one run)")
    cpus = allowed_cpus()
    try:
        setting = parse_settings(args.setting, cpus, policy=args.policy)[0]
    except SettingError as error:
        raise Refusal(str(error)) from None
    args.program = runnable_program(args.program)
    taskset = shutil.which("taskset")
    if taskset is None and setting.cpus:
        raise Refusal("the pinned settings need taskset (Debian's util-linux)")
    args.chrt = permitted_chrt(args.policy, cpus)
    perf = found_perf(args.perf)
    writable_folder(args.out)
    needed = recording.why_not_allowed(perf)
    if needed:
        raise Refusal(needed)
    return setting, taskset or "taskset", perf


def found_perf(name: str) -> str:
    perf = shutil.which(name)
    if perf is None:
        raise Refusal(
            f"no perf at {name!r}: install Debian's linux-perf (bash timeline/install.sh)"
        )
    return perf


def record_run(args, setting, taskset, perf, folder: Path, pages: int):
    data = folder / PROGRAM_RECORD
    events = recording.SCHEDULER if args.no_writes else recording.EVENTS
    command = recording.record_command(perf, str(data), events, pages)
    log = folder / LOG
    with open(log, "a", encoding="utf-8") as said:
        said.write(f"$ {' '.join(command)} ...\n")
    try:
        with ExitStack() as beside:
            try:  # the scheduler's state, where bpftrace may read it: without it, no panel
                beside.enter_context(
                    StateRecorder(folder / STATE, bpftrace=args.bpftrace, off=setting.pinned())
                )
                args.state_not_read = ""
            except Unavailable as refused:
                args.state_not_read = str(refused)
            gate = beside.enter_context(
                recording.processors_record(
                    perf, folder / PROCESSORS_RECORD, setting.cpus, log, off=setting.pinned()
                )
            )
            raw = run_once(
                args.program,
                setting,
                args.time_limit,
                taskset,
                under=command + gate.words,
                under_log=log,
                chrt=args.chrt,
            )
    except recording.RecordError as error:
        raise Failed(str(error)) from None
    with open(log, "a", encoding="utf-8") as said:
        said.write("\n")
    (folder / "output.txt").write_bytes(raw.output)
    checked = check_run(raw.output, raw.status, raw.errors, raw.limit)
    if raw.status is None:
        raise Failed(
            f"the program did not end within {raw.limit:g} s under the record "
            "and was killed with perf"
        )
    if checked.problem:
        raise Failed(f"the recorded run broke an expectation: {checked.problem}")
    return raw


def processors_of(setting) -> int:
    """How many processors the record of the processors follows."""
    return len(setting.pinned()) or os.cpu_count() or 1


def record_whole(args, setting, taskset, perf, folder: Path) -> tuple:
    """Records the run with a buffer sized for it; where perf lost events of
    the record of the program all the same, records it again with a larger
    one, up to RECORDINGS times in all, while the kernel allows a larger.
    Returns the last run, its buffer and what each recording lost."""
    taken = (recording.PROCESSOR_PAGES + 1) * processors_of(setting)
    buffer: Buffer = program_buffer(setting, not args.no_writes, taken)
    tries = []
    while True:
        raw = record_run(args, setting, taskset, perf, folder, buffer.pages)
        lost = lost_records(perf, str(folder / PROGRAM_RECORD), folder / LOG)
        tries.append({"pages": buffer.pages, "records_of_losses": lost})
        bigger = larger(buffer) if lost and len(tries) < RECORDINGS else None
        if bigger is None:
            return raw, buffer, tries
        buffer = bigger
        for name in (PROGRAM_RECORD, PROCESSORS_RECORD, STATE, "output.txt"):
            (folder / name).unlink(missing_ok=True)


def buffer_figures(buffer: Buffer, tries: list) -> dict:
    """What record.json says of perf's buffer."""
    return {
        "pages": buffer.pages,
        "wanted_pages": buffer.wanted,
        "most_pages": buffer.limit,
        "processors": buffer.buffers,
        "set_for_a_test": buffer.forced,
        "recordings": tries,
    }


def keep_record(folder: Path, out: Path) -> str:
    """Moves what was recorded of a run that failed into `out`, and says
    where it is."""
    kept = []
    for name in KEPT:
        if (folder / name).exists():
            if name.endswith(".data"):  # perf makes them its owner's alone
                os.chmod(folder / name, 0o644)
            os.replace(folder / name, out / name)
            kept.append(name)
    return f"the record is kept in {out}: {', '.join(kept)}" if kept else ""


def draw_into(recorded, folder: Path) -> list:
    """The drawn files of a record read (recorded_folder.read_folder) in
    `folder`, whose perf.log holds what perf said; returns the summary."""
    from tools.timeline import timeline_picture  # matplotlib takes most of a second to load

    log = folder / LOG
    said = recorded.summary + [timeline_summary.perf_log_line(log)]
    figures = recorded.figures | {"perf_messages": timeline_summary.perf_messages(log)}
    (folder / "summary.txt").write_text("\n".join(said) + "\n", encoding="utf-8")
    (folder / "summary.json").write_text(
        json.dumps({"summary": said, "figures": figures}, indent=1, ensure_ascii=False) + "\n",
        encoding="utf-8",
    )
    view = recorded.state
    extra = state_events(view, recorded.trace) if view else []
    other = state_other_data(view) if view else {}
    trace_events.write_trace(recorded.trace, folder / "trace.json", extra, other)
    setting = recorded.setting
    timeline_picture.draw(
        recorded.trace,
        f"vlakna, one run recorded by perf: {setting.name} ({setting.title()})",
        folder / "timeline",
        view,
    )
    if view is not None:
        timeline_picture.draw_virtual_time_picture(
            recorded.trace, view, folder / "virtual_time.png"
        )
    return said


def record_and_draw(args, argv) -> list:
    setting, taskset, perf = prepare(args)
    for name in WRITTEN:  # what an earlier run wrote goes now: a failure leaves nothing
        (args.out / name).unlink(missing_ok=True)
    with tempfile.TemporaryDirectory(prefix=".timeline-", dir=args.out) as work:
        folder = Path(work)
        try:
            raw, buffer, tries = record_whole(args, setting, taskset, perf, folder)
            unrecorded = unrecorded_runs(
                args.program, setting, args.unrecorded, args.time_limit, taskset, args.chrt
            )
            made = describe(setting, not args.no_writes, raw.seconds, unrecorded, argv)
            made["state_not_read"] = args.state_not_read
            made["buffer"] = buffer_figures(buffer, tries)
            (folder / RECORD).write_text(json.dumps(made, indent=1) + "\n", encoding="utf-8")
            recorded = read_folder(folder, perf, folder / LOG)
        except (Failed, Disagrees) as failure:
            raise Failed(str(failure), keep_record(folder, args.out)) from None
        said = draw_into(recorded, folder)
        for name in (PROGRAM_RECORD, PROCESSORS_RECORD):  # perf makes them its owner's alone
            os.chmod(folder / name, 0o644)  # as readable as the other files, for --from
        for name in WRITTEN:
            if (folder / name).exists():  # the state is not there where it could not be read
                os.replace(folder / name, args.out / name)
    return said


def redraw(args) -> list:
    """Draws the record in args.source into args.out (the same folder, or
    another, which then gets a copy of the record too)."""
    given = [
        option
        for option, value in (
            ("--setting", args.setting),
            ("--policy", args.policy),
            ("--no-writes", args.no_writes or None),
            ("--unrecorded", args.unrecorded),
            ("--bpftrace", None if args.bpftrace == "bpftrace" else args.bpftrace),
        )
        if value is not None
    ]
    if given:
        raise Refusal(f"--from draws a record as it was made: {', '.join(given)} cannot change it")
    perf = found_perf(args.perf)
    source = args.source.resolve()
    try:
        readable(source)
    except Unreadable as error:
        raise Refusal(str(error)) from None
    writable_folder(args.out)
    same = source == args.out.resolve()
    for name in (DRAWN + (LOG,)) if same else WRITTEN:  # a failure leaves nothing drawn
        (args.out / name).unlink(missing_ok=True)
    with tempfile.TemporaryDirectory(prefix=".timeline-", dir=args.out) as work:
        folder = Path(work)
        (folder / LOG).write_text(f"$ timeline --from {source}\n", encoding="utf-8")
        try:
            recorded = read_folder(source, perf, folder / LOG)
        except Unreadable as error:
            raise Refusal(str(error)) from None
        except Disagrees as failure:
            raise Failed(str(failure), f"the record is in {source}") from None
        said = draw_into(recorded, folder)
        copied = () if same else [name for name in INPUTS if (source / name).exists()]
        for name in copied:
            shutil.copyfile(source / name, folder / name)
        for name in (*DRAWN, LOG, *copied):
            if (folder / name).exists():  # no virtual time where the state was not read
                os.replace(folder / name, args.out / name)
    return [f"drawn again from {source}, without recording"] + said


def main(argv) -> int:
    started = time.monotonic()
    args = parse_options(argv)
    try:
        said = redraw(args) if args.source is not None else record_and_draw(args, argv)
    except Failed as failure:
        if failure.kept:  # first, so that the reason stays the last line
            print(f"{NAME}: {failure.kept}", file=sys.stderr)
        print(f"{NAME}: {failure}", file=sys.stderr)
        return 1
    print("\n".join(said))
    for name in WRITTEN:
        if (args.out / name).exists():
            print(f"wrote {args.out / name}")
    print(f"the whole command took {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    run_command(NAME, main)
