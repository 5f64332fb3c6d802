"""The figures of a run, from small records of the events the kernel gives:
a first stretch cut by a task outside the program, a wait before the
thread is created, a started thread that only ran to die, two threads on
two processors, and no started thread at all; and the handover's facts an
earlier run's cause is named from."""

import unittest

from tools.perf.events import Event
from tools.policies.run_figures import figures_of
from tools.timeline.creation import BPF_WAKEUP, FORK, PERF_WAKEUP
from tools.timeline.trace_model import build_trace

MAIN, STARTED, WORKER = 100, 101, 7


def switch(time, tid, cpu, runnable, to, name="vlakna"):
    """The scheduler's word on a switch and perf's record of it."""
    return [
        Event(time, tid, cpu, "switch", runnable=runnable, other=f"{name} ({to})", other_tid=to),
        Event(time, tid, cpu, "out", preempt=runnable),
    ]


def start(at=0):
    return [Event(at, MAIN, 0, "exec", name="/vlakna")]


WOKEN = 5  # ns from the fork, inside clone, to the kernel's wake-up of the new thread


def created(time, woken=True):
    return [Event(time, MAIN, 0, "fork", other_tid=STARTED)] + (
        [Event(time + WOKEN, MAIN, 0, "wakeup-new", other_tid=STARTED)] if woken else []
    )


def on(time, tid, cpu=0):
    return [Event(time, tid, cpu, "in")]


def exit_of(time, tid, cpu=0):
    return [Event(time, tid, cpu, "exit")]


# name, events, (first stretch, its end, interruptions, started ran, handover after the
# creation (from the wake-up), first handover, handovers)
CASES = [
    (
        "a first stretch cut by a worker, then preempted for the started thread",
        start()
        + created(1_000)
        + switch(2_000, MAIN, 0, True, WORKER, "kworker/0:1")
        + on(2_500, MAIN)
        + switch(4_000, MAIN, 0, True, STARTED)
        + on(4_000, STARTED)
        + exit_of(4_200, STARTED)
        + on(4_300, MAIN)
        + exit_of(5_000, MAIN),
        (3_500, "preempted", 1, True, 2_995, "preempted", 2),
    ),
    (
        "a wait at the start, before the thread is created, is not the first stretch",
        start()
        + switch(300, MAIN, 0, False, 0, "swapper/0")
        + on(500, MAIN)
        + created(1_000)
        + switch(3_500, MAIN, 0, True, STARTED)
        + on(3_500, STARTED)
        + exit_of(3_600, STARTED)
        + on(3_700, MAIN)
        + exit_of(4_000, MAIN),
        (3_000, "preempted", 0, True, 2_495, "preempted", 2),
    ),
    (
        "killed under fifo: the started thread only ran to die",
        start()
        + created(1_000)
        + switch(500_000, MAIN, 0, True, WORKER, "ksoftirqd/0")
        + on(500_050, MAIN)
        + exit_of(1_000_000, MAIN)
        + on(1_000_100, STARTED)
        + exit_of(1_000_200, STARTED),
        (999_950, "exited", 1, False, None, "none", 0),
    ),
    (
        "blocked: the started thread got the processor while the main thread waited",
        start()
        + created(1_000)
        + switch(9_000, MAIN, 0, False, STARTED)
        + on(9_000, STARTED)
        + switch(9_500, STARTED, 0, True, MAIN)
        + on(9_500, MAIN)
        + exit_of(9_900, MAIN)
        + on(9_950, STARTED)
        + exit_of(9_990, STARTED),
        (9_000, "blocked", 0, True, 7_995, "blocked", 2),
    ),
    (
        "two processors: the started thread ran beside the main thread",
        start()
        + created(1_000)
        + on(1_100, STARTED, 1)
        + exit_of(1_300, STARTED, 1)
        + exit_of(2_000, MAIN),
        (2_000, "exited", 0, True, 95, "none", 0),
    ),
    (
        "no started thread",
        start() + exit_of(800, MAIN),
        (800, "exited", 0, False, None, "none", 0),
    ),
]


