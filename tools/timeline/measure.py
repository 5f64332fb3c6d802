"""The timeline's speed figures, printed (nothing is judged):

- the cost per printed line of a pinned run into a pipe (`one-pipe`), not
  recorded and recorded: the slope of a run's time against its lines, so
  that what a run costs whatever it prints (and perf's own start) stays out.
  Not recorded, hyperfine times the whole runs; recorded, a run's time is
  the program's life in the record, from its start to its end, since
  hyperfine would time perf's start too;
- the time of the whole `make timeline`, by hyperfine, and the size of the
  perf.data it writes;
- with `rr`: the whole command of the timeline of a round-robin run on one
  processor beside the default one's, one right after the other (a quantum
  of 100 ms of writes against a few ms): each one's median, how many times
  the first the second takes, how many of its runs succeeded, and the sizes
  of what each wrote (timeline.svg, trace.json, perf.data).

  PYTHONPATH=. /usr/bin/python3 -m tools.timeline.measure [RUNS]   (100 runs of each kind)
  PYTHONPATH=. /usr/bin/python3 -m tools.timeline.measure rr [RUNS]   (20 runs of each)

Run it under the processors' lock, alone (`flock -x /tmp/vlakna-cpu.lock ...`).
Needs hyperfine (Debian's hyperfine) and what `make timeline` needs; its
files go into build/timeline-measure/.
"""

import json
import os
import shlex
import subprocess
import sys
from pathlib import Path
from statistics import linear_regression, median

from tools.hyperfine import wall_times
from tools.paths import RELEASE_PROGRAM as PROGRAM, REPO
from tools.perf import recording
from tools.perf.reading import script_events
from tools.timeline.trace_model import build_trace

WORK = REPO / "build/timeline-measure"
PINNED = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]


def lines_in(path: Path) -> int:
    return path.read_bytes().count(b"Vlakno")


def say_fit(what, points):
    xs, ys = zip(*points)
    slope, intercept = linear_regression(xs, ys)
    print(
        f"{what}: {len(xs)} runs, lines median {median(xs):.0f} (from {min(xs)} to {max(xs)}), "
        f"time median {median(ys) / 1e6:.2f} ms; {slope:.0f} ns per line, "
        f"{intercept / 1e6:.2f} ms whatever it prints"
    )


def not_recorded(runs: int):
    """hyperfine's --prepare counts the lines of the run before, --cleanup
    those of the last."""
    counts, out = WORK / "counts", WORK / "out"
    counts.unlink(missing_ok=True)
    count = f"grep -c Vlakno {out} >> {counts} 2>/dev/null || echo none >> {counts}"
    times = wall_times(
        WORK / "plain.json",
        runs,
        f"{' '.join(PINNED)} {PROGRAM} < {WORK / 'enter'} > {out}",
        prepare=count,
        cleanup=count,
    )
    lines = [int(n) for n in counts.read_text().split()[1:]]
    say_fit("not recorded (hyperfine)", list(zip(lines, (t * 1e9 for t in times))))


def recorded(runs: int):
    points = []
    data, out, log = WORK / "life.data", WORK / "out", WORK / "perf.log"
    log.unlink(missing_ok=True)
    for _ in range(runs):
        with open(WORK / "enter") as enter, open(out, "wb") as output, open(log, "a") as said:
            subprocess.run(
                recording.record_command("perf", str(data)) + PINNED + [str(PROGRAM)],
                stdin=enter,
                stdout=output,
                stderr=said,  # perf's own messages, kept apart
                check=True,
            )
        trace = build_trace(script_events("perf", str(data), log))
        points.append((lines_in(out), trace.ended - trace.begun))
    say_fit("recorded (the program's life in the record)", points)


def whole_command(runs: int):
    sizes, folder = WORK / "sizes", WORK / "command"
    sizes.unlink(missing_ok=True)
    size = f"stat -c %s {folder}/perf.data >> {sizes} 2>/dev/null || true"
    times = wall_times(
        WORK / "command.json",
        runs,
        f"make -C {REPO} timeline ARGS='--out {folder}' > /dev/null",
        prepare=size,
        cleanup=size,
        warmup=1,
    )
    found = [int(n) for n in sizes.read_text().split()][1:]  # the first is from before
    print(
        f"make timeline (one-pipe): {len(times)} runs, median {median(times):.2f} s "
        f"(from {min(times):.2f} to {max(times):.2f}); perf.data median {median(found) / 1000:.0f} kB "
        f"(from {min(found) / 1000:.0f} to {max(found) / 1000:.0f}) in {len(found)} runs with the warm-up"
    )


SIZED = ("timeline.svg", "trace.json", "perf.data")
RR = "--setting one-pipe --policy rr"


def timed_commands(name: str, args: str, runs: int) -> dict:
    """`runs` runs of `make timeline ARGS=args` by hyperfine, a failed one
    counted rather than stopping it: each run's time, exit status and the
    sizes of the files it wrote (none where it drew nothing)."""
    folder, sizes = WORK / name, WORK / f"{name}.sizes"
    sizes.unlink(missing_ok=True)
    stat = f"stat -c %s {' '.join(str(folder / file) for file in SIZED)}"
    make = f"make -C {REPO} timeline ARGS={shlex.quote(f'{args} --out {folder}'.strip())}"
    command = f"{make} > /dev/null 2>&1; s=$?; echo $({stat} 2>/dev/null) >> {sizes}; exit $s"
    export = WORK / f"{name}.json"
    subprocess.run(
        ["hyperfine", "--style", "basic", "--runs", str(runs), "-i"]
        + ["--export-json", str(export), command],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    result = json.loads(export.read_text())["results"][0]
    found = [line.split() for line in sizes.read_text().splitlines()]
    return {"times": result["times"], "exit_codes": result["exit_codes"], "sizes": found}


def _megabytes(sizes: list, index: int) -> str:
    values = [int(row[index]) / 1e6 for row in sizes if len(row) == len(SIZED)]
    if not values:
        return "none written"
    return f"median {median(values):.2f} MB (from {min(values):.2f} to {max(values):.2f})"


def rr_beside_default(runs: int) -> None:
    default = timed_commands("default", "", runs)
    rr = timed_commands("rr", RR, runs)
    for name, figures in (("default (one-pipe)", default), (f"rr ({RR})", rr)):
        times, codes = figures["times"], figures["exit_codes"]
        print(
            f"make timeline, {name}: {len(times)} runs, {codes.count(0)} succeeded; median "
            f"{median(times):.2f} s (from {min(times):.2f} to {max(times):.2f}); "
            + "; ".join(f"{file} {_megabytes(figures['sizes'], i)}" for i, file in enumerate(SIZED))
        )
    print(f"rr over default, medians: {median(rr['times']) / median(default['times']):.2f} times")


def main(argv) -> None:
    WORK.mkdir(parents=True, exist_ok=True)
    if argv and argv[0] == "rr":
        rr_beside_default(int(argv[1]) if len(argv) > 1 else 20)
        return
    runs = int(argv[0]) if argv else 100
    (WORK / "enter").write_bytes(b"\n")
    not_recorded(runs)
    recorded(runs)
    whole_command(10)


if __name__ == "__main__":
    main(sys.argv[1:])
