"""The record as a trace in the Trace Event Format (a JSON object with
`traceEvents`), which the Perfetto UI and chrome://tracing open: a complete
event for each stretch on a processor, an instant event for each write, and
the threads' names. Times are in microseconds from the program's start; a
stretch says where its start and end were taken from (`begun_by`,
`ended_by`: the scheduler's sched_switch, perf's switch record, the
program's start or the thread's end)."""

import json


def _us(trace, ns: int) -> float:
    return (ns - trace.begun) / 1000


def trace_events(trace) -> dict:
    events = []
    for tid in trace.threads:
        events.append(
            {
                "ph": "M",
                "name": "thread_name",
                "pid": trace.pid,
                "tid": tid,
                "args": {"name": f"{trace.name(tid)} thread"},
            }
        )
    for s in trace.stretches:
        events.append(
            {
                "ph": "X",
                "name": f"on processor {s.cpu}",
                "cat": "stretch",
                "pid": trace.pid,
                "tid": s.tid,
                "ts": _us(trace, s.start),
                "dur": s.length / 1000,
                "args": {
                    "cpu": s.cpu,
                    "end": s.reason,
                    "taken_by": s.taken_by,
                    "begun_by": s.begun_by,
                    "ended_by": s.ended_by,
                },
            }
        )
    for tid, (time, cpu) in trace.woken.items():
        events.append(
            {
                "ph": "i",
                "s": "t",
                "name": "woken (created)",
                "cat": "wakeup",
                "pid": trace.pid,
                "tid": tid,
                "ts": _us(trace, time),
                "args": {"cpu": cpu},
            }
        )
    for w in trace.writes:
        events.append(
            {
                "ph": "i",
                "s": "t",
                "name": f"write fd {w.fd}",
                "cat": "write",
                "pid": trace.pid,
                "tid": w.tid,
                "ts": _us(trace, w.end),
                "args": {
                    "bytes": w.result,
                    "began_us": _us(trace, w.start),
                    "cpu": w.end_cpu,
                    "lines": w.lines,
                    **(
                        {"captured": w.captured[: max(w.result, 0)].decode("latin-1")}
                        if w.captured is not None
                        else {}
                    ),
                },
            }
        )
    return {
        "traceEvents": events,
        "displayTimeUnit": "ns",
        "otherData": {"program": "vlakna", "pid": trace.pid},
    }


def write_trace(trace, path, extra=(), other: dict = None) -> None:
    """Writes the trace with `extra` events beside the timeline's own and
    `other` in its otherData (the scheduler's state, where it was read)."""
    events = trace_events(trace)
    events["traceEvents"].extend(extra)
    events["otherData"].update(other or {})
    with open(path, "w", encoding="utf-8") as file:
        json.dump(events, file, separators=(",", ":"))
