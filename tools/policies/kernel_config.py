"""What the kernel's configuration says about the scheduler, read without
changing anything: the number of processors, the tick (CONFIG_HZ where
/proc/config.gz shows it), the round-robin quantum
(/proc/sys/kernel/sched_rr_timeslice_ms), the default policy's slice
(from the kernel itself: sched_getattr's `sched_runtime`, which the runs
inherit from this command; else base_slice_ns where a debugfs is already
mounted; a formula only where the kernel says neither), and whether
real-time throttling is on.

The formula: since Linux 6.6 (EEVDF) the slice is a base times 1 + log2
of the processors, counted up to 8 (`sched_tunable_scaling`'s default,
logarithmic); the base is 0.7 ms since Linux 6.17 (2.8 ms on this 7.3
machine, as sched_getattr says) and 0.75 ms from 6.6 to 6.16. Before 6.6
(CFS), two threads on one processor share a period of 6 ms times that
same factor, 3 ms times it each.
"""

import os
import re
from dataclasses import asdict, dataclass
from typing import Optional

from tools.sched_state.attributes import AttributesUnavailable, fair_slice_ns
from tools.sched_state.kernel_build import CONFIG, config_hz, config_text
from tools.sched_state.cfs_settings import (
    EEVDF_SINCE,
    kernel_version,
    read_settings,
    runs_cfs,
    scaling_factor,
)

RR_QUANTUM = "/proc/sys/kernel/sched_rr_timeslice_ms"
RT_RUNTIME = "/proc/sys/kernel/sched_rt_runtime_us"
RT_PERIOD = "/proc/sys/kernel/sched_rt_period_us"
BASE_SLICE = "/sys/kernel/debug/sched/base_slice_ns"
SHORTER_BASE_SINCE = (6, 17)
BASE_SLICE_NS = 700_000  # the slice before the scaling by the processors, since 6.17
EARLY_EEVDF_BASE_SLICE_NS = 750_000  # from 6.6 to 6.16
CFS_PAIR_SLICE_NS = 3_000_000  # before EEVDF: half of the 6 ms period two threads share


@dataclass
class Machine:
    processors: int  # online, which the slice formula counts
    allowed_processors: int  # those this command may use
    kernel: str
    tick_hz: Optional[int]
    tick_source: str
    rr_quantum_ms: Optional[float]
    default_slice_ns: Optional[int]
    default_slice_source: str  # "sched_getattr", "debugfs base_slice_ns", CFS's "debugfs .../latency_ns" or "formula"
    default_slice_formula: str  # how the formula (or CFS's latency target) gives it; "" when read
    rt_throttling: Optional[bool]  # sched_rt_runtime_us below sched_rt_period_us

    def tick_us(self) -> Optional[float]:
        return 1e6 / self.tick_hz if self.tick_hz else None

    def as_dict(self) -> dict:
        return asdict(self)


def _read(path: str) -> Optional[str]:
    try:
        with open(path, encoding="ascii") as file:
            return file.read().strip()
    except (OSError, UnicodeDecodeError):
        return None


def _number(path: str) -> Optional[int]:
    text = _read(path)
    return int(text) if text is not None and re.fullmatch(r"-?\d+", text) else None


def tick_of(text: Optional[str], where: str = CONFIG):
    """CONFIG_HZ from the kernel's configuration, and where it came from."""
    hz = config_hz(text)
    if hz:
        return hz, f"CONFIG_HZ in {where}"
    if text is None:
        return None, f"not shown: this kernel has no {CONFIG} (nor a /boot/config of its release)"
    return None, f"not shown: {where} has no CONFIG_HZ"


def slice_by_formula(processors: int, release: str):
    """The default policy's slice by the documented formula, in ns, and
    the formula in words."""
    factor = scaling_factor(processors)
    version = kernel_version(release)
    if version >= EEVDF_SINCE:
        base = BASE_SLICE_NS if version >= SHORTER_BASE_SINCE else EARLY_EEVDF_BASE_SLICE_NS
        return base * factor, (
            f"formula of Linux {version[0]}.{version[1]}: {base / 1e6:g} ms × (1 + log2 of "
            f"{min(processors, 8)} processors) = {base / 1e6:g} ms × {factor}"
        )
    return CFS_PAIR_SLICE_NS * factor, (
        f"CFS before Linux 6.6: two threads share 6 ms × {factor}, 3 ms × {factor} each"
    )


def kernel_slice_ns() -> Optional[int]:
    """The fair slice the kernel gives this command, and so the runs it
    starts (they inherit it); None where it says none."""
    try:
        return fair_slice_ns()
    except AttributesUnavailable:
        return None


def read_machine() -> Machine:
    processors = os.sysconf("SC_NPROCESSORS_ONLN")
    release = os.uname().release
    hz, tick_source = tick_of(*config_text())
    quantum = _number(RR_QUANTUM)
    base = _number(BASE_SLICE)
    own = kernel_slice_ns()
    if own is not None:
        slice_ns, source, formula = own, "sched_getattr", ""
    elif runs_cfs(release):
        # CFS gives no slice of its own: two threads on one processor share its latency target.
        cfs = read_settings(processors=processors)
        slice_ns = cfs.share_ns(2)
        if cfs.source.startswith("debugfs"):
            source, formula = (
                f"{cfs.source}/latency_ns",
                f"{cfs.latency_ns / 1e6:g} ms shared by two threads",
            )
        else:
            source, formula = "formula", slice_by_formula(processors, release)[1]
    elif base is not None:
        slice_ns, source, formula = base, "debugfs base_slice_ns", ""
    else:
        slice_ns, formula = slice_by_formula(processors, release)
        source = "formula"
    runtime, period = _number(RT_RUNTIME), _number(RT_PERIOD)
    throttling = None
    if runtime is not None and period is not None:
        throttling = 0 <= runtime < period
    return Machine(
        processors=processors,
        allowed_processors=len(os.sched_getaffinity(0)),
        kernel=release,
        tick_hz=hz,
        tick_source=tick_source,
        rr_quantum_ms=quantum,
        default_slice_ns=slice_ns,
        default_slice_source=source,
        default_slice_formula=formula,
        rt_throttling=throttling,
    )
