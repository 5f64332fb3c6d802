"""The virtual-time chart's data for the page, from the scheduler's state
that the timeline command put into trace.json (its "state", "tick" and
"cause" events): each thread's virtual runtime as the kernel advanced it,
its deadline as each reading found it, the queue's marks (EEVDF's average
virtual runtime, or on CFS, which keeps no average, its min_vruntime), the
ticks and each switch with what decided it. The same path as the
timeline's picture (tools/timeline/virtual_time_panel.py), in µs of real
time since the program's start and µs of virtual time from the main
thread's first reading. None where the trace holds no state.

bpftrace reads the state at a switch some µs before perf records that
switch (perf's lag): each reading at a switch is put at perf's time of it,
and the started thread's placement at its creation, so that one event has
one time on the chart and in the page's tables."""

from types import SimpleNamespace
from typing import Dict, List, Optional

from tools.sched_state.fields import ENTITY_ROLES, QUEUE_ROLES
from tools.sched_state.placement import apart_ns, with_placement
from tools.sched_state.reading import Sample, queue_average
from tools.timeline.virtual_time_panel import CAUSE_WORDS, vruntime_path

NS = 1000  # ns a µs
LANES = ("main thread", "started thread")
SNAP_NS = 50_000  # how far after bpftrace's reading at a switch perf's record of it may come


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


def _snapped(sample: Sample, boundaries: Dict[str, List[int]]) -> Sample:
    """A reading at a switch, at perf's time of that switch."""
    times = boundaries.get(f"{sample.kind} {sample.tid}", [])
    found = [t for t in times if sample.time - NS <= t <= sample.time + SNAP_NS]
    if found:
        sample.time = min(found, key=lambda t: abs(t - sample.time))
    return sample


def state_samples(trace: dict, chart: dict, created_us: Optional[float]) -> dict:
    """lane -> the readings of the scheduler's state of that thread, in the
    order of time, with the trace's fields by their roles; {} where the trace
    holds no state."""
    meta = (trace.get("otherData") or {}).get("scheduler")
    if not isinstance(meta, dict):
        return {}
    lane_of = {
        e["tid"]: LANES.index(e["args"]["name"])
        for e in trace["traceEvents"]
        if e["ph"] == "M" and (e.get("args") or {}).get("name") in LANES
    }
    tid_of = {lane: tid for tid, lane in lane_of.items()}
    boundaries: Dict[str, List[int]] = {}
    for lane, _, start, length, _, _ in chart["stretches"]:
        boundaries.setdefault(f"in {tid_of[lane]}", []).append(round(start * NS))
        boundaries.setdefault(f"out {tid_of[lane]}", []).append(round((start + length) * NS))
    readings: Dict[int, List[Sample]] = {}
    for event in trace["traceEvents"]:
        if event.get("cat") == "state" and event.get("tid") in lane_of:
            sample = _snapped(_sample(event, meta["fields"]), boundaries)
            if sample.kind == "wakeup-new" and created_us is not None:
                sample.time = round(created_us * NS)
            readings.setdefault(lane_of[event["tid"]], []).append(sample)
    for samples in readings.values():
        samples.sort(key=lambda s: s.time)
    return readings


def virtual_chart(trace: dict, chart: dict, created_us: Optional[float]) -> Optional[dict]:
    """`chart`: the timeline chart's rows (its stretches); `created_us`: the
    started thread's creation, µs since the program's start."""
    meta = (trace.get("otherData") or {}).get("scheduler")
    readings = state_samples(trace, chart, created_us)
    if not readings or not isinstance(meta, dict):
        return None
    events = trace["traceEvents"]
    reference = meta["reference_vruntime"]
    marks = queue_marks(meta)
    end = round(chart["end"] * NS)
    created = {1: round(created_us * NS)} if created_us is not None else {}

    def vt(value: float) -> float:
        return virtual_us(value, reference)

    threads, averages = [], []
    for lane, samples in sorted(readings.items()):
        full = with_placement(SimpleNamespace(created=created), lane, samples)
        threads.append(
            {
                "lane": lane,
                "path": [[t / NS, vt(v)] for t, v in vruntime_path(full, end)],
                "deadline": [
                    [s.time / NS, vt(s.entity["deadline"])] for s in full if "deadline" in s.entity
                ],
                "readings": [
                    [s.time / NS, s.kind]
                    + [vt(s.entity[k]) if k in s.entity else None for k in ("vruntime", "deadline")]
                    for s in full
                ],
            }
        )
        for s in samples:
            if s.kind in ("tick", "in", "wakeup-new"):
                mark = (
                    s.queue.get("base")
                    if marks == "min_vruntime"
                    else queue_average(s.queue, s.entity)
                )
                if mark is not None:
                    averages.append([s.time / NS, vt(mark)])
    switches = sorted(
        (
            [e["ts"], CAUSE_WORDS.get(e["name"].removeprefix("switch: "), e["name"]), e["args"]]
            for e in events
            if e.get("cat") == "cause"
        ),
        key=lambda s: s[0],
    )
    return {
        "threads": threads,
        "queue_marks": marks,  # what "averages" holds: "average" or "min_vruntime"
        "averages": sorted(averages),
        "ticks": sorted(e["ts"] for e in events if e.get("cat") == "tick"),
        "switches": [[at, cause, args.get("why", "")] for at, cause, args in switches],
        "kernel": meta.get("kernel", ""),
        "reference": reference,  # the kernel's virtual time that is 0 µs here
    }
