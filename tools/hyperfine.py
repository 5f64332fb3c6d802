"""Whole commands timed by hyperfine (Debian's hyperfine), for the tools'
speed figures: the wall times of every run, read from its JSON export."""

import json
import subprocess
from pathlib import Path
from statistics import median


def wall_times(
    export: Path, runs: int, command: str, prepare: str = "", cleanup: str = "", warmup: int = 0
) -> list:
    """The wall time of each of `runs` runs of `command` (a shell command
    line), in seconds; `prepare` runs before each run, `cleanup` after the
    last, `warmup` runs are made first and not counted. hyperfine's own
    report is not shown; its results stay in the file `export`."""
    options = ["--style", "basic", "--runs", str(runs), "--warmup", str(warmup)]
    options += ["--prepare", prepare] if prepare else []
    options += ["--cleanup", cleanup] if cleanup else []
    subprocess.run(
        ["hyperfine", *options, "--export-json", str(export), command],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    return json.loads(Path(export).read_text())["results"][0]["times"]


def say_times(what: str, times: list) -> None:
    print(
        f"{what}: {len(times)} runs, median {median(times):.1f} s "
        f"(from {min(times):.1f} to {max(times):.1f})"
    )
