"""The settings a run is made in: on which processors, and where its output
goes.

Processors: all that this command may use, one of them, or two of them
(through `taskset -c`). Output: into a pipe, where it leaves in 256-byte
pieces, or at a pseudo-terminal, where every line is a write of its own.
"""

import os
from dataclasses import dataclass
from typing import List, Optional

PROCESSORS = {"all": None, "one": 1, "two": 2}  # how many processors, None for all
OUTPUTS = ("pipe", "pty")
NAMES = [f"{cpus}-{output}" for output in OUTPUTS for cpus in PROCESSORS]


@dataclass(frozen=True)
class Setting:
    name: str  # e.g. "one-pty"
    output: str  # "pipe" or "pty"
    cpus: Optional[str]  # the list given to `taskset -c`, None for all processors

    def title(self) -> str:
        where = "all processors" if self.cpus is None else f"taskset -c {self.cpus}"
        return f"{where}, {'pipe' if self.output == 'pipe' else 'pseudo-terminal'}"


class SettingError(ValueError):
    pass


def allowed_cpus() -> List[int]:
    """The processors this command may run on (`taskset` may have narrowed
    them); the pinned settings take the lowest, normally processor 0."""
    return sorted(os.sched_getaffinity(0))


def parse_settings(text: str, cpus: List[int]) -> List[Setting]:
    """Turns "all-pipe,one-pty" into settings; unknown names, repeats and
    settings that need more processors than there are are errors."""
    settings = []
    for name in (part.strip() for part in text.split(",")):
        if name not in NAMES:
            raise SettingError(f"unknown setting {name!r} (known: {', '.join(NAMES)})")
        if any(setting.name == name for setting in settings):
            raise SettingError(f"setting {name!r} is given twice")
        processors, output = name.split("-")
        wanted = PROCESSORS[processors]
        if wanted is not None and wanted > len(cpus):
            raise SettingError(
                f"setting {name!r} needs {wanted} processors, this command may use {len(cpus)}"
            )
        chosen = None if wanted is None else ",".join(str(cpu) for cpu in cpus[:wanted])
        settings.append(Setting(name, output, chosen))
    return settings


def default_settings(cpus: List[int]) -> str:
    """Every setting this machine can give."""
    return ",".join(name for name in NAMES if (PROCESSORS[name.split("-")[0]] or 0) <= len(cpus))
