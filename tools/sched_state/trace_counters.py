"""The scheduler's state as Trace Event Format events, beside the timeline's
own (trace.json): a counter track per thread with its virtual runtime and
deadline, one with the queue's average, an instant event at every reading
with every value as the kernel held it (ns, unmodified, by the kernel's own
field names), one at every tick and one at every switch with its cause.
Times are µs from the program's start, as in the rest of the trace. A
reading at a switch is put at perf's time of that switch (switch_times.py),
so that one switch has one time; its own stamp stays in `read_ns`, and
`event` names the kernel event every reading was taken at.

Every switch of the program's threads is there, each thread's last ones
too: on its way out a thread's entity has moved to the root group's queue,
whose virtual time is another clock (hundreds of seconds where the
program's group counts milliseconds). Those readings are kept as the
kernel held them, in events of their own category ("state-moved") that
say so, and stay off the counter tracks, whose scale they would break."""


from tools.sched_state.switch_times import EVENTS, switch_time

MOVED = "state-moved"  # the category of a reading taken on another queue
MOVED_WORDS = (
    "on its way out: the kernel has moved the thread's entity to the root group's queue, so these "
    "values are of that queue's virtual time, not comparable with the thread's readings before"
)


def _us(trace, ns: int) -> float:
    return (ns - trace.begun) / 1000


def _at(trace, sample) -> int:
    """When a reading is shown: perf's time of the switch it was taken at,
    else its own stamp."""
    found = switch_time(trace, sample)
    return sample.time if found is None else found


def _reading(trace, tid: int, sample, names: dict, category: str, group: dict) -> dict:
    """A reading as an instant event, every value as the kernel held it."""
    at = _at(trace, sample)
    args = {
        "kind": sample.kind,
        "event": EVENTS.get(sample.kind, sample.kind),
        "time_ns": at,
        "read_ns": sample.time,  # the BPF program's own stamp, at or before perf's
        "cpu": sample.cpu,
        "entity": {names[k]: v for k, v in sample.entity.items()},
        "queue": {names[k]: v for k, v in sample.queue.items()},
    }
    if sample.group:
        args["group"] = {group[k]: v for k, v in sample.group.items()}
    name = f"scheduler state ({sample.kind})"
    if category == MOVED:
        args["moved"] = MOVED_WORDS
        name = f"scheduler state ({sample.kind}, on the root group's queue)"
    return {
        "ph": "i",
        "s": "t",
        "name": name,
        "cat": category,
        "pid": trace.pid,
        "tid": tid,
        "ts": _us(trace, at),
        "args": args,
    }


def state_events(view, trace) -> list:
    names = view.state.fields.roles()
    said = view.state.fields.as_json()
    group = {
        **said.get("group", {}),
        **{f"queue {k}": v for k, v in said.get("group_queue", {}).items()},
    }
    events = []
    for tid, samples in view.readings.items():
        who = f"{trace.name(tid)} thread"
        for sample in samples:
            ts = _us(trace, _at(trace, sample))
            kept = {"vruntime": sample.entity["vruntime"]}
            if "deadline" in sample.entity:
                kept["deadline"] = sample.entity["deadline"]
            events.append(
                {
                    "ph": "C",
                    "name": f"virtual time: {who}",
                    "pid": trace.pid,
                    "ts": ts,
                    "args": kept,
                }
            )
            average = sample.average() if sample.kind in ("tick", "in") else None
            if average is not None:
                events.append(
                    {
                        "ph": "C",
                        "name": "virtual time: the queue's average",
                        "pid": trace.pid,
                        "ts": ts,
                        "args": {"average": round(average)},
                    }
                )
            events.append(_reading(trace, tid, sample, names, "state", group))
    for tid, samples in view.moved.items():
        events.extend(_reading(trace, tid, sample, names, MOVED, group) for sample in samples)
    for tick in view.ticks:
        events.append(
            {
                "ph": "i",
                "s": "p",
                "name": f"timer tick, processor {tick.cpu}",
                "cat": "tick",
                "pid": trace.pid,
                "ts": _us(trace, tick.time),
                "args": {"time_ns": tick.time, "cpu": tick.cpu},
            }
        )
    for cause in view.causes:
        events.append(
            {
                "ph": "i",
                "s": "t",
                "name": f"switch: {cause.cause}",
                "cat": "cause",
                "pid": trace.pid,
                "tid": cause.switch.leaving,
                "ts": _us(trace, cause.switch.time),
                "args": {
                    "why": cause.why,
                    "tick_ns": cause.tick,
                    "delay_ns": cause.delay,
                    **{k: round(v) for k, v in cause.numbers.items()},
                },
            }
        )
    return events


def state_other_data(view) -> dict:
    """What the trace's otherData says of the state: the kernel's field for
    each role, and the virtual runtime the timeline's panel counts from."""
    return {
        "scheduler": {
            "kernel": view.state.kernel,
            "fields": view.state.fields.roles(),
            "reference_vruntime": view.reference,
        }
    }
