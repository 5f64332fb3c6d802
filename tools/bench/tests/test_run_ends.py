"""The end of each run in the stop measurement's record: a process is the
program's exec, its threads are the ones it created, and a run that is not
the program's (hyperfine's shell) is left out."""

import unittest

from tools.bench.run_ends import run_ends
from tools.perf.events import Event


def event(time, tid, kind, **fields):
    return Event(time, tid, 0, kind, **fields)


class RunEnds(unittest.TestCase):
    def test_a_run_ends_when_its_last_thread_is_gone(self):
        events = [
            event(1, 50, "exec", name="/bin/sh"),
            event(2, 50, "exec", name="/x/build/nodebug/vlakna"),
            event(3, 50, "fork", other_tid=51),  # its started thread
            event(4, 50, "read-enter", fd=0),
            event(5, 50, "read-enter", fd=0),
            event(6, 50, "exit-group", result=152),
            event(7, 50, "exit"),
            event(9, 51, "exit"),  # the started thread goes last
            event(10, 60, "exec", name="/bin/sh"),  # another run, never the program
            event(11, 60, "exit"),
        ]
        [run] = run_ends(events)
        self.assertEqual(
            (run.program, run.read_at, run.status, run.gone_at),
            ("/x/build/nodebug/vlakna", 4, 152, 9),
        )

    def test_without_the_exit_tracepoint_perfs_own_end_record_serves(self):
        # Linux 6.1 stops following a thread before its sched_process_exit.
        events = [
            event(1, 50, "exec", name="/x/vlakna"),
            event(2, 50, "fork", other_tid=51),
            event(6, 51, "task-exit"),
            event(7, 50, "exit"),
            event(8, 50, "task-exit"),  # after the tracepoint: the tracepoint serves
        ]
        self.assertEqual([run.gone_at for run in run_ends(events)], [7])

    def test_threads_of_other_processes_are_not_its(self):
        events = [
            event(1, 50, "exec", name="/x/vlakna"),
            event(2, 70, "fork", other_tid=71),  # hyperfine's own thread
            event(3, 50, "exit"),
            event(8, 71, "exit"),
        ]
        self.assertEqual([run.gone_at for run in run_ends(events)], [3])


if __name__ == "__main__":
    unittest.main()
