"""Two schedulers, one program: the data of schedulers.html.j2, always from
the records kept in tools/page/records/ (it runs no command and needs no
guest). Each kernel's kept timeline record (Linux 6.1's CFS, made in an
emulated guest, and Linux 7.3's EEVDF: the same run, one-pipe) told as
section 4 tells its run, through the same blocks, with where the other
generation's rule would have handed over; the kept policies record's runs
of the same setting beside it, where kept; and what differs, measured. A
kernel whose record is not kept is said to be missing; a kept file that
cannot be read is a broken input."""

from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

from tools.page import files
from tools.page.handover import counts_words, sentence, summed
from tools.page.kept_records import RECORDS, Made, kernel_folder, made_of
from tools.page.policies_section import read_policies, setting_rows
from tools.page.sources import BrokenInput, shown
from tools.page.timeline_section import run_data
from tools.page.timeline_trace import Timeline, read_timeline

# The kernels compared, the older first: CFS until Linux 6.6, EEVDF from it.
KERNELS = ("linux-6.1", "linux-7.3")
POLICY, SETTING = "other", "one-pipe"  # the policies records' runs of the same setting
RERUN_HERE = "sudo env KEEP=timeline bash scripts/keep-records.sh"
RERUN_IN_GUEST = (
    "sudo bash scripts/on-older-kernel.sh env KEEP=timeline bash scripts/keep-records.sh"
)


@dataclass
class Kernel:
    name: str  # its records' folder: linux-6.1
    folder: Path  # its kept timeline
    made: Made
    timeline: Timeline
    runs: Optional[dict]  # the kept policies record's row of the setting, with its made
    slice_us: Optional[float]  # the fair slice its policies record read, where it read one

    @property
    def version(self) -> str:
        return self.name.removeprefix("linux-")

    @property
    def key(self) -> str:
        """Its chart's key in the page's data."""
        return f"schedulers:{self.name}"

    @property
    def rerun(self) -> str:
        return RERUN_IN_GUEST if self.made.guest else RERUN_HERE


@dataclass
class Schedulers:
    kernels: List[Kernel]
    missing: List[str]  # the kernels' folders kept nowhere


def read_kernel(folder: Path) -> Optional[Kernel]:
    """One kernel's kept timeline record (and its policies record beside it,
    where kept); None where the folder holds no kept record."""
    made = made_of(folder)
    if made is None:
        return None
    name = folder.parent.name
    command = RERUN_HERE if name == kernel_folder() else RERUN_IN_GUEST
    remedy = f"{command} makes it anew"
    files.json_file(folder / "summary.json", remedy)  # kept, so it must be there and whole
    timeline = read_timeline(folder, remedy)
    started = timeline.figures.get("started_thread")
    if not isinstance(started, dict) or not isinstance(
        started.get("first_on_after_creation_ns"), int
    ):
        raise BrokenInput(folder / "summary.json", "no started thread's creation and wait", remedy)
    policies_made = made_of(folder.parent / "policies")
    runs, slice_us = None, None
    if policies_made is not None:
        policies = read_policies(policies_made.folder)
        runs = next(
            (r for r in setting_rows(policies) if (r["policy"], r["setting"]) == (POLICY, SETTING)),
            None,
        )
        if runs is not None:
            runs["made"] = policies_made
        slice_us = (policies.machine.get("default_slice_ns") or 0) / 1000 or None
    return Kernel(name, folder, made, timeline, runs, slice_us)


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
    return [k.made for k in schedulers.kernels] + [
        k.runs["made"] for k in schedulers.kernels if k.runs
    ]


def sources(schedulers: Schedulers) -> List[str]:
    """The kept folders the section is drawn from."""
    return [f"{shown(made.folder)}/" for made in kept_records(schedulers)]


def rerun(schedulers: Schedulers) -> str:
    """The commands that make the kept timeline records anew, one a line."""
    commands = [k.rerun for k in schedulers.kernels]
    commands += [RERUN_HERE if n == kernel_folder() else RERUN_IN_GUEST for n in schedulers.missing]
    return "\n".join(dict.fromkeys(commands))


def chart_data(schedulers: Schedulers) -> dict:
    """What each kernel's chart draws, under its key of data["timelines"]:
    only what the virtual-time chart reads."""
    return {
        k.key: {key: k.timeline.chart[key] for key in ("lanes", "end", "virtual")}
        for k in schedulers.kernels
        if k.timeline.chart.get("virtual")
    }


def kernel_data(kernel: Kernel, counts: dict, timeline_scheduler: str) -> dict:
    """`counts`: this kernel's counts in the page's ledger, its kept run
    ("run") and its kept runs ("runs"), each with how it stands to the first
    count of its setting on the page. A rule section 4 has not stated is
    stated here, once, from this kernel's kept run and runs; a rule it has,
    only counted."""
    data = run_data(kernel.timeline, kernel.key)
    judged, handover = data["rule"]["judged"], (kernel.runs or {}).get("handover")
    if judged:
        own = judged["rule"] != timeline_scheduler
        judged["sentence"] = (
            sentence(judged["rule"], summed(judged["counts"], handover)) if own else ""
        )
    if data["virtual"]["read"]:
        data["virtual"]["opens"] = "handover"
    made = kernel.made
    return {
        **data,
        "name": kernel.name,
        "version": kernel.version,
        "kernel": made.kernel,
        "processors": made.processors,
        "day": made.day,
        "guest": made.guest,
        "command": made.command,
        "folder": shown(kernel.folder),
        "runs": kernel.runs,
        "runs_words": counts_words(handover),
        "runs_folder": shown(kernel.runs["made"].folder) if kernel.runs else "",
        "slice_us": kernel.slice_us,
        "counts": counts,
    }


def section_data(schedulers: Schedulers, counts: dict, timeline_scheduler: str) -> dict:
    """`counts`: kernel name -> its counts in the ledger (see kernel_data);
    `timeline_scheduler`: the scheduler whose rule section 4 stated."""
    return {
        "timeline_scheduler": timeline_scheduler,
        "setting": SETTING,
        "kernels": [
            kernel_data(k, counts.get(k.name, {}), timeline_scheduler) for k in schedulers.kernels
        ],
        "missing": schedulers.missing,
    }