class Figures(unittest.TestCase):
    def test_cases(self):
        for name, events, expected in CASES:
            with self.subTest(name):
                f = figures_of(build_trace(events))
                got = (
                    f.main_first_stretch_ns,
                    f.main_first_end,
                    f.interruptions,
                    f.started_ran,
                    f.handover_after_creation_ns,
                    f.first_handover,
                    f.handovers,
                )
                self.assertEqual(got, expected)

    def test_the_creation_it_counts_from(self):
        """The handover after the creation counts from the kernel's wake-up
        of the new thread: the BPF program's reading there where the state
        was read, else perf's record of it, else the fork."""
        events = (
            start()
            + created(1_000)
            + switch(4_000, MAIN, 0, True, STARTED)
            + on(4_000, STARTED)
            + exit_of(4_200, STARTED)
            + on(4_300, MAIN)
            + exit_of(5_000, MAIN)
        )
        unwoken = [e for e in events if e.kind != "wakeup-new"]
        cases = [
            ("the state's reading", events, {STARTED: 1_002}, (2_998, BPF_WAKEUP)),
            ("perf's wake-up", events, None, (2_995, PERF_WAKEUP)),
            ("a reading of another thread", events, {STARTED + 1: 1_002}, (2_995, PERF_WAKEUP)),
            ("no wake-up recorded: the fork", unwoken, None, (3_000, FORK)),
        ]
        for name, recorded, read, expected in cases:
            with self.subTest(name):
                f = figures_of(build_trace(recorded), read)
                self.assertEqual((f.handover_after_creation_ns, f.creation_source), expected)

    def test_no_handover_where_the_started_thread_never_ran(self):
        """Killed under fifo: a worker took the processor and gave it back,
        and the started thread ran only after the main thread's end: no
        handover after the creation, though the first stretch is there."""
        f = figures_of(build_trace(CASES[2][1]))
        self.assertEqual((f.handover_after_creation_ns, f.started_ran), (None, False))
        self.assertEqual(f.main_first_stretch_ns, 999_950)

    def test_the_tasks_in_between(self):
        """The tasks outside the program that took the processor from the
        main thread after the creation and gave it back before the handover,
        each with when it came and when the main thread came back; not one
        before the creation, nor the one after which the started thread
        came."""
        events = (
            start()
            + switch(500, MAIN, 0, True, WORKER, "ksoftirqd/0")
            + on(600, MAIN)
            + created(1_000)
            + switch(2_000, MAIN, 0, True, WORKER, "kworker/0:1")
            + on(2_500, MAIN)
            + switch(3_000, MAIN, 0, True, WORKER + 1, "kworker/0:2")
            + on(3_100, STARTED)
            + exit_of(3_200, STARTED)
            + on(3_300, MAIN)
            + exit_of(4_000, MAIN)
        )
        f = figures_of(build_trace(events))
        self.assertEqual(
            [(i.by, i.start, i.end) for i in f.interrupted], [("kworker/0:1 (7)", 2_000, 2_500)]
        )
        self.assertEqual(f.interruptions, 3)  # the first stretch's parts, from the start

    def test_the_facts_of_the_handover(self):
        """The threads, the end of the started thread's wait, how the main
        thread's stretch before it ended and who took the processor then:
        the started thread itself, or a task outside the program after
        which it came."""
        straight = CASES[0][1]
        worker_first = (
            start()
            + created(1_000)
            + switch(3_000, MAIN, 0, True, WORKER, "kworker/0:1")
            + on(3_100, STARTED)
            + exit_of(3_200, STARTED)
            + on(3_300, MAIN)
            + exit_of(4_000, MAIN)
        )
        waited = next(events for name, events, _ in CASES if name.startswith("blocked"))
        for name, events, expected in (
            ("straight to it", straight, (4_000, "preempted", "", 2_500, 4_000)),
            ("after a worker", worker_first, (3_100, "preempted", "kworker/0:1 (7)", 0, 3_000)),
            ("after a wait", waited, (None, None, None, None, None)),
        ):
            with self.subTest(name):
                f = figures_of(build_trace(events))
                self.assertEqual((f.main_tid, f.started_tid), (MAIN, STARTED))
                got = (
                    f.taken_over_ns,
                    f.taken_over_reason,
                    f.taken_over_by,
                    f.taken_over_turn_ns,
                    f.taken_over_end_ns,
                )
                if expected[0] is None:
                    self.assertEqual(got[1], "blocked")
                else:
                    self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
