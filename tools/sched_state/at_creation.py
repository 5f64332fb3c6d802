"""The scheduler's state at the started thread's creation: the reading
bpftrace took at `sched_wakeup_new` (program.py's "N" line), the moment
`wake_up_new_task` has enqueued the new thread and before it asks whether
the new thread preempts its parent. It holds the parent's (the main
thread's) entity and the queue both threads are on, the new one already
among the queue's sums; nothing in it comes from after the creation, so a
prediction made from it cannot have looked at the handover."""

from dataclasses import dataclass, field
from typing import Dict, Optional

from tools.sched_state.placement import running_ns
from tools.sched_state.reading import State, queue_average

MAIN_AND_STARTED = 2  # the queue's entities at the creation when nothing else waits there


@dataclass(frozen=True)
class AtCreation:
    time: int  # ns, CLOCK_MONOTONIC: the reading at sched_wakeup_new
    cpu: int  # the processor the new thread was put on (the wake-up's target)
    main: int  # the main thread's tid
    started: int  # the new thread's tid
    entity: Dict[str, int]  # the main thread's, by role, as the kernel held it
    queue: Dict[str, int]  # their queue's, the new thread enqueued
    group: Dict[str, int] = field(default_factory=dict)  # their group's entity's; {} if none

    @property
    def protection(self) -> Optional[int]:
        """The virtual runtime up to which the main thread's turn is
        protected; a kernel that keeps no protection protects it up to its
        deadline."""
        return self.entity.get("protection", self.entity.get("deadline"))

    def left_ns(self, role: str, of: str = "main") -> Optional[float]:
        """How much running the main thread had left to its deadline or
        protection (`of` "group": its group entity's), in ns of its running
        (the entity's virtual time scaled by its weight); negative where it
        was already past it."""
        entity = self.group if of == "group" else self.entity
        point = entity.get(role)
        if role == "protection" and point is None:
            point = entity.get("deadline")
        if point is None or "vruntime" not in entity:
            return None
        return running_ns(point - entity["vruntime"], entity)

    @property
    def average(self) -> Optional[float]:
        """The queue's average virtual runtime, the main thread's own term in
        it (it is the queue's running entity)."""
        return queue_average(self.queue, self.entity)

    @property
    def beside_group(self) -> int:
        """Entities on the processor's queue beside the threads' group's
        entity (0 where unknown, or where the threads are in the root
        group)."""
        return max(self.group.get("queue queued", 1) - 1, 0)

    @property
    def others_queued(self) -> int:
        """Entities on the queue beside the two threads (0 where unknown)."""
        return max(self.queue.get("queued", MAIN_AND_STARTED) - MAIN_AND_STARTED, 0)


def at_creation(state: State, started: int) -> Optional[AtCreation]:
    """The state at the creation of thread `started`; None where bpftrace
    read none (its wake-up was lost, or the state was not read)."""
    for sample in state.samples:
        if sample.kind == "wakeup-new" and sample.other == started and sample.entity:
            return AtCreation(
                sample.time,
                sample.cpu,
                sample.tid,
                started,
                sample.entity,
                sample.queue,
                sample.group,
            )
    return None
