"""Reads a record with perf itself: its events through perf's scripting
interface (event_handlers.py), fields by name, and whether perf lost any of
them, from perf's own count of the records it holds.

What perf says on its standard error (a print format its libtraceevent does
not know, a warning about the machine) is not the tools' to judge: it goes
into a log beside the record, and only a failed command or lost events stop
the reading.
"""

import re
import subprocess
import tempfile
from pathlib import Path

from tools.perf.events import ReadError, read_events

HANDLERS = Path(__file__).resolve().parent / "event_handlers.py"
# perf report --stats: a line of the table of every record in the file, by type.
_STATS_LINE = re.compile(r"^\s*([A-Z_]+) events:\s+(\d+)\b", re.M)
LOSSES = ("LOST", "LOST_SAMPLES")


def log_section(log: Path, command: list, text: str) -> None:
    """Adds what one perf command said to the log, headed by the command."""
    with open(log, "a", encoding="utf-8") as file:
        file.write(f"$ {' '.join(command)}\n{text.rstrip()}\n\n" if text.strip() else "")


def _perf(command: list, log: Path, timeout: float) -> str:
    done = subprocess.run(
        command, capture_output=True, text=True, errors="replace", timeout=timeout
    )
    log_section(log, command, done.stderr)
    if done.returncode != 0:
        last = (done.stderr.strip().splitlines() or ["no reason given"])[-1]
        raise ReadError(f"perf {command[1]} failed with status {done.returncode}: {last}")
    return done.stdout


def record_counts(text: str) -> dict:
    """perf report --stats' table of records by type ("SAMPLE": 99, ...);
    the types with none are left out of it, and so of what this returns."""
    head = text.find("Aggregated stats:")
    if head < 0:
        raise ReadError("perf report --stats printed no table of the record's events")
    table = text[head:].split("\n\n", 1)[0]
    return {kind: int(number) for kind, number in _STATS_LINE.findall(table)}


def lost_records(perf: str, data: str, log: Path) -> int:
    """How many records of lost events perf wrote into the record (each says
    that some events could not be kept)."""
    counts = record_counts(_perf([perf, "report", "-i", data, "--stats"], log, 300))
    if "TOTAL" not in counts:
        raise ReadError("perf report --stats gave no total of the record's events")
    return sum(counts.get(kind, 0) for kind in LOSSES)


def script_events(perf: str, data: str, log: Path) -> list:
    """Every event of the record, in time order, read through perf's
    scripting interface; an error when perf lost any."""
    with tempfile.TemporaryDirectory(prefix="vlakna-events-") as folder:
        lines = Path(folder) / "events.jsonl"
        _perf([perf, "script", "-i", data, "-s", str(HANDLERS), str(lines)], log, 600)
        if not lines.exists():
            raise ReadError("perf script ran no event handlers (is perf built with Python?)")
        with open(lines, encoding="ascii") as file:
            events = read_events(file)
    lost = lost_records(perf, data, log)
    if lost:
        raise ReadError(f"perf lost events of the record ({lost} records of losses)")
    return events
