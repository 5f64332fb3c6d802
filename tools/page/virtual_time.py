"""The virtual-time panel's data for the page, from the scheduler's state
that the timeline command put into trace.json (its "state", "tick" and
"cause" events): each thread's virtual runtime as the kernel advanced it,
its deadline as each reading found it, the queue's marks (EEVDF's average
virtual runtime, or on CFS, which keeps no average, its min_vruntime), the
ticks and each switch with what decided it. The same path as the
timeline's picture (tools/timeline/virtual_time_panel.py), in µs of real
time since the program's start and µs of virtual time from the main
thread's first reading. None where the trace holds no state."""

from types import SimpleNamespace
from typing import Dict, List, Optional

from tools.sched_state.fields import ENTITY_ROLES, QUEUE_ROLES
from tools.sched_state.reading import Sample, queue_average
from tools.timeline.virtual_time_panel import CAUSE_WORDS, vruntime_path, with_placement

NS = 1000  # ns a µs
WRAP = 1 << 64  # the kernel keeps virtual time in unsigned 64 bits and compares it signed


def apart_ns(value: float, reference: float) -> float:
    """value - reference as the kernel compares virtual times: their
    difference read as a signed 64-bit number, so that a virtual runtime
    just below 2^64 (the kernel's "negative") lies just before one just
    above 0, not 2^64 ns from it."""
    difference = value - reference
    if difference >= WRAP // 2:
        difference -= WRAP
    elif difference < -(WRAP // 2):
        difference += WRAP
    return difference


def virtual_us(value: float, reference: float) -> float:
    """A virtual time in µs from `reference` (the main thread's first reading)."""
    return apart_ns(value, reference) / NS


def _sample(event: dict, roles: dict) -> Sample:
    # The entity's and the queue's roles are named apart: one kernel name can be both
    # (load.weight is the entity's weight and the queue's load).
    entity_role = {name: role for role, name in roles.items() if role in ENTITY_ROLES}
    queue_role = {name: role for role, name in roles.items() if role in QUEUE_ROLES}
    args = event["args"]
    return Sample(
        args["kind"],
        round(event["ts"] * NS),
        args["cpu"],
        event["tid"],
        entity={entity_role[k]: v for k, v in args["entity"].items() if k in entity_role},
        queue={queue_role[k]: v for k, v in args["queue"].items() if k in queue_role},
    )


def queue_marks(meta: dict) -> str:
    """What the queue's marks are: "average", EEVDF's average virtual
    runtime (a thread at or below it is eligible), or "min_vruntime", CFS's
    smallest virtual runtime of the queue, where the trace says its kernel
    was CFS or its fields hold neither deadlines nor the sums of an average."""
    roles = meta.get("fields") or {}
    if meta.get("scheduler") == "CFS" or not ({"deadline", "weighted_sum"} & set(roles)):
        return "min_vruntime"
    return "average"


def state_samples(trace: dict, tids) -> dict:
    """tid -> the readings of the scheduler's state of that thread, in the
    order of time, with the trace's fields by their roles; {} where the trace
    holds no state."""
    meta = (trace.get("otherData") or {}).get("scheduler")
    if not isinstance(meta, dict):
        return {}
    readings: Dict[int, List[Sample]] = {}
    for event in trace["traceEvents"]:
        if event.get("cat") == "state" and event.get("tid") in tids:
            readings.setdefault(event["tid"], []).append(_sample(event, meta["fields"]))
    for samples in readings.values():
        samples.sort(key=lambda s: s.time)
    return readings


def virtual_chart(trace: dict, lane_of: dict, created_us: dict) -> Optional[dict]:
    """`lane_of`: tid -> the chart's lane; `created_us`: tid -> when the
    thread was created (its wake-up), µs since the program's start."""
    meta = (trace.get("otherData") or {}).get("scheduler")
    if not isinstance(meta, dict):
        return None
    events = trace["traceEvents"]
    reference = meta["reference_vruntime"]
    readings = state_samples(trace, lane_of)
    if not readings:
        return None
    marks = queue_marks(meta)
    end = max(round(e["ts"] * NS) for e in events if "ts" in e)
    placed = SimpleNamespace(created={tid: round(us * NS) for tid, us in created_us.items()})

    def vt(value: float) -> float:
        return virtual_us(value, reference)

    threads, averages = [], []
    for tid, samples in sorted(readings.items(), key=lambda item: lane_of[item[0]]):
        full = with_placement(placed, tid, samples)
        threads.append(
            {
                "lane": lane_of[tid],
                "path": [[t / NS, vt(v)] for t, v in vruntime_path(full, end)],
                "deadline": [
                    [s.time / NS, vt(s.entity["deadline"])] for s in full if "deadline" in s.entity
                ],
                "readings": [
                    [s.time / NS, vt(s.entity["vruntime"]), s.kind, s.entity] for s in full
                ],
            }
        )
        for s in samples:
            if s.kind not in ("tick", "in"):
                continue
            if marks == "min_vruntime":
                mark = s.queue.get("base")
            else:
                mark = queue_average(s.queue, s.entity)
            if mark is not None:
                averages.append([s.time / NS, vt(mark)])
    ticks = sorted(e["ts"] for e in events if e.get("cat") == "tick")
    switches = [
        [
            e["ts"],
            CAUSE_WORDS.get(e["name"].removeprefix("switch: "), e["name"]),
            e["args"].get("why", ""),
        ]
        for e in events
        if e.get("cat") == "cause"
    ]
    decided = next(
        (
            e
            for e in events
            if e.get("cat") == "cause"
            and e.get("name") == "switch: tick"
            and lane_of.get(e.get("tid")) == 0
            and isinstance(e["args"].get("delay_ns"), int)
        ),
        None,
    )
    handover = None
    if decided is not None:
        at, tick = decided["ts"], decided["ts"] - decided["args"]["delay_ns"] / NS
        handover = [tick - 0.3 * (at - tick), at + max(60.0, at - tick)]
    return {
        "handover": handover,
        "decided": None
        if decided is None
        else {
            "at": decided["ts"],
            "tick": decided["ts"] - decided["args"]["delay_ns"] / NS,
            **{
                key: vt(value)
                if "vruntime" in key or "deadline" in key or "protection" in key
                else value
                for key, value in decided["args"].items()
                if isinstance(value, (int, float))
            },
        },
        "threads": threads,
        "queue_marks": marks,  # what "averages" holds: "average" or "min_vruntime"
        "averages": sorted(averages),
        "ticks": ticks,
        "switches": sorted(switches),
        "kernel": meta.get("kernel", ""),
    }
