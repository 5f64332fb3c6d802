"""Runs the real program once in a setting and collects what it printed.

The program (behind `taskset` for the pinned settings and `chrt` for a
policy) is started directly, never through a shell, in a session of its own
so that a run that outlives the time limit can be killed with everything it
started. A run under a real-time policy on pinned processors is started,
watched and killed from the other processors: the command keeps off the
processors the run may hold for as long as it likes.

Standard input gets ENTER once the prompt has appeared. At a pseudo-terminal
the prompt is a write of its own, so ENTER is typed when it shows, as a
person would. Into a pipe the prompt is still in the program's buffer while
the program waits (it leaves only at the end), so ENTER cannot wait for it:
standard input is a pipe that already holds the ENTER line, which the
program reads when it asks, just as from a person who typed ahead. Into the
null device nothing is read back, and standard input is the same pipe.

A run killed at the time limit leaves what the kernel counted of its
threads' writes, read from /proc just before the kill: into the null device
that is all there is to know of what it printed.
"""

import os
import select
import signal
import subprocess
import termios
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

from tools.runs.output_check import PROMPT
from tools.runs.settings import NEEDS_CHRT_RIGHTS, POLICIES, REAL_TIME, Setting

ENTER_AT_PTY = b"\r"  # the key; the terminal turns it into the line end "\n"
ENTER_LINE = b"\n"
CHUNK = 1 << 16
CAP_SYS_NICE = 23  # the capability that real-time and deadline policies need


@dataclass
class RawRun:
    output: bytes
    errors: bytes
    status: Optional[
        int
    ]  # exit status, minus the signal that ended it; None if killed at the limit
    seconds: float
    pid: int = 0  # of the process started: the program's, unless under a recorder
    limit: float = 0.0  # s: the time limit it had
    # Killed at the limit: each of the program's threads' write calls and the
    # bytes they wrote, as the kernel counted them, by thread id.
    writes_at_kill: Dict[int, Tuple[int, int]] = field(default_factory=dict)


def _byte_exact(slave: int) -> None:
    """The terminal passes the program's bytes through untouched (no CR added
    before LF) and does not echo the typed ENTER into the output."""
    modes = termios.tcgetattr(slave)
    modes[1] &= ~termios.OPOST
    modes[3] &= ~(termios.ECHO | termios.ECHONL)
    termios.tcsetattr(slave, termios.TCSANOW, modes)


def _read_available(fd: int, into: list) -> bool:
    """Reads what is there; False once the writer has gone."""
    while True:
        try:
            chunk = os.read(fd, CHUNK)
        except BlockingIOError:
            return True
        except OSError:  # EIO: a pty whose other side has closed
            return False
        if not chunk:
            return False
        into.append(chunk)


