"""What the kernel predicts of each policy's first handover, and whether
the runs agree.

Under the fair policies the handover is predicted run by run, from the
scheduler's state at the started thread's creation, by the kernel's own
rule (tools/sched_state/eevdf_replay.py, cfs_replay.py), and judged
against the record (handover_check.py): a setting agrees where at least
RULE_HOLDS of its runs a tick or the creation decided came where the rule
put them.

Under rr a quantum ends only at a tick of the kernel's clock (the
round-robin quantum is counted in ticks, `task_tick_rt`: 25 of 4 ms for
100 ms), and it began when `chrt` gave the thread the policy, before it
started the program, while the main thread's first stretch is measured
from the program's start: the first of those ticks comes anywhere within a
tick of the policy's setting, so the quantum ends up to a tick short of
100 ms after it, and the stretch from the program's start shorter by what
`chrt` took to start it. A measured median agrees when it lies within one
tick of the predicted quantum (the band, said in numbers; a switch that a
tick asked for may come a little after it). The quantum
shows on one processor, where the two threads share it; on two, each may
have one of its own, and the main thread's first stretch ends when it
does.
"""

import statistics
from dataclasses import dataclass
from typing import List, Optional

from tools.policies.kernel_config import Machine
from tools.sched_state.cfs_settings import read_settings, runs_cfs
from tools.sched_state.handover_verdict import AGREES, count
from tools.sched_state.rule_words import RULE_HOLDS, RULES
from tools.sched_state.prediction import CFS, EEVDF
from tools.runs.settings import DEADLINE_PERIOD, DEADLINE_RUNTIME
from tools.timeline.trace_model import PREEMPTED

FAIR = ("other", "batch", "idle")


@dataclass
class Prediction:
    stretch_us: Optional[
        float
    ]  # the first stretch predicted: the quantum (rr), the reservation (deadline)
    low_us: Optional[float]  # the measured median agrees from here ...
    high_us: Optional[float]  # ... to here
    words: str


def predict(policy: str, machine: Machine) -> Prediction:
    tick = machine.tick_us()
    ticked = (
        f"; a quantum ends at a tick, every {tick / 1000:g} ms ({machine.tick_hz} Hz)"
        if tick
        else ""
    )
    if policy in FAIR:
        return predict_handover(machine)
    if policy == "rr" and machine.rr_quantum_ms:
        stretch_us = machine.rr_quantum_ms * 1000
        words = (
            f"a quantum of {machine.rr_quantum_ms:g} ms (sched_rr_timeslice_ms), unless the "
            "thread waits" + ticked.replace("a quantum", "counted in ticks: it")
        )
        if tick:
            words += (
                f" (the {round(stretch_us / tick)} ticks of the quantum are counted from when "
                "chrt gave the thread the policy, before it started the program: the first of "
                "them comes anywhere within a tick of that, so the quantum ends up to a tick "
                f"short of {machine.rr_quantum_ms:g} ms after it, and the first stretch, counted "
                "from the program's start, is shorter still by what chrt took to start it)"
            )
    elif policy == "fifo":
        return Prediction(
            None,
            None,
            None,
            "no quantum: the main thread keeps the processor until it waits or ends, and a "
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
        return Prediction(stretch_us, None, None, words + " (the tick is not known)")
    return Prediction(stretch_us, max(stretch_us - tick, 0.0), stretch_us + tick, words)


def slice_words(machine: Machine) -> str:
    if not machine.default_slice_ns:
        return "the slice is not known"
    source = machine.default_slice_formula or machine.default_slice_source
    return f"the slice, {machine.default_slice_ns / 1e6:g} ms ({source})"


def predict_handover(machine: Machine) -> Prediction:
    """The fair policies' first handover: predicted run by run from the
    state at its creation, by the rule of the kernel the runs are made on."""
    tick = machine.tick_us()
    every = f", a tick every {tick / 1000:g} ms" if tick else ", the tick not known"
    if runs_cfs(machine.kernel):
        cfs = read_settings(processors=machine.processors)
        words = (
            f"CFS, run by run from the state at the creation: {RULES[CFS]} (a share of "
            f"{cfs.share_ns(2) / 1e6:g} ms of {cfs.latency_ns / 1e6:g} ms{every})"
        )
        return Prediction(None, None, None, words)
    words = (
        f"EEVDF, run by run from the state at the creation: {RULES[EEVDF]} "
        f"({slice_words(machine)}{every})"
    )
    return Prediction(None, None, None, words)


def speaks_of(policy: str, setting) -> bool:
    """Whether the prediction speaks of runs in `setting`: those on one
    processor (for deadline, which may not be pinned, all)."""
    return policy == "deadline" or len(setting.pinned()) == 1


def median_stretch_us(rows) -> Optional[float]:
    """The median first stretch of the main thread in one setting's runs."""
    stretches = [
        row.figures.main_first_stretch_ns / 1000
        for row in rows
        if row.figures.main_first_stretch_ns is not None
    ]
    return statistics.median(stretches) if stretches else None


def agrees(policy: str, prediction: Prediction, rows: List) -> Optional[bool]:
    """Whether one setting's runs agree with the prediction; None when there
    is none or the prediction does not speak of the setting. Under the fair
    policies, when at least RULE_HOLDS of the runs a tick or the creation
    decided agreed (their counts say the rest); under fifo, the prediction
    has no number: the runs agree when no first stretch ended with the
    started thread taking a processor the main thread could still use; else
    when the median first stretch lies in the band."""
    if not rows or not speaks_of(policy, rows[0].setting):
        return None
    if policy in FAIR:
        counted = count([row.judged for row in rows if row.judged is not None])
        if not counted.decided:
            return None
        return counted.verdicts[AGREES] >= RULE_HOLDS * counted.decided
    if policy == "fifo":
        return not any(
            row.figures.main_first_end == PREEMPTED
            and row.figures.main_first_taken_by == "started thread"
            for row in rows
        )
    median = median_stretch_us(rows)
    if prediction.low_us is None or prediction.high_us is None or median is None:
        return None
    return prediction.low_us <= median <= prediction.high_us


def agrees_overall(by_setting: List[Optional[bool]]) -> Optional[bool]:
    """A policy agrees when every setting the prediction speaks of does."""
    said = [value for value in by_setting if value is not None]
    return all(said) if said else None
