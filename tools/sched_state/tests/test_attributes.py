"""A thread's fair slice through sched_getattr and sched_setattr, on real
threads: this one, a thread of its own, and the release program's two
threads started through with_slice, which sets the slice on itself and
starts the program as its child, read back while they run; the launcher
ends as its child did and passes a signal on to it."""

import fcntl
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

from tools.paths import RELEASE_PROGRAM as PROGRAM, REPO
from tools.sched_state.attributes import (
    fair_slice_ns,
    sched_getattr,
    set_fair_slice,
    why_no_custom_slice,
)

NO_SLICE = why_no_custom_slice()
THREADS_WAIT = 10.0  # s: the program's second thread appears within milliseconds


def in_own_thread(work):
    """Runs `work` on a new thread, so that this one keeps its slice."""
    said = []
    helper = threading.Thread(target=lambda: said.append(work()))
    helper.start()
    helper.join()
    return said[0]


class OwnSlice(unittest.TestCase):
    def test_the_kernel_reports_the_slice_it_gives(self):
        attr = sched_getattr()
        self.assertEqual(attr.size, 56)
        if attr.sched_runtime == 0:
            self.skipTest("this kernel reports no fair slice")
        self.assertEqual(fair_slice_ns(), attr.sched_runtime)
        # the same figure the scheduler shows in /proc (se.slice), where it shows one
        with open(f"/proc/self/task/{threading.get_native_id()}/sched") as file:
            shown = [line.split(":")[1] for line in file if line.startswith("se.slice")]
        if shown:
            self.assertEqual(int(shown[0]), attr.sched_runtime)

    @unittest.skipIf(NO_SLICE, NO_SLICE)
    def test_set_read_back_clamped_and_given_back(self):
        def slices():
            own = fair_slice_ns()
            seen = []
            for asked, kept in (
                (100_000, 100_000),
                (700_000, 700_000),
                (100_000_000, 100_000_000),
                (50_000, 100_000),  # the kernel clamps to 0.1 ms ...
                (200_000_000, 100_000_000),  # ... and 100 ms
            ):
                set_fair_slice(asked)
                seen.append((asked, fair_slice_ns()))
            set_fair_slice(0)
            return own, seen, fair_slice_ns()

        own, seen, back = in_own_thread(slices)
        self.assertEqual(
            seen,
            [
                (100_000, 100_000),
                (700_000, 700_000),
                (100_000_000, 100_000_000),
                (50_000, 100_000),
                (200_000_000, 100_000_000),
            ],
        )
        self.assertEqual(back, own)


def with_slice(*args: str) -> list:
    return [sys.executable, "-m", "tools.sched_state.with_slice", *args]


ENV = {**os.environ, "PYTHONPATH": str(REPO)}


def children(pid: int) -> list:
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as file:
            return [int(child) for child in file.read().split()]
    except OSError:
        return []


@unittest.skipIf(NO_SLICE, NO_SLICE)
class WithSlice(unittest.TestCase):
    def test_the_programs_threads_keep_the_slice(self):
        """On one processor into a pipe of one page that nobody reads, the
        program fills the pipe within a few lines, and both its threads wait
        there, alive, to be read, whoever the scheduler ran first: the
        program, a child of the launcher, has the slice in both."""
        reader, writer = os.pipe()
        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, 4096)
        self.addCleanup(os.close, reader)
        launcher = subprocess.Popen(
            ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
            + with_slice("700000", str(PROGRAM)),
            stdin=subprocess.DEVNULL,
            stdout=writer,
            cwd=REPO,
            env=ENV,
        )
        os.close(writer)
        self.addCleanup(launcher.wait)
        self.addCleanup(launcher.kill)
        given_up = time.monotonic() + THREADS_WAIT
        threads = []
        program = None
        while time.monotonic() < given_up:
            try:  # /proc may be between two programs while the child execs
                found = [
                    c
                    for c in children(launcher.pid)
                    if os.readlink(f"/proc/{c}/exe") == str(PROGRAM)
                ]
                if found:
                    program = found[0]
                    threads = os.listdir(f"/proc/{program}/task")
                    if len(threads) == 2:
                        break
            except OSError:
                pass
            time.sleep(0.001)
        self.assertIsNotNone(program, "the launcher started no program")
        self.addCleanup(os.kill, program, signal.SIGKILL)
        self.assertEqual(len(threads), 2, "the program's second thread never appeared")
        self.assertEqual([fair_slice_ns(int(tid)) for tid in threads], [700_000, 700_000])

    def test_it_ends_as_its_child_did(self):
        """The child's exit status, or the signal that ended it, is the
        launcher's own."""
        for name, script, status in (
            ("an exit status", "exit 3", 3),
            ("success", "true", 0),
            ("a signal", "kill -TERM $$", -signal.SIGTERM),
        ):
            with self.subTest(name):
                done = subprocess.run(
                    with_slice("700000", "/bin/sh", "-c", script), cwd=REPO, env=ENV, timeout=60
                )
                self.assertEqual(done.returncode, status)

    def test_a_signal_to_it_reaches_the_child(self):
        """A time limit's or a user's SIGTERM sent to the launcher ends the
        program it started, and the launcher ends the same way."""
        launcher = subprocess.Popen(with_slice("700000", "/bin/sleep", "60"), cwd=REPO, env=ENV)
        self.addCleanup(launcher.kill)
        given_up = time.monotonic() + THREADS_WAIT
        while not children(launcher.pid) and time.monotonic() < given_up:
            time.sleep(0.01)
        (child,) = children(launcher.pid)
        time.sleep(0.2)  # its handlers are set once the child has started
        launcher.send_signal(signal.SIGTERM)
        self.assertEqual(launcher.wait(timeout=30), -signal.SIGTERM)
        self.assertEqual(children(launcher.pid), [])
        self.assertFalse(os.path.exists(f"/proc/{child}"), "the child outlived the launcher")

    def test_refusals(self):
        for name, args, status, said in (
            ("no slice", [], 2, "usage:"),
            ("no number", ["fast", "true"], 2, "usage:"),
            ("no such program", ["700000", "/nonexistent/vlakna"], 127, "cannot run"),
        ):
            with self.subTest(name):
                done = subprocess.run(
                    with_slice(*args), capture_output=True, text=True, cwd=REPO, env=ENV
                )
                self.assertEqual(done.returncode, status)
                self.assertEqual(len(done.stderr.splitlines()), 1)
                self.assertIn(said, done.stderr)


if __name__ == "__main__":
    unittest.main()
