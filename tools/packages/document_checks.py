"""The checks of the texts beside the program: the README, licence and
changelog, and the notices of the libraries linked into the program against
those the linker's map shows."""

import gzip
import os
import re

from tools.packages import linked_libraries
from tools.packages.package_under_test import NOTICES, ZIP_FILES, Failed, Package, crlf


# What the Debian copyright file must say of each library linked in: the
# system's copyright file it points to, and its own paragraphs of a licence
# that asks to travel with the program.
DEBIAN_NOTICES = {
    "glibc": (r"/usr/share/doc/libc6/copyright",),
    "gcc": (r"/usr/share/doc/libstdc\+\+6/copyright", r"GCC Runtime Library\s+Exception"),
    "libbacktrace": (
        r"\nFiles: libbacktrace/\*\nCopyright: [^\n]*Free Software Foundation[^\n]*\n"
        r"License: BSD-3-clause\n",
        r"\nLicense: BSD-3-clause\n Redistribution and use in source and binary forms[^\n]*(\n [^\n]*)*?"
        r"\n +\(2\) Redistributions in binary form must reproduce the above copyright",
    ),
}


def check_deb_documents(p: Package) -> str:
    problems = []
    if p.unpacked_file("usr/share/doc/vlakna/README.md") != p.source_file("README.md"):
        problems.append("README.md differs from the sources' README.md")
    copyright_text = p.unpacked_file("usr/share/doc/vlakna/copyright").decode()
    licence = p.source_file("LICENSE").decode()
    permission = licence[licence.index("Permission is hereby granted") :].strip()
    as_field = "\n".join(" " + (line or ".") for line in permission.split("\n"))
    machine_readable = (
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    )
    if not copyright_text.startswith(machine_readable):
        problems.append("copyright is not in the machine-readable format")
    if (
        not re.search(
            r"\nFiles: \*\nCopyright: .*The vlakna authors\nLicense: Expat\n", copyright_text
        )
        or ("\nLicense: Expat\n" + as_field) not in copyright_text
    ):
        problems.append("copyright does not give every file the MIT (Expat) licence of LICENSE")
    changelog = gzip.decompress(p.unpacked_file("usr/share/doc/vlakna/changelog.gz")).decode()
    if not changelog.startswith(f"vlakna ({p.version}) "):
        problems.append(
            f"the changelog's latest entry is not version {p.version}: "
            f"{changelog.splitlines()[0]!r}"
        )
    if problems:
        raise Failed("; ".join(problems))
    return "README.md, copyright (Expat), changelog"


def check_zip_documents(p: Package) -> str:
    folder = os.path.dirname(p.target.program.format(version=p.version))
    problems = []
    for name, source in (("README.txt", "README.md"), ("LICENSE.txt", "LICENSE"), (NOTICES, None)):
        text = p.unpacked_file(os.path.join(folder, name))
        if re.search(rb"(?<!\r)\n", text) or not text.endswith(b"\r\n"):
            problems.append(f"{name} has lines that do not end in CR LF")
        elif source and text != crlf(p.source_file(source)):
            problems.append(f"{name} differs from the sources' {source}")
    if problems:
        raise Failed("; ".join(problems))
    return ", ".join(ZIP_FILES[1:]) + ", in CR LF"


def zip_notice(text: str, title: str) -> str | None:
    """The notice of one library in THIRD-PARTY-NOTICES.txt: from its
    heading between two rules to the next heading."""
    found = re.search(
        rf"\n=+\n{re.escape(title)}\n(?:[^\n]+\n)*?=+\n(.*?)(?=\n=+\n|\Z)", text, re.S
    )
    return found.group(1) if found else None


def check_notices(p: Package) -> str:
    files = linked_libraries.read_link_map(p.link_map)
    problems = [
        f"{path} is linked in, but it is of no library with a notice"
        for path in linked_libraries.unclaimed(files)
    ]
    used = linked_libraries.libraries_used(files)
    if not used:
        problems.append(f"{p.link_map} shows no library linked in: not the map of a static link")
    if p.target.kind == "zip":
        folder = os.path.dirname(p.target.program.format(version=p.version))
        text = (
            p.unpacked_file(os.path.join(folder, NOTICES))
            .decode("utf-8", "replace")
            .replace("\r\n", "\n")
        )
        for lib in used:
            notice = zip_notice(text, lib.title)
            if notice is None:
                problems.append(f"{NOTICES} has no notice of {lib.title}, which is linked in")
            elif lib.marker not in notice:
                problems.append(
                    f"{NOTICES}: the notice of {lib.title} lacks its licence ({lib.marker!r})"
                )
    else:
        text = p.unpacked_file("usr/share/doc/vlakna/copyright").decode()
        for lib in used:
            wanted = DEBIAN_NOTICES.get(lib.key)
            if wanted is None:
                problems.append(f"no Debian notice is known for {lib.title}, which is linked in")
                continue
            problems += [
                f"copyright lacks {pattern!r} for {lib.title}, which is linked in"
                for pattern in wanted
                if not re.search(pattern, text)
            ]
    if problems:
        raise Failed("; ".join(problems))
    return f"{len(files)} files linked in, of " + ", ".join(lib.key for lib in used)
