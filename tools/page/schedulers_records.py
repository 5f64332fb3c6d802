"""The kept records the section "Two schedulers, one program" is drawn
from, read: each kernel's kept timeline record (tools/page/records/linux-6.1/
and linux-7.3/: the same run, one-pipe) with the main thread's state at each
tick from the started thread's creation to the handover, and the kept
policies record's runs of the same setting where there is one. A kernel
whose record is not kept is said to be missing; a kept file that cannot be
read is a broken input."""

import json
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

from tools.page import files
from tools.page.kept_records import RECORDS, Made, kernel_folder, made_of
from tools.page.sources import BrokenInput, shown
from tools.page.timeline_section import LANES, Timeline, read_timeline
from tools.page.virtual_time import state_samples
from tools.sched_state.reading import queue_average

# The kernels compared, the older first: CFS until Linux 6.6, EEVDF from it.
KERNELS = ("linux-6.1", "linux-7.3")
POLICY, SETTING = "other", "one-pipe"  # the policies records' runs of the same setting
RERUN_HERE = "sudo env KEEP=timeline bash scripts/keep-records.sh"
RERUN_IN_GUEST = (
    "sudo bash scripts/on-older-kernel.sh env KEEP=timeline bash scripts/keep-records.sh"
)
TIMELINE_FILES = (
    "trace.json",
    "summary.json",
    "summary.txt",
    "virtual_time.png",
    "timeline.png",
    "made.json",
)
POLICIES_FILES = ("runs.csv", "summary.json", "made.json")
RUN_COLUMNS = ("handover_after_creation_us", "started_wait_us", "v2_before_first_v1")
ORDINALS = {1: "first", 2: "second", 3: "third", 4: "fourth", 5: "fifth"}


@dataclass
class Runs:
    """The kept policies record's runs of the default policy in one-pipe."""

    made: Made
    values: dict  # column of RUN_COLUMNS: the runs' values where they have one
    runs: int
    machine: dict  # summary.json's machine: its slice and where it was read
    figures: dict  # summary.json's by_setting figures of the setting ({} where none)


@dataclass
class Tick:
    """The main thread at a tick after the started thread's creation."""

    after_us: float  # after the creation
    vruntime: float  # µs of virtual time, as the chart shows it
    ran_us: Optional[float]  # since it was last picked (CFS's turn)
    deadline: Optional[float]  # µs of virtual time; None on CFS


@dataclass
class Kernel:
    name: str  # its records' folder: linux-6.1
    folder: Path
    made: Made
    guest: str  # the emulated machine it was made in; "" where made on the machine itself
    timeline: Timeline
    figures: dict  # summary.json's figures
    created_us: float  # the started thread's creation, µs from the program's start
    begun_ns: Optional[int]  # the program's start on the kernel's clock, where the trace says
    ticks: List[Tick]  # the main thread at each tick from the creation to the handover
    placed: Optional[dict]  # the started thread's placement: vruntime, deadline (µs), queue
    runs: Optional[Runs]

    @property
    def state(self) -> dict:
        return self.figures.get("state") or {}

    @property
    def judged(self) -> dict:
        return self.state.get("first_handover") or {}

    @property
    def scheduler(self) -> str:
        return self.state.get("scheduler") or ""

    @property
    def version(self) -> str:
        return self.name.removeprefix("linux-")

    @property
    def wait_us(self) -> float:
        return self.figures["started_thread"]["first_on_after_creation_ns"] / 1000

    @property
    def handover_us(self) -> Optional[float]:
        """From the creation to the started thread's first time on a
        processor (the end of its wait), which the summary's verdict speaks
        of; else to the main thread's first switch away after it, as the
        policies command counts it."""
        if self.judged.get("handover_decision"):
            return self.wait_us
        for lane, _, start, length, _, _ in self.timeline.stretches:
            if lane == 0 and start + length > self.created_us:
                return start + length - self.created_us
        return None

    @property
    def lines(self) -> Optional[int]:
        recorded = (self.figures.get("observer_effect") or {}).get("recorded") or {}
        return recorded.get("twos_before_first_one")

    @property
    def share_ns(self) -> Optional[float]:
        """CFS's turn for each of two runnable threads: half the latency target."""
        cfs = self.state.get("cfs")
        return cfs["latency_ns"] / 2 if cfs else None

    def after_us(self, ns: Optional[int]) -> Optional[float]:
        """A time on the kernel's clock, in µs after the started thread's creation."""
        if ns is None or self.begun_ns is None:
            return None
        return (ns - self.begun_ns) / 1000 - self.created_us

    def rerun(self) -> str:
        return RERUN_IN_GUEST if self.guest else RERUN_HERE


