"""The libraries a program is linked from, as the linker's map
(`-Wl,-Map=...`, kept by the build) records them, each named with the licence
its code is under. The notices of a package are written from this
(write_notices.py) and checked against it (check_package.py): a file the
link took code from that no library here claims is a library linked in
without a notice."""

import dataclasses
import os
import re


@dataclasses.dataclass(frozen=True)
class Library:
    key: str  # a short name, used on the command lines of the build
    title: str  # the heading of its notice
    files: str  # a pattern for the linked files that are this library's
    licence: str  # the Debian copyright format's name of its licence
    marker: str  # a sentence its notice text must hold


LIBRARIES = (
    Library(
        "libbacktrace",
        "libbacktrace (from GCC)",
        r"(^|/)libbacktrace\.a$",
        "BSD-3-clause",
        "Redistributions in binary form must reproduce the above copyright",
    ),
    Library(
        "gcc",
        "GCC's run-time libraries (libgcc, libstdc++)",
        r"/(libgcc|libgcc_eh|libstdc\+\+|libsupc\+\+|libatomic)\.a$|/crt(begin|end)\w*\.o$",
        "GPL-3+ with GCC-exception-3.1",
        "GCC RUNTIME LIBRARY EXCEPTION",
    ),
    Library(
        "mingw-w64",
        "The mingw-w64 run-time (start-up code, C library, import libraries)",
        r"-w64-mingw32/lib/",
        "ZPL-2.1 and others",
        "mingw-w64",
    ),
    Library(
        "glibc",
        "The GNU C Library",
        r"/(libc|libm|libm-[0-9.]+|libmvec|libpthread|libdl|librt)\.a$"
        r"|/(S|r)?crt1\.o$|/crt[in]\.o$",
        "LGPL-2.1+",
        "GNU Lesser General Public License",
    ),
)

# The program's own objects, named relative to the build folder or as GCC's
# temporary files of the link-time optimisation, and what the linker makes
# itself ("linker stubs", "dll stuff"), which the map names with no folder.
OWN_INPUTS = re.compile(r"^[^/]|/cc\w+\.(ltrans\d+\.ltrans|debug\.temp)\.o$")


@dataclasses.dataclass(frozen=True)
class LinkedFile:
    path: str  # as the linker found it, folders resolved
    library: Library | None  # None: no library claims it


def linked_files(link_map: str) -> list[LinkedFile]:
    """Every file outside the program's own that the link took code from:
    each archive a member was taken from, and each object file loaded."""
    paths = set()
    in_members = False
    for line in link_map.splitlines():
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and re.match(
            r"(Discarded input sections|Allocating common symbols|" r"Memory Configuration)", line
        ):
            in_members = False
        if in_members:
            member = re.match(r"(\S+\.a)\([^()]*\)(\s|$)", line)
            if member:
                paths.add(member.group(1))
        load = re.match(r"LOAD (.+)$", line)
        if load and not load.group(1).endswith(".a"):
            paths.add(load.group(1))
    found = []
    for path in sorted({os.path.normpath(p) if p.startswith("/") else p for p in paths}):
        if path.endswith(".a") or not OWN_INPUTS.search(path):
            found.append(
                LinkedFile(
                    path, next((lib for lib in LIBRARIES if re.search(lib.files, path)), None)
                )
            )
    return found


def libraries_used(files: list[LinkedFile]) -> list[Library]:
    """The libraries the files belong to, in the order of LIBRARIES."""
    used = {f.library.key for f in files if f.library}
    return [lib for lib in LIBRARIES if lib.key in used]


def unclaimed(files: list[LinkedFile]) -> list[str]:
    return [f.path for f in files if f.library is None]


def read_link_map(path: str) -> list[LinkedFile]:
    with open(path, errors="replace") as f:
        return linked_files(f.read())


def bsd_licence_of(header: str) -> tuple[str, str]:
    """The copyright line and the licence terms in the opening comment of a
    libbacktrace header (backtrace.h), which every copy of libbacktrace
    carries: GCC's sources hold no separate licence file for it."""
    found = re.match(
        r"/\*.*?\n\s*(Copyright \(C\) [^\n]*)\n.*?\n\n(Redistribution and use.*?DAMAGE\.)\s*\*/",
        header,
        re.S,
    )
    if not found:
        raise ValueError("no licence comment at the top of the libbacktrace header")
    return found.group(1).strip(), found.group(2)
