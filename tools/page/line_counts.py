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
from typing import List, Optional

# Two counts within this factor of each other, either way, are "about as many"; a
# factor of the time or the cost is judged by it too. A run set's range is no test: a
# set that holds first-write runs (a few lines) and whole ticks' worth of them spans
# nearly everything, so a count is held against the other's median alone.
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


def _ratio(a: Optional[float], b: Optional[float]) -> Optional[float]:
    return a / b if a and b else None


def _apart(ratio: Optional[float]) -> bool:
    return ratio is not None and abs(math.log(ratio)) > math.log(SAME)


def about_as_many(count: Count, reference: Count) -> bool:
    """The one test of "about as many" on the page: the two counts (a
    median, or a single run's count) within a factor SAME of each other."""
    if not count.lines or not reference.lines:
        return False
    return not _apart(count.lines / reference.lines)


def compare(count: Count, reference: Count, first_write: Optional[float] = None) -> dict:
    """Why `count` differs from `reference`, an earlier section's count of
    the same setting: by how much, and whether the time to the handover,
    the cost of a line or both set them apart. A median at the first write
    (`first_write` lines: the started thread ran during the main thread's
    first write) is a count of another kind, never held against one that
    is not."""
    ratio = _ratio(count.lines, reference.lines)
    time, cost = (
        _ratio(count.printing_us, reference.printing_us),
        _ratio(count.line_us, reference.line_us),
    )
    at_first = [c.lines == first_write for c in (count, reference)]
    if not count.lines or not reference.lines:
        cause = "zero"  # a median of 0: the started thread printed first
    elif first_write is not None and at_first[0] != at_first[1]:
        cause = "first write here" if at_first[0] else "first write there"
    elif about_as_many(count, reference):
        cause = "same"
    elif time is None or cost is None:
        cause = "unknown"
    else:
        cause = {(True, True): "both", (False, True): "cost", (True, False): "time"}.get(
            (_apart(time), _apart(cost)), "spread"  # neither factor alone: the runs' scatter
        )
    return {
        "reference": asdict(reference),
        "cause": cause,
        # Each factor as "so many times", at least 1, and which way it goes.
        "lines_factor": _factor(ratio),
        "fewer": ratio is not None and ratio < 1,
        "time_factor": _factor(time),
        "later": time is not None and time > 1,
        "cost_factor": _factor(cost),
        "dearer": cost is not None and cost > 1,
    }


def _factor(ratio: Optional[float]) -> Optional[float]:
    if ratio is None:
        return None
    return ratio if ratio >= 1 else 1 / ratio


def _runs_of(count: Count) -> tuple:
    """What tells one set of runs from another, whichever section shows it."""
    return tuple(v for k, v in asdict(count).items() if k not in ("section", "kind"))


class Ledger:
    """Every count the page shows, in the order of the page, and the one each
    is compared with: the first one shown of its setting and policy."""

    def __init__(self, first_write: Optional[float] = None) -> None:
        self.counts: List[Count] = []
        self.first_write = first_write  # the lines of a run that stopped at the first write

    def add(self, count: Count) -> Count:
        """The count kept, its time to the handover estimated as lines × cost
        where the runs were not recorded and so did not measure it; a count of
        the same runs that another section gave already (a kept record two
        sections show) is that one, kept once."""
        if count.printing_us is None and count.lines is not None and count.line_us is not None:
            count.printing_us, count.estimated = count.lines * count.line_us, True
        same = next((c for c in self.counts if _runs_of(c) == _runs_of(count)), None)
        if same is not None:
            return same
        self.counts.append(count)
        return count

    def reference(self, count: Count) -> Optional[Count]:
        """The count of the same setting and policy that a reader met first,
        in an earlier section; None where this is the first."""
        at = next(i for i, c in enumerate(self.counts) if c is count)
        return next(
            (
                c
                for c in self.counts[:at]
                if (c.setting, c.policy) == (count.setting, count.policy)
                and c.lines is not None
                and c.section != count.section
            ),
            None,
        )

    def said(self, count: Optional[Count]) -> Optional[dict]:
        """A count as a template says it, with how it stands to the first of
        its setting and policy on the page ("compared", None for the first)."""
        if count is None:
            return None
        reference = self.reference(count)
        compared = (
            compare(count, reference, self.first_write)
            if reference and count.lines is not None
            else None
        )
        return {**asdict(count), "compared": compared}

    def of_setting(self, setting: str, policy: str = "other") -> List[dict]:
        """The ledger's rows for one setting and policy, as the page tables them."""
        return [asdict(c) for c in self.counts if (c.setting, c.policy) == (setting, policy)]
