"""Real records kept in the project, for a page made where recording is not
allowed: a folder `make timeline` or `make policies` wrote on a machine
that could record, trimmed to what the page and `make timeline ARGS="--from
FOLDER"` read, with a `made.json` saying where, when and with which command
it was made, and a README saying the same in words.

They live in tools/page/records/linux-MAJOR.MINOR/timeline/ and .../policies/, and
scripts/keep-records.sh (as root) makes them anew:

    python3 -m tools.page.kept_records FROM_FOLDER KIND "COMMAND"

copies what a run of COMMAND wrote into FROM_FOLDER into the kept folder of
this kernel, and writes its made.json and README.md.
"""

import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

from tools.page.templating import render
from tools.paths import REPO

RECORDS = REPO / "tools/page/records"
KINDS = ("timeline", "policies")
# What each kind keeps. The timeline keeps its record (perf.data, the
# processors' record, the scheduler's state, record.json, the output and perf's
# log), so that anyone can redraw it with --from; the policies keep
# neither their record nor their timelines' records, which are large and which
# the page does not read. A policy's trace larger than the page draws is left
# out too, and said to be in made.json; its picture stays.
KEPT = {
    "timeline": (
        "trace.json",
        "summary.txt",
        "summary.json",
        "timeline.png",
        "virtual_time.png",
        "perf.data",
        "processors.data",
        "state.txt",
        "record.json",
        "perf.log",
        "output.txt",
    ),
    "policies": ("runs.csv", "summary.json", "summary.txt", "policies.png"),
}
KEPT_TIMELINE_FILES = ("trace.json", "summary.txt", "summary.json", "timeline.png")
LARGEST_TRACE = 2_000_000  # bytes: the largest trace the page draws


@dataclass
class Made:
    """A kept record's made.json: where, when and how it was made."""

    folder: Path
    kind: str
    command: str
    kernel: str
    processors: int
    made: str  # ISO 8601, with the time zone
    commit: str = ""
    perf: str = ""
    machine: str = ""
    left_out: List[str] = field(default_factory=list)
    guest: str = ""  # the emulated machine it was made in, where it was made in one

    @property
    def day(self) -> str:
        return self.made[:10]

    def where(self) -> str:
        """One phrase: the machine, its kernel, the day and the command."""
        return (
            f"made with `{self.command}` on {self.day}, on Linux {self.kernel} with "
            f"{self.processors} processors{f' ({self.machine})' if self.machine else ''}"
        )


def kernel_folder(release: str = "") -> str:
    """The records' folder names a kernel by its major and minor version: linux-7.3."""
    release = release or platform.release()
    parts = release.split(".")
    return "linux-" + ".".join(part.split("-")[0] for part in parts[:2])


def made_of(folder: Path) -> Optional[Made]:
    """The folder's made.json read, or None where it has none (a folder a
    command wrote here, not a kept one). A made.json that cannot be read is
    treated as none: the page then reads the folder as any other."""
    try:
        data = json.loads((Path(folder) / "made.json").read_text(encoding="utf-8"))
        return Made(
            Path(folder),
            str(data["kind"]),
            str(data["command"]),
            str(data["kernel"]),
            int(data["processors"]),
            str(data["made"]),
            str(data.get("commit", "")),
            str(data.get("perf", "")),
            str(data.get("machine", "")),
            [str(name) for name in data.get("left_out", [])],
            str(data.get("guest", "")),
        )
    except (OSError, ValueError, KeyError, TypeError):
        return None


def kept_folder(kind: str, records: Path = RECORDS) -> Optional[Path]:
    """The kept folder of `kind` for this kernel, else the one of the newest
    kernel that has one; None where none is kept."""
    here = records / kernel_folder() / kind
    if made_of(here):
        return here
    found = sorted(
        (path for path in records.glob(f"linux-*/{kind}") if made_of(path)),
        key=lambda path: [int(n) if n.isdigit() else 0 for n in path.parent.name[6:].split(".")],
    )
    return found[-1] if found else None


def _output(*command) -> str:
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=30)
    except OSError:
        return ""
    return done.stdout.strip() if done.returncode == 0 else ""


def _copy(source: Path, target: Path, names, left_out: List[str], prefix: str = "") -> None:
    for name in names:
        if not (source / name).is_file():
            continue
        if name == "trace.json" and (source / name).stat().st_size > LARGEST_TRACE:
            left_out.append(f"{prefix}{name}")
            continue
        target.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source / name, target / name)
        os.chmod(target / name, 0o644)  # perf writes its record for its owner alone


def keep(source: Path, kind: str, command: str, records: Path = RECORDS) -> Path:
    """Copies the kept files of a folder `command` wrote into tools/page/records/ and
    writes made.json and README.md beside them."""
    if kind not in KINDS:
        raise ValueError(f"not a kind of kept record: {kind}")
    target = records / kernel_folder() / kind
    if target.exists():
        shutil.rmtree(target)
    target.mkdir(parents=True)
    left_out: List[str] = []
    _copy(source, target, KEPT[kind], left_out)
    if kind == "policies":
        for timeline in sorted((source / "timelines").glob("*/")):
            _copy(
                timeline,
                target / "timelines" / timeline.name,
                KEPT_TIMELINE_FILES,
                left_out,
                f"timelines/{timeline.name}/",
            )
    left_out += sorted(
        str(path.relative_to(source))
        for path in source.rglob("*")
        if path.is_file()
        and not (target / path.relative_to(source)).exists()
        and str(path.relative_to(source)) not in left_out
    )
    made = {
        "kind": kind,
        "command": command,
        "kernel": platform.release(),
        "machine": platform.machine(),
        "processors": os.cpu_count(),
        "allowed_processors": len(os.sched_getaffinity(0)),
        "made": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        # The commit is read once, before any record is written into the tree, and
        # handed down (scripts/keep-records.sh; a guest without git is told it by
        # scripts/on-older-kernel.sh): read here, the second kind kept would find the
        # first one's files changed and say -dirty of a clean tree.
        "commit": os.environ.get("VLAKNA_COMMIT", "")
        or _output("git", "-C", str(REPO), "describe", "--always", "--dirty"),
        "perf": _output("perf", "--version"),
        "by": "scripts/keep-records.sh",
        "left_out": left_out,
    }
    bpftrace = _output("bpftrace", "--version")
    if bpftrace:
        made["bpftrace"] = bpftrace
    guest = os.environ.get("VLAKNA_GUEST", "")
    if guest:
        made["guest"] = guest
    (target / "made.json").write_text(json.dumps(made, indent=1) + "\n", encoding="utf-8")
    (target / "README.md").write_text(render("kept_record.md.j2", made=made), encoding="utf-8")
    return target


def main(argv) -> int:
    if len(argv) != 3:
        print("usage: python3 -m tools.page.kept_records FROM_FOLDER KIND COMMAND", file=sys.stderr)
        return 2
    target = keep(Path(argv[0]), argv[1], argv[2])
    size = sum(path.stat().st_size for path in target.rglob("*") if path.is_file())
    print(f"kept {target.relative_to(REPO)} ({size / 1e6:.2f} MB)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
