"""Reads the file StateRecorder wrote back into plain records: the kernel
and fields it was read with, every tick, and the state of the program's
threads at each switch, wake-up and tick, every value as the kernel held
it (nanoseconds of virtual or real time, weights as the kernel scales them).
A line that does not fit its header is an error, never skipped."""

import json
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional

from tools.sched_state.cfs_settings import CfsSettings
from tools.sched_state.fields import Fields
from tools.sched_state.recorder import HEADER

KINDS = {
    "T": "tick",
    "O": "out",
    "I": "in",
    "W": "wakeup",
    "N": "wakeup-new",
    "Y": "yield",
    "X": "interrupt",
}
# The leading words of each kind, before the entity's and queue's values.
LEADING = {"T": 4, "O": 5, "I": 5, "W": 5, "N": 5, "Y": 4, "X": 6}
NICE_0_SHIFT = 10  # the kernel's fixed-point scale of a weight on 64-bit machines
# sched_switch's prev_state of a thread on its way out (TASK_DEAD, EXIT_DEAD,
# EXIT_ZOMBIE): the kernel has moved it to the root group's queue by then.
DYING_STATES = 0x80 | 0x10 | 0x20


class StateError(ValueError):
    """The state file cannot be read as StateRecorder writes it."""


@dataclass
class Sample:
    kind: str  # "tick", "out", "in", "wakeup", "wakeup-new", "yield", "interrupt"
    time: int  # ns, CLOCK_MONOTONIC (perf records on the same clock with -k monotonic)
    cpu: int
    tid: int  # the program's thread (0 at a tick that found none of them running)
    other: int = 0  # out: who came; in: who left; wakeup: the waker; wakeup-new: the new thread
    state: int = 0  # out: the leaving thread's task state (0: still runnable)
    source: str = "task"  # in: "task", "queue" or "none" (program.py); interrupt: what ran
    # (other is then how long it ran, ns)
    # role -> value; {} where not read. At "wakeup-new" the thread is the parent,
    # whose state it is (the new thread's is read when it first comes on).
    entity: Dict[str, int] = field(default_factory=dict)
    queue: Dict[str, int] = field(default_factory=dict)
    # The group's entity the thread's is queued under, and its queue's (role -> value; the
    # queue's roles as "queue ROLE"); {} where not read, or in the root group.
    group: Dict[str, int] = field(default_factory=dict)

    @property
    def dying(self) -> bool:
        """A thread leaving the processor for good."""
        return self.kind == "out" and bool(self.state & DYING_STATES)

    def average(self) -> Optional[float]:
        """The queue's average virtual runtime with this thread as its
        running entity (a tick, or a thread leaving: it is still the queue's
        `curr`, which the sums leave out); None where the kernel keeps no sums."""
        return queue_average(self.queue, self.entity)


@dataclass
class State:
    kernel: str
    tick_handler: str
    fields: Fields
    samples: List[Sample]
    hz: int = 0  # CONFIG_HZ of the machine that recorded; 0 where unknown
    preemption: str = ""  # its preemption model ("none", "full", ...) where known
    slice_ns: int = 0  # the fair slice sched_getattr gave there; 0 where none
    cfs: Optional[CfsSettings] = None  # the latency settings, where the kernel was CFS
    processors: int = 0  # the online processors of the machine that recorded

    @property
    def scheduler(self) -> str:
        """ "CFS" where the kernel had CFS's settings and no virtual
        deadlines, else "EEVDF"."""
        return "CFS" if self.cfs is not None and "deadline" in self.fields.missing else "EEVDF"

    @property
    def tick_period(self) -> int:
        return 1_000_000_000 // self.hz if self.hz else 0

    @property
    def ticks(self) -> List[Sample]:
        return [sample for sample in self.samples if sample.kind == "tick"]

    def of(self, tid: int) -> List[Sample]:
        return [sample for sample in self.samples if sample.tid == tid and sample.entity]


def queue_average(queue: dict, running: Optional[dict]) -> Optional[float]:
    """base + (sum of weight × (vruntime − base) + the running entity's own
    term) / (sum of weights + its weight): the kernel's average virtual
    runtime. Linux 7.x keeps the sums in full weights (shifted right by
    `sum_shift` when they grow); 6.6 to 6.x in weights scaled down by 2^10."""
    if "weighted_sum" not in queue or "weight_sum" not in queue:
        return None
    total, weights = queue["weighted_sum"], queue["weight_sum"]
    if running and "vruntime" in running and "weight" in running:
        weight = running["weight"] >> queue.get("shift", NICE_0_SHIFT)
        total += (running["vruntime"] - queue["base"]) * weight
        weights += weight
    if weights == 0:
        return None
    return queue["base"] + total / weights


def _values(names: list, words: list, line: str) -> dict:
    try:
        return {name: int(word) for name, word in zip(names, words, strict=True)}
    except ValueError as error:
        raise StateError(f"a line that does not fit the fields ({error}): {line!r}") from None


def parse_line(line: str, fields: Fields) -> Sample:
    words = line.split()
    kind = words[0] if words else ""
    if kind not in KINDS:
        raise StateError(f"a line of no known kind: {line!r}")
    lead = LEADING[kind]
    head, rest = words[:lead], words[lead:]
    try:
        sample = Sample(KINDS[kind], int(head[1]), int(head[2]), int(head[3]))
        if kind == "O":
            sample.state, sample.other = int(head[4]), int(rest.pop(0))
        elif kind == "I":
            sample.other, sample.source = int(head[4]), rest.pop(0) if rest else ""
        elif kind in ("W", "N"):
            sample.other = int(head[4])
        elif kind == "X":
            sample.source, sample.other = head[4], int(head[5])
    except (IndexError, ValueError):
        raise StateError(f"a line without its leading words: {line!r}") from None
    if rest or kind in ("O", "W", "N"):
        entity_names = [f.role for f in fields.entity]
        queue_names = [f.role for f in fields.queue]
        group_names = [f.role for f in fields.group] + [
            f"queue {f.role}" for f in fields.group_queue
        ]
        values = _values(
            entity_names + queue_names + [f"group {n}" for n in group_names], rest, line
        )
        sample.entity = {name: values[name] for name in entity_names}
        sample.queue = {name: values[name] for name in queue_names}
        group = {name: values[f"group {name}"] for name in group_names}
        sample.group = group if group.get("weight") else {}
    return sample


def read_state(path: Path) -> State:
    lines = Path(path).read_text(encoding="ascii").splitlines()
    if not lines or lines[0] != HEADER:
        raise StateError(f"{path} is not a file of the scheduler's state")
    meta = {}
    body = []
    for line in lines[1:]:
        if line.startswith("# "):
            key, _, value = line[2:].partition(" ")
            meta[key] = value
        elif line.strip() and line != "ready":
            body.append(line)
    if "fields" not in meta:
        raise StateError(f"{path} does not say which fields it read")
    fields = Fields.from_json(json.loads(meta["fields"]))
    samples = [parse_line(line, fields) for line in body]
    samples.sort(key=lambda sample: sample.time)
    number = lambda key: int(meta[key]) if meta.get(key, "").isdigit() else 0  # noqa: E731
    return State(
        meta.get("kernel", ""),
        meta.get("tick", ""),
        fields,
        samples,
        number("hz"),
        "" if meta.get("preempt") == "unknown" else meta.get("preempt", ""),
        number("slice"),
        CfsSettings.from_dict(json.loads(meta["cfs"])) if meta.get("cfs") else None,
        number("processors"),
    )
