"""The pages the tests look at, each made once per test run: the quick page,
made as `make page ARGS="--quick"` makes it (every command run for real in
its short form), and a page made from the quick page's files with a small
folder of the policies command beside them. They stay in build/page-tests/,
with the screenshots the browser tests take, for a person to look at."""

import shutil
from pathlib import Path

from tools.page.tests.policies_fixture import write_policies
from tools.paths import RELEASE_PROGRAM as PROGRAM, REPO
from tools.testing.commands import run_tool

FOLDER = REPO / "build/page-tests"
QUICK = FOLDER / "quick"
WITH_POLICIES = FOLDER / "with-policies"
_made = {}


def page(*args, env=None, timeout=600):
    return run_tool("page", *args, env=env, timeout=timeout)


def sources(name: str) -> Path:
    """A folder the quick page was made from."""
    return QUICK / "sources" / name


def quick():
    """The result of `python3 -m tools.page --quick` into QUICK."""
    if "quick" not in _made:
        shutil.rmtree(QUICK, ignore_errors=True)
        _made["quick"] = page("--quick", "--out", QUICK, "--program", PROGRAM)
    return _made["quick"]


def given(out: Path, policies=None, **replaced):
    """The page made from the quick page's files, with a folder in
    `replaced` (model=..., pictures=...) in the place of its own."""
    folders = {name: sources(name) for name in ("model", "pictures", "timeline")}
    folders.update(replaced)
    if policies is not None:
        folders["policies"] = policies
    args = [arg for name, folder in folders.items() for arg in (f"--{name}", folder)]
    return page(*args, "--out", out, "--program", PROGRAM, timeout=120)


def with_policies():
    """The result of the page made with the policies' folder beside the
    quick page's files, into WITH_POLICIES."""
    if "policies" not in _made:
        quick()
        shutil.rmtree(WITH_POLICIES, ignore_errors=True)
        folder = write_policies(FOLDER / "policies", sources("timeline"))
        _made["policies"] = given(WITH_POLICIES, policies=folder)
    return _made["policies"]
