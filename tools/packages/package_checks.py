"""The checks of a package as a whole: its name, its fields and file list,
lintian's verdict, and its unpacking into the folder the other checks read."""

import os
import re
import subprocess

from tools.packages.package_under_test import ZIP_FILES, Failed, Package, tool


DEB_FILES = {
    "./usr/bin/vlakna": "-rwxr-xr-x",
    "./usr/share/doc/vlakna/README.md": "-rw-r--r--",
    "./usr/share/doc/vlakna/copyright": "-rw-r--r--",
    "./usr/share/doc/vlakna/changelog.gz": "-rw-r--r--",
    "./usr/share/man/man1/vlakna.1.gz": "-rw-r--r--",
    "./usr/share/lintian/overrides/vlakna": "-rw-r--r--",
}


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
