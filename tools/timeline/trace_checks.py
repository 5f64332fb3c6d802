"""The checks the timeline passes before it is drawn: that what was read
from the record is exactly what the kernel recorded and what the program
printed. Each check returns what is wrong (empty when nothing is), so that
the command can say it and stop.

The bytes of the saved output are shared out among the writes in the order
the writes returned: writes to one pipe or terminal go in one at a time, so
the order they finish in is the order their bytes arrived in.

Where perf lost writes (its records of lost events say where, and its count
by event whether any were writes), the writes it kept carry less than the
output: those before the first loss have their place from the output's
start, those after the last from its end, and those in between none (their
lines are not known). The rest of every check holds as without a loss.
"""

from bisect import bisect_left
from itertools import groupby
from typing import Dict, List, Optional, Tuple

from tools.runs.output_check import CRLF, ONE, TWO
from tools.timeline.trace_model import Trace, Write

STDOUT = 1
V1, V2, OTHER = "Vlakno 1", "Vlakno 2", "other"
_KINDS = {ONE: V1, TWO: V2}


WRITE_EVENTS = ("syscalls:sys_enter_write", "syscalls:sys_exit_write")
NEVER = float("inf")


def stdout_writes(trace):
    return sorted((w for w in trace.writes if w.fd == STDOUT), key=lambda w: (w.end, w.start))


def writes_lost(trace: Trace) -> bool:
    """Whether perf may have lost writes: it lost events, and its count of
    the samples lost by event (where the kernel keeps one) names a write's."""
    if not trace.losses:
        return False
    if trace.lost_by_event:
        return any(trace.lost_by_event.get(name) for name in WRITE_EVENTS)
    return True


def write_gaps(trace: Trace) -> List[Tuple[float, float]]:
    """Where perf may have lost writes, as (from, to) in ns: from the last
    event it kept before each loss to its record of the loss; a loss with
    no place spans the whole record."""
    if not writes_lost(trace):
        return []
    return [
        (
            -NEVER if loss.cpu is None or loss.after is None else loss.after,
            NEVER if loss.cpu is None or loss.recorded is None else loss.recorded,
        )
        for loss in trace.losses
    ]


def written_bytes(trace) -> int:
    return sum(w.result for w in stdout_writes(trace) if w.result > 0)


def check_bytes(trace, output: bytes) -> list:
    problems = [
        f"a write of thread {w.tid} at {w.end} failed with error {-w.result}"
        for w in stdout_writes(trace)
        if w.result < 0
    ]
    written = written_bytes(trace)
    if written != len(output) and not (writes_lost(trace) and written < len(output)):
        problems.append(
            f"the writes in the record carry {written} bytes, the saved output has {len(output)}"
        )
    return problems


def _overlaps(stretches, what) -> list:
    problems = []
    ordered = sorted(stretches, key=lambda s: (s.start, s.end))
    for before, after in zip(ordered, ordered[1:]):
        if after.start < before.end:
            problems.append(
                f"{what}: thread {before.tid} from {before.start} to {before.end} and "
                f"thread {after.tid} from {after.start} to {after.end}"
            )
    return problems


def check_stretches(trace) -> list:
    """No thread on two processors at once, no processor with two threads."""
    problems = []
    for tid in trace.threads:
        problems += _overlaps(trace.of(tid), f"two stretches of thread {tid} overlap")
    by_cpu = lambda s: s.cpu  # noqa: E731
    for cpu, stretches in groupby(sorted(trace.stretches, key=by_cpu), key=by_cpu):
        problems += _overlaps(list(stretches), f"two threads hold processor {cpu} at once")
    problems += [
        f"a stretch of thread {s.tid} ends at {s.end}, before it starts at {s.start}"
        for s in trace.stretches
        if s.end < s.start
    ]
    return problems


def _inside(trace, tid, cpu, time) -> bool:
    return any(s.cpu == cpu and s.start <= time <= s.end for s in trace.of(tid))


def check_writes_inside(trace) -> list:
    """A thread makes a call only while it is on a processor: the call's
    start and its return each lie in a stretch of that thread there."""
    problems = []
    for w in trace.writes:
        for time, cpu, moment in ((w.start, w.cpu, "began"), (w.end, w.end_cpu, "returned")):
            if not _inside(trace, w.tid, cpu, time):
                problems.append(
                    f"a write of thread {w.tid} {moment} at {time} on processor {cpu}, "
                    "outside any stretch of that thread there"
                )
    return problems


def placed(trace, output: bytes) -> List[Write]:
    """Gives every write of the output its place in it (`offset`, None
    where it cannot be known) and returns those that have one, in order."""
    writes = [w for w in stdout_writes(trace) if w.result > 0]
    gaps = write_gaps(trace)
    first = min((low for low, _ in gaps), default=NEVER)
    last = max((high for _, high in gaps), default=-NEVER)
    head = [w for w in writes if w.end <= first]
    tail = [w for w in writes if w.start >= last] if gaps else []
    for w in writes:
        w.offset, w.lines = None, {}
    offset = 0
    for w in head:
        w.offset = offset
        offset += w.result
    offset = len(output) - sum(w.result for w in tail)
    for w in tail:
        w.offset = offset
        offset += w.result
    return head + tail


