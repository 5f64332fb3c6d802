"""The kernel's record of one run, made with perf itself.

`perf record` starts the run and follows only what it starts (the program
and its threads, through `taskset` in the pinned settings), with perf's own
switch records (a thread going onto and off a processor, the moment it
happens) and the tracepoints a command asks for: the scheduler's
`sched_switch` (why the thread left: still runnable or waiting, and who
took the processor), the program's start (`sched_process_exec`), the
started thread's creation (`sched_process_fork`, `sched_wakeup_new`), each
thread's end (`sched_process_exit`) and, where wanted, the program's writes
(`sys_enter_write` and `sys_exit_write`). reading.py reads it back.
"""

import os
import subprocess
import tempfile

SCHEDULER = (
    "sched:sched_switch",
    "sched:sched_process_exec",
    "sched:sched_process_fork",
    "sched:sched_wakeup_new",
    "sched:sched_process_exit",
)
WRITES = ("syscalls:sys_enter_write", "syscalls:sys_exit_write")
EVENTS = SCHEDULER + WRITES
PARANOID = "/proc/sys/kernel/perf_event_paranoid"
TRACEFS = ("/sys/kernel/tracing", "/sys/kernel/debug/tracing")


def record_command(perf: str, data: str, events=EVENTS) -> list:
    """The command that runs the program (given after it) under the record.
    A large buffer keeps a burst of writes from being lost."""
    command = [perf, "record", "--quiet", "--switch-events", "--no-bpf-event", "--synth=no"]
    command += ["--mmap-pages", "1024", "-o", data]
    for event in events:
        command += ["-e", event]
    return command + ["--"]


def _paranoid() -> str:
    try:
        with open(PARANOID) as file:
            return file.read().strip()
    except OSError:
        return "unknown"


def why_not_allowed(perf: str) -> str:
    """Tries a tiny record of the same events; when the kernel refuses it,
    says what is needed, else returns an empty string."""
    with tempfile.TemporaryDirectory(prefix="vlakna-probe-") as folder:
        tried = subprocess.run(
            record_command(perf, os.path.join(folder, "probe.data")) + ["true"],
            capture_output=True,
            text=True,
            timeout=60,
        )
    if tried.returncode == 0:
        return ""
    if os.geteuid() != 0:
        return (
            "recording the scheduler's tracepoints needs root (sudo make timeline), or "
            f"`sudo sysctl kernel.perf_event_paranoid=-1` (now {_paranoid()}) "
            "and a tracefs this user may read"
        )
    if not any(os.path.isdir(os.path.join(path, "events")) for path in TRACEFS):
        return "recording needs the kernel's tracefs (mount -t tracefs nodev /sys/kernel/tracing)"
    last = (tried.stderr.strip().splitlines() or ["no reason given"])[-1]
    return f"perf cannot record the scheduler here: {last}"
