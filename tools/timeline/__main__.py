"""Runs the real vlakna program once under the kernel's record (perf) in one
setting, checks the record against what the program printed, and draws what
the scheduler did with its two threads (`make timeline`).

Writes into the output folder: perf.data (the raw record, for `perf script
-i`, `perf sched timehist -i` or KernelShark), output.txt (the run's
standard output as printed), timeline.png and .svg (the picture),
trace.json (the Trace Event Format, for the Perfetto UI or chrome://tracing)
and summary.txt (also printed). Ends with status 1 when the run or the
record breaks an expectation, 2 when it cannot start (recording not
allowed, no perf, a bad option, no program, a folder it cannot write); in
both cases nothing of this run is left in the folder.
"""

import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

from tools.perf import recording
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
from tools.perf.events import ReadError
from tools.perf.reading import script_events
from tools.runs.settings import NAMES, SettingError, allowed_cpus, parse_settings
from tools.timeline.trace_checks import check_trace
from tools.timeline.trace_model import build_trace

NAME = "timeline"
WRITTEN = (
    "perf.data",
    "perf.log",
    "output.txt",
    "timeline.png",
    "timeline.svg",
    "trace.json",
    "summary.txt",
)


class Failed(Exception):
    """The run or its record broke an expectation: status 1."""


def parse_options(argv):
    options = Options(prog=NAME, description=__doc__.split("\n\n")[0])
    options.add_argument(
        "--setting",
        default="one-pipe",
        metavar="NAME",
        help=f"one of {', '.join(n for n in NAMES if not n.endswith('null'))}: all processors, "
        "the first one, the first two; a pipe or a pseudo-terminal (one-pipe)",
    )
    add_policy_option(options)
    add_run_options(options, REPO, "build/timeline", 20.0, ", perf with it")
    options.add_argument(
        "--perf", default="perf", help="the perf to record with (perf on the PATH)"
    )
    return options.parse_args(argv)


def prepare(args):
    """Checks everything the record needs before it starts."""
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
    perf = shutil.which(args.perf)
    if perf is None:
        raise Refusal(
            f"no perf at {args.perf!r}: install Debian's linux-perf (bash timeline/install.sh)"
        )
    writable_folder(args.out)
    needed = recording.why_not_allowed(perf)
    if needed:
        raise Refusal(needed)
    return setting, taskset or "taskset", perf


def record_run(args, setting, taskset, perf, folder: Path):
    data = folder / "perf.data"
    command = recording.record_command(perf, str(data))
    (folder / "perf.log").write_text(f"$ {' '.join(command)} ...\n", encoding="utf-8")
    raw = run_once(
        args.program,
        setting,
        args.time_limit,
        taskset,
        under=command,
        under_log=folder / "perf.log",
        chrt=args.chrt,
    )
    with open(folder / "perf.log", "a", encoding="utf-8") as log:
        log.write("\n")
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


def read_record(perf, folder: Path, raw, setting):
    try:
        events = script_events(perf, str(folder / "perf.data"), folder / "perf.log")
        trace = build_trace(events)
    except (ReadError, RuntimeError) as error:
        raise Failed(f"the record cannot be read: {error}") from None
    problems = check_trace(trace, raw.output, setting.output == "pty")
    if problems:
        shown = "\n  ".join(problems[:5])
        more = f"\n  ... and {len(problems) - 5} more" if len(problems) > 5 else ""
        raise Failed(f"the record does not agree with itself or the output:\n  {shown}{more}")
    return trace


def main(argv) -> int:
    started = time.monotonic()
    args = parse_options(argv)
    setting, taskset, perf = prepare(args)
    for name in WRITTEN:  # what an earlier run wrote goes now: a failure leaves nothing
        (args.out / name).unlink(missing_ok=True)
    with tempfile.TemporaryDirectory(prefix=".timeline-", dir=args.out) as work:
        folder = Path(work)
        try:
            raw = record_run(args, setting, taskset, perf, folder)
            trace = read_record(perf, folder, raw, setting)
        except Failed as failure:
            print(f"{NAME}: {failure}", file=sys.stderr)
            return 1
        from tools.timeline import timeline_picture  # matplotlib takes most of a second to load

        said = timeline_summary.summary_lines(trace, raw.output, setting, raw.seconds)
        said.append(timeline_summary.perf_log_line(folder / "perf.log"))
        (folder / "summary.txt").write_text("\n".join(said) + "\n", encoding="utf-8")
        trace_events.write_trace(trace, folder / "trace.json")
        timeline_picture.draw(
            trace,
            f"vlakna, one run recorded by perf: {setting.name} " f"({setting.title()})",
            folder / "timeline",
        )
        for name in WRITTEN:
            os.replace(folder / name, args.out / name)
    print("\n".join(said))
    for name in WRITTEN:
        print(f"wrote {args.out / name}")
    print(f"the whole command took {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    run_command(NAME, main)
