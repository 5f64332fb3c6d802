"""Runs a packaged program the way a user meets it: at a terminal (a pty) with
ENTER typed once it asks, or with standard input opened on a directory; and
collects what it wrote and how it ended."""

import dataclasses
import fcntl
import os
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time

PROMPT = b"Hlavni program: Stiskni ENTER pro ukonceni ..."

# Wine's console hides the cursor around every write it passes to a terminal;
# what is left between those marks is exactly what the program wrote.
WINE_CURSOR_MARKS = (b"\x1b[?25l", b"\x1b[?25h")


@dataclasses.dataclass
class Run:
    output: bytes = b""  # standard output, up to the typing when at a pty
    after_typing: bytes = b""  # what the terminal showed after ENTER
    errors: bytes = b""  # standard error
    status: int | None = None  # exit status, None when a signal ended it
    signal: int = 0
    timed_out: bool = False
    waited_at_prompt: bool = False  # at a pty: the prompt was out and the program waited
    start_error: str = ""  # the program could not be started at all

    def describe(self) -> str:
        if self.start_error:
            return f"not started: {self.start_error}"
        shown = self.output + (b"[ENTER]" + self.after_typing if self.waited_at_prompt else b"")
        if len(shown) > 1200:
            shown = shown[:500] + b"\n[...]\n" + shown[-600:]
        text = (
            f"status {self.status}, signal {self.signal}"
            f"{', TIMED OUT' if self.timed_out else ''}, {len(self.output)} bytes:\n"
            + shown.decode("ascii", "replace")
        )
        if self.errors:
            text += "\nstandard error:\n" + self.errors.decode("ascii", "replace")[-600:]
        return text


def _ended(run: Run, status: int) -> None:
    if status < 0:
        run.signal = -status
    else:
        run.status = status


def _under_wine(argv: list[str]) -> bool:
    return os.path.basename(argv[0]) == "wine"


def _take_terminal() -> None:
    # In the child, after setsid: the pty on its standard input becomes its
    # controlling terminal, as in a shell.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def _ready_for_typing(slave: int, wine: bool) -> bool:
    # Under Wine the console puts the terminal into character mode before it
    # reads; a key typed earlier would reach the program as a line feed.
    if not wine:
        return True
    return not termios.tcgetattr(slave)[3] & termios.ICANON


def _read_available(fd: int) -> tuple[bytes, bool]:
    """What can be read now, and whether the descriptor is still open."""
    data = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            return data, True
        except OSError:  # EIO: the pty's other side has gone
            return data, False
        if not chunk:
            return data, False
        data += chunk


def run_at_pty_once(argv: list[str], cwd: str, timeout: float = 60) -> Run:
    run = Run()
    wine = _under_wine(argv)
    master, slave = os.openpty()
    # Wide enough that a console does not wrap the banner itself.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 132, 0, 0))
    modes = termios.tcgetattr(slave)
    modes[1] &= ~termios.OPOST  # the bytes as written: no CR added before LF
    modes[3] &= ~(termios.ECHO | termios.ECHONL)
    termios.tcsetattr(slave, termios.TCSANOW, modes)
    os.set_blocking(master, False)
    try:
        process = subprocess.Popen(
            argv,
            cwd=cwd,
            stdin=slave,
            stdout=slave,
            stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=_take_terminal,
        )
    except OSError as error:
        os.close(master)
        os.close(slave)
        run.start_error = str(error)
        return run
    errors = process.stderr
    assert errors is not None  # stderr=PIPE
    os.set_blocking(errors.fileno(), False)
    output = b""
    typed_at = None
    deadline = time.monotonic() + timeout
    out_open = err_open = True
    while True:
        select.select([master, errors], [], [], 0.02)
        if out_open:
            data, out_open = _read_available(master)
            output += data
            if wine:
                for mark in WINE_CURSOR_MARKS:
                    output = output.replace(mark, b"")
        if err_open:
            data, err_open = _read_available(errors.fileno())
            run.errors += data
        exited = process.poll() is not None
        if (
            typed_at is None
            and not exited
            and output.endswith(PROMPT)
            and _ready_for_typing(slave, wine)
        ):
            time.sleep(0.1)
            run.waited_at_prompt = process.poll() is None
            os.write(master, b"\r")
            typed_at = len(output)
        if not exited and time.monotonic() > deadline:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            run.timed_out = True
            exited = True
        # Standard error closes when the program has gone; a process it left
        # behind may hold it a little longer, but not past the deadline.
        if exited and (not err_open or time.monotonic() > deadline):
            data, _ = _read_available(master)
            output += data
            break
    if wine:
        for mark in WINE_CURSOR_MARKS:
            output = output.replace(mark, b"")
    if typed_at is None:
        run.output = output
    else:
        run.output, run.after_typing = output[:typed_at], output[typed_at:]
    _ended(run, process.returncode)
    errors.close()
    os.close(master)
    os.close(slave)
    return run


def run_on_directory_once(argv: list[str], cwd: str, directory: str, timeout: float = 60) -> Run:
    """Standard input opened on a directory, standard output a file."""
    run = Run()
    stdin = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    with tempfile.TemporaryFile() as out:
        try:
            process = subprocess.run(
                argv,
                cwd=cwd,
                stdin=stdin,
                stdout=out,
                stderr=subprocess.PIPE,
                timeout=timeout,
                start_new_session=True,
            )
        except subprocess.TimeoutExpired as expired:
            run.timed_out = True
            run.errors = expired.stderr or b""
        except OSError as error:
            run.start_error = str(error)
        else:
            _ended(run, process.returncode)
            run.errors = process.stderr
        finally:
            os.close(stdin)
        out.seek(0)
        run.output = out.read()
    return run


def wine_tore_it_down(argv: list[str], run: Run) -> bool:
    # Wine 8 itself sometimes dies of SIGSEGV when a process ends while one of
    # its threads is still starting, or has its server kill the process
    # (SIGKILL) while a finished thread is being torn down: Wine's doing, not
    # the program's.
    return (
        _under_wine(argv) and not run.timed_out and run.signal in (signal.SIGSEGV, signal.SIGKILL)
    )


def again_if_wine_tore_it_down(start, argv: list[str], *args) -> Run:
    run = start(argv, *args)
    for _ in range(4):
        if not wine_tore_it_down(argv, run):
            break
        run = start(argv, *args)
    return run


def run_at_pty(argv: list[str], cwd: str) -> Run:
    return again_if_wine_tore_it_down(run_at_pty_once, argv, cwd)


def run_on_directory(argv: list[str], cwd: str, directory: str) -> Run:
    return again_if_wine_tore_it_down(run_on_directory_once, argv, cwd, directory)
