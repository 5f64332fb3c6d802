"""Running a tool's command as `make` runs it, and reading what it left, for
the tests of every command."""

import os
import pwd
import re
import subprocess
from pathlib import Path

from tools.command_line import tool_process
from tools.paths import REPO

STAND_IN = Path(__file__).resolve().parent / "stand_in.py"


def run_tool(
    name: str, *args, env=None, user=None, caps=(), cpus=None, repo: Path = REPO, timeout=300
):
    """Runs `python3 -m tools.NAME ARGS` as `make` runs it; `user` runs it as
    another user (through setpriv, which root may use to become anyone),
    with the capabilities `caps` kept (e.g. "perfmon"); `cpus` narrows the
    processors it may use; `repo` is the tree whose tools run (a copy
    another user may read)."""
    process = tool_process(f"tools.{name}", *args, repo=repo)
    prefix = []
    if user:
        group = pwd.getpwnam(user).pw_gid
        prefix = ["setpriv", f"--reuid={user}", f"--regid={group}", "--clear-groups"]
        if caps:
            kept = ",".join(f"+{cap}" for cap in caps)
            prefix += [f"--{kind}-caps={kept}" for kind in ("inh", "ambient")]
    return subprocess.run(
        prefix + process["args"],
        capture_output=True,
        text=True,
        cwd=repo,
        env={**process["env"], **(env or {})},
        preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None,
        timeout=timeout,
    )


def count_lines(data: bytes, line: bytes) -> int:
    """Whole lines of a saved output, found by a regular expression on the
    bytes rather than by splitting them: a count independent of the tools'."""
    return len(re.findall(rb"(?<=\n)" + re.escape(line) + rb"(?=\r\n)", data))


def left_in(folder: Path) -> set:
    return {path.name for path in folder.iterdir()} if folder.exists() else set()


def running(pid: int) -> bool:
    """Still running: a killed program whose parent was killed with it may
    stay a zombie until whoever inherits it reaps it."""
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state not in ("Z", "X")
