"""The short summary of one recorded run: how long the started thread
waited for its first stretch, the handovers between the threads and why
they happened, the stretches' lengths, the moves between processors, the
lines and writes of each thread, and the run's wall time."""

from statistics import median

from tools.runs.output_check import CRLF, ONE, TWO
from tools.timeline.trace_checks import captured_writes, lines_of, stdout_writes
from tools.timeline.trace_model import BLOCKED, EXITED, PREEMPTED


def _count(number: int, one: str, many: str) -> str:
    return f"{number} {one if number == 1 else many}"


def duration_text(ns: float) -> str:
    if ns >= 1e6:
        return f"{ns / 1e6:.3f} ms"
    return f"{ns / 1e3:.1f} µs"


def handovers(trace) -> list:
    """Stretches that ended with the other thread's the next to begin, as
    (the one that ended, the one that began)."""
    ordered = sorted(trace.stretches, key=lambda s: (s.start, s.tid))
    return [
        (before, after)
        for before, after in zip(ordered, ordered[1:])
        if before.tid != after.tid and after.start >= before.end
    ]


def migrations(trace, tid) -> int:
    stretches = trace.of(tid)
    return sum(1 for a, b in zip(stretches, stretches[1:]) if a.cpu != b.cpu)


def first_handover(trace):
    """The first stretch of the started thread, with the main thread's
    stretch that ended to make way for it: None for that when the main
    thread was still on a processor (another one) when the started thread
    first ran. None when the started thread never ran."""
    main, started = trace.threads[0], trace.threads[1]
    firsts = trace.of(started)
    if not firsts:
        return None
    first = firsts[0]
    if any(s.start <= first.start < s.end for s in trace.of(main)):
        return None, first
    before = [s for s in trace.of(main) if s.end <= first.start]
    return (before[-1] if before else None), first


def captured_line(trace) -> str:
    """Whether the written bytes the kernel kept could be held against the
    saved output (the checks have compared them by the time this is said)."""
    kept = [len(w.captured[: max(w.result, 0)]) for w in captured_writes(trace) if w.result > 0]
    writes = sum(1 for w in stdout_writes(trace) if w.result > 0)
    if not kept:
        return (
            "written bytes: this kernel keeps none of a write's bytes in the record, "
            "so they could not be compared with the saved output"
        )
    span = f"{min(kept)}" if min(kept) == max(kept) else f"{min(kept)} to {max(kept)}"
    return (
        f"written bytes: the kernel kept the first {span} bytes of "
        f"{len(kept)} of the {writes} writes, and every one is the saved output's at its place"
    )


def perf_log_line(log) -> str:
    """What perf said of itself while it recorded and read, which is kept
    apart from what the program wrote."""
    said = [line for line in log.read_text(errors="replace").splitlines() if line.strip()]
    messages = [line for line in said if not line.startswith("$ ")]
    if not messages:
        return "perf's own messages: none (perf.log)"
    return f"perf's own messages: {_count(len(messages), 'line', 'lines')}, kept in perf.log"


def summary_lines(trace, output: bytes, setting, seconds: float) -> list:
    main, started = trace.threads[0], trace.threads[1]
    printed = output.split(CRLF)[:-1]
    said = [f"vlakna timeline, {setting.name} ({setting.title()})"]
    firsts = trace.of(started)
    created = trace.created.get(started, trace.woken.get(started, (trace.begun,))[0])
    if firsts:
        said.append(
            "started thread: created "
            f"{duration_text(created - trace.begun)} after the program began, first on a processor "
            f"{duration_text(firsts[0].start - created)} after its creation"
        )
    first = first_handover(trace)
    if first and first[0]:
        before, after = first
        said.append(
            f"first handover: the main thread's stretch of {duration_text(before.length)} on "
            f"processor {before.cpu} ended {before.reason}"
            + (f" (taken by {trace.taker(before)})" if before.taken_by else "")
            + f"; the started thread then ran {duration_text(after.length)} and its stretch ended "
            f"{after.reason}"
        )
    if first and not first[0]:
        said.append(
            f"the started thread first ran on processor {first[1].cpu} for "
            f"{duration_text(first[1].length)} while the main thread was on another; its stretch "
            f"ended {first[1].reason}"
        )
    pairs = handovers(trace)
    reasons = {
        reason: sum(1 for b, _ in pairs if b.reason == reason)
        for reason in (PREEMPTED, BLOCKED, EXITED)
    }
    said.append(
        f"handovers between the threads: {len(pairs)} ({reasons[PREEMPTED]} preempted, "
        f"{reasons[BLOCKED]} waiting, {reasons[EXITED]} at an exit)"
    )
    for tid, line in ((main, TWO), (started, ONE)):
        stretches = [s.length for s in trace.of(tid)]
        writes = [w for w in trace.writes if w.tid == tid and w.fd == 1]
        carried = lines_of(trace, tid)
        said.append(
            f"{trace.name(tid)} thread {tid}: {_count(len(stretches), 'stretch', 'stretches')}, longest "
            f"{duration_text(max(stretches, default=0))}, median {duration_text(median(stretches or [0]))}; "
            f"{_count(migrations(trace, tid), 'migration', 'migrations')}; printed "
            f'{printed.count(line)} "{line.decode()}" lines; made '
            f"{_count(len(writes), 'write', 'writes')} of "
            f"{sum(max(w.result, 0) for w in writes)} bytes carrying "
            + ", ".join(
                f'{n} "{k}"' if k != "other" else f"{n} other" for k, n in sorted(carried.items())
            )
            + (" lines" if carried else "no lines")
        )
    said.append(captured_line(trace))
    said.append(
        f"wall time: {duration_text(trace.ended - trace.begun)} from the program's start to its end "
        f"in the record; {seconds * 1000:.1f} ms for the whole run under perf"
    )
    return said
