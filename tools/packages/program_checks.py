"""The checks of the program in the unpacked package: its processor, the
libraries it needs, its debug information, and two runs from that folder (at a
terminal to a normal end, and with standard input on a directory to a
run-time error report that names main with its line)."""

import re
import struct

from tools.packages import program_run
from tools.packages.package_under_test import (
    Failed,
    Package,
    Skipped,
    read_statement_line,
    tool,
)

BANNER = b"Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...\r\n"
MACHINE_NAMES = {
    ("ELF", 0x3E): "x86-64",
    ("ELF", 0xB7): "AArch64",
    ("PE", 0x14C): "i386",
    ("PE", 0x8664): "x86-64",
}

# What the static Windows program may import: the system's own libraries.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll"}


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
