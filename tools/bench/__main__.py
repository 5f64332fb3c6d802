"""Turns the raw results of bench/run.sh into figures and one table.

Usage: python3 -m tools.bench RESULTS_DIR OUT_DIR

Prints what was measured next to the goals of the issue; it judges nothing.
Medians, deciles and the least-squares fit are Python's statistics module's.
"""

import json
import math
import statistics
import sys
from typing import Dict, List, Tuple
from pathlib import Path

from tools.bench.run_ends import run_ends
from tools.perf.events import ReadError
from tools.perf.reading import script_events

RESULTS = Path(sys.argv[1])
OUT = Path(sys.argv[2])

# The columns of each results file that bench/run.sh writes a row at a time.
PTY_FIELDS = "label round status first_byte_ns wall_ns user_us sys_us bytes newlines".split()
FIELDS = {
    "startup": PTY_FIELDS,
    "pinned_pty": PTY_FIELDS,
    "syscalls_pty": PTY_FIELDS,
    "syscalls_file": "label round setting status bytes newlines".split(),
    "memory": "label round setting status peak_kib anon_kib".split(),
}

# A pinned run that timeout cuts with SIGKILL ends with this status (128 + 9).
CUT = 137


def runs(key):
    """The rows of one measurement, as dicts."""
    fields = FIELDS[key]
    rows = []
    for line in (RESULTS / f"{key}.txt").read_text().splitlines():
        parts = line.split()
        if len(parts) != len(fields):
            continue
        row = dict(zip(fields, parts))
        for name in fields[1:]:
            row[name] = int(row[name])
        rows.append(row)
    return rows


def by_label(rows, label):
    return [r for r in rows if r["label"] == label]


def median(values):
    return statistics.median(values) if values else math.nan


def deciles(values):
    """The 10th and 90th percentiles, interpolated between the ordered values."""
    if len(values) < 2:
        return median(values), median(values)
    cuts = statistics.quantiles(values, n=10, method="inclusive")
    return cuts[0], cuts[-1]


def spread(values, unit=1.0, digits=2):
    """median [p10 .. p90] in the given unit."""
    f = f"{{:.{digits}f}}"
    p10, p90 = deciles(values)
    return (
        f"{f.format(median(values) / unit)} "
        f"[p10 {f.format(p10 / unit)} .. p90 {f.format(p90 / unit)}]"
    )


def fit(points):
    """Slope, its standard error, intercept and r² of y against x.

    The standard error follows from the correlation: the residual sum of
    squares is Syy (1 - r²), and Syy = slope² Sxx / r².
    """
    n = len(points)
    xs = [x for x, _ in points]
    ys = [y for _, y in points]
    if n < 3 or len(set(xs)) < 2 or len(set(ys)) < 2:
        return math.nan, math.nan, math.nan, math.nan
    slope, intercept = statistics.linear_regression(xs, ys)
    r2 = statistics.correlation(xs, ys) ** 2
    error = abs(slope) * math.sqrt((1 - r2) / (r2 * (n - 2))) if r2 > 0 else math.nan
    return slope, error, intercept, r2


def note_failures(rows, expected, what):
    odd = [r for r in rows if r["status"] not in expected]
    if odd:
        statuses = sorted({r["status"] for r in odd})
        print(
            f"  note: {len(odd)} of {len(rows)} {what} runs ended with status {statuses}; "
            "they are left out"
        )
    return [r for r in rows if r["status"] in expected]


def commands():
    table = {}
    for line in (RESULTS / "commands.tsv").read_text().splitlines():
        key, command = line.split("\t", 1)
        table[key] = command
    return table


def hyperfine_runs(key):
    """hyperfine's benchmarks of one measurement: one run each, in order."""
    return json.loads((RESULTS / f"{key}.json").read_text())["results"]


table = []  # (figure, measured, goal, command key)


def row(figure, measured, goal, key):
    table.append((figure, measured, goal, key))


