"""What the kernel's configuration predicts of each policy's first slice,
and whether the runs agree.

A slice ends only at a tick of the kernel's clock (the fair policies have no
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
    if policy in FAIR and machine.default_slice_ns:
        slice_us = machine.default_slice_ns / 1000
        source = machine.default_slice_formula or machine.default_slice_source
        words = f"a slice of {slice_us / 1000:g} ms ({source})" + ticked
    elif policy == "rr" and machine.rr_quantum_ms:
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


def slice_runs(policy: str, rows) -> list:
    """The runs whose first slice the prediction speaks of: those on one
    processor (for deadline, which may not be pinned, all)."""
    if policy == "deadline":
        return list(rows)
    return [row for row in rows if len(row.setting.pinned()) == 1]


def median_slice_us(policy: str, rows) -> Optional[float]:
    slices = [
        row.figures.main_first_slice_ns / 1000
        for row in slice_runs(policy, rows)
        if row.figures.main_first_slice_ns is not None
    ]
    return statistics.median(slices) if slices else None


def agrees(policy: str, prediction: Prediction, rows: List) -> Optional[bool]:
    """Whether the runs agree with the prediction; None when there is none
    or no run it speaks of. Under fifo the prediction has no number: the
    runs agree when no first slice on one processor ended with the started
    thread taking a processor the main thread could still use."""
    measured = slice_runs(policy, rows)
    if not measured:
        return None
    if policy == "fifo":
        return not any(
            row.figures.main_first_end == PREEMPTED
            and row.figures.main_first_taken_by == "started thread"
            for row in measured
        )
    median = median_slice_us(policy, rows)
    if prediction.low_us is None or median is None:
        return None
    return prediction.low_us <= median <= prediction.high_us
