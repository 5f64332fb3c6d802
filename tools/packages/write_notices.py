"""Writes the notices of the libraries linked into a program, from the texts
the toolchain ships, as a build step (cmake/Packaging.cmake).

    write_notices.py zip --link-map MAP --program NAME --out FILE KEY=PATH[,PATH...]...
    write_notices.py debian-libbacktrace --out FILE HEADER

`zip`: THIRD-PARTY-NOTICES.txt of the Windows zip, in CR LF: for each library
the link map shows code taken from (linked_libraries.py), its heading, its
licence, the files it was linked from, and the texts given for its KEY, as
they are (libbacktrace's from the licence comment of its backtrace.h). A
library linked in with no texts given, or a linked file that no library
claims, is an error: the program would go out without its notice.

`debian-libbacktrace`: the Files and License paragraphs of libbacktrace for
the Debian copyright file, from the licence comment of its backtrace.h."""

import argparse
import sys

from tools.packages import linked_libraries

RULE = "=" * 72


def text_of(key: str, path: str) -> str:
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if key == "libbacktrace" and path.endswith(".h"):
        copyright_line, terms = linked_libraries.bsd_licence_of(text)
        return f"{copyright_line}\n\n{terms}\n"
    return text


def zip_notices(link_map: str, program: str, texts: dict[str, list[str]]) -> str:
    files = linked_libraries.read_link_map(link_map)
    unclaimed = linked_libraries.unclaimed(files)
    if unclaimed:
        raise SystemExit(
            "write_notices.py: linked in, but no library known for: "
            + ", ".join(unclaimed)
            + " (add it to tools/packages/linked_libraries.py with its notice)"
        )
    libraries = linked_libraries.libraries_used(files)
    missing = [lib.key for lib in libraries if lib.key not in texts]
    if missing:
        raise SystemExit(f"write_notices.py: no notice text given for {', '.join(missing)}")
    parts = [
        f"Third-party notices of {program}\n\n"
        f"{program} is linked statically: besides its own code, under the licence in\n"
        "LICENSE.txt, it holds code of the libraries below, each under its own\n"
        "licence, whose notices follow.\n"
    ]
    for lib in libraries:
        names = sorted({f.path.rsplit("/", 1)[-1] for f in files if f.library == lib})
        parts.append(
            f"\n\n{RULE}\n{lib.title}\nLicence: {lib.licence}\nLinked in from: {', '.join(names)}\n"
            f"{RULE}\n\n"
        )
        parts.append(
            "\n\n".join(text_of(lib.key, path).strip("\n") for path in texts[lib.key]) + "\n"
        )
    return "".join(parts)


def debian_libbacktrace(header: str) -> str:
    with open(header) as f:
        copyright_line, terms = linked_libraries.bsd_licence_of(f.read())
    holder = copyright_line.removeprefix("Copyright (C) ")
    body = "\n".join(" " + (line.rstrip() or ".") for line in terms.split("\n"))
    return (
        f"Files: libbacktrace/*\nCopyright: {holder}\nLicense: BSD-3-clause\n"
        "Comment: GCC's libbacktrace, linked statically into /usr/bin/vlakna. Its\n"
        " licence, from the head of its backtrace.h, is also in the copyright file\n"
        " of GCC's libraries, /usr/share/doc/libstdc++6/copyright.\n\n"
        f"License: BSD-3-clause\n{body}\n"
    )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=("zip", "debian-libbacktrace"))
    parser.add_argument("--link-map")
    parser.add_argument("--program", default="vlakna.exe")
    parser.add_argument("--out", required=True)
    parser.add_argument(
        "sources", nargs="+", help="KEY=PATH[,PATH...] (zip) or the header (debian-libbacktrace)"
    )
    args = parser.parse_args()
    if args.kind == "zip":
        texts = {}
        for source in args.sources:
            key, _, paths = source.partition("=")
            texts[key] = paths.split(",")
        text = zip_notices(args.link_map, args.program, texts).replace("\n", "\r\n")
    else:
        text = debian_libbacktrace(args.sources[0])
    with open(args.out, "w", newline="") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
