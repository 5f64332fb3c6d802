"""Runs the real program once in a setting and collects what it printed.

The program (behind `taskset` for the pinned settings) is started directly,
never through a shell, in a session of its own so that a run that outlives
the time limit can be killed with everything it started.

Standard input gets ENTER once the prompt has appeared. At a pseudo-terminal
the prompt is a write of its own, so ENTER is typed when it shows, as a
person would. Into a pipe the prompt is still in the program's buffer while
the program waits (it leaves only at the end), so ENTER cannot wait for it:
standard input is a pipe that already holds the ENTER line, which the
program reads when it asks, just as from a person who typed ahead.
"""

import os
import select
import signal
import subprocess
import termios
import time
from dataclasses import dataclass
from typing import Optional

from tools.runs.output_check import PROMPT
from tools.runs.settings import Setting

ENTER_AT_PTY = b"\r"  # the key; the terminal turns it into the line end "\n"
ENTER_LINE = b"\n"
CHUNK = 1 << 16


@dataclass
class RawRun:
    output: bytes
    errors: bytes
    status: Optional[
        int
    ]  # exit status, minus the signal that ended it; None if killed at the limit
    seconds: float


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
) -> RawRun:
    """Runs `program` in `setting`; `under` is a command that starts the run
    and is started in its place (a recorder such as `perf record ... --`):
    it stays off the pinned processors, which only the program gets. What it
    says on its standard error goes into the file `under_log`, and only what
    the program itself writes there into the run's errors."""
    argv = ([taskset, "-c", setting.cpus] if setting.cpus else []) + [program]
    at_pty = setting.output == "pty"
    ours, childs = [], []  # descriptors the command keeps, and the program's own
    try:
        if at_pty:
            reader, slave = os.openpty()
            ours.append(reader)
            childs.append(slave)
            _byte_exact(slave)
            child_in = child_out = slave
        else:
            reader, child_out = os.pipe()
            child_in, typed_ahead = os.pipe()
            ours.append(reader)
            childs += [child_out, child_in]
            os.write(typed_ahead, ENTER_LINE)
            os.close(typed_ahead)
        error_reader, child_err = os.pipe()
        ours.append(error_reader)
        childs.append(child_err)
        recorder_err, kept = child_err, ()
        if under:
            argv = list(under) + _errors_back_from(child_err) + argv
            recorder_err = os.open(under_log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
            childs.append(recorder_err)
            kept = (child_err,)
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
        return _collect(process, reader, error_reader, at_pty, started, time_limit)
    finally:
        for fd in ours + childs:
            os.close(fd)


def _errors_back_from(fd: int) -> list:
    """The words that, put between a recorder and the program, give the
    program the run's error pipe (open as `fd` in the recorder) as its
    standard error again: "$@" passes the program's words on as they are."""
    return ["/bin/bash", "-c", f'exec 2>&{fd} {fd}>&-; exec "$@"', "bash"]


def _collect(process, reader, error_reader, at_pty, started, time_limit) -> RawRun:
    """Reads the program's output and errors until it has ended, types ENTER
    at the pty when the prompt shows, and kills it at the time limit."""
    os.set_blocking(reader, False)
    os.set_blocking(error_reader, False)
    exited = os.pidfd_open(process.pid)
    try:
        poller = select.poll()
        for fd in (reader, error_reader, exited):
            poller.register(fd, select.POLLIN)
        output, errors = [], []
        tail = b""  # the last bytes of the output, as long as the prompt
        typed = not at_pty
        out_open = err_open = True
        ended_at = None
        deadline = started + time_limit
        while out_open or err_open or ended_at is None:
            left = deadline - time.monotonic()
            if left <= 0:
                if ended_at is not None:
                    break  # it has ended; a process of its own still holds its output
                _kill(process)
                return RawRun(b"".join(output), b"".join(errors), None, time.monotonic() - started)
            poller.poll(left * 1000)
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


def _kill(process) -> None:
    """Kills the program with everything in its session (it leads it)."""
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
