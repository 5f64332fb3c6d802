"""Puts the whole story of vlakna on one page (`make page`): the program and
a real run of it at a pseudo-terminal, what is guaranteed with the model
checker's verdicts, what many runs printed, one run explained from the
kernel's record, what the scheduling policies change, the same run under
two schedulers (CFS on Linux 6.1, EEVDF on 7.3), and how to rerun each
section.

Writes FOLDER/index.html, one file that opens from disk with no network,
and FOLDER/terminal.txt, the run's output as printed. The sections are built
from the files the other commands wrote (build/pictures, build/timeline,
build/model, build/policies); a command whose files are missing is run in
its short form first, and --quick runs every one of them in its short form
into FOLDER/sources/. Where this user may not record the scheduler, the
timeline and the policies come from the real records kept in tools/page/records/,
and the page and the command say so; the two schedulers are always drawn from the
records kept there. Ends with status 2, and no page, when a file it reads
is missing or broken or a command it needs fails; 1 when the run at the
pseudo-terminal broke an expectation (the page shows it).
"""

import os
import shlex
import sys
import time
from pathlib import Path
from typing import Callable, Dict

from tools.command_line import Options, add_run_options, run_command, runnable_program
from tools.command_line import writable_folder
from tools.page import policies_section, proof_section, runs_section, schedulers_section
from tools.page import program_section
from tools.page.library import charting_library
from tools.page.contents import TITLES
from tools.page.page_document import document
from tools.page.page_sections import rerun_section, sections_of
from tools.page.sources import COMMANDS, make, plan, shown
from tools.page.timeline_trace import read_timeline
from tools.paths import REPO

NAME = "page"
READERS: Dict[str, Callable[[Path], object]] = {
    "model": proof_section.read_verdicts,
    "pictures": runs_section.read_pictures,
    "timeline": read_timeline,
    "policies": policies_section.read_policies,
}


def parse_options(argv):
    options = Options(prog=NAME, description=__doc__.split("\n\n")[0])
    options.add_argument(
        "--quick",
        action="store_true",
        help="make every section anew with its command's short form, into FOLDER/sources/",
    )
    for name, command in COMMANDS.items():
        options.add_argument(
            f"--{name}",
            type=Path,
            metavar="FOLDER",
            help=f"{command.what} from FOLDER, used as they are ({command.usual}: made in the "
            "short form when missing)",
        )
    add_run_options(options, REPO, "build/page", 10.0, " (the run at a pseudo-terminal)")
    return options.parse_args(argv)


def gather(args) -> tuple:
    """Every source read; what is already there first, so that a broken file
    stops the page before any command runs."""
    given = {name: getattr(args, name) for name in COMMANDS if getattr(args, name) is not None}
    sources = plan(given, args.quick, args.out)
    read: dict = {"schedulers": schedulers_section.read_schedulers()}  # kept records: never made
    for source in sources:
        fresh = args.quick and not source.given and source.kept is None
        if source.folder is not None and not fresh and (source.given or not source.missing()):
            read[source.command.name] = READERS[source.command.name](source.folder)
    for source in sources:
        if source.folder is not None and source.command.name not in read:
            why = "as --quick asks" if args.quick else "as its files are missing"
            make(source, args.program, why)
            read[source.command.name] = READERS[source.command.name](source.folder)
    return {source.command.name: source for source in sources}, read


def kept_line(source) -> str:
    """The one line the command prints for a section from a kept record."""
    made = source.kept
    why = f": {source.not_allowed}" if source.not_allowed else ""
    return (
        f'page: the section "{TITLES[source.command.name]}" is the record kept in '
        f"{shown(source.folder)}, {made.where().replace('`', '')}, not made with this page"
        f"{why}"
    )


def main(argv) -> int:
    started = time.monotonic()
    args = parse_options(argv)
    args.program = runnable_program(args.program)
    writable_folder(args.out)
    page = args.out / "index.html"
    page.unlink(missing_ok=True)  # a page that cannot be made anew leaves none behind
    library = charting_library()
    sources, read = gather(args)
    for source in sources.values():
        if source.kept is not None:
            print(kept_line(source), file=sys.stderr, flush=True)
    terminal = program_section.run_at_terminal(
        args.program, args.time_limit, args.out / "terminal.txt"
    )
    sections, data, opening = sections_of(sources, read, terminal, args.out)
    command = "make page" + (f' ARGS="{shlex.join(argv)}"' if argv else "")
    sections.append(rerun_section(sections, command))
    partial = args.out / "index.html.partial"
    partial.write_text(document(sections, opening, data, library, command), encoding="utf-8")
    os.replace(partial, page)
    made = [source.rerun for source in sources.values() if source.made]
    print(f"wrote {page} ({page.stat().st_size / 1e6:.2f} MB) and {args.out / 'terminal.txt'}")
    if made:
        print("made for it: " + "; ".join(made))
    print(f"the whole command took {time.monotonic() - started:.1f} s")
    if terminal.problem:
        print(
            f"{NAME}: the run at the pseudo-terminal broke an expectation: {terminal.problem}",
            file=sys.stderr,
        )
        return 1
    return 0


if __name__ == "__main__":
    run_command(NAME, main)
