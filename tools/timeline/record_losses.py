"""What perf lost of a record, and what it wrote twice, in the summary's
words and figures: how many events of which kinds, where (on which
processor, between which times since the program's start), and what the
timeline drew instead: the writes it kept, how many of the output's bytes
they carry, which of them have no known place in the output, and where the
stretches came from. Nothing is said where perf lost and repeated nothing."""

from typing import Dict, List, Optional, Tuple

from tools.perf.reading import Loss, Record
from tools.timeline.timeline_summary import duration_text
from tools.timeline.trace_checks import stdout_writes, written_bytes, writes_lost
from tools.timeline.trace_model import Trace

MEND = '"perf mmap: Use the head selected by read_init"'


def _since(trace: Trace, ns: Optional[int]) -> str:
    return "the record's start" if ns is None else duration_text(ns - trace.begun)


def _where(trace: Trace, loss: Loss) -> str:
    if loss.cpu is None:
        return f"{loss.lost} counted only at the record's end, with no place"
    return (
        f"{loss.lost} on processor {loss.cpu} between {_since(trace, loss.after)} and "
        f"{_since(trace, loss.recorded)}"
    )


def _by_event(lost_by_event: Dict[str, int]) -> str:
    return ", ".join(
        f"{count} {name.split(':')[-1]}" for name, count in sorted(lost_by_event.items())
    )


def _record_figures(trace: Trace, record: Record) -> dict:
    return {
        "lost": record.lost,
        "losses": [
            {
                "cpu": loss.cpu,
                "lost": loss.lost,
                "after_ns": None if loss.after is None else loss.after - trace.begun,
                "recorded_ns": None if loss.recorded is None else loss.recorded - trace.begun,
            }
            for loss in record.losses
        ],
        "lost_by_event": dict(sorted(record.lost_by_event.items())),
        "twice": record.twice,
    }


def lost_line(trace: Trace, record: Record, what: str) -> str:
    """The line that says what perf lost of a record and where."""
    kinds = f" ({_by_event(record.lost_by_event)})" if record.lost_by_event else ""
    places = "; ".join(_where(trace, loss) for loss in record.losses)
    return (
        f"lost by perf (its records of lost events): {record.lost} events of the record of "
        f"{what}{kinds}: {places}"
    )


def kept_line(trace: Trace, output: bytes) -> str:
    """What the timeline drew of a record of the program that lost events."""
    said = "what perf kept is drawn, each loss marked; the stretches come from the record of the processors"
    if not writes_lost(trace):
        return said + "; no write was lost"
    writes = stdout_writes(trace)
    unplaced = sum(1 for w in writes if w.result > 0 and w.offset is None)
    kept = written_bytes(trace)
    return (
        f"{said}; {len(writes)} whole writes kept carry {kept:,} of the output's {len(output):,} "
        f"bytes ({len(output) - kept:,} went out in writes perf lost), "
        f"{trace.cut_writes} writes with an end lost are left out, and {unplaced} of the kept "
        "ones lie between losses, with no known place in the output"
    )


def _records(count: int) -> str:
    return f"{count} record{'' if count == 1 else 's'}"


def twice_line(program: Record, processors: Optional[Record]) -> str:
    repeated = [f"{_records(program.twice)} of the program"] if program.twice else []
    if processors is not None and processors.twice:
        repeated.append(f"{_records(processors.twice)} of the processors")
    return (
        f"written twice by perf: {' and '.join(repeated)}, the same bytes (perf copies "
        "again what arrives while it drains its buffer, until the mend "
        f"{MEND}); each is read once"
    )


def loss_summary(
    trace: Trace, program: Record, processors: Optional[Record], output: bytes
) -> Tuple[List[str], dict]:
    """The summary's lines on what perf lost or wrote twice (none where it
    did neither), and their figures."""
    said = []
    if program.losses:
        said += [lost_line(trace, program, "the program"), kept_line(trace, output)]
    if processors is not None and processors.losses:
        said.append(
            lost_line(trace, processors, "the processors")
            + "; where its switch is missing, a stretch's boundary comes from perf's own "
            "switch record"
        )
    if program.twice or (processors is not None and processors.twice):
        said.append(twice_line(program, processors))
    figures = {
        "program": _record_figures(trace, program)
        | {
            "cut_writes": trace.cut_writes,
            "kept_bytes": written_bytes(trace),
            "unplaced_writes": sum(
                1 for w in stdout_writes(trace) if w.result > 0 and w.offset is None
            ),
        },
        "processors": None if processors is None else _record_figures(trace, processors),
    }
    return said, figures