def _lines_by_count(writes: List[Write], output: bytes) -> bool:
    """The lines that end in each write, by kind, counted in the write's own
    bytes (C speed); False, with nothing given, where an odd line (one that
    ends in a thread's line without being one) would make the counts wrong."""
    whole = output.split(CRLF)[:-1]
    kinds = {kind: whole.count(line) for line, kind in _KINDS.items()}
    if any(output.count(line + CRLF) != kinds[kind] for line, kind in _KINDS.items()):
        return False
    end, unended = len(output), not output.endswith(CRLF)
    for w in writes:
        low, high = w.offset or 0, (w.offset or 0) + w.result
        lines = {
            kind: output.count(line + CRLF, max(low - len(line) - len(CRLF) + 1, 0), high)
            for line, kind in _KINDS.items()
        }
        ended = output.count(CRLF, max(low - 1, 0), high)  # the line ends in its bytes
        piece = unended and low < end <= high  # the prompt, which has none, ends in its last
        lines[OTHER] = ended - sum(lines.values()) + piece
        w.lines = {kind: n for kind, n in lines.items() if n}
    return True


def _lines_one_by_one(writes: List[Write], output: bytes) -> None:
    ends = [(w.offset or 0) + w.result for w in writes]
    starts = [w.offset or 0 for w in writes]
    at = 0
    while at < len(output):
        cut = output.find(CRLF, at)
        stop = len(output) if cut < 0 else cut + len(CRLF)
        kind = _KINDS.get(output[at : stop - len(CRLF)] if cut >= 0 else b"", OTHER)
        index = bisect_left(ends, stop)
        if index < len(writes) and starts[index] < stop:
            lines = writes[index].lines
            lines[kind] = lines.get(kind, 0) + 1
        at = stop


def share_out_lines(trace, output: bytes) -> None:
    """Gives every write its place in the output and the lines that end in
    its bytes, by kind (the prompt, with no line end, ends at the end)."""
    writes = placed(trace, output)
    if not _lines_by_count(writes, output):
        _lines_one_by_one(writes, output)


def lines_of(trace, tid) -> dict:
    """The lines, by kind, that ended in the writes of thread `tid`."""
    total: Dict[str, int] = {}
    for w in trace.writes:
        if w.tid == tid:
            for kind, count in w.lines.items():
                total[kind] = total.get(kind, 0) + count
    return total


def check_lines(trace, output: bytes, at_pty: bool) -> list:
    """The writes carry all the output's lines; at a terminal, where a line
    is a write of its own, "Vlakno 1" lines come from the started thread and
    "Vlakno 2" lines from the main thread, and from no other."""
    problems = []
    lines = output.split(CRLF)[:-1]  # whole lines only: the prompt has no line end
    counts = {V1: lines.count(ONE), V2: lines.count(TWO)}
    lost = writes_lost(trace)
    for kind, count in counts.items():
        carried = sum(lines_of(trace, tid).get(kind, 0) for tid in trace.threads)
        if carried != count and not (lost and carried < count):
            problems.append(f'the writes carry {carried} "{kind}" lines, the output has {count}')
    if at_pty and len(trace.threads) >= 2:
        main, started = trace.threads[0], trace.threads[1]
        for kind, writer in ((V1, started), (V2, main)):
            for w in trace.writes:
                if w.lines.get(kind) and w.tid != writer:
                    problems.append(
                        f'a "{kind}" line at byte {w.offset} was written by thread {w.tid}, '
                        f"not by the {trace.name(writer)} thread {writer}"
                    )
    return problems


def captured_writes(trace) -> list:
    """The writes to standard output whose first bytes the kernel kept in the
    record (Linux 7.x does, older kernels do not), where their place in the
    output is known (perf lost no write around them)."""
    return [w for w in stdout_writes(trace) if w.captured is not None and w.offset is not None]


def check_captured(trace, output: bytes) -> list:
    """Where the kernel kept the first bytes of each write, they are the
    saved output's at the write's place in it: the bytes the program handed
    over are the bytes that arrived. Only as many as were written count (a
    short write keeps more than it wrote)."""
    problems = []
    for w in captured_writes(trace):
        if w.result <= 0 or w.offset is None:
            continue
        kept = w.captured[: w.result]
        arrived = output[w.offset : w.offset + len(kept)]
        if kept != arrived:
            problems.append(
                f"a write of thread {w.tid} at byte {w.offset} began with {kept[:24]!r}, "
                f"the saved output there with {arrived[:24]!r}"
            )
    return problems


NO_WRITES = (
    "not checked: the record holds no writes (--no-writes), so neither the written bytes "
    "against the output, nor the writes inside their stretches, nor whose lines they carried"
)


def check_trace(trace, output: bytes, at_pty: bool, writes: bool = True) -> list:
    """Every check, in order; the lines are shared out, and the captured
    bytes compared, only when the bytes add up. A record made without the
    writes (`writes` False) must hold none, and only its stretches are
    checked (NO_WRITES says what is not)."""
    if not writes:
        problems = check_stretches(trace)
        if trace.writes:
            problems.append(f"a record without writes holds {len(trace.writes)} of them")
        if len(trace.threads) < 2:
            problems.append("the record holds no started thread")
        return problems
    problems = check_bytes(trace, output) + check_stretches(trace) + check_writes_inside(trace)
    if not problems:
        share_out_lines(trace, output)
        problems += check_captured(trace, output)
        problems += check_lines(trace, output, at_pty)
    if len(trace.threads) < 2:
        problems.append("the record holds no started thread")
    return problems
