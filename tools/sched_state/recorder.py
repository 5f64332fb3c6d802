"""Runs the BPF program (program.py) with bpftrace beside a record, into a
file of its own: a header that says what was read (the kernel, the fields
found for each role, the tick handler), then bpftrace's lines.

bpftrace needs root (or CAP_BPF with CAP_PERFMON), the kernel's BTF, its
tracefs and a kernel not locked down against reading its memory. Where any
of them is missing the caller goes on without the state: why_not_available
and StateRecorder say why in one line (Unavailable), never with a trace.
"""

import json
import os
import platform
import shutil
import signal
import subprocess
import time
from pathlib import Path
from typing import Optional

from tools.sched_state.attributes import AttributesUnavailable, fair_slice_ns
from tools.sched_state.cfs_settings import read_settings, runs_cfs
from tools.sched_state.kernel_build import config_hz, config_text, preemption_model
from tools.sched_state.fields import Unavailable, kernel_fields
from tools.sched_state.program import bpftrace_program, tick_handler_address

HEADER = "# vlakna scheduler state"
BTF = "/sys/kernel/btf/vmlinux"
LOCKDOWN = "/sys/kernel/security/lockdown"
TRACEFS = ("/sys/kernel/tracing", "/sys/kernel/debug/tracing")
ATTACH_TIME = 60.0  # s: bpftrace compiles and attaches in one to three seconds here
STOP_TIME = 30.0


def machine_lines() -> list:
    """What a reading needs of the machine that recorded, kept with the
    record so that it can be drawn elsewhere: the kernel, its tick rate, its
    preemption model and the fair slice it gives a thread (sched_getattr),
    or, where the kernel is CFS, the latency settings it cuts turns by."""
    try:
        slice_ns = fair_slice_ns() or 0
    except AttributesUnavailable:
        slice_ns = 0
    config, _ = config_text()
    lines = [
        f"# kernel {platform.release()} {platform.machine()}",
        f"# processors {os.cpu_count()}",
        f"# hz {config_hz(config)}",
        f"# preempt {preemption_model(config=config) or 'unknown'}",
        f"# slice {slice_ns}",
    ]
    if runs_cfs(platform.release()):
        lines.append(f"# cfs {json.dumps(read_settings().as_dict(), separators=(',', ':'))}")
    return lines


def _locked_down() -> bool:
    try:
        with open(LOCKDOWN) as file:
            return "[none]" not in file.read()
    except OSError:
        return False


def _mount_tracefs() -> bool:
    """Mounts the kernel's tracefs where it is not, as perf does for itself;
    whether its events are there now."""
    subprocess.run(["mount", "-t", "tracefs", "nodev", TRACEFS[0]], capture_output=True, timeout=30)
    return os.path.isdir(os.path.join(TRACEFS[0], "events"))


def why_not_available(bpftrace: str = "bpftrace") -> str:
    """One line saying why the state cannot be read here; "" when it can be
    tried (bpftrace may still refuse when it starts: StateRecorder says so)."""
    if shutil.which(bpftrace) is None:
        return "no bpftrace to read the scheduler's state with (Debian's bpftrace)"
    if os.geteuid() != 0:
        return "reading the scheduler's state with BPF needs root"
    if not os.path.exists(BTF):
        return f"the kernel has no BTF ({BTF}), through which the scheduler's fields are found"
    if _locked_down():
        return "the kernel is locked down against BPF reading its memory"
    if (
        not any(os.path.isdir(os.path.join(path, "events")) for path in TRACEFS)
        and not _mount_tracefs()
    ):
        return "no tracefs for bpftrace to find the tracepoints in (mount -t tracefs nodev /sys/kernel/tracing)"
    if tick_handler_address()[1] == 0:
        return "the kernel's tick handler is not among the symbols this user may read"
    return ""


class StateRecorder:
    """`with StateRecorder(path):` runs bpftrace for as long as the block
    runs; entering returns once its probes are attached, leaving once it has
    stopped and its lines are in `path`. Unavailable where it cannot run.
    bpftrace keeps off the processors `off` (those a run is pinned to, so
    that its reading of the kernel's buffers never takes the program's
    processor), where others are left."""

    def __init__(self, path: Path, comm: str = "vlakna", bpftrace: str = "bpftrace", off=()):
        self.path, self.comm, self.bpftrace = Path(path), comm, bpftrace
        allowed = os.sched_getaffinity(0)
        self.cpus = (allowed - set(off)) or allowed
        self.log = self.path.with_suffix(".log")
        self.process: Optional[subprocess.Popen] = None

    def __enter__(self):
        why = why_not_available(self.bpftrace)
        if why:
            raise Unavailable(why)
        fields = kernel_fields(self.bpftrace)
        handler, address = tick_handler_address()
        program = self.path.with_suffix(".bt")
        program.write_text(bpftrace_program(fields, address, self.comm), encoding="ascii")
        with open(self.path, "w", encoding="ascii") as out:
            out.write(f"{HEADER}\n")
            out.write("".join(f"{line}\n" for line in machine_lines()))
            out.write(f"# tick {handler}\n")
            out.write(f"# fields {json.dumps(fields.as_json(), separators=(',', ':'))}\n")
        with open(self.path, "a", encoding="ascii") as out, open(self.log, "w") as log:
            self.process = subprocess.Popen(
                [self.bpftrace, "-q", str(program)],
                stdout=out,
                stderr=log,
                stdin=subprocess.DEVNULL,
                start_new_session=True,
                preexec_fn=lambda: os.sched_setaffinity(0, self.cpus),
            )
        try:
            self._wait_attached()
        except Unavailable:
            self.path.unlink(missing_ok=True)  # a header without a reading says nothing
            raise
        return self

    def _wait_attached(self):
        deadline = time.monotonic() + ATTACH_TIME
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Unavailable(
                    f"bpftrace could not read the scheduler's state: {self._last_words()}"
                )
            if "\nready\n" in self.path.read_text(encoding="ascii", errors="replace"):
                return
            time.sleep(0.05)
        self._stop()
        raise Unavailable(f"bpftrace did not attach within {ATTACH_TIME:g} s")

    def _last_words(self) -> str:
        lines = [
            line
            for line in self.log.read_text(errors="replace").splitlines()
            if line.strip() and "RLIMIT_MEMLOCK" not in line  # said in containers, harmless
        ]
        status = self.process.returncode if self.process is not None else None
        return lines[-1].strip() if lines else f"status {status}"

    def _stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)  # bpftrace ends cleanly, its END runs
            try:
                self.process.wait(STOP_TIME)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    def __exit__(self, *exc):
        self._stop()
        return False
