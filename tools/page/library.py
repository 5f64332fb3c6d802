"""The charting library the page inlines: Apache ECharts, at the version
package-lock.json pins, installed from the npm registry by `npm ci` into
build/page-library/ the first time the page needs it (and again when the
lock changes), with the licence texts of what its file holds."""

import json
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import List, Tuple

from tools.command_line import Refusal
from tools.page.sources import shown
from tools.paths import REPO

HERE = Path(__file__).resolve().parent
FOLDER = REPO / "build/page-library"
MODULES = FOLDER / "node_modules"
SCRIPT = MODULES / "echarts/dist/echarts.min.js"
# The minified file bundles ZRender, its drawing layer, and tslib's helpers.
NOTICES = (
    ("Apache ECharts", "echarts", ("LICENSE", "NOTICE")),
    ("ZRender", "zrender", ("LICENSE",)),
    ("tslib", "tslib", ("LICENSE.txt",)),
)


@dataclass
class Library:
    name: str
    version: str
    script: str
    notices: List[Tuple[str, str]]  # (what, its licence texts)


def _installed() -> bool:
    lock = FOLDER / "package-lock.json"
    return (
        SCRIPT.is_file()
        and lock.is_file()
        and lock.read_bytes() == (HERE / "package-lock.json").read_bytes()
    )


def install() -> None:
    npm = shutil.which("npm")
    if npm is None:
        raise Refusal("the charting library is installed with npm: bash tools/install.sh page")
    FOLDER.mkdir(parents=True, exist_ok=True)
    for name in ("package.json", "package-lock.json"):
        shutil.copyfile(HERE / name, FOLDER / name)
    done = subprocess.run(
        [npm, "ci", "--ignore-scripts", "--no-audit", "--no-fund", "--loglevel=error"],
        cwd=FOLDER,
        capture_output=True,
        text=True,
    )
    if done.returncode != 0 or not SCRIPT.is_file():
        said = [line for line in done.stderr.splitlines() if line.strip()] or ["no message"]
        (FOLDER / "package-lock.json").unlink(missing_ok=True)  # try again next time
        raise Refusal(
            f"npm ci could not install the charting library into {shown(FOLDER)}: {said[-1]}"
        )


def charting_library() -> Library:
    if not _installed():
        install()
    notices = []
    for what, package, names in NOTICES:
        texts = [(MODULES / package / name).read_text(encoding="utf-8").strip() for name in names]
        version = json.loads((MODULES / package / "package.json").read_text())["version"]
        notices.append((f"{what} {version}", "\n\n".join(texts)))
    version = json.loads((MODULES / "echarts/package.json").read_text())["version"]
    script = SCRIPT.read_text(encoding="utf-8").replace(
        "</script", "<\\/script"
    )  # stays one element
    return Library("Apache ECharts", version, script, notices)