# 1. Start-up ---------------------------------------------------------------
print("Start-up at a pty: time from fork to the first byte on the master (ms)")
startup = runs("startup")
first_byte = {}
for label in ("floor", "floor_dynamic", "vlakna", "plain"):
    rows = note_failures(by_label(startup, label), {0}, label)
    first_byte[label] = [r["first_byte_ns"] for r in rows if r["first_byte_ns"] >= 0]
    print(f"  {label:14} {spread(first_byte[label], 1e6, 3)}  ({len(rows)} runs)")
floor_ms = median(first_byte["floor"]) / 1e6
for label in ("vlakna", "floor_dynamic", "plain"):
    ratio = median(first_byte[label]) / 1e6 / floor_ms
    print(f"  {label} / floor: {ratio:.2f}x")
row("start-up, floor (static C), median ms", spread(first_byte["floor"], 1e6, 3), "-", "startup")
row("start-up, vlakna, median ms", spread(first_byte["vlakna"], 1e6, 3), "-", "startup")
row(
    "start-up, vlakna / floor",
    f"{median(first_byte['vlakna']) / 1e6 / floor_ms:.2f}x",
    "<= 1.2x",
    "startup",
)
row(
    "start-up, dynamic C++ / floor (reference)",
    f"{median(first_byte['floor_dynamic']) / 1e6 / floor_ms:.2f}x "
    f"({median(first_byte['floor_dynamic']) / 1e6:.3f} ms)",
    "-",
    "startup",
)

print("  whole runs at the pty (each statement is one write there):")
for label in ("vlakna", "plain"):
    rows = by_label(startup, label)
    print(
        f"    {label:7} lines per run {spread([r['newlines'] for r in rows], 1, 0)}, "
        f"wall ms {spread([r['wall_ns'] for r in rows], 1e6, 1)}, "
        f"CPU ms {spread([r['user_us'] + r['sys_us'] for r in rows], 1e3, 1)}"
    )

print("Whole runs at a pty bound to one CPU (taskset -c 0, cut by timeout)")
pinned_pty = runs("pinned_pty")
for label in ("vlakna", "plain", "floor"):
    rows = by_label(pinned_pty, label)
    cut = sum(r["status"] == CUT for r in rows)
    walls = [r["wall_ns"] for r in rows]
    counts = [r["newlines"] for r in rows]
    cpu = [r["user_us"] + r["sys_us"] for r in rows]
    print(
        f"  {label:7} lines {spread(counts, 1, 0)}, wall ms {spread(walls, 1e6, 1)}, "
        f"CPU ms {spread(cpu, 1e3, 1)}; {cut} of {len(rows)} runs cut at the limit"
    )
    if rows and label == "floor":
        row(
            "whole run at a pty on one CPU, floor (timeout's and taskset's own start)",
            f"{median(walls) / 1e6:.0f} ms",
            "-",
            "pinned_pty",
        )
    elif rows:
        row(
            f"whole run at a pty on one CPU, {label}",
            f"{median(walls) / 1e6:.0f} ms, {median(counts):.0f} lines ({cut}/{len(rows)} cut)",
            "-",
            "pinned_pty",
        )

# 2. Cost per line ----------------------------------------------------------
print()
where = (RESULTS / "lines_where.txt").read_text().strip()
print(f"CPU time (user+sys of both threads) against printed lines, into a file on {where}")
# hyperfine's cleanup counted each run's lines, one count a run, in order.
counted_lines = [int(n) for n in (RESULTS / "lines_count.txt").read_text().split()]
label_of_program = {"vlakna": "vlakna", "plain_vlakna": "plain"}
lines = []
line_runs = hyperfine_runs("lines")
if len(counted_lines) != len(line_runs):
    sys.exit(f"{len(line_runs)} runs in lines.json but {len(counted_lines)} line counts")