@dataclass
class Schedulers:
    kernels: List[Kernel]
    missing: List[str]  # the kernels' folders kept nowhere


def _remedy(name: str) -> str:
    command = RERUN_HERE if name == kernel_folder() else RERUN_IN_GUEST
    return f"{command} makes it anew"


def _guest(folder: Path) -> str:
    try:
        return str(json.loads((folder / "made.json").read_text(encoding="utf-8")).get("guest", ""))
    except (OSError, ValueError, AttributeError):
        return ""


def _need(path: Path, condition: bool, why: str, remedy: str) -> None:
    if not condition:
        raise BrokenInput(path, why, remedy)


def _figures(path: Path, remedy: str) -> dict:
    data = files.json_file(path, remedy)
    figures = data.get("figures") if isinstance(data, dict) else None
    if not isinstance(figures, dict):
        raise BrokenInput(path, "no figures object", remedy)
    started = figures.get("started_thread")
    _need(
        path,
        isinstance(started, dict)
        and all(
            isinstance(started.get(key), int)
            for key in ("created_after_start_ns", "first_on_after_creation_ns")
        ),
        "no started thread's creation and wait",
        remedy,
    )
    state = figures.get("state")
    _need(path, state is None or isinstance(state, dict), "a state that is not an object", remedy)
    return figures


def _begun_ns(trace: dict) -> Optional[int]:
    """The program's start on the clock of the kernel's readings: a tick's or
    a reading's own time less its time in the trace."""
    for event in trace["traceEvents"]:
        args = event.get("args")
        if isinstance(args, dict) and isinstance(args.get("time_ns"), int) and "ts" in event:
            return args["time_ns"] - round(event["ts"] * 1000)
    return None


def _tids(trace: dict) -> dict:
    """The program's threads: lane -> tid."""
    return {
        LANES.index(e["args"]["name"]): e["tid"]
        for e in trace["traceEvents"]
        if e.get("ph") == "M" and (e.get("args") or {}).get("name") in LANES
    }


def _state_at(trace: dict, virtual: Optional[dict], created_us: float, handover_us: float) -> tuple:
    """The main thread at each tick from the creation to the handover, and
    the started thread's placement (as the chart has it) with the queue's
    mark at its creation (min_vruntime on CFS, the average on EEVDF), in µs
    of virtual time from the chart's origin."""
    meta = (trace.get("otherData") or {}).get("scheduler")
    tids = _tids(trace)
    if not isinstance(meta, dict) or not virtual or len(tids) < 2:
        return [], None
    vt = lambda v: (v - meta["reference_vruntime"]) / 1000  # noqa: E731
    main = state_samples(trace, tids.values()).get(tids[0], [])
    ticks = [
        Tick(
            s.time / 1000 - created_us,
            vt(s.entity["vruntime"]),
            (s.entity["runtime"] - s.entity["picked_runtime"]) / 1000
            if {"runtime", "picked_runtime"} <= set(s.entity)
            else None,
            vt(s.entity["deadline"]) if "deadline" in s.entity else None,
        )
        for s in main
        if s.kind == "tick" and created_us < s.time / 1000 <= created_us + handover_us
    ]
    # The chart's first reading of the started thread is its placement at its creation.
    started: list = next((t["readings"] for t in virtual["threads"] if t["lane"] == 1), [])
    parent = next((s for s in main if s.kind == "wakeup-new"), None)
    if not started:
        return ticks, None
    _, vruntime, _, entity = started[0]
    placed = {
        "vruntime": vruntime,
        "deadline": (entity["deadline"] - entity["vruntime"]) / 1000 + vruntime
        if "deadline" in entity
        else None,
        "min_vruntime": None,
        "average": None,
        "parent": None,  # the main thread's virtual runtime as it created the thread
    }
    if parent is not None:
        placed["parent"] = vt(parent.entity["vruntime"])
        if "base" in parent.queue and "weighted_sum" not in parent.queue:
            placed["min_vruntime"] = vt(parent.queue["base"])
        average = queue_average(parent.queue, parent.entity)
        placed["average"] = vt(average) if average is not None else None
    return ticks, placed


