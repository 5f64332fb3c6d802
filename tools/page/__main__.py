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

from tools.command_line import Options, add_run_options, run_command, runnable_program
from tools.command_line import writable_folder
from tools.page import (
    policies_section,
    program_section,
    proof_section,
    runs_section,
    schedulers_records,
    schedulers_section,
    timeline_section,
)
from tools.page.library import charting_library
from tools.page.page_document import TITLES, Section, document
from tools.page.sources import COMMANDS, make, plan, shown
from tools.paths import REPO

NAME = "page"
READERS = {
    "model": proof_section.read_verdicts,
    "pictures": runs_section.read_pictures,
    "timeline": timeline_section.read_timeline,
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
    read = {"schedulers": schedulers_records.read_schedulers()}  # kept records: never made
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
        f"{shown(source.folder)}, {made.where().replace('`', '')}, not this machine's"
        f"{why}"
    )


def sections_of(sources, read, terminal, out: Path) -> tuple:
    def files(name, *names):
        return [f"{shown(sources[name].folder)}/{file}" for file in names]

    def origin(name) -> dict:
        source = sources[name]
        return {"kept": source.kept, "not_allowed": source.not_allowed}

    pictures = read["pictures"]
    timeline = read["timeline"]
    machine = read["policies"].machine if read.get("policies") else {}
    sections = [
        Section(
            "program",
            program_section.section(
                terminal, shown(out / "terminal.txt"), program_section.read_routines()
            ),
            [shown(out / "terminal.txt")],
            "make run",
        ),
        Section(
            "proof",
            proof_section.section(
                read["model"], proof_section.descriptions(), sources["model"].rerun
            ),
            files("model", "verdicts.tsv"),
            sources["model"].rerun,
        ),
        Section(
            "runs",
            runs_section.section(pictures, sources["pictures"].rerun, timeline),
            files("pictures", "runs.csv", "distributions.png"),
            sources["pictures"].rerun,
        ),
        Section(
            "timeline",
            timeline_section.section(timeline, sources["timeline"].rerun, machine, pictures),
            files("timeline", "trace.json", "summary.txt", "timeline.png"),
            sources["timeline"].rerun,
            **origin("timeline"),
        ),
    ]
    data = {"runs": pictures.chart, "timelines": {"timeline": timeline.chart}, "policies": None}
    policies = read.get("policies")
    if policies is None:
        sections.append(Section("policies", policies_section.absent_section(), [], "make policies"))
    else:
        sections.append(
            Section(
                "policies",
                policies_section.section(policies, sources["policies"].rerun),
                files(
                    "policies",
                    "runs.csv",
                    "summary.json",
                    "summary.txt",
                    "policies.png",
                    "timelines/",
                ),
                sources["policies"].rerun,
                **origin("policies"),
            )
        )
        data["policies"] = policies_section.chart_data(policies)
        for drawn in policies.timelines:
            if drawn.timeline is not None:
                data["timelines"][f"policy:{drawn.policy}"] = drawn.timeline.chart
    schedulers = read["schedulers"]
    records = schedulers_records.kept_records(schedulers)
    sections.append(
        Section(
            "schedulers",
            schedulers_section.section(schedulers),
            schedulers_records.sources(schedulers),
            schedulers_records.rerun(schedulers),
            kept=records[0] if records else None,
            also_kept=records[1:],
        )
    )
    data["timelines"].update(schedulers_records.chart_data(schedulers))
    return sections, data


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
    sections, data = sections_of(sources, read, terminal, args.out)
    command = "make page" + (f' ARGS="{shlex.join(argv)}"' if argv else "")
    partial = args.out / "index.html.partial"
    partial.write_text(document(sections, data, library, command), encoding="utf-8")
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
