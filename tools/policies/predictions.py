"""What the kernel predicts of each policy's first handover, and whether
the runs agree.

Under the fair policies the handover is predicted at the first tick after
the started thread's creation, shortly after it (tools/sched_state/
handover.py), and judged run by run against the recorded ticks
(handover_check.py): a run agrees only where the slice's end could not
also explain it. So the prediction's band, for the end of the started
thread's wait after the creation, is up to two ticks, whatever the slice:
after the first tick that follows the creation, before the next.

Under rr a slice ends only at a tick of the kernel's clock (the fair policies have no
finer timer by default, and the round-robin quantum is counted in ticks),
and it began a little before the program's start, from which it is
measured (`chrt` set the policy, then started the program): so a measured
median agrees when it lies within one tick of the predicted slice. The
slice shows on one processor, where the two threads share it; on two, each
may have one of its own, and the main thread's slice ends when it does.
"""

import statistics
from dataclasses import dataclass
from typing import List, Optional

from tools.policies.kernel_config import Machine
from tools.sched_state.cfs_settings import read_settings, runs_cfs
from tools.sched_state.handover import AGREES, DISAGREES
from tools.runs.settings import DEADLINE_PERIOD, DEADLINE_RUNTIME
from tools.timeline.trace_model import PREEMPTED

FAIR = ("other", "batch", "idle")


@dataclass
class Prediction:
    slice_us: Optional[float]
    low_us: Optional[float]  # the measured median agrees from here ...
    high_us: Optional[float]  # ... to here
    words: str


def predict(policy: str, machine: Machine) -> Prediction:
    tick = machine.tick_us()
    ticked = (
        f"; a slice ends at a tick, every {tick / 1000:g} ms ({machine.tick_hz} Hz)" if tick else ""
    )
    if policy in FAIR:
        return predict_handover(machine)
    if policy == "rr" and machine.rr_quantum_ms:
        slice_us = machine.rr_quantum_ms * 1000
        words = (
            f"a quantum of {machine.rr_quantum_ms:g} ms (sched_rr_timeslice_ms), unless the "
            "thread waits" + ticked.replace("a slice", "counted in ticks: it")
        )
    elif policy == "fifo":
        return Prediction(
            None,
            None,
            None,
            "no time slice: the main thread keeps the processor until it waits or ends, and a "
            "thread of the same priority never preempts it",
        )
    elif policy == "deadline":
        runtime = DEADLINE_RUNTIME / 1000
        return Prediction(
            runtime,
            0.0,
            runtime,
            f"at most {runtime / 1000:g} ms of running time in every {DEADLINE_PERIOD / 1e6:g} ms "
            "(its reservation), and no second thread: a deadline task may not create one",
        )
    else:
        return Prediction(None, None, None, "nothing: the configuration does not say")
    if tick is None:
        return Prediction(slice_us, None, None, words + " (the tick is not known)")
    return Prediction(slice_us, max(slice_us - tick, 0.0), slice_us + tick, words)


def slice_words(machine: Machine) -> str:
    if not machine.default_slice_ns:
        return "the slice is not known"
    source = machine.default_slice_formula or machine.default_slice_source
    return f"the slice, {machine.default_slice_ns / 1e6:g} ms ({source})"


def predict_handover(machine: Machine) -> Prediction:
    """The fair policies' first handover, after the started thread's
    creation: at the first tick after it, which comes within a tick."""
    tick = machine.tick_us()
    if tick is None:
        return Prediction(
            None,
            None,
            None,
            "the handover at the first tick after the creation (the tick is " "not known)",
        )
    if runs_cfs(machine.kernel):
        cfs = read_settings(processors=machine.processors)
        share = cfs.share_ns(2) / 1000
        words = (
            f"CFS: the wait ends at the first tick after the main thread has run its share past the "
            f"creation ({share / 1000:g} ms of {cfs.latency_ns / 1e6:g} ms, a tick every {tick / 1000:g} ms), "
            "not at the first tick after it"
        )
        return Prediction(None, share, share + 2 * tick, words)
    words = (
        f"the started thread's wait ends after the first tick after its creation, before the "
        f"next (a tick every {tick / 1000:g} ms, {machine.tick_hz} Hz), not at the end of "
        f"{slice_words(machine)}"
    )
    return Prediction(None, 0.0, 2 * tick, words)


def speaks_of(policy: str, setting) -> bool:
    """Whether the prediction speaks of runs in `setting`: those on one
    processor (for deadline, which may not be pinned, all)."""
    return policy == "deadline" or len(setting.pinned()) == 1


def median_slice_us(rows) -> Optional[float]:
    """The median first slice of one setting's runs."""
    slices = [
        row.figures.main_first_slice_ns / 1000
        for row in rows
        if row.figures.main_first_slice_ns is not None
    ]
    return statistics.median(slices) if slices else None


def agrees(policy: str, prediction: Prediction, rows: List) -> Optional[bool]:
    """Whether one setting's runs agree with the prediction; None when there
    is none or the prediction does not speak of the setting. Under the fair
    policies, when at least half the runs that could tell the causes apart
    agreed (their counts say the rest); under fifo, the prediction has no
    number: the runs agree when no first slice ended with the started
    thread taking a processor the main thread could still use; else when
    the median first slice lies in the band."""
    if not rows or not speaks_of(policy, rows[0].setting):
        return None
    if policy in FAIR:
        verdicts = [row.judged.verdict for row in rows if row.judged is not None]
        agreed, disagreed = verdicts.count(AGREES), verdicts.count(DISAGREES)
        return None if agreed + disagreed == 0 else agreed >= disagreed
    if policy == "fifo":
        return not any(
            row.figures.main_first_end == PREEMPTED
            and row.figures.main_first_taken_by == "started thread"
            for row in rows
        )
    median = median_slice_us(rows)
    if prediction.low_us is None or median is None:
        return None
    return prediction.low_us <= median <= prediction.high_us


def agrees_overall(by_setting: List[Optional[bool]]) -> Optional[bool]:
    """A policy agrees when every setting the prediction speaks of does."""
    said = [value for value in by_setting if value is not None]
    return all(said) if said else None
