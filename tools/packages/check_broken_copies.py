"""Tests one target's package: as built it must pass every check of
check_package.py, and each broken copy of it (made cheaply by repacking it
with one fault) must fail the check that the fault belongs to, which shows
that the checks catch it. A copy repacked with no change must pass, which
shows that the repacking alone breaks nothing.

    python3 -m tools.packages.check_broken_copies --target linux|arm64|windows --source ROOT --link-map MAP [--line-info yes|no] PACKAGE

A case may change the link map instead of the package: a library linked in
that no notice is known for.
"""

import argparse
import concurrent.futures
import dataclasses
import os
import subprocess
import sys
import tempfile
from typing import Callable

from tools.packages.package_under_test import NOTICES, TARGETS, Target, project_version
from tools.packages import repack
from tools.packages.repack import Change

OTHER_ARCHITECTURE = {"amd64": "arm64", "arm64": "amd64"}
OTHER_MACHINE = {("ELF", 0x3E): 0xB7, ("ELF", 0xB7): 0x3E, ("PE", 0x14C): 0x8664}


@dataclasses.dataclass
class Case:
    name: str
    change: Change | None  # what repack.py does to the unpacked package; None: the package as built
    fails: str | None  # the check that must fail; None: every check must pass
    kinds: tuple[str, ...] = ("deb", "zip")
    needs_line_info: bool = False
    map_change: Callable[[str], str] | None = None  # the link map's text changed; None: as it is


# A library the program has no notice for, as the linker's map would show
# code taken from it.
UNKNOWN_LIBRARY = (
    "/usr/lib/x86_64-linux-gnu/libz.a(inflate.o)\n"
    "                              CMakeFiles/vlakna.dir/demo/main.cpp.o (inflate)\n"
)


def with_unknown_library(link_map: str) -> str:
    heading = "Archive member included to satisfy reference by file (symbol)\n\n"
    return link_map.replace(heading, heading + UNKNOWN_LIBRARY, 1)


def cases(target: Target, version: str) -> list[Case]:
    program = target.program.format(version=version)
    folder = os.path.dirname(program)
    return [
        Case("as built", None, None),
        Case("repacked unchanged", lambda tree: None, None),
        Case("without the program", repack.remove(program), "file list"),
        Case(
            "labelled for the other processor",
            repack.control_field("Architecture", OTHER_ARCHITECTURE.get(target.architecture, "")),
            "fields",
            kinds=("deb",),
        ),
        Case(
            "program built for another processor",
            repack.machine(program, OTHER_MACHINE[target.machine]),
            "processor",
        ),
        Case(
            "program without its debug information",
            repack.strip_debug(program, target.binutils + "objcopy"),
            "names and lines",
            needs_line_info=True,
        ),
        Case(
            "README with bare LF line ends",
            repack.unix_line_ends(os.path.join(folder, "README.txt")),
            "documents",
            kinds=("zip",),
        ),
        Case(
            "copyright without libbacktrace's licence",
            repack.drop_section("usr/share/doc/vlakna/copyright", r"Files: libbacktrace/"),
            "notices",
            kinds=("deb",),
        ),
        Case(
            "notices without libbacktrace's",
            repack.drop_section(os.path.join(folder, NOTICES), r"\n*=+\nlibbacktrace", r"\n*=+\n"),
            "notices",
            kinds=("zip",),
        ),
        Case(
            "a library linked in that has no notice",
            lambda tree: None,
            "notices",
            map_change=with_unknown_library,
        ),
    ]


def check(args, package: str, link_map: str) -> tuple[int, str]:
    result = subprocess.run(
        [
            sys.executable,
            "-B",
            "-m",
            "tools.packages.check_package",
            "--target",
            args.target,
            "--source",
            args.source,
            "--link-map",
            link_map,
            "--line-info",
            args.line_info,
            package,
        ],
        capture_output=True,
        text=True,
        errors="replace",
    )
    return result.returncode, result.stdout + result.stderr


def verdict(case: Case, status: int, output: str) -> str | None:
    """What is wrong with the outcome, or None when it is the expected one."""
    failed = [
        line.split(":", 1)[0].split(None, 1)[1]
        for line in output.splitlines()
        if line.startswith("  FAIL  ")
    ]
    if case.fails is None:
        return (
            f"expected every check to pass; failed: {', '.join(failed)}"
            if status or failed
            else None
        )
    if case.fails not in failed:
        return f"expected the check '{case.fails}' to fail; failed: {', '.join(failed) or 'none'}"
    return None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", choices=TARGETS, required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--line-info", choices=("yes", "no"), default="yes")
    parser.add_argument("--link-map", required=True)
    parser.add_argument("package")
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    target = TARGETS[args.target]
    version = project_version(args.source)
    good = os.path.abspath(args.package)

    with tempfile.TemporaryDirectory(prefix="vlakna-broken-") as workdir:
        runs = []
        for number, case in enumerate(cases(target, version)):
            if target.kind not in case.kinds:
                continue
            if case.needs_line_info and args.line_info == "no":
                print(f"skip  {case.name}: this build's report has no names and lines to lose")
                continue
            if case.change is None:
                package = good
            else:
                # The broken copy keeps the package's name, which is checked too.
                os.mkdir(os.path.join(workdir, str(number)))
                package = os.path.join(workdir, str(number), os.path.basename(good))
                (repack.repack_deb if target.kind == "deb" else repack.repack_zip)(
                    good, package, case.change
                )
            link_map = os.path.abspath(args.link_map)
            if case.map_change is not None:
                with open(link_map, errors="replace") as f:
                    changed = case.map_change(f.read())
                link_map = os.path.join(workdir, f"{number}.map")
                with open(link_map, "w") as f:
                    f.write(changed)
            runs.append((case, package, link_map))

        # Side by side, as many as this process may use processors.
        workers = len(os.sched_getaffinity(0))
        with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
            outcomes = list(pool.map(lambda run: check(args, run[1], run[2]), runs))

    wrong = 0
    for (case, _, _), (status, output) in zip(runs, outcomes):
        problem = verdict(case, status, output)
        wrong += problem is not None
        expected = "passes every check" if case.fails is None else f"fails '{case.fails}'"
        print(
            f"{'ok  ' if problem is None else 'FAIL'}  {case.name}: {expected}"
            + (f"\n      {problem}" if problem else "")
        )
        # Every check of the package as built and of a case gone wrong; of a
        # broken copy caught as expected, what failed, a line each.
        if case.change is None or problem:
            print(output.rstrip())
        else:
            for line in output.splitlines():
                if line.startswith("  FAIL  "):
                    print(line if len(line) <= 150 else line[:147] + "...")
    print(f"{len(runs)} packages checked, {wrong} not as expected")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
