"""Checks one package of vlakna as a user gets it.

    check_package.py --target linux|arm64|windows --source ROOT --link-map MAP [--line-info yes|no] PACKAGE

A Debian package: its name, its fields (`dpkg-deb --info`), its file list
(`dpkg-deb --contents`) and lintian's verdict; a zip: its name and file list
(`unzip -l`); its notices, against the libraries the link map MAP (the
linker's record of the program's link) shows code taken from. Then the package is unpacked into a temporary folder
(`dpkg-deb -x`, `unzip`) and the program there is checked: its processor, the
libraries it needs, its debug information, and two runs from that folder
(under qemu-aarch64 or Wine for the other targets): at a terminal, where it
must wait for ENTER and end with 0, and with standard input on a directory,
where it must stop with a run-time error report that names main with the
line of its read statement. Prints one line per check and ends with status 1
when any check failed."""

import argparse
import dataclasses
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile

from tools.packages import linked_libraries
from tools.packages import program_run

BANNER = b"Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...\r\n"


@dataclasses.dataclass(frozen=True)
class Target:
    kind: str  # "deb" or "zip"
    file_name: str  # of the package, with {version}
    architecture: str  # Debian's name, or the zip's
    machine: tuple[str, int]  # the program's file format and machine number
    emulator: tuple[str, ...]  # what runs the program on this machine
    program: str  # the program's path in the unpacked package, with {version}
    directory_status: int  # exit status when standard input is a directory
    address_digits: int  # hexadecimal digits of an address in the report
    binutils: str  # prefix of the binary tools for this target


TARGETS = {
    "linux": Target(
        "deb",
        "vlakna_{version}_amd64.deb",
        "amd64",
        ("ELF", 0x3E),
        (),
        "usr/bin/vlakna",
        152,
        16,
        "",
    ),
    "arm64": Target(
        "deb",
        "vlakna_{version}_arm64.deb",
        "arm64",
        ("ELF", 0xB7),
        ("qemu-aarch64",),
        "usr/bin/vlakna",
        152,
        16,
        "aarch64-linux-gnu-",
    ),
    # Under Wine a directory read fails with Windows' own error 1.
    "windows": Target(
        "zip",
        "vlakna-{version}-win32.zip",
        "win32",
        ("PE", 0x14C),
        ("wine",),
        "vlakna-{version}-win32/vlakna.exe",
        1,
        8,
        "i686-w64-mingw32-",
    ),
}

MACHINE_NAMES = {
    ("ELF", 0x3E): "x86-64",
    ("ELF", 0xB7): "AArch64",
    ("PE", 0x14C): "i386",
    ("PE", 0x8664): "x86-64",
}

DEB_FILES = {
    "./usr/bin/vlakna": "-rwxr-xr-x",
    "./usr/share/doc/vlakna/README.md": "-rw-r--r--",
    "./usr/share/doc/vlakna/copyright": "-rw-r--r--",
    "./usr/share/doc/vlakna/changelog.gz": "-rw-r--r--",
    "./usr/share/man/man1/vlakna.1.gz": "-rw-r--r--",
    "./usr/share/lintian/overrides/vlakna": "-rw-r--r--",
}
ZIP_FILES = ("vlakna.exe", "README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt")
NOTICES = "THIRD-PARTY-NOTICES.txt"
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
# What the static Windows program may import: the system's own libraries.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll"}


class Failed(Exception):
    pass


class Skipped(Exception):
    pass


def tool(*argv: str, check: bool = True) -> str:
    result = subprocess.run(argv, capture_output=True, text=True, errors="replace")
    if check and result.returncode != 0:
        raise Failed(
            f"{' '.join(argv)} ended with {result.returncode}: {result.stderr.strip()[-400:]}"
        )
    return result.stdout


def crlf(text: bytes) -> bytes:
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


