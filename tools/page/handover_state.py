"""The scheduler's state around the first handover of a recorded run, from
its trace.json and summary.json: the started thread's creation, where the
kernel placed it (its virtual runtime and deadline, the queue's mark beside
it), and the main thread at each tick from the creation to the handover. In
µs of real time from the program's start and µs of virtual time from the
main thread's first reading, as the virtual-time chart shows them."""

from dataclasses import dataclass
from typing import List, Optional

from tools.page.virtual_time import apart_ns, state_samples, virtual_us
from tools.sched_state.reading import queue_average

LANES = ("main thread", "started thread")


@dataclass
class Tick:
    """The main thread at a tick after the started thread's creation."""

    after_us: float  # after the creation
    vruntime: float  # µs of virtual time, as the chart shows it
    ran_us: Optional[float]  # since it was last picked (the length of its CFS share so far)
    deadline: Optional[float]  # µs of virtual time; None on CFS


@dataclass
class Placed:
    """The started thread as the kernel placed it at its creation."""

    vruntime: float
    deadline: Optional[float]  # None on CFS
    min_vruntime: Optional[float]  # CFS's queue mark then
    average: Optional[float]  # EEVDF's average virtual runtime then
    parent: Optional[float]  # the main thread's virtual runtime as it created the thread


@dataclass
class HandoverState:
    created_us: float  # the started thread's creation, from the program's start
    wait_us: float  # from its creation to its first stretch
    begun_ns: Optional[int]  # the program's start on the kernel's clock, where the trace says
    ticks: List[Tick]  # the main thread at each tick from the creation to the handover
    placed: Optional[Placed]

    def after_us(self, ns: Optional[int]) -> Optional[float]:
        """A time on the kernel's clock, in µs after the started thread's creation."""
        if ns is None or self.begun_ns is None:
            return None
        return (ns - self.begun_ns) / 1000 - self.created_us


def _begun_ns(trace: dict) -> Optional[int]:
    """The program's start on the clock of the kernel's readings: a tick's or
    a reading's own time less its time in the trace."""
    for event in trace["traceEvents"]:
        args = event.get("args")
        if isinstance(args, dict) and isinstance(args.get("time_ns"), int) and "ts" in event:
            return args["time_ns"] - round(event["ts"] * 1000)
    return None


def _tids(trace: dict) -> dict:
    """The program's threads: lane -> tid."""
    return {
        LANES.index(e["args"]["name"]): e["tid"]
        for e in trace["traceEvents"]
        if e.get("ph") == "M" and (e.get("args") or {}).get("name") in LANES
    }


def _placed(virtual: dict, main: list, vt) -> Optional[Placed]:
    """The chart's first reading of the started thread is its placement at
    its creation; the main thread's reading as it created it holds the queue."""
    started: list = next((t["readings"] for t in virtual["threads"] if t["lane"] == 1), [])
    if not started:
        return None
    _, vruntime, _, entity = started[0]
    deadline = (
        apart_ns(entity["deadline"], entity["vruntime"]) / 1000 + vruntime
        if "deadline" in entity
        else None
    )
    parent = next((s for s in main if s.kind == "wakeup-new"), None)
    if parent is None:
        return Placed(vruntime, deadline, None, None, None)
    base = None
    if "base" in parent.queue and "weighted_sum" not in parent.queue:
        base = vt(parent.queue["base"])
    average = queue_average(parent.queue, parent.entity)
    return Placed(
        vruntime,
        deadline,
        base,
        vt(average) if average is not None else None,
        vt(parent.entity["vruntime"]),
    )


def handover_state(trace: dict, virtual: Optional[dict], figures: dict) -> Optional[HandoverState]:
    """None where summary.json does not say when the started thread was
    created and first ran."""
    started = figures.get("started_thread")
    if not isinstance(started, dict):
        return None
    created_ns, wait_ns = started.get("created_after_start_ns"), started.get(
        "first_on_after_creation_ns"
    )
    if not isinstance(created_ns, int) or not isinstance(wait_ns, int):
        return None
    created_us, wait_us = created_ns / 1000, wait_ns / 1000
    found = HandoverState(created_us, wait_us, _begun_ns(trace), [], None)
    meta = (trace.get("otherData") or {}).get("scheduler")
    tids = _tids(trace)
    if not isinstance(meta, dict) or not virtual or len(tids) < 2:
        return found
    reference = meta["reference_vruntime"]

    def vt(value: float) -> float:
        return virtual_us(value, reference)

    main = state_samples(trace, tids.values()).get(tids[0], [])
    found.ticks = [
        Tick(
            s.time / 1000 - created_us,
            vt(s.entity["vruntime"]),
            (
                (s.entity["runtime"] - s.entity["picked_runtime"]) / 1000
                if {"runtime", "picked_runtime"} <= set(s.entity)
                else None
            ),
            vt(s.entity["deadline"]) if "deadline" in s.entity else None,
        )
        for s in main
        if s.kind == "tick" and created_us < s.time / 1000 <= created_us + wait_us
    ]
    found.placed = _placed(virtual, main, vt)
    return found
