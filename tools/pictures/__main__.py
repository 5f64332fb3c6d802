"""Runs the real vlakna program many times in a few settings, checks every
run, and draws what the scheduler did (`make pictures`).

Writes into the output folder: runs.csv (one row per run), distributions.png
and .svg (the counts of both threads' lines over all runs of each setting),
strips.png and .svg (a few single runs, line by line), and with
--keep-outputs every run's standard output under outputs/. Ends with status
1 when a run broke an expectation or was killed at the time limit, 2 when it
could not start (a bad option, no program, a folder it cannot write).
"""

import shutil
import sys
import time

from rich.console import Console
from rich.progress import BarColumn, MofNCompleteColumn, Progress, TextColumn, TimeElapsedColumn
from rich.table import Table

from tools.pictures import run_table
from tools.paths import REPO
from tools.command_line import (
    Options,
    Refusal,
    add_policy_option,
    add_run_options,
    permitted_chrt,
    run_command,
    runnable_program,
    whole_number,
    writable_folder,
)
from tools.runs.output_check import check_run
from tools.runs.program_runs import run_once
from tools.runs.settings import SettingError, allowed_cpus, default_settings, parse_settings

NAME = "pictures"


def parse_options(argv):
    options = Options(prog=NAME, description=__doc__.split("\n\n")[0])
    options.add_argument(
        "--runs", type=whole_number, default=800, metavar="N", help="runs per setting (800)"
    )
    options.add_argument(
        "--settings",
        metavar="LIST",
        help="comma-separated, from all-pipe, one-pipe, two-pipe, all-pty, one-pty, two-pty: "
        "on all processors, on the first one (taskset -c 0), on the first two (taskset -c 0,1); "
        "output into a pipe or at a pseudo-terminal (default: all that this machine can give)",
    )
    add_policy_option(options)
    add_run_options(options, REPO, "build/pictures", 10.0, " and counted as broken")
    options.add_argument(
        "--keep-outputs",
        action="store_true",
        help="keep every run's standard output as FOLDER/outputs/SETTING-RUN.out",
    )
    return options.parse_args(argv)


def prepare(args):
    """Checks everything the runs need before the first one starts."""
    cpus = allowed_cpus()
    try:
        chosen = args.settings or default_settings(cpus, policy=args.policy)
        settings = parse_settings(chosen, cpus, policy=args.policy)
    except SettingError as error:
        raise Refusal(str(error)) from None
    args.program = runnable_program(args.program)
    taskset = shutil.which("taskset")
    if taskset is None and any(setting.cpus for setting in settings):
        raise Refusal("the pinned settings need taskset (Debian's util-linux)")
    args.chrt = permitted_chrt(args.policy, cpus)
    outputs = args.out / "outputs"
    writable_folder(args.out)
    try:
        if args.keep_outputs:
            outputs.mkdir(exist_ok=True)
            for old in outputs.glob("*.out"):
                old.unlink()
    except OSError as error:
        raise Refusal(f"cannot write into {args.out}: {error.strerror or error}") from None
    return settings, taskset, outputs


def make_runs(args, settings, taskset, outputs):
    """Every run, settings taking turns so that a change in the machine's
    load falls on all of them alike."""
    runs = []
    columns = (
        TextColumn("{task.description:<34}"),
        BarColumn(),
        MofNCompleteColumn(),
        TextColumn("broken: {task.fields[broken]}"),
        TimeElapsedColumn(),
    )
    with Progress(*columns, console=Console(stderr=True), refresh_per_second=4) as progress:
        tasks = {
            setting: progress.add_task(setting.title(), total=args.runs, broken=0)
            for setting in settings
        }
        broken = {setting: 0 for setting in settings}
        for number in range(1, args.runs + 1):
            for setting in settings:
                raw = run_once(
                    args.program, setting, args.time_limit, taskset or "taskset", chrt=args.chrt
                )
                if args.keep_outputs:
                    (outputs / f"{setting.name}-{number:04d}.out").write_bytes(raw.output)
                checked = check_run(raw.output, raw.status, raw.errors, raw.limit)
                run = run_table.Run(setting, number, checked, raw.status, raw.seconds)
                runs.append(run)
                broken[setting] += run.broken
                progress.update(tasks[setting], advance=1, broken=broken[setting])
    return runs


def _figure(value) -> str:
    if value is None:
        return "-"
    return f"{value:,.0f}" if value == int(value) else f"{value:,.1f}"


def summary(grouped, figures) -> Table:
    table = Table(
        title="vlakna: runs per setting",
        caption='V1, V2: "Vlakno 1" and "Vlakno 2" lines in a run;'
        " medians and maxima over the good runs",
    )
    headings = (
        "setting",
        "runs",
        "broken",
        "shortest",
        "V1 median",
        "V1 max",
        "V2 median",
        "V2 max",
    )
    for heading in headings + ("V2 before first V1", "time median (ms)"):
        table.add_column(heading, justify="left" if heading == "setting" else "right")
    for setting in grouped:
        f = figures[setting]
        table.add_row(
            setting.name,
            str(f.runs),
            str(f.broken),
            f"{f.shortest_share:.1%}",
            _figure(f.ones_median),
            _figure(f.ones_max),
            _figure(f.twos_median),
            _figure(f.twos_max),
            _figure(f.before_median),
            f"{f.seconds_median * 1000:.1f}",
        )
    return table


def main(argv) -> int:
    started = time.monotonic()
    args = parse_options(argv)
    settings, taskset, outputs = prepare(args)
    runs = make_runs(args, settings, taskset, outputs)
    grouped = run_table.by_setting(settings, runs)
    figures = {
        setting: run_table.figures(setting_runs) for setting, setting_runs in grouped.items()
    }
    csv_path = args.out / "runs.csv"
    run_table.write_csv(
        csv_path, [run for setting_runs in grouped.values() for run in setting_runs]
    )
    # matplotlib takes most of a second to load: a refusal does not wait for it.
    from tools.pictures import distribution_picture
    from tools.pictures import strip_picture

    written = [csv_path]
    written += distribution_picture.draw(grouped, figures, args.out / "distributions")
    written += strip_picture.draw(grouped, args.out / "strips")

    console = (
        Console() if sys.stdout.isatty() else Console(width=130)
    )  # a log keeps the table whole
    console.print(summary(grouped, figures))
    for path in written:
        console.print(f"wrote {path}", highlight=False)
    broken = sum(run.broken for run in runs)
    console.print(f"{len(runs)} runs in {time.monotonic() - started:.1f} s", highlight=False)
    if broken:
        print(
            f"{NAME}: {broken} of {len(runs)} runs broke an expectation "
            f"(the problem column of {csv_path} says how)",
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    run_command(NAME, main)
