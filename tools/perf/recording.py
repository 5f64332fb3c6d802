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

Beside it, a second record follows the program's processors rather than
the program (`processors_record`): the scheduler's `sched_switch` there,
for every task. A switch onto a processor is recorded by the task that
leaves it, so a record of the program alone never holds the switch that
put one of its threads on; this one does, and shows who ran in between.

Both records stamp their events with CLOCK_MONOTONIC (`-k monotonic`), the
clock of `time.clock_gettime_ns(time.CLOCK_MONOTONIC)` and of a BPF
program's `bpf_ktime_get_ns`, so that their events and those of any other
recorder on that clock can be put side by side.
"""

import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional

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
CLOCK = ("-k", "monotonic")
PROCESSOR_EVENTS = ("sched:sched_switch",)
# The processors' record keeps a smaller buffer on each processor: it holds
# switches only, and on all processors a large one would lock much memory.
PROCESSOR_PAGES = 256
READY = 30.0  # s: the longest perf may take to start recording
STOPPED = 120.0  # s: the longest it may take to write its record once stopped


class RecordError(RuntimeError):
    """A recorder beside the program could not start or end well."""


PROGRAM_PAGES = 1024  # the buffer on each processor where the caller does not size one


def record_command(perf: str, data: str, events=EVENTS, pages: int = PROGRAM_PAGES) -> list:
    """The command that runs the program (given after it) under the record,
    with a buffer of `pages` on each processor (buffers.py sizes it): a
    large one keeps a burst of writes from being lost."""
    command = [perf, "record", "--quiet", *CLOCK, "--switch-events", "--no-bpf-event", "--synth=no"]
    command += ["--mmap-pages", str(pages), "-o", data]
    for event in events:
        command += ["-e", event]
    return command + ["--"]


def processors_command(perf: str, data: str, cpus=None, control=None) -> list:
    """The record of the scheduler's switches of every task on the
    processors `cpus` (as `taskset -c` takes them; None for all of them),
    until it is stopped. With `control` (the paths of two FIFOs) it starts
    with its events off and turns them on when told, and says when it has."""
    command = [perf, "record", "--quiet", *CLOCK, "--no-bpf-event", "--synth=no"]
    command += ["--mmap-pages", str(PROCESSOR_PAGES), "-o", data]
    command += ["-a"] if cpus is None else ["-C", cpus]
    if control:
        command += ["-D", "-1", "--control", f"fifo:{control[0]},{control[1]}"]
    for event in PROCESSOR_EVENTS:
        command += ["-e", event]
    return command


def _acknowledged(recorder, ack: int) -> bool:
    """Waits for perf's "ack" on its control FIFO; False when perf ended
    first or took too long."""
    deadline = time.monotonic() + READY
    heard = b""
    while time.monotonic() < deadline and recorder.poll() is None:
        ready, _, _ = select.select([ack], [], [], 0.05)
        if ready:
            heard += os.read(ack, 64)
            if b"ack" in heard:
                return True
    return False


GATE = Path(__file__).resolve().parent / "gate.py"
AFTER_THE_END = 0.002  # s: the exiting thread's last switch comes this soon after its end


@dataclass
class Gate:
    """The words to put between `perf record ... --` and the program
    (gate.py), which wait until the processors' record records."""

    words: List[str]


def _keep_the_gate(server, ctl: int, ack: int, recorder, heard: dict, closing) -> None:
    """Lets the program through the gate once the processors' record is on,
    and turns the record off once the program has ended: the record holds
    the program's life, not perf's start and end (most of a second each,
    when on all processors of a busy machine there are many switches)."""
    server.settimeout(0.05)
    while not closing.is_set():
        try:
            connection, _ = server.accept()
            break
        except socket.timeout:
            continue
    else:
        return
    with connection:
        credentials = connection.getsockopt(
            socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i")
        )
        pid = struct.unpack("3i", credentials)[0]  # pid, uid, gid of the gate's process
        ended = os.pidfd_open(pid)
        os.write(ctl, b"enable\n")
        heard["recording"] = _acknowledged(recorder, ack)
        connection.sendall(b"go\n")
    try:
        while not closing.is_set():
            if select.select([ended], [], [], 0.05)[0]:
                time.sleep(AFTER_THE_END)
                os.write(ctl, b"disable\n")
                _acknowledged(recorder, ack)
                return
    finally:
        os.close(ended)


@contextmanager
def processors_record(perf: str, data: Path, cpus, log: Path, off=()):
    """Records the switches on processors `cpus` (None: all) into `data`
    for the life of the program started through the Gate the block gets.
    perf has written its record once the block has ended. It runs off the
    processors `off` (the pinned program's) where there are others, and
    says what it says into `log`."""
    allowed = os.sched_getaffinity(0)
    spare = (allowed - set(off)) or allowed
    with tempfile.TemporaryDirectory(prefix="vlakna-control-") as folder:
        control = (os.path.join(folder, "control"), os.path.join(folder, "ack"))
        for fifo in control:
            os.mkfifo(fifo)
        # Opened for reading and writing, so that neither open waits for perf.
        ctl, ack = (os.open(fifo, os.O_RDWR | os.O_NONBLOCK) for fifo in control)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(os.path.join(folder, "gate"))
        server.listen(1)
        command = processors_command(perf, str(data), cpus, control)
        with open(log, "a", encoding="utf-8") as said:
            said.write(f"$ {' '.join(command)}\n")
            said.flush()
            recorder = subprocess.Popen(
                command,
                stdin=subprocess.DEVNULL,
                stdout=said,
                stderr=said,
                preexec_fn=lambda: os.sched_setaffinity(0, spare),
            )
        heard: Dict[str, bool] = {}
        closing = threading.Event()
        keeper = threading.Thread(
            target=_keep_the_gate, args=(server, ctl, ack, recorder, heard, closing), daemon=True
        )
        keeper.start()
        try:
            gate = [sys.executable, "-I", "-S", str(GATE), os.path.join(folder, "gate")]
            yield Gate(gate)
        finally:
            closing.set()
            keeper.join(timeout=READY)
            server.close()
            if recorder.poll() is None:
                recorder.send_signal(signal.SIGINT)
            status: Optional[int] = None
            try:
                status = recorder.wait(timeout=STOPPED)
            except subprocess.TimeoutExpired:
                recorder.kill()
                recorder.wait()
            os.close(ctl)
            os.close(ack)
    if heard.get("recording") is False:
        raise RecordError(
            f"perf's record of the processors did not start (status {status}, see perf.log)"
        )
    if status not in (0, -signal.SIGINT):  # perf ends by the signal it was stopped with
        raise RecordError(f"perf's record of the processors ended with status {status}")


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
        for probe in (
            record_command(perf, os.path.join(folder, "probe.data")),
            processors_command(
                perf, os.path.join(folder, "processors.data"), str(min(os.sched_getaffinity(0)))
            )
            + ["--"],
        ):
            tried = subprocess.run(probe + ["true"], capture_output=True, text=True, timeout=60)
            if tried.returncode != 0:
                break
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
