"""The short summary of one recorded run: how long the started thread
waited for its first stretch, the handovers between the threads and why
they happened, the stretches' lengths, the moves between processors, the
lines and writes of each thread, where the stretches' boundaries came from
and how far perf's own switch records lag behind the scheduler's, the run's
wall time and, beside the unrecorded runs, what the record changed. Every
figure of it is also kept by name, for summary.json."""

from statistics import median

from tools.runs.output_check import CRLF, ONE, TWO
from tools.timeline.trace_checks import NO_WRITES, captured_writes, lines_of, stdout_writes
from tools.timeline.creation import HEADING, creation_of, creation_words
from tools.timeline.trace_model import (
    BLOCKED,
    EXITED,
    PERF,
    PREEMPTED,
    PROGRAM_START,
    SCHEDULER,
    THREAD_END,
)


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


def perf_messages(log) -> int:
    """The lines perf said of itself in the log (the commands excepted)."""
    said = [line for line in log.read_text(errors="replace").splitlines() if line.strip()]
    return sum(1 for line in said if not line.startswith("$ "))


def perf_log_line(log) -> str:
    """What perf said of itself while it recorded and read, which is kept
    apart from what the program wrote."""
    messages = perf_messages(log)
    if not messages:
        return "perf's own messages: none (perf.log)"
    return f"perf's own messages: {_count(messages, 'line', 'lines')}, kept in perf.log"


def boundaries_line(trace) -> tuple:
    """Where the stretches' starts and ends were taken from."""
    starts = {by: 0 for by in (SCHEDULER, PERF, PROGRAM_START)}
    ends = {by: 0 for by in (SCHEDULER, PERF, THREAD_END)}
    for stretch in trace.stretches:
        starts[stretch.begun_by] = starts.get(stretch.begun_by, 0) + 1
        ends[stretch.ended_by] = ends.get(stretch.ended_by, 0) + 1
    said = (
        "stretch boundaries: "
        + ", ".join(f"{n} ends at {by}" for by, n in ends.items())
        + "; "
        + ", ".join(f"{n} starts at {by}" for by, n in starts.items())
    )
    return said, {"ends": ends, "starts": starts}


def _lags(pairs) -> dict:
    lags = [perf - scheduler for scheduler, perf in pairs]
    return {
        "count": len(lags),
        "median_ns": median(lags) if lags else None,
        "max_ns": max(lags) if lags else None,
    }


def perf_lag(trace) -> dict:
    """How long after the scheduler's switch perf wrote its own switch
    record of it, at the stretches' ends and starts that have both."""
    return {
        "ends": _lags(
            (s.end, s.perf_end)
            for s in trace.stretches
            if s.ended_by == SCHEDULER and s.perf_end is not None
        ),
        "starts": _lags(
            (s.start, s.perf_start)
            for s in trace.stretches
            if s.begun_by == SCHEDULER and s.perf_start is not None
        ),
    }


def perf_lag_line(lag: dict) -> str:
    parts = [
        f"at {_count(figures['count'], where[:-1], where)}, median "
        f"{duration_text(figures['median_ns'])}, at most {duration_text(figures['max_ns'])}"
        for where, figures in lag.items()
        if figures["count"]
    ]
    return (
        "perf's lag behind the scheduler, part of what the record costs: its own switch record "
        "came after the sched_switch "
        + ("; ".join(parts) if parts else "at no boundary that has both (nothing to measure)")
    )


def _thread_line(trace, tid, line: bytes, printed: list, writes_kept: bool) -> tuple:
    stretches = [s.length for s in trace.of(tid)]
    writes = [w for w in trace.writes if w.tid == tid and w.fd == 1]
    carried = lines_of(trace, tid)
    figures = {
        "tid": tid,
        "stretches": len(stretches),
        "longest_stretch_ns": max(stretches, default=0),
        "median_stretch_ns": median(stretches or [0]),
        "migrations": migrations(trace, tid),
        f"printed {line.decode()!r} lines": printed.count(line),
    }
    said = (
        f"{trace.name(tid)} thread {tid}: {_count(len(stretches), 'stretch', 'stretches')}, longest "
        f"{duration_text(figures['longest_stretch_ns'])}, median "
        f"{duration_text(figures['median_stretch_ns'])}; "
        f"{_count(figures['migrations'], 'migration', 'migrations')}; printed "
        f'{printed.count(line)} "{line.decode()}" lines; '
    )
    if not writes_kept:
        return said + "its writes were not recorded (--no-writes)", figures
    figures.update(
        writes=len(writes),
        written_bytes=sum(max(w.result, 0) for w in writes),
        lines_carried=dict(sorted(carried.items())),
    )
    said += (
        f"made {_count(len(writes), 'write', 'writes')} of {figures['written_bytes']} bytes carrying "
        + ", ".join(
            f'{n} "{k}"' if k != "other" else f"{n} other" for k, n in sorted(carried.items())
        )
        + (" lines" if carried else "no lines")
    )
    return said, figures


