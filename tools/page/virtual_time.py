"""The virtual-time panel's data for the page, from the scheduler's state
that the timeline command put into trace.json (its "state", "tick" and
"cause" events): each thread's virtual runtime as the kernel advanced it,
its deadline as each reading found it, the queue's average, the ticks and
each switch with what decided it. The same path as the timeline's picture
(tools/timeline/virtual_time_panel.py), in µs of real time since the
program's start and µs of virtual time from the main thread's first
reading. None where the trace holds no state."""

from types import SimpleNamespace
from typing import Optional

from tools.sched_state.reading import Sample, queue_average
from tools.timeline.virtual_time_panel import CAUSE_WORDS, vruntime_path, with_placement

NS = 1000  # ns a µs


def _sample(event: dict, roles: dict) -> Sample:
    by_name = {name: role for role, name in roles.items()}
    args = event["args"]
    return Sample(
        args["kind"],
        round(event["ts"] * NS),
        args["cpu"],
        event["tid"],
        entity={by_name[k]: v for k, v in args["entity"].items() if k in by_name},
        queue={by_name[k]: v for k, v in args["queue"].items() if k in by_name},
    )


def virtual_chart(trace: dict, lane_of: dict, created_us: dict) -> Optional[dict]:
    """`lane_of`: tid -> the chart's lane; `created_us`: tid -> when the
    thread was created (its wake-up), µs since the program's start."""
    meta = (trace.get("otherData") or {}).get("scheduler")
    if not isinstance(meta, dict):
        return None
    events = trace["traceEvents"]
    roles = meta["fields"]
    reference = meta["reference_vruntime"]
    readings = {}
    for event in events:
        if event.get("cat") == "state" and event.get("tid") in lane_of:
            readings.setdefault(event["tid"], []).append(_sample(event, roles))
    if not readings:
        return None
    end = max(round(e["ts"] * NS) for e in events if "ts" in e)
    placed = SimpleNamespace(created={tid: round(us * NS) for tid, us in created_us.items()})
    vt = lambda v: (v - reference) / NS  # noqa: E731
    threads, averages = [], []
    for tid, samples in sorted(readings.items(), key=lambda item: lane_of[item[0]]):
        samples.sort(key=lambda s: s.time)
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
            average = queue_average(s.queue, s.entity) if s.kind in ("tick", "in") else None
            if average is not None:
                averages.append([s.time / NS, vt(average)])
    ticks = sorted(e["ts"] for e in events if e.get("cat") == "tick")
    switches = [
        [e["ts"], CAUSE_WORDS.get(e["name"].removeprefix("switch: "), e["name"]), e["args"].get("why", "")]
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
                key: vt(value) if "vruntime" in key or "deadline" in key or "protection" in key else value
                for key, value in decided["args"].items()
                if isinstance(value, (int, float))
            },
        },
        "threads": threads,
        "averages": sorted(averages),
        "ticks": ticks,
        "switches": sorted(switches),
        "kernel": meta.get("kernel", ""),
    }
