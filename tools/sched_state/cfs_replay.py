"""The first handover under CFS (the fair scheduler before Linux 6.6),
replayed from the state at the started thread's creation (at_creation.py),
the kernel's latency settings (cfs_settings.py) and the ticks of the main
thread's processor: Linux 6.1's kernel/sched/fair.c, step by step. A pure
function: it is given the state at the creation and the ticks, never the
handover.

- The placement (`task_fork_fair`, `place_entity` with START_DEBIT): the
  new thread's virtual runtime is the queue's `min_vruntime` plus its
  `sched_vslice`, a share of the latency target for the two threads
  (`sched_slice`), and no less than its parent's. The main thread is the
  queue's only other entity, so `min_vruntime` is its own: the started
  thread is placed a share ahead of it.
- The creation (`check_preempt_wakeup`): a woken thread preempts only where
  its virtual runtime lies more than the wake-up granularity behind the
  running one's; the started thread's lies ahead, so it never does.
- Each tick (`entity_tick`, `check_preempt_tick`): the main thread's turn
  is over once it has run more than its share (`sched_slice`) since it was
  last picked (`sum_exec_runtime - prev_sum_exec_runtime`); or, past the
  minimum granularity, once its virtual runtime lies more than its share
  past the smallest waiting one's.
- The pick (`pick_next_entity`): the smallest virtual runtime. While the
  main thread's is still the smaller, it is picked again, and since the
  thread picked is the one that ran, `set_next_entity` does not start it a
  new turn (`prev_sum_exec_runtime` stands still: seen in the kept 6.1
  record), so every tick asks again.

So the handover is decided at the first tick after the main thread has both
run its share since it was picked and run the placement's lead past the
creation, or run past the started thread by more than a share.
"""

from typing import Dict, List, Optional

from tools.sched_state.at_creation import AtCreation
from tools.sched_state.cfs_settings import CfsSettings
from tools.sched_state.placement import running_ns, virtual_ns
from tools.sched_state.prediction import CFS, Pick, Prediction, tick_number, ticks_after

RUNNABLE = 2  # the main thread and the started one, on one processor
LIMIT = 10_000  # ticks


def _ms(ns: float) -> str:
    return f"{ns / 1e6:.3f} ms"


def turn_over(ran: float, past: float, share: float, min_granularity: float) -> bool:
    """`check_preempt_tick` and the pick after it, for two threads: whether
    a tick at which the main thread has run `ran` ns since it was picked,
    with its virtual runtime `past` ns past the started thread's, hands
    over."""
    if ran > share:
        return past > 0  # else it is the smaller still, picked again, its turn not renewed
    return ran >= min_granularity and past > share


