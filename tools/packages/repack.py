"""Copies of a package with one thing changed, made by repacking it: a Debian
package through `dpkg-deb --raw-extract` and `dpkg-deb --build` (its md5sums
made to match again, so that only the change differs), a zip through Python's
zipfile. The changes are the faults the package tests must catch. Repacked
with no change and a time, a package is made the same bytes wherever it is
built (release_package.py)."""

import hashlib
import os
import re
import struct
import subprocess
import tempfile
import time
import zipfile
from typing import Callable

# A change made to a package's unpacked tree, given the tree's folder.
Change = Callable[[str], None]


def repack_deb(good: str, out: str, change: Change, epoch: int | None = None) -> None:
    """With an epoch, the package is made as a release is: every time in it
    that one, xz on one thread (whose output is the same on any machine);
    without, fast, for a copy that is thrown away after the test."""
    with tempfile.TemporaryDirectory(prefix="vlakna-repack-") as tree:
        subprocess.run(["dpkg-deb", "--raw-extract", good, tree], check=True)
        os.chmod(tree, 0o755)
        change(tree)
        _update_md5sums(tree)
        env = dict(os.environ)
        compression = ["-Zgzip", "-z1"]
        if epoch is not None:
            _set_times(tree, epoch)
            env["SOURCE_DATE_EPOCH"] = str(epoch)
            compression = ["-Zxz", "-z6", "--threads-max=1"]
        subprocess.run(
            ["dpkg-deb", "--root-owner-group", *compression, "--build", tree, out],
            check=True,
            stdout=subprocess.DEVNULL,
            env=env,
        )


def _set_times(tree: str, epoch: int) -> None:
    for folder, _, files in os.walk(tree):
        for name in files:
            os.utime(os.path.join(folder, name), (epoch, epoch), follow_symlinks=False)
        os.utime(folder, (epoch, epoch))


def _update_md5sums(tree: str) -> None:
    path = os.path.join(tree, "DEBIAN", "md5sums")
    lines = []
    with open(path) as f:
        for line in f:
            name = line.rstrip("\n").split("  ", 1)[1]
            if os.path.isfile(os.path.join(tree, name)):
                with open(os.path.join(tree, name), "rb") as data:
                    lines.append(f"{hashlib.md5(data.read()).hexdigest()}  {name}\n")
    with open(path, "w") as f:
        f.writelines(lines)


def repack_zip(good: str, out: str, change: Change, epoch: int | None = None) -> None:
    """With an epoch, as a release is made: the entries sorted, each with
    that time (in UTC), Unix modes and nothing else, at the best level."""
    with tempfile.TemporaryDirectory(prefix="vlakna-repack-") as tree:
        with zipfile.ZipFile(good) as source:
            entries = source.infolist()
            source.extractall(tree)
        change(tree)
        level = 1
        if epoch is not None:
            entries = [_release_entry(e, epoch) for e in sorted(entries, key=lambda e: e.filename)]
            level = 9
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=level) as target:
            for entry in entries:
                path = os.path.join(tree, entry.filename)
                if entry.is_dir():
                    if epoch is not None:
                        target.writestr(entry, b"")
                    continue
                if not os.path.exists(path):
                    continue
                with open(path, "rb") as data:
                    target.writestr(entry, data.read())


def _release_entry(entry: zipfile.ZipInfo, epoch: int) -> zipfile.ZipInfo:
    made = zipfile.ZipInfo(entry.filename, time.gmtime(max(epoch, 315532800))[:6])
    made.create_system = 3  # Unix, whose modes follow
    mode = (
        0o40755 if entry.is_dir() else (0o100755 if entry.filename.endswith(".exe") else 0o100644)
    )
    made.external_attr = mode << 16 | (0x10 if entry.is_dir() else 0)
    made.compress_type = zipfile.ZIP_STORED if entry.is_dir() else zipfile.ZIP_DEFLATED
    return made


# The changes, each on the unpacked tree.


def control_field(name: str, value: str):
    def change(tree: str) -> None:
        path = os.path.join(tree, "DEBIAN", "control")
        with open(path) as f:
            lines = [f"{name}: {value}\n" if line.startswith(f"{name}:") else line for line in f]
        with open(path, "w") as f:
            f.writelines(lines)

    return change


def remove(name: str):
    def change(tree: str) -> None:
        os.remove(os.path.join(tree, name))

    return change


def machine(name: str, number: int):
    """The program's header says it is for another processor."""

    def change(tree: str) -> None:
        with open(os.path.join(tree, name), "r+b") as f:
            head = f.read(4096)
            if head[:4] == b"\x7fELF":
                f.seek(18)
            else:
                f.seek(struct.unpack_from("<I", head, 0x3C)[0] + 4)
            f.write(struct.pack("<H", number))

    return change


def strip_debug(name: str, objcopy: str):
    def change(tree: str) -> None:
        subprocess.run([objcopy, "--strip-debug", os.path.join(tree, name)], check=True)

    return change


def unix_line_ends(name: str):
    def change(tree: str) -> None:
        path = os.path.join(tree, name)
        with open(path, "rb") as f:
            text = f.read()
        with open(path, "wb") as f:
            f.write(text.replace(b"\r\n", b"\n"))

    return change


def drop_section(name: str, first: str, after: str | None = None):
    """The paragraphs of a text from the first one that starts with the
    pattern `first` up to the next that starts with `after` (or to the end)
    are taken out, as if that notice had never been written."""

    def change(tree: str) -> None:
        path = os.path.join(tree, name)
        with open(path, "rb") as f:
            text = f.read().decode()
        crlf = "\r\n" in text
        paragraphs = text.replace("\r\n", "\n").split("\n\n")
        start = next(i for i, p in enumerate(paragraphs) if re.match(first, p))
        end = next(
            (
                i
                for i in range(start + 1, len(paragraphs))
                if after is not None and re.match(after, paragraphs[i])
            ),
            len(paragraphs),
        )
        text = "\n\n".join(paragraphs[:start] + paragraphs[end:]).rstrip("\n") + "\n"
        with open(path, "wb") as f:
            f.write((text.replace("\n", "\r\n") if crlf else text).encode())

    return change
