"""The first handover under EEVDF (Linux 6.6 and later), replayed from the
state at the started thread's creation (at_creation.py) and the ticks of
the main thread's processor: the kernel's own rule, step by step as
kernel/sched/fair.c takes it, with the numbers it had. A pure function: it
is given the state at the creation and the ticks, never the handover.

- The placement (`place_entity`, through `wake_up_new_task` with
  ENQUEUE_INITIAL): a new thread has no lag, so it is placed at the
  queue's average virtual runtime, `avg_vruntime`; the average does not
  move when an entity is added at it, so it is the average the reading at
  the creation shows. Its slice is its parent's (a slice a thread set is
  inherited at fork; otherwise both have the kernel's), and its virtual
  deadline is half a slice on (PLACE_DEADLINE_INITIAL).
- The creation (`wakeup_preempt_fair` with WF_FORK): a new thread does not
  preempt its parent at its wake-up (only one with a shorter slice would,
  PREEMPT_SHORT, and the started thread's is its parent's). The one
  accounting at the creation that can ask for a pick is `update_curr` at
  the enqueue, which looks only where another entity already waited
  beside the main thread: where one did and the main thread was past its
  protection, it asks for one, and the pick at the return from `clone`
  decides.
- Each tick (`task_tick_fair`, `entity_tick`, `update_curr`): the main
  thread's virtual runtime gains its running since the last accounting
  (`calc_delta_fair`: 1 ns a ns at nice 0), counted up to a few µs after
  the tick's timer fired (tick_lag.py); where it has reached its deadline,
  `update_deadline` gives it a new one a slice on; and where it has
  reached its deadline or its protection (`protect_slice`: the virtual
  runtime `set_protect_slice` set when it was last picked, at most its
  deadline), a pick is asked for; `update_curr` asks only where another
  entity is on the queue beside the running one. (The tick does the same
  one level up for the group's entity the threads are queued under, their
  session's autogroup, on the processor's queue; but there it asks only
  where another task is on that queue at the tick, which the state at the
  creation cannot know: a task of the kernel's may come, or leave for
  another processor. Such a pick is another task's doing, named so where
  it comes: handover_verdict.py.)
- The pick (`pick_eevdf`): the eligible entity with the earliest deadline;
  the running one only while protected. Once the main thread has run past
  the creation, its virtual runtime lies past the started thread's and so
  past the two threads' average: it is not eligible, and the started
  thread, at the average, is. Any pick from then on hands over.

So the handover is decided at the first tick by which the main thread,
running on from the creation, reaches the lesser of its deadline and its
protection; at once if it was past them with another entity waiting
beside it.
"""

from typing import Dict, List, Optional

from tools.sched_state.at_creation import AtCreation
from tools.sched_state.placement import running_ns, virtual_ns
from tools.sched_state.prediction import EEVDF, Pick, Prediction, tick_number, ticks_after

LIMIT = 10_000  # ticks: a slice is 100 ms at most, 25 ticks at 250 Hz


def _us(ns: float) -> str:
    return f"{ns / 1000:,.1f} µs"


def _ms(ns: float) -> str:
    return f"{ns / 1e6:.3f} ms"


def placed(at: AtCreation) -> tuple:
    """The started thread's placement: (virtual runtime, deadline), None
    for what the state does not give."""
    average = at.average
    slice_ns = at.entity.get("slice")
    if average is None:
        return None, None
    vruntime = round(average)
    if slice_ns is None:
        return vruntime, None
    return vruntime, vruntime + round(virtual_ns(slice_ns, at.entity) / 2)