def run_once(
    program: str,
    setting: Setting,
    time_limit: float,
    taskset: str = "taskset",
    under=(),
    under_log=None,
    chrt: str = "chrt",
) -> RawRun:
    """Runs `program` in `setting`; `under` is a command that starts the run
    and is started in its place (a recorder such as `perf record ... --`):
    it stays off the pinned processors, which only the program gets. What it
    says on its standard error goes into the file `under_log`, and only what
    the program itself writes there into the run's errors. The time limit
    is the setting's for `time_limit` (a second at most for a real-time
    policy)."""
    argv = ([taskset, "-c", setting.cpus] if setting.cpus else []) + (
        [chrt, *setting.chrt_arguments()] if setting.policy else []
    )
    argv.append(program)
    limit = setting.time_limit(time_limit)
    ours, childs = [], []  # descriptors the command keeps, and the program's own
    try:
        reader = None
        if setting.output == "pty":
            reader, slave = os.openpty()
            ours.append(reader)
            childs.append(slave)
            _byte_exact(slave)
            child_in = child_out = slave
        else:
            if setting.output == "pipe":
                reader, child_out = os.pipe()
                ours.append(reader)
            else:
                child_out = os.open(os.devnull, os.O_WRONLY)
            childs.append(child_out)
            child_in, typed_ahead = os.pipe()
            childs.append(child_in)
            os.write(typed_ahead, ENTER_LINE)
            os.close(typed_ahead)
        error_reader, child_err = os.pipe()
        ours.append(error_reader)
        childs.append(child_err)
        recorder_err = child_err
        kept: Tuple[int, ...] = ()
        if under:
            argv = list(under) + _errors_back_from(child_err) + argv
            recorder_err = os.open(under_log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
            childs.append(recorder_err)
            kept = (child_err,)
        with _off_the_processors_of(setting):
            started = time.monotonic()
            process = subprocess.Popen(
                argv,
                stdin=child_in,
                stdout=child_out,
                stderr=recorder_err,
                pass_fds=kept,
                start_new_session=True,
            )
            # Only the program holds the write ends now, so the reads end with it:
            # a pty reports the end only once everything written has been read.
            while childs:
                os.close(childs.pop())
            raw = _collect(
                process,
                program,
                (reader, error_reader),
                bool(under),
                setting.output,
                started,
                limit,
            )
        raw.pid, raw.limit = process.pid, limit
        return raw
    finally:
        for fd in ours + childs:
            os.close(fd)


@contextmanager
def _off_the_processors_of(setting: Setting):
    """Under a real-time policy on pinned processors, this command (and so
    what it starts, before `taskset` pins the program) runs on the others
    until the run is over, so that nothing the run holds can keep it from
    stopping the run."""
    allowed = os.sched_getaffinity(0)
    others = allowed - set(setting.pinned())
    if setting.policy not in REAL_TIME or not setting.cpus or not others:
        yield
        return
    os.sched_setaffinity(0, others)
    try:
        yield
    finally:
        os.sched_setaffinity(0, allowed)


def _errors_back_from(fd: int) -> list:
    """The words that, put between a recorder and the program, give the
    program the run's error pipe (open as `fd` in the recorder) as its
    standard error again: "$@" passes the program's words on as they are."""
    return ["/bin/bash", "-c", f'exec 2>&{fd} {fd}>&-; exec "$@"', "bash"]


def _program_started(recorder: int, program: str) -> bool:
    """Whether the recorder has started the program: a child of it has
    become the program (through `bash`, `taskset` and `chrt`, one process)."""
    try:
        with open(f"/proc/{recorder}/task/{recorder}/children") as file:
            children = file.read().split()
        return any(_is_program(child, program) for child in children)
    except OSError:
        return False


def _is_program(pid, program: str) -> bool:
    try:
        return os.readlink(f"/proc/{pid}/exe") == os.path.realpath(program)
    except OSError:
        return False


# How long a recorder may take to start the program, which the time limit
# then counts from (perf takes a second or so on a large machine), and to
# write its record once the program has ended; and how often the command
# looks whether the recorder has started it.
RECORDER_START = 30.0
STARTED_YET = 0.01  # s


def _collect(process, program, readers, recorded, output_kind, started, time_limit) -> RawRun:
    """Reads the program's output (when there is a reader) and errors until
    it has ended, types ENTER at the pty when the prompt shows, and kills it
    at the time limit, counted under a recorder from when it has started
    the program."""
    reader, error_reader = readers
    at_pty = output_kind == "pty"
    waiting = recorded  # for the recorder to start the program
    if reader is not None:
        os.set_blocking(reader, False)
    os.set_blocking(error_reader, False)
    exited = os.pidfd_open(process.pid)
    try:
        poller = select.poll()
        for fd in (reader, error_reader, exited):
            if fd is not None:
                poller.register(fd, select.POLLIN)
        output: List[bytes] = []
        errors: List[bytes] = []
        tail = b""  # the last bytes of the output, as long as the prompt
        typed = not at_pty
        out_open, err_open = reader is not None, True
        ended_at = None
        deadline = started + time_limit + (RECORDER_START if recorded else 0)
        while out_open or err_open or ended_at is None:
            left = deadline - time.monotonic()
            if left <= 0:
                if ended_at is not None:
                    break  # it has ended; a process of its own still holds its output
                if recorded and not waiting and not writes_in_session(process.pid, program):
                    # The program has ended; the recorder is still writing its record.
                    deadline, recorded = time.monotonic() + RECORDER_START, False
                    continue
                counted = writes_in_session(process.pid, program)
                _kill(process)
                killed = RawRun(
                    b"".join(output), b"".join(errors), None, time.monotonic() - started
                )
                killed.writes_at_kill = counted
                return killed
            poller.poll(min(left, STARTED_YET) * 1000 if waiting else left * 1000)
            if waiting and _program_started(process.pid, program):
                deadline, waiting = time.monotonic() + time_limit, False
            if out_open:
                before = len(output)
                out_open = _read_available(reader, output)
                if len(output) > before:
                    tail = (tail + b"".join(output[before:]))[-len(PROMPT) :]
            if err_open:
                err_open = _read_available(error_reader, errors)
            if ended_at is None and process.poll() is not None:
                ended_at = time.monotonic()
                poller.unregister(exited)
            if not typed and ended_at is None and tail == PROMPT:
                os.write(reader, ENTER_AT_PTY)
                typed = True
        return RawRun(b"".join(output), b"".join(errors), process.returncode, ended_at - started)
    except BaseException:  # interrupted: the run is not left behind
        if process.poll() is None:
            _kill(process)
        raise
    finally:
        os.close(exited)


def _session_of(pid: str) -> int:
    """The session of process `pid`, from the fields after its name in
    /proc/PID/stat (the name may hold spaces and parentheses)."""
    with open(f"/proc/{pid}/stat") as file:
        return int(file.read().rsplit(")", 1)[1].split()[3])


def writes_in_session(session: int, program: str) -> Dict[int, Tuple[int, int]]:
    """The write calls and the bytes written of every thread of `program`
    in the session, by thread id, as the kernel counts them
    (/proc/PID/task/TID/io: syscw, wchar); empty where they cannot be read."""
    counted = {}
    wanted = os.path.realpath(program)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if _session_of(pid) != session or os.readlink(f"/proc/{pid}/exe") != wanted:
                continue
            for tid in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{tid}/io") as file:
                    fields = dict(line.split(": ") for line in file.read().splitlines())
                counted[int(tid)] = (int(fields["syscw"]), int(fields["wchar"]))
        except (OSError, ValueError, KeyError, IndexError):
            continue  # gone meanwhile, or not ours to read
    return counted


def _kill(process) -> None:
    """Kills the program with everything in its session (it leads it)."""
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def _has_cap_sys_nice() -> bool:
    with open("/proc/self/status") as file:
        for line in file:
            if line.startswith("CapEff:"):
                return bool(int(line.split()[1], 16) >> CAP_SYS_NICE & 1)
    return False


def why_not_permitted(policy: str, chrt: str, cpus: List[int]) -> str:
    """Tries `chrt` with the policy on a program that does nothing, as the
    runs would be started; says what the policy needs when it is refused."""
    if policy not in NEEDS_CHRT_RIGHTS:
        return ""
    tried = subprocess.run(
        [chrt, *POLICIES[policy], "/bin/true"], capture_output=True, text=True, timeout=30
    )
    if tried.returncode == 0:
        return ""
    if not _has_cap_sys_nice():
        return "needs root or CAP_SYS_NICE (run it with sudo)"
    online = os.sysconf("SC_NPROCESSORS_ONLN")
    if policy == "deadline" and len(cpus) < online:
        return (
            f"needs every processor of the machine ({online}), this command may use {len(cpus)}: "
            "the kernel refuses a deadline task a narrowed affinity"
        )
    last = (tried.stderr.strip().splitlines() or ["no reason given"])[-1]
    return f"is refused here: {last}"
