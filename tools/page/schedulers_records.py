"""The kept records the section "Two schedulers, one program" is drawn
from, read: each kernel's kept timeline record (tools/page/records/linux-6.1/
and linux-7.3/: the same run, one-pipe) with the main thread's state at each
tick from the started thread's creation to the handover, and the kept
policies record's runs of the same setting where there is one. A kernel
whose record is not kept is said to be missing; a kept file that cannot be
read is a broken input."""

from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

from tools.page import files
from tools.page.kept_records import RECORDS, Made, kernel_folder, made_of
from tools.page.sources import BrokenInput, shown
from tools.page.timeline_trace import Timeline, read_timeline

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


@dataclass
class Runs:
    """The kept policies record's runs of the default policy in one-pipe."""

    made: Made
    values: dict  # column of RUN_COLUMNS: the runs' values where they have one
    runs: int
    machine: dict  # summary.json's machine: its slice and where it was read
    figures: dict  # summary.json's by_setting figures of the setting ({} where none)
    line_us: List[float]  # per run that tells it: the handover after the creation over its lines


@dataclass
class Kernel:
    name: str  # its records' folder: linux-6.1
    folder: Path
    made: Made
    guest: str  # the emulated machine it was made in; "" where made on the machine itself
    timeline: Timeline
    figures: dict  # summary.json's figures
    created_us: float  # the started thread's creation, µs from the program's start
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

    def rerun(self) -> str:
        return RERUN_IN_GUEST if self.guest else RERUN_HERE


@dataclass
class Schedulers:
    kernels: List[Kernel]
    missing: List[str]  # the kernels' folders kept nowhere


def _remedy(name: str) -> str:
    command = RERUN_HERE if name == kernel_folder() else RERUN_IN_GUEST
    return f"{command} makes it anew"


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
    per_line = []
    for row in rows:
        handover = files.number(
            folder / "runs.csv", row, "handover_after_creation_us", remedy, empty=True
        )
        lines = files.number(folder / "runs.csv", row, "v2_before_first_v1", remedy, empty=True)
        if handover is not None and lines:
            per_line.append(handover / lines)
    summary = files.json_file(folder / "summary.json", remedy)
    _need(folder / "summary.json", isinstance(summary, dict), "not an object", remedy)
    machine = summary.get("machine") if isinstance(summary.get("machine"), dict) else {}
    figures = {}
    for policy in summary.get("policies") or []:
        if isinstance(policy, dict) and policy.get("policy") == POLICY:
            found = (policy.get("by_setting") or {}).get(SETTING)
            figures = found if isinstance(found, dict) else {}
    return Runs(made, values, len(rows), machine, figures, per_line)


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
    created_us = figures["started_thread"]["created_after_start_ns"] / 1000
    return Kernel(
        name,
        folder,
        made,
        made.guest,
        timeline,
        figures,
        created_us,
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


def opening_window(kernel: Kernel) -> list:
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
            "opening": opening_window(k),
        }
        for k in schedulers.kernels
        if k.timeline.chart.get("virtual")
    }
