"""Runs the real vlakna program many times under each of the kernel's
scheduling policies, all under one record of the scheduler (perf), checks
every run against what its policy and the program guarantee, and puts what
the kernel's configuration predicts beside what was measured (`make
policies`).

With `--slices 0.1,20,100` it also runs the default policy with each of
these fair slices (ms) of its own, where the kernel lets a thread set one;
with `--writes` the record traces every write of the program too.

Writes into the output folder: runs.csv (one row per run), policies.png
and .svg (a panel per policy, and the slice experiment's), summary.txt
(also printed) and summary.json, perf.data and perf.log (the record of all
runs, and what perf said), sched_state.txt (.bt, .log: bpftrace's record
of the scheduler's state beside it, where BPF may record), and timelines/POLICY/ (one run of each policy drawn by the timeline
command). Ends with status 1 when a run broke what its policy guarantees or
a timeline failed, 2 when it cannot start (a bad option, no program, perf
or chrt, no right to record or to a policy asked for by name, a folder it
cannot write); then nothing of this command is left in the folder.
"""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path
from typing import Dict, List

from rich.console import Console
from rich.progress import BarColumn, MofNCompleteColumn, Progress, TextColumn, TimeElapsedColumn

from tools.command_line import (
    Options,
    Refusal,
    add_run_options,
    run_command,
    runnable_program,
    whole_number,
    writable_folder,
)
from tools.paths import REPO
from tools.perf import recording
from tools.policies import handover_check, policy_summary, timelines
from tools.policies.kernel_config import read_machine
from tools.policies.plan import DEFAULT_RUNS, make_plan
from tools.policies.predictions import predict
from tools.policies.quantum_ticks import count_quantum_ticks
from tools.policies.recorded_runs import RecordFailed, events_by_run, record_runs
from tools.policies.run_figures import figures_of
from tools.timeline.creation import HEADING, state_wakeups
from tools.policies.run_rows import Row, row_of, write_csv
from tools.perf.events import ReadError
from tools.runs.settings import NAMES, OUTPUTS, POLICIES, allowed_cpus, parse_settings
from tools.sched_state.attributes import kept_slice_ns, why_no_custom_slice
from tools.timeline.trace_model import build_trace

NAME = "policies"
WRITTEN = (
    "runs.csv",
    "policies.png",
    "policies.svg",
    "summary.txt",
    "summary.json",
    "perf.data",
    "perf.log",
    "sched_state.txt",
    "sched_state.bt",
    "sched_state.log",
    "timelines",
)
SLICE_SETTING = "one-null"  # no write ever waits there: only the scheduler hands over


