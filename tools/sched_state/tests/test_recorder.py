"""The BPF program run for real: a thread's slice as the state reads it is
the slice sched_getattr gives for the same thread; and where bpftrace is
missing, refused or not allowed, the caller is told why in one line."""

import ctypes
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from tools.paths import REPO
from tools.sched_state import recorder
from tools.sched_state.attributes import fair_slice_ns, set_fair_slice
from tools.sched_state.fields import Unavailable
from tools.sched_state.reading import read_state
from tools.sched_state.recorder import StateRecorder, why_not_available

PR_SET_NAME = 15
NAME = b"statetest"
SLICE = 1_500_000  # ns: not the kernel's own, so that a match means something


def can_record() -> str:
    return why_not_available()


def busy_thread(said: dict):
    """Names itself, takes a slice of its own, then runs and sleeps by
    turns so that it leaves and comes onto its processor many times."""
    ctypes.CDLL(None).prctl(PR_SET_NAME, ctypes.c_char_p(NAME), 0, 0, 0)
    said["tid"] = threading.get_native_id()
    set_fair_slice(SLICE)
    end = time.monotonic() + 0.3
    while time.monotonic() < end:
        spin = time.monotonic() + 0.002
        while time.monotonic() < spin:
            pass
        time.sleep(0.001)
    said["slice"] = fair_slice_ns()


@unittest.skipIf(can_record(), f"the scheduler's state cannot be read here: {can_record()}")
class RealState(unittest.TestCase):
    def test_the_slice_read_is_the_slice_sched_getattr_gives(self):
        folder = Path(tempfile.mkdtemp(prefix="state-test-"))
        said = {}
        with StateRecorder(folder / "state.txt", comm=NAME.decode()):
            worker = threading.Thread(target=busy_thread, args=(said,))
            worker.start()
            worker.join()
        state = read_state(folder / "state.txt")
        own = [s for s in state.of(said["tid"]) if s.kind in ("out", "tick")]
        self.assertGreater(len(own), 10)
        self.assertEqual(said["slice"], SLICE)
        # From the moment it took its own slice, every reading holds it.
        slices = [s.entity["slice"] for s in own]
        self.assertEqual(slices[-1], SLICE)
        self.assertTrue(all(value == SLICE for value in slices[slices.index(SLICE) :]))
        self.assertTrue(state.ticks)
        shutil.rmtree(folder)


class Refusals(unittest.TestCase):
    def test_what_is_missing_is_said_in_one_line(self):
        with tempfile.NamedTemporaryFile("w") as lockdown:
            lockdown.write("none [integrity] confidentiality\n")
            lockdown.flush()
            cases = [
                (
                    "no bpftrace",
                    {"bpftrace": "/nonexistent/bpftrace"},
                    {"BTF": recorder.BTF},
                    "no bpftrace",
                ),
                (
                    "a locked-down kernel",
                    {},
                    {"LOCKDOWN": lockdown.name},
                    "locked down",
                ),
                ("no BTF", {}, {"BTF": "/nonexistent/vmlinux"}, "no BTF"),
            ]
            for name, arguments, patched, said in cases:
                with self.subTest(name):
                    with mock.patch.multiple(recorder, **patched):
                        why = why_not_available(**arguments)
                    if os.geteuid() != 0 and not arguments:
                        self.assertIn("root", why)
                    else:
                        self.assertIn(said, why)
                    self.assertNotIn("\n", why)

    def test_a_user_who_may_not_is_told_root_is_needed(self):
        done = subprocess.run(
            [
                "setpriv",
                "--reuid=nobody",
                "--regid=nogroup",
                "--clear-groups",
                "/usr/bin/python3",
                "-c",
                "from tools.sched_state.recorder import why_not_available as w; print(w())",
            ],
            capture_output=True,
            text=True,
            cwd=REPO,
            env={**os.environ, "PYTHONPATH": str(REPO)},
        )
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, "needs root|no bpftrace")

    @unittest.skipIf(can_record(), f"needs what bpftrace needs: {can_record()}")
    def test_a_bpftrace_that_refuses_to_start_is_said_with_its_last_words(self):
        folder = Path(tempfile.mkdtemp(prefix="state-test-"))
        refusing = folder / "bpftrace"
        real = shutil.which("bpftrace")
        refusing.write_text(
            "#!/bin/sh\n"
            f'[ "$1" = -lv ] && exec {real} "$@"\n'
            "echo 'ERROR: Could not attach to tracepoint sched:sched_switch' >&2\n"
            "exit 1\n"
        )
        refusing.chmod(0o755)
        with self.assertRaisesRegex(Unavailable, "Could not attach"):
            with StateRecorder(folder / "state.txt", bpftrace=str(refusing)):
                self.fail("the block must not run")
        shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