def _runs(folder: Path) -> Optional[Runs]:
    made = made_of(folder)
    if made is None:
        return None
    remedy = "scripts/keep-records.sh with KEEP=policies makes it anew"
    rows = [
        row
        for row in files.csv_rows(folder / "runs.csv", ("policy", "setting", *RUN_COLUMNS), remedy)
        if row["policy"] == POLICY and row["setting"] == SETTING
    ]
    values = {
        column: [
            value
            for row in rows
            if (value := files.number(folder / "runs.csv", row, column, remedy, empty=True))
            is not None
        ]
        for column in RUN_COLUMNS
    }
    summary = files.json_file(folder / "summary.json", remedy)
    _need(folder / "summary.json", isinstance(summary, dict), "not an object", remedy)
    machine = summary.get("machine") if isinstance(summary.get("machine"), dict) else {}
    figures = {}
    for policy in summary.get("policies") or []:
        if isinstance(policy, dict) and policy.get("policy") == POLICY:
            found = (policy.get("by_setting") or {}).get(SETTING)
            figures = found if isinstance(found, dict) else {}
    return Runs(made, values, len(rows), machine, figures)


def read_kernel(folder: Path) -> Optional[Kernel]:
    """One kernel's kept timeline record (and its policies record beside it,
    where kept); None where the folder holds no kept record."""
    made = made_of(folder)
    if made is None:
        return None
    name = folder.parent.name
    remedy = _remedy(name)
    timeline = read_timeline(folder, remedy)
    figures = _figures(folder / "summary.json", remedy)
    trace = files.json_file(folder / "trace.json", remedy)
    created_us = figures["started_thread"]["created_after_start_ns"] / 1000
    wait_us = figures["started_thread"]["first_on_after_creation_ns"] / 1000
    ticks, placed = _state_at(trace, timeline.chart.get("virtual"), created_us, wait_us)
    return Kernel(
        name,
        folder,
        made,
        _guest(folder),
        timeline,
        figures,
        created_us,
        _begun_ns(trace),
        ticks,
        placed,
        _runs(folder.parent / "policies"),
    )


def read_schedulers(records: Path = RECORDS) -> Schedulers:
    kernels, missing = [], []
    for name in KERNELS:
        kernel = read_kernel(records / name / "timeline")
        if kernel is None:
            missing.append(name)
        else:
            kernels.append(kernel)
    return Schedulers(kernels, missing)


def kept_records(schedulers: Schedulers) -> List[Made]:
    """Every kept record the section is drawn from, the timelines first."""
    timelines = [k.made for k in schedulers.kernels]
    return timelines + [k.runs.made for k in schedulers.kernels if k.runs]


def sources(schedulers: Schedulers) -> List[str]:
    said = []
    for k in schedulers.kernels:
        said += [f"{shown(k.folder)}/{name}" for name in TIMELINE_FILES]
        if k.runs:
            said += [f"{shown(k.runs.made.folder)}/{name}" for name in POLICIES_FILES]
    return said


def rerun(schedulers: Schedulers) -> str:
    """The commands that make the kept timeline records anew, one a line."""
    commands = [k.rerun() for k in schedulers.kernels]
    commands += [RERUN_HERE if n == kernel_folder() else RERUN_IN_GUEST for n in schedulers.missing]
    return "\n".join(dict.fromkeys(commands))


def chart_key(kernel: Kernel) -> str:
    return f"schedulers:{kernel.name}"


def _opening(kernel: Kernel) -> list:
    """The window the chart opens on: from just before the creation to just
    after the started thread first ran, within the run."""
    span = max(kernel.wait_us, 100.0)
    end = kernel.timeline.chart["end"]
    return [max(kernel.created_us - 0.15 * span, 0.0), min(kernel.created_us + 1.15 * span, end)]


def chart_data(schedulers: Schedulers) -> dict:
    """What each kernel's chart draws, under its key of data["timelines"]:
    only what the virtual-time chart reads."""
    return {
        chart_key(k): {
            "lanes": k.timeline.chart["lanes"],
            "end": k.timeline.chart["end"],
            "virtual": k.timeline.chart["virtual"],
            "opening": _opening(k),
        }
        for k in schedulers.kernels
        if k.timeline.chart.get("virtual")
    }
