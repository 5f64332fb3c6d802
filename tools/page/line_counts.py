"""The count the page comes back to in every section: the "Vlakno 2" lines
the main thread printed before the first "Vlakno 1". Each is kept here with
the conditions of its runs (how many, recorded or not, writes traced or
not, which machine, which day) and, where the runs tell them, its two
factors:

    lines = (time from the started thread's creation to the handover)
            / (what a line cost the main thread)

The scheduler sets the first, the output and the record the second. Where
two sections give the count for the same setting, the second says why it
differs by comparing the factors: that is `compare`."""

import math
from dataclasses import asdict, dataclass
from statistics import median
from typing import Dict, List, Optional

# A factor that differs by less than this is "about the same".
SAME = 1.5


@dataclass
class Count:
    section: str  # the section that shows it
    kind: str  # runs, recorded run, unrecorded runs, policy runs, kept run, kept runs
    setting: str
    policy: str  # "other" is the default policy
    lines: Optional[float]  # the median over the runs, or the one run's count
    low: Optional[float]
    high: Optional[float]
    runs: int
    recorded: bool
    writes_traced: bool
    where: str  # "on this machine", or the kept record's kernel and processors
    day: str
    printing_us: Optional[float]  # from the creation to the handover: measured, or estimated
    line_us: Optional[float]  # what a line cost the main thread
    estimated: bool = False  # printing_us is lines × line_us, not measured

    def words(self) -> dict:
        return asdict(self)


def spread(values: List[float]) -> tuple:
    """The median, least and most; Nones where there are no values."""
    if not values:
        return None, None, None
    return median(values), min(values), max(values)


def with_estimate(count: Count) -> Count:
    """The time to the handover, estimated as lines × cost where the runs
    were not recorded and so did not measure it."""
    if count.printing_us is None and count.lines is not None and count.line_us is not None:
        count.printing_us = count.lines * count.line_us
        count.estimated = True
    return count


def _ratio(a: Optional[float], b: Optional[float]) -> Optional[float]:
    return a / b if a and b else None


def compare(count: Count, reference: Count) -> dict:
    """Why `count` differs from `reference`, an earlier section's count of
    the same setting: by how much, and whether the time to the handover,
    the cost of a line or both set them apart."""
    ratio = _ratio(count.lines, reference.lines)
    time_ratio = _ratio(count.printing_us, reference.printing_us)
    cost_ratio = _ratio(count.line_us, reference.line_us)
    apart = {
        name: abs(math.log(value)) > math.log(SAME)
        for name, value in (("time", time_ratio), ("cost", cost_ratio))
        if value is not None
    }
    if not count.lines or not reference.lines:
        cause = "zero"  # a median of 0: the started thread printed first
    elif ratio is not None and abs(math.log(ratio)) <= math.log(SAME):
        cause = "same"
    elif len(apart) < 2:
        cause = "unknown"
    elif apart["time"] and apart["cost"]:
        cause = "both"
    elif apart["cost"]:
        cause = "cost"
    elif apart["time"]:
        cause = "time"
    else:
        cause = "spread"  # neither factor alone: the runs' scatter
    return {
        "reference": reference.words(),
        "cause": cause,
        # Each factor as "so many times", at least 1, and which way it goes.
        "lines_factor": _factor(ratio),
        "fewer": ratio is not None and ratio < 1,
        "time_factor": _factor(time_ratio),
        "later": time_ratio is not None and time_ratio > 1,
        "cost_factor": _factor(cost_ratio),
        "dearer": cost_ratio is not None and cost_ratio > 1,
    }


def _factor(ratio: Optional[float]) -> Optional[float]:
    if ratio is None:
        return None
    return ratio if ratio >= 1 else 1 / ratio


class Ledger:
    """Every count the page shows, in the order of the page, and the one each
    is compared with: the first one shown of its setting and policy."""

    def __init__(self) -> None:
        self.counts: List[Count] = []

    def add(self, count: Count) -> Count:
        self.counts.append(with_estimate(count))
        return count

    def reference(self, count: Count) -> Optional[Count]:
        """The count of the same setting and policy that a reader met first,
        in an earlier section; None where this is the first."""
        at = next(i for i, c in enumerate(self.counts) if c is count)
        return next(
            (
                c
                for c in self.counts[:at]
                if c.setting == count.setting
                and c.policy == count.policy
                and c.lines is not None
                and c.section != count.section
            ),
            None,
        )

    def comparison(self, count: Count) -> Optional[dict]:
        reference = self.reference(count)
        if reference is None or count.lines is None:
            return None
        return compare(count, reference)

    def of_setting(self, setting: str, policy: str = "other") -> List[dict]:
        """The ledger's rows for one setting and policy, as the page tables them."""
        return [c.words() for c in self.counts if c.setting == setting and c.policy == policy]

    def by_section(self) -> Dict[str, List[Count]]:
        found: Dict[str, List[Count]] = {}
        for count in self.counts:
            found.setdefault(count.section, []).append(count)
        return found
