"""What the project's Python commands share on their command line: a refusal
that is said in one line and ends the command with status 2, option errors
turned into refusals, the checks of the program and of the output folder
made before anything runs, and the way a command ends."""

import argparse
import os
import shutil
import sys
import tempfile
from pathlib import Path

from tools.paths import REPO
from tools.runs.program_runs import why_not_permitted
from tools.runs.settings import POLICIES, SettingError, parse_policy


class Refusal(Exception):
    """Why the command cannot start: said in one line, with status 2."""


class Options(argparse.ArgumentParser):
    def error(self, message):
        raise Refusal(message)


def whole_number(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a whole number of at least 1, not {text!r}")
    return value


def seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not value > 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"expected a number of seconds above 0, not {text!r}")
    return value


def add_run_options(options, repo: Path, out: str, time_limit: float, killed: str) -> None:
    """The options every command that runs the program has: where its files
    go, how long a run may take, and which program."""
    options.add_argument(
        "--out",
        type=Path,
        default=repo / out,
        metavar="FOLDER",
        help=f"output folder ({out})",
    )
    options.add_argument(
        "--time-limit",
        type=seconds,
        default=time_limit,
        metavar="SECONDS",
        help=f"how long a run may take before it is killed{killed} ({time_limit:g})",
    )
    options.add_argument(
        "--program",
        default=str(repo / "build/release/vlakna"),
        help="the program to run (build/release/vlakna)",
    )


def policy_name(text: str) -> str:
    try:
        parse_policy(text)
        return text
    except SettingError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def add_policy_option(options) -> None:
    """--policy, which puts every run under one of the kernel's scheduling
    policies through `chrt`."""
    options.add_argument(
        "--policy",
        type=policy_name,
        metavar="NAME",
        help=f"run the program under this scheduling policy, one of {', '.join(POLICIES)} "
        "(chrt; rr, fifo and deadline need root); default: the command's own",
    )


def permitted_chrt(policy, cpus) -> str:
    """The chrt that puts runs under `policy`, once it is known that the
    kernel lets this command use the policy; "chrt" when there is none."""
    if policy is None:
        return "chrt"
    chrt = shutil.which("chrt")
    if chrt is None:
        raise Refusal("a policy needs chrt (Debian's util-linux)")
    refused = why_not_permitted(policy, chrt, cpus)
    if refused:
        raise Refusal(f"{policy} {refused}")
    return chrt


def runnable_program(path: str) -> str:
    """The program's absolute path; a bare name is not looked up on the PATH."""
    program = os.path.abspath(path)
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        raise Refusal(f"no program at {program} (`make program` builds it)")
    return program


def writable_folder(folder: Path) -> None:
    """Makes the folder and proves that a file can be written into it."""
    try:
        folder.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryFile(dir=folder):
            pass
    except OSError as error:
        raise Refusal(f"cannot write into {folder}: {error.strerror or error}") from None


def tool_process(module: str, *args, repo: Path = REPO) -> dict:
    """How one of these tools starts another as a process of its own: the
    system's Python, the tools of the tree `repo` (this one, unless a copy),
    nothing written into the tree."""
    return {
        "args": ["/usr/bin/python3", "-m", module, *map(str, args)],
        "env": {**os.environ, "PYTHONPATH": str(repo), "PYTHONDONTWRITEBYTECODE": "1"},
    }


def run_command(name: str, main) -> None:
    """Runs `main(argv)` and ends with its status: 2 for a refusal, 1 for a
    file that could not be read or written, 130 when interrupted."""
    try:
        sys.exit(main(sys.argv[1:]))
    except Refusal as refusal:
        print(f"{name}: {refusal}", file=sys.stderr)
        sys.exit(2)
    except OSError as error:
        where = f" {error.filename}:" if error.filename else ""
        print(f"{name}:{where} {error.strerror or error}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        print(f"{name}: interrupted", file=sys.stderr)
        sys.exit(130)
