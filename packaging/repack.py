"""Copies of a package with one thing changed, made by repacking it: a Debian
package through `dpkg-deb --raw-extract` and `dpkg-deb --build` (its md5sums
made to match again, so that only the change differs), a zip through Python's
zipfile. The changes are the faults the package tests must catch."""

import hashlib
import os
import struct
import subprocess
import tempfile
import zipfile


def repack_deb(good: str, out: str, change) -> None:
    with tempfile.TemporaryDirectory(prefix="vlakna-repack-") as tree:
        subprocess.run(["dpkg-deb", "--raw-extract", good, tree], check=True)
        os.chmod(tree, 0o755)
        change(tree)
        _update_md5sums(tree)
        # Fast compression: these packages are thrown away after the test.
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "--build", tree, out],
                       check=True, stdout=subprocess.DEVNULL)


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


def repack_zip(good: str, out: str, change) -> None:
    with tempfile.TemporaryDirectory(prefix="vlakna-repack-") as tree:
        with zipfile.ZipFile(good) as source:
            entries = source.infolist()
            source.extractall(tree)
        change(tree)
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as target:
            for entry in entries:
                path = os.path.join(tree, entry.filename)
                if entry.is_dir() or not os.path.exists(path):
                    continue
                with open(path, "rb") as data:
                    target.writestr(entry, data.read())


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