def predict_eevdf(
    at: AtCreation, ticks: List[int], period: int, tick_lag_ns: Optional[int] = None
) -> Prediction:
    """The first handover's decision point from the state at the creation
    and the processor's ticks (sorted, ns on the state's clock; every
    `period` ns past the last recorded), each tick's accounting counted
    `tick_lag_ns` after its timer fired (tick_lag.py; 0 where not known).
    NoTicks where there are none."""
    if "deadline" not in at.entity:
        raise ValueError("this state holds no deadlines: the kernel is not EEVDF")
    lag = tick_lag_ns or 0
    left_deadline = at.left_ns("deadline") or 0.0
    left_protection = at.left_ns("protection") or 0.0
    group_deadline = at.left_ns("deadline", "group")
    group_protection = at.left_ns("protection", "group")
    needed = min(left_deadline, left_protection)
    started_vruntime, started_deadline = placed(at)
    inputs: Dict[str, Optional[float]] = {
        "main_vruntime": at.entity["vruntime"],
        "main_deadline": at.entity["deadline"],
        "main_protection": at.protection,
        "main_slice_ns": at.entity.get("slice"),
        "main_weight": at.entity.get("weight"),
        "queue_average": at.average,
        "started_vruntime": started_vruntime,
        "started_deadline": started_deadline,
        "others_queued": at.others_queued,
        "beside_group": at.beside_group,
        "left_to_deadline_ns": round(left_deadline),
        "left_to_protection_ns": round(left_protection),
        "group_left_to_deadline_ns": None if group_deadline is None else round(group_deadline),
        "group_left_to_protection_ns": (
            None if group_protection is None else round(group_protection)
        ),
        "tick_accounting_lag_ns": tick_lag_ns,
    }
    state = (
        f"at the creation the main thread had {_us(left_deadline)} of running left to its deadline "
        f"and {_us(left_protection)} to its protection"
    )
    if needed <= 0 and at.others_queued:
        why = (
            f"{state}: past them, with {at.others_queued} more waiting on its queue, update_curr at "
            "the enqueue asked for a pick, and the pick at the return from the creation hands over"
        )
        return Prediction(EEVDF, 0, at.time, at.time, [], inputs, why)
    looked: List[int] = []
    for count, tick in enumerate(ticks_after(ticks, at.time, period), 1):
        looked.append(tick)
        if tick + lag - at.time >= needed:
            came = ", ".join(_ms(t - at.time) for t in looked)
            counted = f" (each counted {_us(lag)} after its timer)" if lag else ""
            reach = (
                "already past the lesser of them, it is the first tick after the creation"
                if needed <= 0
                else f"the first by which it has run {_us(needed)}, the lesser of them, is tick {count}"
            )
            why = f"{state}; the ticks came {came} after the creation{counted}: {reach}"
            return Prediction(EEVDF, count, tick, at.time, looked, inputs, why)
        if count >= LIMIT:
            break
    raise ValueError(f"no tick within {LIMIT} reaches {_us(needed)} of running")


def repredict_eevdf(
    made: Prediction, pick: Pick, ticks: List[int], period: int, tick_lag_ns: Optional[int] = None
) -> Prediction:
    """The prediction `made` from the creation, made again from the main
    thread's pick after another task: its deadline stays, but
    `set_next_entity` set its protection anew there (`set_protect_slice`:
    the deadline, or less where a shorter slice waits), so the handover is
    decided at the first tick by which it reaches the lesser of them,
    running on from the pick. The reading at the pick gives both; where it
    was not read, the deadline from the creation, less what the record shows
    the main thread ran before the pick, stands for both (with the threads'
    equal slices the new protection is the deadline)."""
    lag = tick_lag_ns or 0
    entity = pick.entity
    if "vruntime" in entity and "deadline" in entity:
        point = min(entity["deadline"], entity.get("protection", entity["deadline"]))
        needed = running_ns(point - entity["vruntime"], entity)
        counted = "its reading there"
    else:
        left = made.inputs.get("left_to_deadline_ns") or 0.0
        needed = left - pick.ran_since_creation_ns
        counted = "its deadline at the creation less its running since, from the record"
    state = (
        f"at its pick {_ms(pick.time - made.created)} after the creation, after {pick.by}, the "
        f"main thread had {_us(needed)} of running left to the lesser of its deadline and its new "
        f"protection ({counted})"
    )
    looked: List[int] = []
    for tick in ticks_after(ticks, pick.time, period):
        looked.append(tick)
        if tick + lag - pick.time >= needed:
            number = tick_number(ticks, made.created, period, tick)
            why = (
                f"{state}; tick {number}, {_ms(tick - made.created)} after the creation, is the "
                "first by which it has run that"
            )
            inputs: Dict[str, Optional[float]] = dict(made.inputs)
            inputs["left_after_pick_ns"] = round(needed)
            return Prediction(EEVDF, number, tick, made.created, looked, inputs, why)
        if len(looked) >= LIMIT:
            break
    raise ValueError(f"no tick within {LIMIT} reaches {_us(needed)} of running")