for result, count in zip(line_runs, counted_lines):
    p = result["parameters"]
    lines.append(
        {
            "label": label_of_program[Path(p["program"]).name],
            "status": result["exit_codes"][0],
            "setting": int(p["delay"]),
            "newlines": count,
            "cpu_ns": (result["user"] + result["system"]) * 1e9,
        }
    )
slopes: Dict[str, List[Tuple[float, float]]] = {}
for label in ("vlakna", "plain"):
    rows = note_failures(by_label(lines, label), {0}, label)
    counts = [r["newlines"] for r in rows]
    print(
        f"  {label}: lines per run {spread(counts, 1, 0)}, " f"min {min(counts)}, max {max(counts)}"
    )
    for subset, name in (
        (rows, "all runs"),
        ([r for r in rows if r["setting"] == 0], "not held"),
        ([r for r in rows if r["setting"] > 0], "held"),
    ):
        slope, error, intercept, r2 = fit([(r["newlines"], r["cpu_ns"]) for r in subset])
        print(
            f"    {name:13} n={len(subset):4}  slope {slope:7.1f} ± {error:5.1f} ns/line  "
            f"intercept {intercept / 1e6:6.3f} ms  r² {r2:.3f}"
        )
        slopes.setdefault(label, []).append((slope, error))
# A long run writes a big file, whose writes may cost the kernel more per
# line than a short one's, and the two programs' runs need not reach the same
# numbers of lines: so both are also fitted over the range they share.
common = min(max(r["newlines"] for r in by_label(lines, label)) for label in ("vlakna", "plain"))
shared = {}
for label in ("vlakna", "plain"):
    points = [
        (r["newlines"], r["cpu_ns"])
        for r in by_label(lines, label)
        if r["status"] == 0 and r["newlines"] <= common
    ]
    slope, error, _, r2 = fit(points)
    shared[label] = (slope, error, len(points))
    print(
        f"  {label} over the shared range (up to {common} lines): n={len(points)}  "
        f"slope {slope:.1f} ± {error:.1f} ns/line  r² {r2:.3f}"
    )
for label in ("vlakna", "plain"):
    (every, error), (free, _), (held, _) = slopes[label]
    goal = f"<= plain ({slopes['plain'][0][0]:.0f})" if label == "vlakna" else "-"
    row(
        f"CPU per printed line into a file, {label}, ns",
        f"{every:.1f} ± {error:.1f} (not held {free:.1f}, held {held:.1f})",
        goal,
        "lines",
    )
for label in ("vlakna", "plain"):
    slope, error, count = shared[label]
    goal = f"<= plain ({shared['plain'][0]:.0f})" if label == "vlakna" else "-"
    row(
        f"  the same up to {common} lines (range shared), {label}, ns",
        f"{slope:.1f} ± {error:.1f} ({count} runs)",
        goal,
        "lines",
    )

# 3. System calls -------------------------------------------------------------
print()
counter = (RESULTS / "counter.txt").read_text().strip()
print(f"System calls per printed line (counted by {counter})")


def counted(path):
    """write, futex and sched_yield calls from one perf stat -x, or strace -c
    file; None when perf gave no number for one of them (it prints
    "<not counted>" or "<not supported>" there), so that a run it could not
    count is left out of the figures rather than counted as no calls."""
    found = {"write": 0, "futex": 0, "sched_yield": 0}
    text = path.read_text() if path.exists() else ""
    seen = set()
    for line in text.splitlines():
        if counter == "perf":
            parts = line.split(",")
            if len(parts) > 2 and parts[2].startswith("syscalls:sys_enter_"):
                name = parts[2].removeprefix("syscalls:sys_enter_")
                if name in found and parts[0].isdigit():
                    found[name] = int(parts[0])
                    seen.add(name)
        else:
            parts = line.split()
            if len(parts) >= 5 and parts[-1] in found and parts[3].isdigit():
                found[parts[-1]] = int(parts[3])
    if counter == "perf" and seen != set(found):
        return None
    return found


