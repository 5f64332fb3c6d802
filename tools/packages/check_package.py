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
import os
import sys
import tempfile

from tools.packages.document_checks import (
    check_deb_documents,
    check_notices,
    check_zip_documents,
)
from tools.packages.package_checks import (
    check_deb_contents,
    check_fields,
    check_file_name,
    check_lintian,
    check_zip_contents,
    unpack,
)
from tools.packages.package_under_test import TARGETS, Failed, Package, Skipped
from tools.packages.program_checks import (
    check_debug_information,
    check_libraries,
    check_names_and_lines,
    check_normal_run,
    check_processor,
    check_report,
)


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