def slice_list(text: str) -> list:
    """ "0.1,2.8,100" (ms) as ns, each once."""
    try:
        values = [float(part) for part in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a list of milliseconds: {text!r}") from None
    if any(not value > 0 for value in values):
        raise argparse.ArgumentTypeError(f"a slice must be more than 0 ms: {text!r}")
    if len(set(values)) != len(values):
        raise argparse.ArgumentTypeError(f"a slice is given twice: {text!r}")
    return values


def parse_options(argv):
    options = Options(prog=NAME, description=__doc__.split("\n\n")[0])
    options.add_argument(
        "--runs",
        type=whole_number,
        default=DEFAULT_RUNS,
        metavar="N",
        help=f"runs per policy and setting ({DEFAULT_RUNS})",
    )
    options.add_argument(
        "--policies",
        metavar="LIST",
        help=f"comma-separated, from {', '.join(POLICIES)} (default: all that this machine and "
        "user may run; a policy named here that cannot run ends the command)",
    )
    options.add_argument(
        "--settings",
        metavar="LIST",
        help=f"comma-separated, from {', '.join(NAMES)}, for every policy that can run in them "
        "(default: each policy's own, where it differs from the others)",
    )
    add_run_options(
        options, REPO, "build/policies", 10.0, " (at most 1 under rr and fifo) and counted"
    )
    options.add_argument(
        "--perf", default="perf", help="the perf to record with (perf on the PATH)"
    )
    options.add_argument(
        "--slices",
        type=slice_list,
        default=[],
        metavar="MS,...",
        help="also run the default policy in one-null with each of these fair slices, in ms, "
        "set so that it governs the main thread from its placement (where the kernel accepts "
        "custom slices)",
    )
    options.add_argument(
        "--writes",
        action="store_true",
        help="record every write of the program too (a line then costs the main thread more, "
        "and fewer fit before the same handover; under rr and fifo into the null device the "
        "record grows by millions of events a second)",
    )
    options.add_argument(
        "--no-timelines",
        dest="timelines",
        action="store_false",
        help="draw no timeline (each takes a few seconds)",
    )
    return options.parse_args(argv)


def prepare(args):
    """Checks everything the runs need before the first one starts."""
    cpus = allowed_cpus()
    args.program = runnable_program(args.program)
    chrt = shutil.which("chrt")
    if chrt is None:
        raise Refusal("the policies need chrt (Debian's util-linux)")
    plan = make_plan(args.policies, args.settings, cpus, chrt)
    taskset = shutil.which("taskset")
    if taskset is None and any(setting.cpus for setting in plan.all_settings()):
        raise Refusal("the pinned settings need taskset (Debian's util-linux)")
    perf = shutil.which(args.perf)
    if perf is None:
        raise Refusal(f"no perf at {args.perf!r}: install Debian's linux-perf")
    writable_folder(args.out)
    needed = recording.why_not_allowed(perf)
    if needed:
        raise Refusal(needed.replace("make timeline", "make policies"))
    args.slice_setting, args.slices_refused = None, ""
    if args.slices:
        args.slices_refused = why_no_custom_slice()
        if not args.slices_refused:
            args.slice_setting = parse_settings(SLICE_SETTING, cpus, OUTPUTS, "other")[0]
    return plan, taskset or "taskset", chrt, perf


def make_runs(args, plan, taskset, chrt, perf, folder: Path):
    """Every run under one record, with a progress bar; the rows by policy."""
    settings = plan.all_settings()
    slices = [round(ms * 1e6) for ms in args.slices] if args.slice_setting else []
    columns = (
        TextColumn("{task.description:<34}"),
        BarColumn(),
        MofNCompleteColumn(),
        TimeElapsedColumn(),
    )
    with Progress(*columns, console=Console(stderr=True), refresh_per_second=4) as progress:
        task = progress.add_task(
            "runs under perf record", total=args.runs * (len(settings) + len(slices))
        )
        recorded = record_runs(
            args,
            settings,
            taskset,
            chrt,
            perf,
            folder,
            lambda n: progress.update(task, completed=n),
            slices,
            args.slice_setting,
        )
    by_name = {(s.policy, s.name): s for s in settings}
    if args.slice_setting:
        by_name[("other", "slices")] = args.slice_setting
    events_of = events_by_run(recorded.events, [result["pid"] for result in recorded.made])
    rows: Dict[str, List[Row]] = {policy: [] for policy in plan.settings}
    slice_rows: List[Row] = []
    machine = read_machine()
    own_slice = machine.default_slice_ns
    kept = {ns: kept_slice_ns(ns) for ns in slices}
    # Every figure after the creation counts from the reading the prediction reads the state at.
    read = state_wakeups(recorded.state.samples) if recorded.state is not None else {}
    for result in recorded.made:
        custom = result.get("slice_ns")
        setting = by_name[(result["policy"], "slices" if custom else result["setting"])]
        try:
            trace = build_trace(events_of[result["pid"]])
        except ReadError as error:
            raise RecordFailed(
                f"the record of {setting.policy} run {result['run']} in {setting.name} cannot be "
                f"read: {error}"
            ) from None
        row = row_of(
            setting, result, figures_of(trace, read), kept[custom] if custom else own_slice
        )
        (slice_rows if custom else rows[setting.policy]).append(row)
    period = round(1e9 / machine.tick_hz) if machine.tick_hz else None
    every = [row for group in [*rows.values(), slice_rows] for row in group]
    handover_check.judge_rows(every, recorded.state, period, recorded.why_no_state)
    if recorded.state is not None:
        count_quantum_ticks(every, handover_check.ticks_by_cpu(recorded.state.ticks))
    state = {
        "ticks": len(recorded.state.ticks) if recorded.state is not None else None,
        "why_not": recorded.why_no_state,
    }
    return rows, slice_rows, state


def write_results(made, plan, args, folder: Path, drawn) -> dict:
    """runs.csv, summary.json, summary.txt and the picture in `folder`."""
    from tools.policies import policies_picture  # matplotlib takes most of a second to load

    rows, slice_rows, state = made
    machine = read_machine()
    timeline_files, reasons, _ = drawn
    own = [row for row in rows.get("other", []) if row.setting.name == SLICE_SETTING]
    slices = policy_summary.slice_experiment(
        slice_rows, own, SLICE_SETTING, args.slices, args.slices_refused
    )
    summary = {
        "machine": machine.as_dict(),
        "record": {"writes_traced": args.writes},
        "state": state,
        "policies": [
            policy_summary.policy_entry(p, policy_rows, machine) for p, policy_rows in rows.items()
        ],
        "slices": slices,
        "timelines": timeline_files,
        "timeline_reasons": reasons,
        "left_out": plan.left_out,
    }
    # What every "after the creation" is counted from, and why rr and fifo differ beside.
    summary["creation"] = HEADING
    summary["real_time_beside"] = policy_summary.real_time_beside(summary["policies"])
    write_csv(
        folder / "runs.csv",
        [row for policy_rows in rows.values() for row in policy_rows] + slice_rows,
    )
    (folder / "summary.json").write_text(json.dumps(summary, indent=2) + "\n", encoding="utf-8")
    said = policy_summary.summary_text(summary)
    (folder / "summary.txt").write_text("\n".join(said) + "\n", encoding="utf-8")
    predictions = {policy: predict(policy, machine) for policy in rows}
    policies_picture.draw(rows, predictions, folder / "policies", slice_rows + own)
    return summary


def main(argv) -> int:
    started = time.monotonic()
    args = parse_options(argv)
    plan, taskset, chrt, perf = prepare(args)
    if plan.left_out:
        print(f"{NAME}: left out " + "; ".join(plan.left_out), file=sys.stderr)
    for name in WRITTEN:  # what an earlier run wrote goes now: a failure leaves nothing
        path = args.out / name
        shutil.rmtree(path) if path.is_dir() else path.unlink(missing_ok=True)
    with tempfile.TemporaryDirectory(prefix=".policies-", dir=args.out) as work:
        folder = Path(work)
        say = lambda text: print(f"{NAME}: {text}", file=sys.stderr)  # noqa: E731
        if args.slices_refused:
            say(f"no slice experiment: {args.slices_refused}")
        try:
            made = make_runs(args, plan, taskset, chrt, perf, folder)
        except RecordFailed as failure:
            print(f"{NAME}: {failure}", file=sys.stderr)
            return 1
        if made[2]["why_not"]:
            say(f"no scheduler's state, so no handover is predicted: {made[2]['why_not']}")
        drawn = timelines.draw_timelines(plan, args, perf, folder, say)
        summary = write_results(made, plan, args, folder, drawn)
        for name in WRITTEN:
            if (folder / name).exists():
                os.replace(folder / name, args.out / name)
    print((args.out / "summary.txt").read_text(encoding="utf-8"), end="")
    for name in WRITTEN:
        if (args.out / name).exists():
            print(f"wrote {args.out / name}")
    failed = sum(entry["failed"] for entry in summary["policies"]) + summary["slices"]["failed"]
    runs = sum(entry["runs"] for entry in summary["policies"])
    runs += sum(entry["runs"] for entry in summary["slices"]["by_slice"] if entry["slice_ms"])
    print(f"{runs} runs in {time.monotonic() - started:.1f} s")
    for problem in drawn[2]:
        print(f"{NAME}: {problem}", file=sys.stderr)
    if failed:
        print(
            f"{NAME}: {failed} of {runs} runs broke what their policy guarantees "
            f"(the problem column of {args.out / 'runs.csv'} says how)",
            file=sys.stderr,
        )
    return 1 if failed or drawn[2] else 0


if __name__ == "__main__":
    run_command(NAME, main)