def predict_cfs(
    at: AtCreation,
    ticks: List[int],
    period: int,
    settings: CfsSettings,
    lead_ns: Optional[float] = None,
    tick_lag_ns: Optional[int] = None,
) -> Prediction:
    """The first handover's decision point by CFS's rule at `settings`,
    from the state at the creation and the processor's ticks (sorted, ns;
    every `period` past the last recorded). The started thread is placed a
    share past the queue's smallest virtual runtime unless `lead_ns` says
    how far ahead of the main thread it lies (where the state's queue keeps
    no min_vruntime: CFS's counterfactual on a later kernel). NoTicks where
    there are none. Each tick's accounting comes `tick_lag_ns` after its
    timer fired (tick_lag.py; 0 where not known)."""
    entity = at.entity
    lag = tick_lag_ns or 0
    share = settings.share_ns(RUNNABLE)
    ran = entity["runtime"] - entity.get("picked_runtime", entity["runtime"])
    if lead_ns is None:
        placed = at.queue.get("base", entity["vruntime"]) + virtual_ns(share, entity)
        lead_ns = running_ns(max(placed - entity["vruntime"], 0), entity)
    inputs: Dict[str, Optional[float]] = {
        "main_vruntime": entity["vruntime"],
        "min_vruntime": at.queue.get("base"),
        "started_vruntime": entity["vruntime"] + round(virtual_ns(lead_ns, entity)),
        "lead_ns": round(lead_ns),
        "latency_ns": settings.period_ns(RUNNABLE),
        "share_ns": share,
        "min_granularity_ns": settings.min_granularity_ns,
        "ran_ns": ran,
        "left_to_share_ns": share - ran,
        "tick_accounting_lag_ns": tick_lag_ns,
    }
    state = (
        f"at the creation the main thread had run {_ms(ran)} of its {_ms(share)} share of the "
        f"{_ms(settings.period_ns(RUNNABLE))} latency target since it was picked (the kernel's own "
        f"count of its running: sum_exec_runtime {_ms(entity['runtime'])} less "
        f"{_ms(entity.get('picked_runtime', entity['runtime']))} when it was picked, as its "
        "accounting last brought them up to date; not the time between the two readings' stamps), "
        f"and the started thread was placed {_ms(lead_ns)} ahead of it"
    )
    looked: List[int] = []
    for count, tick in enumerate(ticks_after(ticks, at.time, period), 1):
        looked.append(tick)
        since = tick + lag - at.time
        if turn_over(ran + since, since - lead_ns, share, settings.min_granularity_ns):
            came = ", ".join(_ms(t - at.time) for t in looked)
            why = (
                f"{state}; the ticks came {came} after the creation: tick {count} is the first with "
                "its share run and its virtual runtime past the started thread's"
            )
            return Prediction(CFS, count, tick, at.time, looked, inputs, why)
        if count >= LIMIT:
            break
    raise ValueError("no handover within the ticks looked at: the settings cannot be CFS's")


def repredict_cfs(
    made: Prediction,
    pick: Pick,
    ticks: List[int],
    period: int,
    settings: CfsSettings,
    tick_lag_ns: Optional[int] = None,
) -> Prediction:
    """The prediction `made` from the creation, made again from the main
    thread's pick after another task: `set_next_entity` set its
    `prev_sum_exec_runtime` there, so its share counts from that pick,
    while the started thread's lead counts from the creation, less what the
    main thread ran before the pick (its reading at the pick where read,
    else the record's stretches)."""
    lag = tick_lag_ns or 0
    share = settings.share_ns(RUNNABLE)
    lead = made.inputs.get("lead_ns") or 0.0
    entity = pick.entity
    before: float = pick.ran_since_creation_ns
    ran = 0.0
    counted = "the record's stretches"
    main = made.inputs.get("main_vruntime")
    if "vruntime" in entity and main is not None:
        before = running_ns(entity["vruntime"] - main, entity)
        ran = entity.get("runtime", 0) - entity.get("picked_runtime", entity.get("runtime", 0))
        counted = "its reading there"
    state = (
        f"at its pick {_ms(pick.time - made.created)} after the creation, after {pick.by}, the "
        f"main thread had run {_ms(ran)} of its {_ms(share)} share since that pick and "
        f"{_ms(before)} since the creation ({counted}), {_ms(lead - before)} short of the "
        "started thread's virtual runtime"
    )
    looked: List[int] = []
    for tick in ticks_after(ticks, pick.time, period):
        looked.append(tick)
        since = tick + lag - pick.time
        if turn_over(ran + since, before + since - lead, share, settings.min_granularity_ns):
            number = tick_number(ticks, made.created, period, tick)
            why = (
                f"{state}; tick {number}, {_ms(tick - made.created)} after the creation, is the first "
                "with its share run since that pick and its virtual runtime past the started thread's"
            )
            inputs: Dict[str, Optional[float]] = dict(made.inputs)
            inputs.update(ran_ns=ran, ran_since_creation_ns=round(before))
            return Prediction(CFS, number, tick, made.created, looked, inputs, why)
        if len(looked) >= LIMIT:
            break
    raise ValueError("no handover within the ticks looked at: the settings cannot be CFS's")
