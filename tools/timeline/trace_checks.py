"""The checks the timeline passes before it is drawn: that what was read
from the record is exactly what the kernel recorded and what the program
printed. Each check returns what is wrong (empty when nothing is), so that
the command can say it and stop.

The bytes of the saved output are shared out among the writes in the order
the writes returned: writes to one pipe or terminal go in one at a time, so
the order they finish in is the order their bytes arrived in.
"""

from bisect import bisect_left
from itertools import groupby

from tools.runs.output_check import CRLF, ONE, TWO

STDOUT = 1
V1, V2, OTHER = "Vlakno 1", "Vlakno 2", "other"
_KINDS = {ONE: V1, TWO: V2}


def stdout_writes(trace):
    return sorted((w for w in trace.writes if w.fd == STDOUT), key=lambda w: (w.end, w.start))


def check_bytes(trace, output: bytes) -> list:
    problems = [
        f"a write of thread {w.tid} at {w.end} failed with error {-w.result}"
        for w in stdout_writes(trace)
        if w.result < 0
    ]
    written = sum(w.result for w in stdout_writes(trace) if w.result > 0)
    if written != len(output):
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


def share_out_lines(trace, output: bytes) -> None:
    """Gives every write its place in the output and the lines that end in
    its bytes, by kind (the prompt, with no line end, ends at the end)."""
    writes = [w for w in stdout_writes(trace) if w.result > 0]
    ends = []
    offset = 0
    for w in writes:
        w.offset, w.lines = offset, {}
        offset += w.result
        ends.append(offset)
    at = 0
    while at < len(output):
        cut = output.find(CRLF, at)
        stop = len(output) if cut < 0 else cut + len(CRLF)
        kind = _KINDS.get(output[at : stop - len(CRLF)] if cut >= 0 else b"", OTHER)
        index = bisect_left(ends, stop)
        if index < len(writes):
            lines = writes[index].lines
            lines[kind] = lines.get(kind, 0) + 1
        at = stop


def lines_of(trace, tid) -> dict:
    """The lines, by kind, that ended in the writes of thread `tid`."""
    total = {}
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
    for kind, count in counts.items():
        carried = sum(lines_of(trace, tid).get(kind, 0) for tid in trace.threads)
        if carried != count:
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
    record (Linux 7.x does, older kernels do not)."""
    return [w for w in stdout_writes(trace) if w.captured is not None]


def check_captured(trace, output: bytes) -> list:
    """Where the kernel kept the first bytes of each write, they are the
    saved output's at the write's place in it: the bytes the program handed
    over are the bytes that arrived. Only as many as were written count (a
    short write keeps more than it wrote)."""
    problems = []
    for w in captured_writes(trace):
        if w.result <= 0:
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
