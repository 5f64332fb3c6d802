"""The settings by which the fair scheduler of Linux before 6.6 (CFS) cuts
its turns, and the two turns it gives, as that kernel computes them:

- the latency target (`latency_ns`): the period in which every runnable
  thread of a queue runs once, stretched to `min_granularity_ns` a thread
  where more run than the two fit;
- a thread's share of it (`sched_slice`): the period times its weight over
  the queue's, never less than `min_granularity_ns`;
- the wake-up granularity (`wakeup_granularity_ns`): how far a woken
  thread's virtual runtime must lie behind the running one's to preempt it.

The kernel scales all three by 1 + log2 of the online processors, counted
up to 8 (`tunable_scaling` 1, its default); the values it shows are the
scaled ones. It shows them in its debugfs (sched/, since Linux 5.13),
readable by root where debugfs is mounted; where it is not, they come from
their defaults (6 ms, 0.75 ms, 1 ms) and that formula, and say so.
"""

import os
import re
from dataclasses import asdict, dataclass
from typing import Optional

DEBUGFS = "/sys/kernel/debug/sched"
DEFAULTS_NS = {
    "latency_ns": 6_000_000,
    "min_granularity_ns": 750_000,
    "wakeup_granularity_ns": 1_000_000,
}
NICE_0_WEIGHT = 1024
EEVDF_SINCE = (6, 6)  # the first kernel whose fair scheduler is EEVDF


@dataclass
class CfsSettings:
    latency_ns: int
    min_granularity_ns: int
    wakeup_granularity_ns: int
    source: str  # "debugfs PATH", or the formula in words

    def period_ns(self, runnable: int) -> int:
        """The latency target for `runnable` threads: stretched where more
        run than fit at the minimum granularity each."""
        fit = max(1, self.latency_ns // self.min_granularity_ns)
        return self.latency_ns if runnable <= fit else runnable * self.min_granularity_ns

    def share_ns(self, runnable: int, weight: int = NICE_0_WEIGHT, queue_weight: int = 0) -> int:
        """A thread's share of the period (`sched_slice`): the period times
        its weight over the queue's (all its runnable threads', its own
        among them; by default `runnable` threads of equal weight), never
        below the minimum granularity."""
        total = queue_weight or weight * max(1, runnable)
        return max(self.period_ns(runnable) * weight // total, self.min_granularity_ns)

    def as_dict(self) -> dict:
        return asdict(self)

    @staticmethod
    def from_dict(data: Optional[dict]) -> Optional["CfsSettings"]:
        return CfsSettings(**data) if data else None


def kernel_version(release: str) -> tuple:
    found = re.match(r"(\d+)\.(\d+)", release)
    return (int(found.group(1)), int(found.group(2))) if found else (0, 0)


def runs_cfs(release: str) -> bool:
    """Whether a kernel of this release schedules fair threads by CFS
    (before 6.6), not EEVDF."""
    return (0, 0) < kernel_version(release) < EEVDF_SINCE


def scaling_factor(processors: int) -> int:
    """1 + log2 of the online processors, counted up to 8, rounded down."""
    return 1 + (min(max(processors, 1), 8).bit_length() - 1)


def _number(path: str) -> Optional[int]:
    try:
        with open(path, encoding="ascii") as file:
            text = file.read().strip()
    except (OSError, UnicodeDecodeError):
        return None
    return int(text) if text.isdigit() else None


def read_settings(debugfs: str = DEBUGFS, processors: Optional[int] = None) -> CfsSettings:
    """This kernel's settings: from its debugfs where root can read them
    there, else by the defaults and the scaling formula."""
    latency, granularity, wakeup = (_number(os.path.join(debugfs, name)) for name in DEFAULTS_NS)
    if latency is not None and granularity is not None and wakeup is not None:
        return CfsSettings(latency, granularity, wakeup, source=f"debugfs {debugfs}")
    return by_formula(
        processors or os.sysconf("SC_NPROCESSORS_ONLN"), f"not readable in {debugfs}: "
    )


def by_formula(processors: int, why: str = "") -> CfsSettings:
    """The settings a CFS kernel gives `processors` online processors by
    default."""
    factor = scaling_factor(processors)
    return CfsSettings(
        **{name: value * factor for name, value in DEFAULTS_NS.items()},
        source=(
            f"{why}the defaults (6 ms, 0.75 ms, 1 ms) × (1 + log2 of {min(max(processors, 1), 8)} "
            f"processors) = × {factor}"
        ),
    )