class Package:
    """One package under test, with what is learnt about it along the way."""

    def __init__(
        self, path: str, target: Target, source: str, line_info: bool, workdir: str, link_map: str
    ):
        self.path = path
        self.link_map = link_map
        self.target = target
        self.source = source
        self.line_info = line_info
        self.version = project_version(source)
        self.unpacked = os.path.join(workdir, "unpacked")
        self.program = os.path.join(self.unpacked, target.program.format(version=self.version))
        self.unpack_error = None
        self._directory_run = None

    def source_file(self, name: str) -> bytes:
        with open(os.path.join(self.source, name), "rb") as f:
            return f.read()

    def unpacked_file(self, name: str) -> bytes:
        path = os.path.join(self.unpacked, name)
        if not os.path.isfile(path):
            raise Failed(f"the package lacks {name}")
        with open(path, "rb") as f:
            return f.read()

    def need_program(self) -> None:
        if self.unpack_error:
            raise Failed(f"not unpacked: {self.unpack_error}")
        if not os.path.isfile(self.program):
            raise Failed(
                f"the package lacks the program {self.target.program.format(version=self.version)}"
            )

    def command(self) -> list[str]:
        # The Windows program is started from its own folder, as in a console.
        if self.target.kind == "zip":
            return [*self.target.emulator, os.path.basename(self.program)]
        return [*self.target.emulator, self.program]

    def run_folder(self) -> str:
        return os.path.dirname(self.program) if self.target.kind == "zip" else self.unpacked

    def directory_run(self) -> program_run.Run:
        if self._directory_run is None:
            self._directory_run = program_run.run_on_directory(
                self.command(), self.run_folder(), self.source
            )
        return self._directory_run


def project_version(source: str) -> str:
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        found = re.search(r"project\(vlakna\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise SystemExit("no project version in CMakeLists.txt")
    return found.group(1)


def read_statement_line(source: str) -> int:
    """The line of main's read statement, where a failed read is reported."""
    with open(os.path.join(source, "demo", "main.cpp")) as f:
        lines = [n for n, text in enumerate(f, 1) if re.match(r"\s*ReadStatement\(\);", text)]
    if len(lines) != 1:
        raise SystemExit(f"demo/main.cpp: {len(lines)} read statements, expected one")
    return lines[0]


# The package as a whole.


def check_file_name(p: Package) -> str:
    expected = p.target.file_name.format(version=p.version)
    if os.path.basename(p.path) != expected:
        raise Failed(f"named {os.path.basename(p.path)}, expected {expected}")
    return expected


def control_fields(p: Package) -> dict[str, str]:
    fields = {}
    name = None
    for line in tool("dpkg-deb", "--info", p.path, "control").splitlines():
        if line.startswith((" ", "\t")) and name:
            fields[name] += "\n" + line
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields


def check_fields(p: Package) -> str:
    fields = control_fields(p)
    expected = {"Package": "vlakna", "Version": p.version, "Architecture": p.target.architecture}
    wrong = [
        f"{k}: {fields.get(k)!r}, expected {v!r}" for k, v in expected.items() if fields.get(k) != v
    ]
    if not re.fullmatch(
        r"The vlakna authors <[^@<>\s]+@[^@<>\s]+\.[a-z]+>", fields.get("Maintainer", "")
    ):
        wrong.append(f"Maintainer: {fields.get('Maintainer')!r}")
    synopsis, _, extended = fields.get("Description", "").partition("\n")
    if not synopsis or len(extended.strip()) < 40:
        wrong.append("Description: no synopsis or no extended description")
    # The program is static: it needs no other package.
    wrong += [
        f"{k}: {fields[k]!r}" for k in ("Depends", "Pre-Depends", "Recommends") if k in fields
    ]
    if wrong:
        raise Failed("; ".join(wrong))
    return (
        f"{fields['Package']} {fields['Version']} {fields['Architecture']}, {fields['Maintainer']}"
    )


def check_deb_contents(p: Package) -> str:
    listed = {}
    for line in tool("dpkg-deb", "--contents", p.path).splitlines():
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        if owner != "root/root":
            raise Failed(f"{name} is owned by {owner}")
        if not mode.startswith("d"):
            listed[name] = mode
    problems = [f"lacks {name}" for name in DEB_FILES if name not in listed]
    problems += [f"holds {name}, which it should not" for name in listed if name not in DEB_FILES]
    problems += [
        f"{name} has mode {listed[name]}, expected {mode}"
        for name, mode in DEB_FILES.items()
        if name in listed and listed[name] != mode
    ]
    if problems:
        raise Failed("; ".join(problems))
    return f"{len(listed)} files"


def check_lintian(p: Package) -> str:
    result = subprocess.run(
        ["lintian", "--display-info", "--show-overrides", p.path], capture_output=True, text=True
    )
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIPXO]: ", line)]
    # Errors and warnings fail, and so does an override that no longer
    # silences anything: its reason would be stale.
    bad = [t for t in tags if t[0] in "EW" or re.search(r": (unused|mismatched)-override ", t)]
    # Shown overrides alone make lintian end with 2 as well; 1 is its own fault.
    if bad or result.returncode not in (0, 2):
        raise Failed(
            "; ".join(bad) or f"lintian ended with {result.returncode}: {result.stderr.strip()}"
        )
    return "; ".join(tags) or "no tags"


