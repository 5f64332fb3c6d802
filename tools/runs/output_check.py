"""What a normal run of vlakna must print, checked on the bytes of one run.

A normal run prints the banner, then only whole "Vlakno 1" and "Vlakno 2"
lines (at least one and two of them), then the closing line, and last the
prompt with no line end; every line ends in CR LF. The check also counts the
thread lines and records their order as segments (a thread and how many lines
it printed in a row), which is what the strip picture draws. Output that
breaks the rules is still counted, so that a broken run can be shown too.
"""

import re
from array import array
from dataclasses import dataclass, field
from itertools import groupby
from typing import Optional

BANNER = b"Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ..."
CLOSING = b"Hlavni program: Vypocet VlaknoB skoncil."
PROMPT = b"Hlavni program: Stiskni ENTER pro ukonceni ..."
ONE = b"Vlakno 1"
TWO = b"Vlakno 2"
CRLF = b"\r\n"

# Segment kinds: the thread that printed the lines, or OTHER for any line
# that is neither thread's (only a broken run has those among its segments).
OTHER = 0
KIND_OF_LINE = {ONE: 1, TWO: 2}


@dataclass
class Segments:
    """Runs of lines from one source, in output order, kept compact: long
    runs print hundreds of thousands of lines."""

    kinds: array = field(default_factory=lambda: array("b"))
    lengths: array = field(default_factory=lambda: array("l"))

    def lines(self) -> int:
        return sum(self.lengths)

    def switches(self) -> int:
        """How often a thread's line follows the other thread's line."""
        kinds = self.kinds
        return sum(1 for a, b in zip(kinds, kinds[1:]) if a != OTHER and b != OTHER and a != b)


@dataclass
class Checked:
    """One run's output: its counts, its segments, and the first thing wrong
    with it (None for a good run)."""

    ones: int
    twos: int
    twos_before_first_one: Optional[int]  # None when there is no "Vlakno 1" line
    segments: Segments
    problem: Optional[str]


_HEAD = BANNER + CRLF
_TAIL = CRLF + CLOSING + CRLF + PROMPT
_THREAD_RUN = re.compile(rb"(?:Vlakno 1\r\n)+|(?:Vlakno 2\r\n)+")
_LINE = len(ONE + CRLF)


def _check_well_formed(region: bytes) -> Optional[Checked]:
    """The thread lines between the banner and the closing line, counted and
    cut into segments by the regular expression engine, without a Python
    object per line; None when anything else is among them."""
    segments = Segments()
    at = 0
    for run in _THREAD_RUN.finditer(region):
        if run.start() != at:
            return None
        segments.kinds.append(KIND_OF_LINE[region[at : at + _LINE - 2]])
        segments.lengths.append((run.end() - at) // _LINE)
        at = run.end()
    if at != len(region):
        return None
    ones = region.count(ONE + CRLF)
    twos = region.count(TWO + CRLF)
    first_one = region.find(ONE + CRLF)
    before = region.count(TWO + CRLF, 0, first_one) if first_one >= 0 else None
    problem = None
    if ones < 1:
        problem = 'no "Vlakno 1" line'
    elif twos < 2:
        problem = 'fewer than two "Vlakno 2" lines'
    return Checked(ones, twos, before, segments, problem)


def _first_problem(output: bytes, lines, last: bytes) -> str:
    """What is wrong with an output that is not well formed, line by line."""
    if last != PROMPT:
        if PROMPT in output:
            return "the prompt is not the very end of the output"
        return "the output does not end with the prompt"
    for number, line in enumerate(lines, start=1):
        if b"\r" in line or b"\n" in line:
            return f"line {number} has a CR or LF that is not part of a CR LF line end"
    if not lines or lines[0] != BANNER:
        return "the banner is not the first line"
    if CLOSING not in lines:
        return "no closing line"
    closing_at = lines.index(CLOSING)
    after = lines[closing_at + 1 :]
    if ONE in after:
        return 'a "Vlakno 1" line after the closing line'
    if after:
        return f"line {closing_at + 2} comes after the closing line: {after[0]!r}"
    for number, line in enumerate(lines[1:closing_at], start=2):
        if line not in KIND_OF_LINE:
            return f"line {number} is neither thread's: {line!r}"
    return 'no "Vlakno 1" line'  # only an empty run between banner and closing line is left


def _check_broken(output: bytes) -> Checked:
    """Every line of a broken output, its own lines included, so that the
    strip shows where it went wrong."""
    *lines, last = output.split(CRLF)
    problem = _first_problem(output, lines, last)
    ones = lines.count(ONE)
    twos = lines.count(TWO)
    before = lines[: lines.index(ONE)].count(TWO) if ones else None
    segments = Segments()
    shown = lines + [last] if last else lines
    for kind, same in groupby(KIND_OF_LINE.get(line, OTHER) for line in shown):
        segments.kinds.append(kind)
        segments.lengths.append(sum(1 for _ in same))
    return Checked(ones, twos, before, segments, problem)


def check_output(output: bytes) -> Checked:
    """Checks one run's whole standard output, byte for byte. A good run's
    segments go from the banner to the closing line."""
    if output.startswith(_HEAD) and output.endswith(_TAIL):
        region = output[len(_HEAD) : len(output) - len(_TAIL) + len(CRLF)]
        checked = _check_well_formed(region)
        if checked is not None:
            return checked
    return _check_broken(output)


def check_run(output: bytes, status: Optional[int], errors: bytes, time_limit: float) -> Checked:
    """Checks a whole run: its output, its exit status (None when it was
    killed at the time limit) and its standard error, which stays empty."""
    checked = check_output(output)
    if status is None:
        checked.problem = f"did not end within {time_limit:g} s"
    elif status != 0:
        checked.problem = (
            f"ended by signal {-status}" if status < 0 else f"ended with exit status {status}"
        )
    elif checked.problem is None and errors:
        checked.problem = f"wrote to standard error: {errors[:80]!r}"
    return checked


def is_shortest(checked: Checked) -> bool:
    """The shortest run possible: one "Vlakno 1" and two "Vlakno 2" lines."""
    return checked.problem is None and checked.ones == 1 and checked.twos == 2
