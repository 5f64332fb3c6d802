"""The record as a trace in the Trace Event Format (a JSON object with
`traceEvents`), which the Perfetto UI and chrome://tracing open: a complete
event for each stretch on a processor, an instant event for each write, and
the threads' names. Times are in microseconds from the program's start; a
stretch says where its start and end were taken from (`begun_by`,
`ended_by`: the scheduler's sched_switch, perf's switch record, the
program's start or the thread's end). Where perf lost events of the record,
each loss is an async slice of its own ("perf lost N events", `cat`
"loss"), from the last event perf kept before it to its record of it, and
a write whose place in the output is not known has `"placed": false` and
no lines. Every event is kept, however many: the file is for tools that
zoom, not for the eye."""

import json
from typing import Optional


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
                    **({"placed": False} if w.offset is None else {}),
                    **(
                        {"captured": w.captured[: max(w.result, 0)].decode("latin-1")}
                        if w.captured is not None
                        else {}
                    ),
                },
            }
        )
    events += loss_events(trace)
    return {
        "traceEvents": events,
        "displayTimeUnit": "ns",
        "otherData": {"program": "vlakna", "pid": trace.pid},
    }


def loss_events(trace) -> list:
    """An async slice for each loss perf placed, on a track of its own."""
    events = []
    for index, loss in enumerate(trace.losses):
        if loss.cpu is None or loss.recorded is None:
            continue
        after = loss.after if loss.after is not None else trace.begun
        common = {
            "cat": "loss",
            "name": f"perf lost {loss.lost} event{'' if loss.lost == 1 else 's'}",
            "id": index,
            "pid": trace.pid,
            "tid": trace.pid,
        }
        events.append(
            {
                **common,
                "ph": "b",
                "ts": _us(trace, after),
                "args": {"cpu": loss.cpu, "lost": loss.lost},
            }
        )
        events.append({**common, "ph": "e", "ts": _us(trace, loss.recorded)})
    return events


def write_trace(trace, path, extra=(), other: Optional[dict] = None) -> None:
    """Writes the trace with `extra` events beside the timeline's own and
    `other` in its otherData (the scheduler's state, where it was read)."""
    events = trace_events(trace)
    events["traceEvents"].extend(extra)
    events["otherData"].update(other or {})
    # One string from the C encoder: json.dump would encode piece by piece in Python.
    text = json.dumps(events, separators=(",", ":"))
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