def check_zip_contents(p: Package) -> str:
    listing = tool("unzip", "-l", p.path).splitlines()
    # Between the two rules of dashes: length, date, time, name.
    rules = [i for i, line in enumerate(listing) if line.startswith("---------")]
    if len(rules) < 2:
        raise Failed("unzip -l printed no file list")
    names = [line.split(None, 3)[3] for line in listing[rules[0] + 1 : rules[1]]]
    files = [n for n in names if not n.endswith("/")]
    folder = f"vlakna-{p.version}-win32/"
    expected = [folder + name for name in ZIP_FILES]
    problems = [f"lacks {name}" for name in expected if name not in files]
    problems += [f"holds {name}, which it should not" for name in files if name not in expected]
    if problems:
        raise Failed("; ".join(problems))
    return f"{len(files)} files in {folder}"


def unpack(p: Package) -> str:
    os.mkdir(p.unpacked)
    if p.target.kind == "deb":
        command = ["dpkg-deb", "-x", p.path, p.unpacked]
    else:
        command = ["unzip", "-q", p.path, "-d", p.unpacked]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        p.unpack_error = result.stderr.strip() or f"{command[0]} ended with {result.returncode}"
        raise Failed(p.unpack_error)
    return f"into {p.unpacked}"


# The texts beside the program.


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


# The program.


def program_machine(path: str) -> tuple[str, int]:
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:4] == b"\x7fELF":
        return "ELF", struct.unpack_from("<H", head, 18)[0]
    if head[:2] == b"MZ":
        pe = struct.unpack_from("<I", head, 0x3C)[0]
        if head[pe : pe + 4] == b"PE\0\0":
            return "PE", struct.unpack_from("<H", head, pe + 4)[0]
    return "unknown", 0


def check_processor(p: Package) -> str:
    p.need_program()
    machine = program_machine(p.program)
    if machine != p.target.machine:
        found = MACHINE_NAMES.get(machine, f"{machine[0]} machine {machine[1]:#x}")
        raise Failed(
            f"the program's machine is {found}, expected {MACHINE_NAMES[p.target.machine]}"
        )
    return f"{machine[0]} {MACHINE_NAMES[machine]}"


def check_libraries(p: Package) -> str:
    p.need_program()
    if p.target.kind == "deb":
        headers = tool("readelf", "--program-headers", "--wide", p.program)
        kinds = {
            line.split()[0]
            for line in headers.splitlines()
            if line.startswith("  ") and line.split()
        }
        if {"INTERP", "DYNAMIC"} & kinds:
            raise Failed("the program is linked dynamically")
        return "static: no interpreter, no dynamic section"
    dlls = set(re.findall(r"DLL Name: (\S+)", tool(p.target.binutils + "objdump", "-p", p.program)))
    others = {d for d in dlls if d.lower() not in WINDOWS_DLLS}
    if others:
        raise Failed(f"the program needs {', '.join(sorted(others))}, which Windows does not bring")
    return "imports only " + ", ".join(sorted(dlls))


