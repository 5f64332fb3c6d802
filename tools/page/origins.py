"""Where each section of the page comes from, as its foot says it: made on
this machine (when, from which commit, by which command) or drawn from
records kept in the project (each with its own day, kernel, processors and
commit); the files it was made from; and what making it again needs, said
the same way for every section. The same words give every figure its
conditions: which machine, which day."""

import datetime
import gzip
import os
import platform
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

from tools.page.kept_records import Made
from tools.page.sources import shown
from tools.paths import REPO

# What making each section again needs: no rights (what it lacks it installs
# with sudo apt-get the first time), root (it records the scheduler), or, for
# the section always drawn from kept records, nothing to show and root to
# make them anew. The needs macro says each in words.
NEEDS = {
    "program": "none",
    "proof": "none",
    "pictures": "none",
    "timeline": "root",
    "policies": "root",
    "schedulers": "kept",
    "page": "none",
}


def _git(*args: str) -> str:
    """What git prints for `args` in the project's tree, stripped; "" outside
    git or where it fails."""
    try:
        done = subprocess.run(
            ["git", "-C", str(REPO), *args], capture_output=True, text=True, timeout=10
        )
    except OSError:
        return ""
    return done.stdout.strip() if done.returncode == 0 else ""


def commit() -> str:
    """The tree's commit, with -dirty where it has changes; "" outside git."""
    return _git("describe", "--always", "--dirty")


def repository() -> str:
    """Where the project comes from: its origin's address, or "" where the
    clone names none (the page then says it was made from a local clone)."""
    address = _git("remote", "get-url", "origin")
    # A path on this machine is no address a reader could clone from.
    return "" if address.startswith(("/", "file:", ".")) else address


def this_machine() -> str:
    allowed, every = len(os.sched_getaffinity(0)), os.cpu_count()
    processors = f"{every} processors"
    if allowed != every:
        processors += f" ({allowed} of them allowed to the command)"
    return f"{processors}, Linux {platform.release()} ({kernel_words()})"


def kernel_words() -> str:
    """What the page can read of the kernel's preemption: whether it was built
    able to switch its preemption mode at boot (`uname -v` names
    PREEMPT_DYNAMIC) and the mode it was started with (`preempt=` on its
    command line); and the compiler its configuration names."""
    said = []
    version = os.uname().version
    try:
        booted = Path("/proc/cmdline").read_text(encoding="utf-8").split()
    except OSError:
        booted = []
    mode = next((w.split("=", 1)[1] for w in booted if w.startswith("preempt=")), None)
    if "PREEMPT_DYNAMIC" in version.split():
        said.append(
            "built able to switch its preemption mode at boot (PREEMPT_DYNAMIC)"
            + (f", started with preempt={mode}" if mode else "")
            + (
                " (no preemption inside the kernel; a program's own code is preempted all the same)"
                if mode == "none"
                else ""
            )
        )
    elif mode:
        said.append(f"started with preempt={mode}")
        if mode == "none":
            said[
                -1
            ] += (
                " (no preemption inside the kernel; a program's own code is preempted all the same)"
            )
    try:
        config = gzip.decompress(Path("/proc/config.gz").read_bytes()).decode("utf-8", "replace")
    except OSError:
        config = ""
    for line in config.splitlines():
        if line.startswith("CONFIG_CC_VERSION_TEXT="):
            said.append(f"built with {line.split('=', 1)[1].strip(chr(34))}")
    return "; ".join(said) or "its build says nothing of its preemption"


def now() -> str:
    return datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")


def made_at(path: Optional[Path]) -> str:
    """When a file was written, in the page's local time; now where it is not there."""
    try:
        stamp = path.stat().st_mtime if path is not None else None
    except OSError:
        stamp = None
    if stamp is None:
        return now()
    return datetime.datetime.fromtimestamp(stamp).astimezone().strftime("%Y-%m-%d %H:%M %Z")


def record_words(made: Made) -> dict:
    """A kept record as the foot and a figure's conditions say it."""
    return {
        "folder": shown(made.folder),
        "command": made.command,
        "day": made.day,
        "kernel": made.kernel,
        "processors": made.processors,
        "commit": made.commit,
        "guest": made.guest,
    }


@dataclass
class Origin:
    key: str  # the section's, or its command's where they differ (pictures for "runs")
    command: str  # what makes it again
    files: List[str]
    made: str = ""  # when, for a section made on this machine
    records: List[Made] = field(default_factory=list)  # the kept records it is drawn from
    not_allowed: str = ""  # why this user may not record here, where the page tried
    tree_commit: str = ""  # the commit of the tree the page made it from, where it made it

    @property
    def kept(self) -> bool:
        return bool(self.records)

    @property
    def day(self) -> str:
        return self.records[0].day if self.records else self.made[:10]

    def where(self) -> str:
        """Which machine a figure of the section comes from, in a phrase."""
        if not self.records:
            return "on this machine"
        made = self.records[0]
        version = ".".join(made.kernel.split(".")[:2])
        guest = " in an emulated guest" if made.guest else ""
        return f"kept record, Linux {version}{guest}, {made.processors} processors"

    def needs(self) -> dict:
        """What making the section again needs, for the needs macro."""
        rights = NEEDS[self.key]
        command = f"sudo {self.command}" if rights == "root" else self.command
        return {"key": self.key, "rights": rights, "command": command}

    def words(self) -> dict:
        """What the section's template and its foot say of it."""
        return {
            "records": [record_words(made) for made in self.records],
            "made": self.made,
            "commit": self.tree_commit,
            "command": self.command,
            "files": self.files,
            "needs": self.needs(),
            "not_allowed": self.not_allowed,
        }