for where in ("file", "pty"):
    rows = runs(f"syscalls_{where}")
    for label in ("vlakna", "plain"):
        mine = note_failures(by_label(rows, label), {0}, f"{label} ({where})")
        writes = futexes = yields = expected = printed = unequal = uncounted = 0
        most_futex = 0
        for r in mine:
            calls = counted(OUT / f"count-{where}-{label}-{r['round']}.txt")
            if calls is None:
                uncounted += 1
                continue
            if where == "file":
                want = -(-r["bytes"] // 256)  # ⌈bytes/256⌉
            else:
                want = r["newlines"] + 1  # every line and the prompt
            writes += calls["write"]
            futexes += calls["futex"]
            yields += calls["sched_yield"]
            most_futex = max(most_futex, calls["futex"])
            expected += want
            printed += r["newlines"]
            unequal += calls["write"] != want
        what = "⌈bytes/256⌉" if where == "file" else "statements"
        print(
            f"  {label:7} {where:4}: {writes} writes for {expected} {what} "
            f"({unequal} of {len(mine)} runs differ), {futexes} futex calls for "
            f"{printed} lines (at most {most_futex} in one run), {yields} sched_yield calls"
            + (f"; {uncounted} runs perf could not count, left out" if uncounted else "")
        )
        ratio = writes / expected if expected else math.nan
        if where == "file":
            row(
                f"writes / ⌈bytes/256⌉ into a file, {label}",
                f"{ratio:.4f} ({unequal}/{len(mine)} runs differ)",
                "1",
                f"syscalls_{where}",
            )
        else:
            row(
                f"writes per statement at a pty, {label}",
                f"{ratio:.4f} ({unequal}/{len(mine)} runs differ)",
                "1",
                f"syscalls_{where}",
            )
        per_line = futexes / printed if printed else math.nan
        row(
            f"futex calls per line, {where}, {label}",
            f"{per_line:.2g} ({futexes} in {printed} lines)",
            "<= 0.01",
            f"syscalls_{where}",
        )
        per_line = yields / printed if printed else math.nan
        row(
            f"sched_yield calls per line, {where}, {label}",
            f"{per_line:.2g}",
            "-",
            f"syscalls_{where}",
        )

# 4. Memory -------------------------------------------------------------------
print()
print(
    "Peak resident memory of a normal run into a file (KiB): VmHWM at exit, and the part "
    "not backed by a file (RssAnon)"
)
memory = runs("memory")
peaks, anon = {}, {}
for label in ("vlakna", "plain", "floor"):
    rows = note_failures(by_label(memory, label), {0}, label)
    peaks[label] = [r["peak_kib"] for r in rows if r["peak_kib"] >= 0]
    anon[label] = [r["anon_kib"] for r in rows if r["anon_kib"] >= 0]
    print(f"  {label:7} VmHWM {spread(peaks[label], 1, 0)}, RssAnon {spread(anon[label], 1, 0)}")
for label in ("vlakna", "plain"):
    goal = f"<= plain ({median(peaks['plain']):.0f})" if label == "vlakna" else "-"
    row(
        f"peak memory, {label}, KiB",
        f"{median(peaks[label]):.0f} (max {max(peaks[label])}; anon {median(anon[label]):.0f})",
        goal,
        "memory",
    )

# 5. The stop -----------------------------------------------------------------
print()
groups = ("normal", "stop", "normal_nodebug", "stop_nodebug")
statuses = {"normal": {0}, "normal_nodebug": {0}, "stop": {152}, "stop_nodebug": {152}}


def group_of(program, stopped):
    """The group's name for a run of PROGRAM that stopped or ended normally."""
    name = "stop" if stopped else "normal"
    return name + "_nodebug" if "nodebug" in Path(program).parts else name


# hyperfine's whole runs, exec of sh -c to reaped; the group from its parameters.
stop_walls: Dict[str, List[float]] = {label: [] for label in groups}
stop_runs = []
for result in hyperfine_runs("stop"):
    p = result["parameters"]
    label = group_of(p["program"], p["stdin"] != "/dev/null")
    stop_runs.append({"label": label, "status": result["exit_codes"][0]})
    if result["exit_codes"][0] in statuses[label]:
        stop_walls[label].append(result["times"][0] * 1e9)
for label in groups:
    note_failures(by_label(stop_runs, label), statuses[label], label)

stop_record = OUT / "stop.data"
stop_events = None
if counter == "perf" and stop_record.exists():
    # Read through perf's scripting interface, fields by name: its printed
    # text of a tracepoint changes with the kernel. perf's own messages go to
    # a log beside the results.
    try:
        stop_events = script_events("perf", str(stop_record), RESULTS / "perf-script.log")
    except ReadError as error:
        print(f"The end of a run: not measured, the record cannot be read: {error}")
if stop_events is not None:
    print(
        "The end of a run: from the read of standard input to the process's last thread "
        "gone (ms)"
    )
    # Every process that ran a measured build, read standard input and ended
    # with the exit code its group expects; the group comes from the record.
    ends: Dict[str, List[int]] = {label: [] for label in groups}
    for run in run_ends(stop_events):
        if run.read_at is None or run.gone_at is None:
            continue
        label = group_of(run.program, run.status == 152)
        if run.status in statuses[label]:
            ends[label].append(run.gone_at - run.read_at)
    for label in groups:
        print(f"  {label:15} {spread(ends[label], 1e6, 3)}  ({len(ends[label])} runs)")
    extra = median(ends["stop"]) - median(ends["normal"])
    extra_nodebug = median(ends["stop_nodebug"]) - median(ends["normal_nodebug"])
    row(
        "stop with symbolized report, extra over a normal end, ms",
        f"{extra / 1e6:.3f}",
        "<= 10",
        "stop",
    )
    row(
        "the same without debug information (reference), ms",
        f"{extra_nodebug / 1e6:.3f}",
        "-",
        "stop",
    )
    print(
        "  whole runs by hyperfine, sh -c to reaped (these include every printed line, so "
        "they spread widely):"
    )
    for label in groups:
        print(f"    {label:15} {spread(stop_walls[label], 1e6, 2)}")
else:
    print(
        "A stop against a normal end: whole runs by hyperfine, sh -c to reaped (ms); without "
        "perf's tracepoints the runs' printed lines are in these figures"
    )
    for label in groups:
        print(f"  {label:15} {spread(stop_walls[label], 1e6, 2)}")
    extra = median(stop_walls["stop"]) - median(stop_walls["normal"])
    extra_nodebug = median(stop_walls["stop_nodebug"]) - median(stop_walls["normal_nodebug"])
    row("stop, extra over a normal end (whole runs), ms", f"{extra / 1e6:.3f}", "<= 10", "stop")
    row("the same without debug information, ms", f"{extra_nodebug / 1e6:.3f}", "-", "stop")

# The table -------------------------------------------------------------------
print()
revision = (RESULTS / "revision.txt").read_text().strip()
load = (RESULTS / "load.txt").read_text().strip()
print(f"vlakna at {revision}; load average at the start {load}")
keys = list(dict.fromkeys(key for *_, key in table))
number = {key: i + 1 for i, key in enumerate(keys)}
headers = ("figure", "measured", "goal", "cmd")
body = [(f, m, g, f"[{number[k]}]") for f, m, g, k in table]
widths = [max(len(str(x[i])) for x in body + [headers]) for i in range(4)]
line = "+".join("-" * (w + 2) for w in widths)
print(" | ".join(h.ljust(w) for h, w in zip(headers, widths)))
print(line)
for entry in body:
    print(" | ".join(str(x).ljust(w) for x, w in zip(entry, widths)))
print()
print("Commands (run from the repository's root by bench/run.sh):")
known = commands()
for key in keys:
    print(f"  [{number[key]}] {known.get(key, key)}")
