"""Where each section of the page comes from: the folder another command wrote
its files into, and the command that writes them anew in its short form
where they are missing.

A folder named on the command line is used as it is and never made; the
usual folders (build/pictures, ...) are used where they hold their files
and made where they do not; with --quick every folder is made anew, in the
short form, under the page's own folder, so that a quick page never mixes
with, nor overwrites, what the commands wrote for themselves.

The sections that need a record of the scheduler (the timeline, the
policies) are made only where this user may record, as the commands
themselves find out (a tiny record of the same events); elsewhere they come
from the real records kept in tools/page/records/ (kept_records.py), and say so.
"""

import os
import shlex
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, List, Optional

from tools.command_line import Refusal, tool_process
from tools.page.kept_records import Made, kept_folder, made_of
from tools.paths import REPO


class BrokenInput(Refusal):
    """A file the page is made from is missing or cannot be read: said in
    one line, with status 2, and no page is written."""

    def __init__(self, path: Path, why: str, remedy: str = ""):
        super().__init__(f"{shown(path)}: {why}{f' ({remedy})' if remedy else ''}")


@dataclass(frozen=True)
class Command:
    name: str  # the source's name, as in --pictures
    key: str  # the file whose presence says that the command has run there
    usual: str  # its own output folder, under the repository
    short: tuple  # the options of its short form
    what: str  # what it makes, for the messages
    records: bool = False  # it records the scheduler, which needs rights

    def process(self, folder: Path, program: str) -> dict:
        """The command line and environment of its short form, into `folder`."""
        if self.name == "model":
            argv = ["bash", str(REPO / "model/check.sh"), "--verdicts", str(folder / self.key)]
            return {"args": argv, "env": dict(os.environ)}
        return tool_process(
            f"tools.{self.name}", *self.short, "--out", folder, "--program", program
        )

    def rerun(self, folder: Optional[Path] = None, short: bool = True) -> str:
        """The command a person types to make these files again, in its
        short form or in its own."""
        if self.name == "model":
            return f"bash model/check.sh --verdicts {shown(folder or REPO / self.usual)}/{self.key}"
        options = list(self.short) if short else []
        if folder is not None and folder != REPO / self.usual:
            options += ["--out", shown(folder)]
        return f"make {self.name}" + (f' ARGS="{shlex.join(options)}"' if options else "")

    def exists(self) -> bool:
        """The model check is a script of the repository; the other commands
        are folders of the tools' package."""
        if self.name == "model":
            return (REPO / "model/check.sh").is_file()
        return (REPO / "tools" / self.name / "__main__.py").is_file()


COMMANDS = {
    command.name: command
    for command in (
        Command("model", "verdicts.tsv", "build/model", (), "the model checker's verdicts"),
        Command("pictures", "runs.csv", "build/pictures", ("--runs", "30"), "the runs' table"),
        Command("timeline", "trace.json", "build/timeline", (), "the timeline of one run", True),
        Command(
            "policies",
            "summary.json",
            "build/policies",
            # With the slice experiment: the slice governs the handover, which the page shows.
            ("--runs", "3", "--no-timelines", "--slices", "0.1,20,100"),
            "the policies",
            True,
        ),
    )
}


@dataclass
class Source:
    command: Command
    folder: Optional[Path]  # None: the command does not exist here and nothing was given
    given: bool  # named on the command line
    made: bool = False  # the page ran the command to make it
    kept: Optional[Made] = None  # a record kept in the project, not this machine's
    not_allowed: str = ""  # why this user may not record here, where the page tried

    @property
    def rerun(self) -> str:
        """The short form where the page made the files, the command alone
        for a kept record, else the command's own."""
        if self.kept is not None:
            return self.command.rerun(None, short=False)
        return self.command.rerun(self.folder, short=self.made)

    def missing(self) -> bool:
        return self.folder is not None and not (self.folder / self.command.key).exists()


def shown(path: Path) -> str:
    """A path as a person in the repository would type it."""
    path = Path(path)
    try:
        return str(path.resolve().relative_to(REPO))
    except ValueError:
        return str(path)


def why_not_recording() -> str:
    """Why this user may not record the scheduler here, in the words the
    recording commands use; empty where they may."""
    from tools.perf import recording

    perf = shutil.which("perf")
    if perf is None:
        return "recording needs perf (Debian's linux-perf: bash tools/install.sh timeline)"
    try:
        return recording.why_not_allowed(perf)
    except (OSError, subprocess.SubprocessError) as error:
        return f"perf cannot record here: {error}"


def _kept(command: Command, not_allowed: str) -> Source:
    """The kept record of a recording command, where this user may not record."""
    folder = kept_folder(command.name)
    if folder is None:
        raise Refusal(
            f"{command.what} needs a record and {not_allowed}; no record is kept in tools/page/records/"
        )
    said = not_allowed.replace("make timeline", f"make {command.name}")  # the command's own words
    return Source(command, folder, given=False, kept=made_of(folder), not_allowed=said)


def plan(
    given: dict, quick: bool, out: Path, not_recording: Callable[[], str] = why_not_recording
) -> List[Source]:
    """The source of every section, in the order the page reads them.
    `not_recording` is asked once, and only when a section would be recorded."""
    sources: List[Source] = []
    asked: List[str] = []

    def not_allowed() -> str:
        if not asked:
            asked.append(not_recording())
        return asked[0]

    for name, command in COMMANDS.items():
        folder = given.get(name)
        usual = REPO / command.usual
        if folder is not None:
            if not folder.is_dir():
                raise BrokenInput(
                    folder, "no such folder", f"{command.rerun(folder, False)} makes it"
                )
            sources.append(Source(command, folder, given=True, kept=made_of(folder)))
        elif not command.exists():
            sources.append(Source(command, None, given=False))
        elif command.records and (quick or not (usual / command.key).exists()) and not_allowed():
            sources.append(_kept(command, not_allowed()))
        elif quick:
            sources.append(Source(command, out / "sources" / name, given=False))
        else:
            sources.append(Source(command, usual, given=False))
    return sources


def make(source: Source, program: str, why: str) -> None:
    """Runs the source's command in its short form; what it prints is shown
    as it comes. A command that ends with status 1 after writing its files
    (a run that broke an expectation) has still made them."""
    command, folder = source.command, source.folder
    if folder is None:
        raise Refusal(f"{command.what}: this tree has no command that makes them")
    source.made = True
    print(f"page: making {command.what}, {why}: {source.rerun}", file=sys.stderr, flush=True)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / command.key).unlink(missing_ok=True)  # never read what it left before
    process = command.process(folder, program)
    status = subprocess.run(process["args"], env=process["env"], cwd=REPO).returncode
    if not (folder / command.key).exists():
        raise Refusal(
            f"{source.rerun} ended with status {status} and wrote no "
            f"{command.key}; the page needs it (its messages are above)"
        )
    if status != 0:
        print(
            f"page: {source.rerun} ended with status {status}; the page shows what it wrote",
            file=sys.stderr,
        )
