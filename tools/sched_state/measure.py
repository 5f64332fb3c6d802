"""What reading the scheduler's state costs the run it reads, printed
(nothing is judged): runs of one setting under the timeline's own perf
record, by turns with and without the BPF program beside it, and for each
the "Vlakno 2" lines before the first "Vlakno 1" (median and range).

  PYTHONPATH=. /usr/bin/python3 -m tools.sched_state.measure [RUNS] [SETTING]
                                             (20 runs of each, one-pipe)

Needs root (perf and bpftrace). Its files go into build/state-measure/.
"""

import os
import sys
from typing import Dict, List, Optional
from statistics import median

from tools.paths import RELEASE_PROGRAM, REPO
from tools.perf import recording
from tools.runs.output_check import check_run
from tools.runs.program_runs import run_once
from tools.runs.settings import allowed_cpus, parse_settings
from tools.sched_state.recorder import StateRecorder, why_not_available

WORK = REPO / "build/state-measure"


def one_run(setting, with_state: bool, index: int):
    data = WORK / "perf.data"
    under = recording.record_command("perf", str(data))
    log = WORK / "perf.log"
    if with_state:
        with StateRecorder(WORK / f"state-{index}.txt"):
            raw = run_once(str(RELEASE_PROGRAM), setting, 20.0, under=under, under_log=log)
    else:
        raw = run_once(str(RELEASE_PROGRAM), setting, 20.0, under=under, under_log=log)
    checked = check_run(raw.output, raw.status, raw.errors, raw.limit)
    return None if checked.problem else checked.twos_before_first_one


def say(what, counts) -> None:
    found = [n for n in counts if n is not None]
    print(
        f"{what}: {len(found)} runs, lines before the first Vlakno 1: median {median(found):,.0f} "
        f"(from {min(found):,} to {max(found):,})"
        + (
            f"; {len(counts) - len(found)} runs left out (broken)"
            if len(found) < len(counts)
            else ""
        )
    )


def main(argv) -> int:
    runs = int(argv[0]) if argv else 20
    name = argv[1] if len(argv) > 1 else "one-pipe"
    why = why_not_available()
    if why:
        print(f"measure: {why}", file=sys.stderr)
        return 2
    WORK.mkdir(parents=True, exist_ok=True)
    setting = parse_settings(name, allowed_cpus())[0]
    counts: Dict[bool, List[Optional[int]]] = {True: [], False: []}
    for index in range(runs):
        for with_state in (index % 2 == 0, index % 2 == 1):  # by turns, which first too
            counts[with_state].append(one_run(setting, with_state, index))
    for path in WORK.glob("state-*.*"):
        os.unlink(path)
    print(f"{name}, under the timeline's perf record, {runs} runs each, by turns:")
    say("  without the BPF program", counts[False])
    say("  with the BPF program", counts[True])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
