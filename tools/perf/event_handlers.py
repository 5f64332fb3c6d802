"""Run by perf itself, in its own Python (`perf script -s event_handlers.py
OUT`): writes every event of a record into the file OUT, one JSON object a
line, with the fields by the names the kernel gives them.

This is perf's scripting interface, which hands a tracepoint's fields over
by name whatever the kernel's print format for it says, and so whether or
not perf's libtraceevent understands that format (Linux 7.x gives
`sys_enter_write` a print format that perf 6.1 cannot print, and a field
with the written bytes). Nothing here prints: perf's own standard output
and standard error are kept apart from the events.

A line is one of
  {"event": "sched:sched_switch", "time": NS, "cpu": N, "tid": N, "fields": {...}}
  {"event": "switch", "time": NS, "cpu": N, "pid": N, "tid": N, "out": B, "preempt": B}
the second for perf's own switch records (`perf record --switch-events`).
A field that holds bytes is written as {"hex": "..."}.
"""

import json
import sys

_out = None


def trace_begin():
    global _out
    _out = open(sys.argv[1], "w", encoding="ascii")


def _plain(value):
    if isinstance(value, (bytes, bytearray)):
        return {"hex": bytes(value).hex()}
    return value


def _write(record):
    _out.write(json.dumps(record, separators=(",", ":")) + "\n")


def trace_unhandled(event_name, context, fields):
    subsystem, _, name = event_name.partition("__")
    _write(
        {
            "event": f"{subsystem}:{name}",
            "time": fields["common_s"] * 1_000_000_000 + fields["common_ns"],
            "cpu": fields["common_cpu"],
            "tid": fields["common_pid"],
            "fields": {
                key: _plain(value) for key, value in fields.items() if not key.startswith("common_")
            },
        }
    )


def context_switch(ts, cpu, pid, tid, np_pid, np_tid, machine_pid, out, out_preempt, *rest):
    _write(
        {
            "event": "switch",
            "time": ts,
            "cpu": cpu,
            "pid": pid,
            "tid": tid,
            "out": bool(out),
            "preempt": bool(out_preempt),
        }
    )


def trace_end():
    _out.close()