def summary(
    trace, output: bytes, setting, seconds: float, writes: bool = True, observed=None, read=None
):
    """The summary's lines and every figure in them, by name (summary.json);
    `observed` is the observer effect's figures (observer_effect.py), None
    for none; `read` the BPF program's readings at each creation
    (creation.py), where the scheduler's state was recorded."""
    main, started = trace.threads[0], trace.threads[1]
    printed = output.split(CRLF)[:-1]
    said = [f"vlakna timeline, {setting.name} ({setting.title()})"]
    figures = {
        "setting": {"name": setting.name, "title": setting.title(), "policy": setting.policy},
        "writes_recorded": writes,
    }
    firsts = trace.of(started)
    creation = creation_of(trace, started, read)
    created = creation.time if creation is not None else trace.begun
    figures["creation"] = {
        "counted_from": HEADING,
        "source": creation.source if creation is not None else None,
    }
    if firsts:
        figures["started_thread"] = {
            "created_after_start_ns": created - trace.begun,
            "first_on_after_creation_ns": firsts[0].start - created,
        }
        said.append(
            "started thread: created "
            f"{duration_text(created - trace.begun)} after the program began, first on a processor "
            f"{duration_text(firsts[0].start - created)} after its creation "
            f"({creation_words(creation)})"
        )
    first = first_handover(trace)
    figures["first_handover"] = None
    if first and first[0]:
        before, after = first
        figures["first_handover"] = {
            "main_stretch_ns": before.length,
            "main_cpu": before.cpu,
            "main_ended": before.reason,
            "taken_by": trace.taker(before) if before.taken_by else None,
            "started_stretch_ns": after.length,
            "started_ended": after.reason,
        }
        said.append(
            f"first handover: the main thread's stretch of {duration_text(before.length)} on "
            f"processor {before.cpu} ended {before.reason}"
            + (f" (taken by {trace.taker(before)})" if before.taken_by else "")
            + f"; the started thread then ran {duration_text(after.length)} and its stretch ended "
            f"{after.reason}"
        )
    if first and not first[0]:
        figures["first_stretch_beside_main"] = {
            "cpu": first[1].cpu,
            "length_ns": first[1].length,
            "ended": first[1].reason,
        }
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
    figures["handovers"] = {"total": len(pairs), **reasons}
    said.append(
        f"handovers between the threads: {len(pairs)} ({reasons[PREEMPTED]} preempted, "
        f"{reasons[BLOCKED]} waiting, {reasons[EXITED]} at an exit)"
    )
    threads = {}
    for tid, line in ((main, TWO), (started, ONE)):
        text, thread = _thread_line(trace, tid, line, printed, writes)
        said.append(text)
        threads[trace.name(tid)] = thread
    figures["threads"] = threads
    said.append(captured_line(trace) if writes else NO_WRITES)
    figures["written_bytes_compared"] = bool(writes and captured_writes(trace))
    text, figures["boundaries"] = boundaries_line(trace)
    said.append(text)
    lag = perf_lag(trace)
    figures["perf_lag"] = lag
    said.append(perf_lag_line(lag))
    figures["wall_time"] = {
        "life_in_record_ns": trace.ended - trace.begun,
        "run_under_perf_s": seconds,
    }
    said.append(
        f"wall time: {duration_text(trace.ended - trace.begun)} from the program's start to its end "
        f"in the record; {seconds * 1000:.1f} ms for the whole run under perf"
    )
    if observed is not None:
        figures["observer_effect"] = observed.figures
        said += observed.lines
    return said, figures


def summary_lines(trace, output: bytes, setting, seconds: float) -> list:
    """The summary's lines alone, of a record with its writes."""
    return summary(trace, output, setting, seconds)[0]
