"""The program: its routines as demo/ holds them (read from the source at
page time), what its Czech lines say, and one real run at a
pseudo-terminal, made as the pictures make theirs (ENTER typed when the
prompt shows), checked by the same rules, and kept as printed. The data of
program.html.j2."""

import os
import re
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

from tools.page.sources import BrokenInput
from tools.paths import REPO
from tools.runs.output_check import CRLF, check_run
from tools.runs.program_runs import run_once
from tools.runs.settings import Setting

SETTING = Setting("all-pty", "pty", None)  # all processors, at a pseudo-terminal, as `make run`
DEMO = REPO / "demo"
CHANNEL = REPO / "console/text_channel.h"  # the output buffer's size
ROUTINES = (("VlaknoA", "vlakno_a.cpp"), ("VlaknoB", "vlakno_b.cpp"), ("main", "main.cpp"))
# A run longer than this shows its first and last lines and those around
# each "Vlakno 1"; the lines between are counted, and terminal.txt holds all.
WHOLE_RUN = 30
HEAD, TAIL, AROUND = 8, 4, 2


@dataclass
class Routine:
    name: str
    path: Path
    first: int  # the line number of its first line in the file
    lines: List[str]

    @property
    def shown_path(self) -> str:
        return str(self.path.relative_to(REPO) if self.path.is_relative_to(REPO) else self.path)

    @property
    def last(self) -> int:
        return self.first + len(self.lines) - 1

    @property
    def numbered(self) -> list:
        return [(self.first + i, line) for i, line in enumerate(self.lines)]


def routine(name: str, path: Path) -> Routine:
    """A function's definition, from the line that names it to its closing
    brace at the start of a line."""
    remedy = "the routines live in demo/"
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise BrokenInput(path, error.strerror or str(error), remedy) from None
    start = next(
        (
            i
            for i, line in enumerate(lines)
            if re.search(rf"\b{name}\(", line) and line.rstrip().endswith("{")
        ),
        None,
    )
    end = next((i for i in range(start or 0, len(lines)) if lines[i] == "}"), None)
    if start is None or end is None:
        raise BrokenInput(path, f"no definition of {name} in it", remedy)
    return Routine(name, path, start + 1, lines[start : end + 1])


def printed_texts(routines: List[Routine]) -> List[str]:
    """Every text the routines print, in the order the source has them."""
    texts: List[str] = []
    for r in routines:
        for text in re.findall(r'Write(?:Line)?\("([^"]*)"\)', "\n".join(r.lines)):
            if text not in texts:
                texts.append(text)
    return texts


def read_routines(demo: Path = DEMO) -> List[Routine]:
    return [routine(name, demo / file) for name, file in ROUTINES]


def buffer_bytes(header: Path = CHANNEL) -> int:
    """The size of the program's output buffer, as its source declares it:
    into a file or pipe its text leaves in pieces of this many bytes."""
    remedy = "the output buffer's size is declared in console/text_channel.h"
    try:
        text = header.read_text(encoding="utf-8")
    except OSError as error:
        raise BrokenInput(header, error.strerror or str(error), remedy) from None
    found = re.search(r"kTextBufferSize\s*=\s*(\d+)", text)
    if found is None:
        raise BrokenInput(header, "no kTextBufferSize in it", remedy)
    return int(found.group(1))


def line_bytes(text: str = "Vlakno 2") -> int:
    """A thread's line as the program writes it: its text and CR LF."""
    return len(text.encode()) + len(CRLF)


def banner_bytes(demo: Path = DEMO) -> int:
    """The banner as the program writes it: main's first line, with CR LF."""
    return line_bytes(printed_texts([routine("main", demo / "main.cpp")])[0])


def first_write_line(buffer: int, banner: int, line: int) -> int:
    """The "Vlakno 2" line within which the output buffer first fills, after
    the banner: the main thread's first write, holding the statement lock."""
    return -(-(buffer - banner) // line)


@dataclass
class TerminalRun:
    output: bytes
    status: Optional[int]
    seconds: float
    ones: int
    twos: int
    problem: Optional[str]

    @property
    def lines(self) -> list:
        """The lines as printed: the prompt has no line end, and the ENTER
        typed after it is not echoed."""
        return self.output.decode("utf-8", errors="replace").split(CRLF.decode())


def run_at_terminal(program: str, time_limit: float, keep: Path) -> TerminalRun:
    raw = run_once(program, SETTING, time_limit)
    keep.write_bytes(raw.output)
    checked = check_run(raw.output, raw.status, raw.errors, time_limit)
    return TerminalRun(
        raw.output, raw.status, raw.seconds, checked.ones, checked.twos, checked.problem
    )


def excerpt(lines: List[str]) -> List[dict]:
    """The run as the page prints it: every line of a short run; of a long
    one its first and last lines and those around each "Vlakno 1" (the
    first few and the last), each gap between them said with what it holds."""
    if len(lines) <= WHOLE_RUN:
        return [{"lines": lines}]
    ones = [i for i, line in enumerate(lines) if line == "Vlakno 1"]
    kept = set(range(HEAD)) | set(range(len(lines) - TAIL, len(lines)))
    for i in ones[:3] + ones[-1:]:
        kept |= set(range(max(0, i - AROUND), min(len(lines), i + AROUND + 1)))
    parts: List[dict] = []
    i = 0
    while i < len(lines):
        if i in kept:
            if not parts or "gap" in parts[-1]:
                parts.append({"lines": []})
            parts[-1]["lines"].append(lines[i])
            i += 1
            continue
        j = i
        while j < len(lines) and j not in kept:
            j += 1
        gap = lines[i:j]
        parts.append(
            {"gap": len(gap), "ones": gap.count("Vlakno 1"), "twos": gap.count("Vlakno 2")}
        )
        i = j
    return parts


def _after_last_one(lines: List[str]) -> int:
    """The "Vlakno 2" lines after the last "Vlakno 1"."""
    last = max((i for i, line in enumerate(lines) if line == "Vlakno 1"), default=len(lines))
    return lines[last:].count("Vlakno 2")


def _before_first_one(lines: List[str]) -> Optional[int]:
    """The "Vlakno 2" lines before the first "Vlakno 1"; None without one."""
    if "Vlakno 1" not in lines:
        return None
    return lines[: lines.index("Vlakno 1")].count("Vlakno 2")


def section_data(run: TerminalRun, kept: str, terminal_runs: Optional[dict] = None) -> dict:
    """`terminal_runs`: the range of section 3's runs at a terminal on all the
    processors (low, high), beside which this one run is told."""
    by_name = {r.name: r for r in read_routines()}
    texts = printed_texts([by_name["main"], by_name["VlaknoA"], by_name["VlaknoB"]])
    return {
        "routines": [by_name["VlaknoA"], by_name["VlaknoB"]],
        "main": by_name["main"],
        "printed": texts,
        "run": {
            "lines": len(run.lines),
            "ones": run.ones,
            "twos": run.twos,
            "status": run.status,
            "us": run.seconds * 1e6,
            "problem": run.problem,
            "excerpt": excerpt(run.lines),
            "twos_after": _after_last_one(run.lines),
            "before": _before_first_one(run.lines),
            "kept": kept,
        },
        "processors": {"allowed": len(os.sched_getaffinity(0)), "every": os.cpu_count()},
        "terminal_runs": terminal_runs,
    }
