"""The package under test and what the checks of it share: the targets it
is built for, what is learnt about it along the way, and how a check says it
failed or did not apply."""

import dataclasses
import os
import re
import subprocess

from tools.packages import program_run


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


# The zip's files beside the program's folder, the program first.
ZIP_FILES = ("vlakna.exe", "README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt")
NOTICES = ZIP_FILES[3]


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
        self.unpack_error: str | None = None
        self._directory_run: program_run.Run | None = None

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