def check_debug_information(p: Package) -> str:
    p.need_program()
    sections = tool(p.target.binutils + "objdump", "--section-headers", p.program)
    missing = [s for s in (".debug_info", ".debug_line") if s not in sections]
    if missing:
        raise Failed(f"the program has no {' or '.join(missing)}: it was stripped")
    return ".debug_info, .debug_line"


def check_normal_run(p: Package) -> str:
    p.need_program()
    run = program_run.run_at_pty(p.command(), p.run_folder())
    if not (
        run.waited_at_prompt
        and run.status == 0
        and run.output.startswith(BANNER)
        and b"Vlakno 1\r\n" in run.output
        and b"Vlakno 2\r\n" in run.output
        and b"Runtime error" not in run.output + run.after_typing
        and not run.errors
    ):
        raise Failed(
            "expected the banner, both threads' lines and the prompt, a wait for ENTER, "
            "then status 0 and nothing on standard error; got " + run.describe()
        )
    return f"waited for ENTER, then status 0 ({len(run.output)} bytes)"


def report_of(run: program_run.Run) -> list[str]:
    """The report's lines: from the one that names the error to the end."""
    at = run.output.find(b"Runtime error ")
    return run.output[at:].decode("ascii", "replace").split("\r\n") if at >= 0 else []


def check_report(p: Package) -> str:
    p.need_program()
    run = p.directory_run()
    status = p.target.directory_status
    report = report_of(run)
    digits = p.target.address_digits
    if (
        run.status != status
        or not report
        or not re.fullmatch(rf"Runtime error {status} at \$[0-9A-F]{{{digits}}}", report[0])
    ):
        raise Failed(f"expected status {status} and a run-time error report; got " + run.describe())
    return f"status {status}: {report[0]}"


def check_names_and_lines(p: Package) -> str:
    if not p.line_info:
        raise Skipped("this build's report has no line information (--line-info=no)")
    p.need_program()
    run = p.directory_run()
    line = read_statement_line(p.source)
    digits = p.target.address_digits
    frame = rf"  \$[0-9A-F]{{{digits}}}  main,  line {line} of main\.cpp"
    report = report_of(run)
    if not any(re.fullmatch(frame, text) for text in report):
        raise Failed(
            f"the report does not name main at line {line} of main.cpp (no names and lines): "
            + ("\n".join(report) if report else run.describe())
        )
    return next(text.strip() for text in report if re.fullmatch(frame, text))


CHECKS = {
    "deb": [
        ("file name", check_file_name),
        ("fields", check_fields),
        ("file list", check_deb_contents),
        ("lintian", check_lintian),
        ("unpack", unpack),
        ("documents", check_deb_documents),
        ("notices", check_notices),
    ],
    "zip": [
        ("file name", check_file_name),
        ("file list", check_zip_contents),
        ("unpack", unpack),
        ("documents", check_zip_documents),
        ("notices", check_notices),
    ],
}
PROGRAM_CHECKS = [
    ("processor", check_processor),
    ("libraries", check_libraries),
    ("debug information", check_debug_information),
    ("normal run", check_normal_run),
    ("report", check_report),
    ("names and lines", check_names_and_lines),
]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", choices=TARGETS, required=True)
    parser.add_argument("--source", required=True, help="the sources the package was built from")
    parser.add_argument(
        "--line-info",
        choices=("yes", "no"),
        default="yes",
        help="whether the program's report names routines and lines",
    )
    parser.add_argument(
        "--link-map",
        required=True,
        help="the linker's map of the program's link (build/<preset>/vlakna.map)",
    )
    parser.add_argument("package")
    args = parser.parse_args()

    failed = 0
    with tempfile.TemporaryDirectory(prefix="vlakna-package-") as workdir:
        package = Package(
            os.path.abspath(args.package),
            TARGETS[args.target],
            os.path.abspath(args.source),
            args.line_info == "yes",
            workdir,
            os.path.abspath(args.link_map),
        )
        for name, check in CHECKS[package.target.kind] + PROGRAM_CHECKS:
            try:
                print(f"  ok    {name}: {check(package)}", flush=True)
            except Skipped as reason:
                print(f"  skip  {name}: {reason}", flush=True)
            except Failed as reason:
                failed += 1
                print(f"  FAIL  {name}: {reason}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
