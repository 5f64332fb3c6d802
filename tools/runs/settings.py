"""The settings a run is made in: on which processors, where its output goes,
and under which of the kernel's scheduling policies.

Processors: all that this command may use, one of them, or two of them
(through `taskset -c`). Output: into a pipe, where it leaves in 256-byte
pieces, at a pseudo-terminal, where every line is a write of its own, or
into the null device, where every line is a write of its own too and no
write ever waits. Policy: the one the command was started with, or one that
`chrt` puts the program under (the started thread inherits it).
"""

import os
from dataclasses import dataclass
from typing import List, Optional

PROCESSORS = {"all": None, "one": 1, "two": 2}  # how many processors, None for all
OUTPUTS = ("pipe", "pty", "null")
SEEN = ("pipe", "pty")  # the outputs whose bytes the command reads back and checks
NAMES = [f"{cpus}-{output}" for output in OUTPUTS for cpus in PROCESSORS]

# A deadline task's reservation: this much running time in every period, by
# its deadline (in ns). The kernel stops the task for the rest of a period
# once it has used its runtime, so it can never hold a processor.
DEADLINE_RUNTIME = 10_000_000
DEADLINE_PERIOD = 100_000_000

# The arguments `chrt` takes for each policy, before the program. The
# real-time policies get the lowest real-time priority, 1: above every
# normal task, below the kernel's own real-time threads.
POLICIES = {
    "other": ("--other", "0"),
    "batch": ("--batch", "0"),
    "idle": ("--idle", "0"),
    "rr": ("--rr", "1"),
    "fifo": ("--fifo", "1"),
    "deadline": (
        "--deadline",
        "--sched-runtime",
        str(DEADLINE_RUNTIME),
        "--sched-deadline",
        str(DEADLINE_PERIOD),
        "--sched-period",
        str(DEADLINE_PERIOD),
        "0",
    ),
}
# Policies under which a thread keeps a processor for as long as it likes
# (rr: a quantum at a time, handed only to a thread of the same priority).
# Real-time throttling may be off, as it is on the machine these tools were
# written on, so nothing else in the kernel would take the processor back.
REAL_TIME = ("rr", "fifo")
REAL_TIME_LIMIT = 1.0  # s: the longest a run under a real-time policy may take
NEEDS_CHRT_RIGHTS = ("rr", "fifo", "deadline")


@dataclass(frozen=True)
class Setting:
    name: str  # e.g. "one-pty"
    output: str  # "pipe", "pty" or "null"
    cpus: Optional[str]  # the list given to `taskset -c`, None for all processors
    policy: Optional[str] = None  # a name of POLICIES, None for the command's own

    def title(self) -> str:
        where = "all processors" if self.cpus is None else f"taskset -c {self.cpus}"
        output = {"pipe": "pipe", "pty": "pseudo-terminal", "null": "null device"}[self.output]
        return f"{where}, {output}" + (f", {self.policy}" if self.policy else "")

    def chrt_arguments(self) -> list:
        """What `chrt` needs before the program; nothing for the command's own policy."""
        return list(POLICIES[self.policy]) if self.policy else []

    def time_limit(self, asked: float) -> float:
        """The time limit of a run: a real-time run spins at most a second."""
        return min(asked, REAL_TIME_LIMIT) if self.policy in REAL_TIME else asked

    def pinned(self) -> List[int]:
        return [int(cpu) for cpu in self.cpus.split(",")] if self.cpus else []


class SettingError(ValueError):
    pass


def allowed_cpus() -> List[int]:
    """The processors this command may run on (`taskset` may have narrowed
    them); the pinned settings take the lowest, normally processor 0."""
    return sorted(os.sched_getaffinity(0))


def held_processors(processors: Optional[int], cpus: List[int]) -> int:
    """How many processors a run may keep busy: those it is pinned to, or on
    all of them one per thread of the program (it has two)."""
    return processors if processors is not None else min(2, len(cpus))


def parse_policy(text: Optional[str]) -> Optional[str]:
    if text is not None and text not in POLICIES:
        raise SettingError(f"unknown policy {text!r} (known: {', '.join(POLICIES)})")
    return text


def _policy_problem(name: str, processors: Optional[int], policy, cpus) -> str:
    """Why `policy` cannot run in setting `name` on this command's processors."""
    if policy == "deadline" and processors is not None:
        return (
            f"deadline cannot run in {name!r}: the kernel refuses a deadline task a narrowed "
            "affinity (use an all-... setting)"
        )
    held = held_processors(processors, cpus)
    if policy in REAL_TIME and len(cpus) <= held:
        return (
            f"{policy} in {name!r} may hold {held} processor{'s' if held > 1 else ''} for as long "
            f"as it likes, and this command may use {len(cpus)}: it needs {held + 1}, one of them "
            "its own to stop the run"
        )
    return ""


def parse_settings(
    text: str, cpus: List[int], outputs=SEEN, policy: Optional[str] = None
) -> List[Setting]:
    """Turns "all-pipe,one-pty" into settings under `policy`; unknown names,
    repeats, outputs the command cannot use, settings that need more
    processors than there are and settings the policy cannot run in are
    errors."""
    settings: List[Setting] = []
    for name in (part.strip() for part in text.split(",")):
        if name not in NAMES:
            raise SettingError(f"unknown setting {name!r} (known: {', '.join(NAMES)})")
        if any(setting.name == name for setting in settings):
            raise SettingError(f"setting {name!r} is given twice")
        processors, output = name.split("-")
        if output not in outputs:
            raise SettingError(
                f"setting {name!r} writes into the null device, where this command cannot read "
                "what the program printed (`make policies` runs it)"
            )
        wanted = PROCESSORS[processors]
        if wanted is not None and wanted > len(cpus):
            raise SettingError(
                f"setting {name!r} needs {wanted} processors, this command may use {len(cpus)}"
            )
        problem = _policy_problem(name, wanted, policy, cpus)
        if problem:
            raise SettingError(problem)
        chosen = None if wanted is None else ",".join(str(cpu) for cpu in cpus[:wanted])
        settings.append(Setting(name, output, chosen, policy))
    return settings


def default_settings(cpus: List[int], outputs=SEEN, policy: Optional[str] = None) -> str:
    """Every setting with one of `outputs` that this machine can give under
    `policy`; an error, with the reason, when there is none."""
    names = [name for name in NAMES if name.split("-")[1] in outputs]
    fit = [
        name
        for name in names
        if (PROCESSORS[name.split("-")[0]] or 0) <= len(cpus)
        and not _policy_problem(name, PROCESSORS[name.split("-")[0]], policy, cpus)
    ]
    if not fit:
        raise SettingError(
            _policy_problem(names[0], PROCESSORS[names[0].split("-")[0]], policy, cpus)
        )
    return ",".join(fit)
