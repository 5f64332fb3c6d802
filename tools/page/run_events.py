"""One recorded run, event by event, as the page tables it: the started
thread's creation, each tick at which the scheduler's state was read, and
each switch of the program's threads (the stretch that ended, why, and
which task came), each with the numbers the scheduler held then: both
threads' virtual runtimes and deadlines and the queue's mark. One row per
event at one time, so that what the charts' bars and readings say, one
table says too; and what the rows show of the statement lock, which the
page tells in words."""

from typing import Dict, List, Optional

from tools.page.timeline_trace import ENDED, LANES, Timeline
from tools.timeline.virtual_time_panel import CAUSE_WORDS

YIELDED, TICK = CAUSE_WORDS["yielded"], CAUSE_WORDS["tick"]
SAME_US = 0.05
NEAR_US = 20  # a tick's reading within this of the tick the rule named is that tick


def _near(found: dict, at: float, otherwise=None):
    """What `found` holds at `at`, within SAME_US."""
    return next((v for k, v in found.items() if abs(k - at) < SAME_US), otherwise)


def events_of(timeline: Timeline, named_tick_us: Optional[float] = None) -> List[dict]:
    """The rows in the order of time; `named_tick_us`: when the tick the
    rule named came, µs from the program's start, to mark its row."""
    chart, virtual = timeline.chart, timeline.chart.get("virtual") or {}
    rows: Dict[float, dict] = {}

    def row(at: float) -> dict:
        """The row of the event at `at`: one time may be written two ways, a
        stretch's end and the next one's start, so times within SAME_US are one."""
        key = next((k for k in rows if abs(k - at) < SAME_US), at)
        return rows.setdefault(
            key,
            {
                "at_us": at,
                "creation": False,
                "tick": False,
                "named": False,
                "switch": None,
                "main": None,
                "started": None,
                "mark": None,
                "readings": [],
            },
        )

    if timeline.created_us is not None:
        row(timeline.created_us)["creation"] = True
    causes = {at: (cause, why) for at, cause, why in virtual.get("switches", [])}
    for lane, cpu, start, length, end, taken, _ in chart["stretches"]:
        cause, why = _near(causes, start + length, ("", ""))
        row(start + length)["switch"] = {
            "thread": LANES[lane],
            "cpu": cpu,
            "length_us": length,
            "ended": ENDED[end],
            "taken_by": taken,
            "cause": cause,
            "why": why,
        }
    for thread in virtual.get("threads", []):
        for at, kind, vruntime, deadline in thread["readings"]:
            found = row(at)
            found[LANES[thread["lane"]].split()[0]] = {"vruntime": vruntime, "deadline": deadline}
            found["readings"].append((LANES[thread["lane"]], kind))
            if kind == "tick":
                found["tick"] = True
                found["named"] = named_tick_us is not None and abs(at - named_tick_us) < NEAR_US
    marks = {at: value for at, value in virtual.get("averages", [])}
    for key, found in rows.items():
        found["mark"] = _near(marks, key)
    return [rows[key] for key in sorted(rows)]


def recorded_yields(state: dict, thread: str) -> int:
    """How many times `thread` ("started" or "main") yielded in its first
    stretch that yielded, as the timeline's summary counted its sched_yield
    calls (tools/sched_state/yields.py); 0 where the record has no count."""
    found = next((y for y in state.get("yields") or [] if y.get("thread") == thread), None)
    return int(found["yields"]) if found else 0


def yield_move(events: List[dict], stretch: Optional[dict]) -> Optional[dict]:
    """Where a stretch that ended in a yield moved its thread's virtual time:
    from its virtual runtime and deadline at its last reading before, to its
    virtual runtime after; None where the readings do not tell."""
    if not stretch:
        return None
    lane = stretch["thread"].split()[0]
    ended = next((e for e in events if e["switch"] is stretch), None)
    began = [e for e in events if e[lane] and ended and e["at_us"] < ended["at_us"]]
    if not ended or not ended[lane] or not began:
        return None
    before, after = began[-1][lane], ended[lane]
    return {
        "thread": stretch["thread"],
        "from": before["vruntime"],
        "deadline": before["deadline"],
        "to": after["vruntime"],
    }


def renewed_at_tick(events: List[dict], slice_us: Optional[float]) -> Optional[dict]:
    """The main thread's reading at the tick the rule named, where its
    deadline lies a slice past its virtual runtime: the reading was taken
    after the kernel renewed the deadline at that tick."""
    found = next((e for e in events if e["named"] and e["main"]), None)
    if not found or not slice_us or found["main"]["deadline"] is None:
        return None
    main = found["main"]
    if abs(main["deadline"] - (main["vruntime"] + slice_us)) > 1:
        return None
    earlier = [e["main"] for e in events if e["main"] and e["at_us"] < found["at_us"]]
    return {**main, "old_deadline": earlier[-1]["deadline"] if earlier else None}


def first_reading(events: List[dict]) -> Optional[dict]:
    """The main thread's first reading, the zero of the page's virtual time:
    when, at what, and how far ahead its deadline lay."""
    found = next((e for e in events if e["main"]), None)
    if not found:
        return None
    main = found["main"]
    return {
        "at_us": found["at_us"],
        "what": "the creation"
        if found["creation"]
        else ("a tick" if found["tick"] else "a switch"),
        "ahead": None if main["deadline"] is None else main["deadline"] - main["vruntime"],
    }


def average_gap(events: List[dict]) -> Optional[float]:
    """The most the queue's average differs from the plain mean of the two
    threads' virtual runtimes, where a row shows both and the average."""
    gaps = [
        abs(e["mark"] - (e["main"]["vruntime"] + e["started"]["vruntime"]) / 2)
        for e in events
        if e["main"] and e["started"] and e["mark"] is not None
    ]
    return max(gaps) if gaps else None


def lock_story(timeline: Timeline, events: List[dict]) -> dict:
    """What the switches after the handover show of the statement lock: the
    started thread's first stretch ended in a yield (it waited for the lock
    the main thread held when it was preempted), the main thread's next one
    too (its next line had to wait for the started thread's turn), and the
    "Vlakno 1" line went out in one of the main thread's writes."""
    handover = timeline.handover_us or 0.0
    slice_us = (timeline.state.get("slice_ns") or 0) / 1000 or None
    switches = [e["switch"] for e in events if e["switch"] and e["at_us"] > handover + 0.01]
    started = next((s for s in switches if s["thread"] == LANES[1]), None)
    after = switches[switches.index(started) + 1 :] if started else []
    main = next((s for s in after if s["thread"] == LANES[0]), None)
    writes = timeline.chart["writes"]
    created = timeline.created_us or 0.0
    return {
        "waited": any(
            e["switch"]["ended"] == ENDED["blocked"]
            for e in events
            if e["switch"] and e["switch"]["thread"] == LANES[0] and e["at_us"] > created
        ),
        "yields": recorded_yields(timeline.state, "started") if started else 0,
        "slice_us": slice_us,
        "started_yielded": bool(started and started["cause"] == YIELDED),
        "started_move": yield_move(events, started) if started else None,
        "main_move": yield_move(events, main) if main and main["cause"] == YIELDED else None,
        "main_yielded": bool(main and main["cause"] == YIELDED),
        "v1_by_main": any(w[0] == 0 and '"Vlakno 1"' in w[5] for w in writes)
        and not any(w[0] == 1 for w in writes),
    }
