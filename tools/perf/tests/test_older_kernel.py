"""Records made on Linux 6.1, Debian 12's own kernel, read to the events
they hold: its sys_enter_write keeps none of the written bytes, and a
record that follows only the program holds no thread's sched_process_exit
(the kernel stops following a thread before it), so each thread's end is
perf's own record of it, printed in perf's own text."""

import shutil
import stat
import tempfile
import unittest
from pathlib import Path

from tools.perf.events import Event, ReadError
from tools.perf.reading import script_events, thread_ends
from tools.perf.tests.kept_records import events_of, output_of, record_of

KERNEL = "linux-6.1"
NAMES = ("all-pipe", "one-pty")


def program_threads(events):
    """The main thread (the one that exec'd the program last) and the
    threads it created."""
    main = [e for e in events if e.kind == "exec"][-1].tid
    return main, [e.other_tid for e in events if e.kind == "fork" and e.tid == main]


@unittest.skipUnless(shutil.which("perf"), "needs perf (Debian's linux-perf)")
class RecordsOfLinux61(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-")))
        cls.events = {name: events_of(KERNEL, name, cls.folder) for name in NAMES}

    def each(self):
        for name in NAMES:
            with self.subTest(name):
                yield name, self.events[name]

    def test_the_program_and_its_one_thread(self):
        for name, events in self.each():
            execs = [Path(e.name).name for e in events if e.kind == "exec"]
            # bash hands the program its standard error back; taskset pins it.
            pinned = ["taskset"] if name.startswith("one-") else []
            self.assertEqual(execs, ["bash", *pinned, "vlakna"])
            main, created = program_threads(events)
            self.assertEqual(len(created), 1)
            self.assertEqual([e.other_tid for e in events if e.kind == "wakeup-new"], created)

    def test_each_thread_ends_with_perfs_own_record_of_it(self):
        for _, events in self.each():
            main, [started] = program_threads(events)
            self.assertEqual([e for e in events if e.kind == "exit"], [])  # no sched_process_exit
            ends = {e.tid: e for e in events if e.kind == "task-exit"}
            self.assertEqual(sorted(ends), sorted([main, started]))
            for tid, end in ends.items():  # nothing of the thread is recorded after it
                self.assertEqual(max(e.time for e in events if e.tid == tid), end.time)

    def test_the_writes_carry_the_output_and_keep_none_of_its_bytes(self):
        for name, events in self.each():
            enters = [e for e in events if e.kind == "write-enter"]
            results = [e.result for e in events if e.kind == "write-exit"]
            self.assertEqual(sum(results), len(output_of(KERNEL, name)))
            self.assertEqual([e.count for e in enters], results)
            self.assertEqual({e.captured for e in enters}, {None})

    def test_perf_printing_fewer_ends_than_the_record_holds_is_an_error(self):
        # A perf whose task events say nothing, as a perf of another text would.
        fake = self.folder / "perf"
        real = shutil.which("perf")
        fake.write_text(
            "#!/bin/bash\n"
            'for word in "$@"; do [ "$word" = --show-task-events ] && exit 0; done\n'
            f'exec {real} "$@"\n'
        )
        fake.chmod(fake.stat().st_mode | stat.S_IXUSR)
        data = str(record_of(KERNEL, "all-pipe"))
        with self.assertRaisesRegex(ReadError, r"perf printed 0 threads' ends, the record holds 2"):
            script_events(str(fake), data, self.folder / "fake.log")


# perf 6.1's task events, as `perf script --ns --show-task-events -F tid,cpu,time`
# prints them between the samples' lines (here one sample's).
TASK_EVENTS = """\
    0 [000]     0.000000000: PERF_RECORD_COMM: perf-exec:225/225
  225 [002]    22.327575140: PERF_RECORD_COMM exec: bash:225/225
  225 [002]    22.503982405: PERF_RECORD_FORK(225:226):(225:225)
  225 [002]    22.506457880: 
  225 [002]    22.509012569: PERF_RECORD_EXIT(225:225):(224:224)
  226 [000]    22.511292386: PERF_RECORD_EXIT(225:226):(224:224)
"""


class PerfsOwnTexts(unittest.TestCase):
    def test_the_threads_ends(self):
        self.assertEqual(
            thread_ends(TASK_EVENTS),
            [
                Event(22_509_012_569, 225, 2, "task-exit"),
                Event(22_511_292_386, 226, 0, "task-exit"),
            ],
        )
        self.assertEqual(thread_ends(TASK_EVENTS.replace("PERF_RECORD_EXIT", "EXIT")), [])


if __name__ == "__main__":
    unittest.main()
