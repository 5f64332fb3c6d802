"""The whole page: the six sections in the order a learner reads them, the
style, the data each chart draws, the charting library and the script that
draws with it, all in one file that asks the network for nothing (its
content security policy forbids every request)."""

import datetime
import os
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import List

from tools.drawing_style import BROKEN_COLOUR, THREAD_COLOURS
from tools.page.html_text import esc, script_data, table
from tools.page.library import Library
from tools.page.timeline_section import KINDS
from tools.timeline.timeline_picture import CPU_COLOURS, TICK_COLOURS
from tools.paths import REPO

HERE = Path(__file__).resolve().parent
POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'"
TITLES = {
    "program": "The program",
    "proof": "What is guaranteed, and the proof",
    "runs": "Over many runs",
    "timeline": "One run, explained",
    "policies": "What preemption changes",
    "rerun": "How to rerun each section",
}


@dataclass
class Section:
    key: str  # its anchor, one of TITLES
    body: str
    sources: List[str]  # the files it was made from
    rerun: str  # the command that makes it again


def _commit() -> str:
    try:
        done = subprocess.run(
            ["git", "-C", str(REPO), "describe", "--always", "--dirty"],
            capture_output=True,
            text=True,
            timeout=10,
        )
    except OSError:
        return ""
    return done.stdout.strip() if done.returncode == 0 else ""


def _processors() -> str:
    allowed, every = len(os.sched_getaffinity(0)), os.cpu_count()
    if allowed == every:
        return f"{every} processors"
    return f"{every} processors ({allowed} of them allowed to the command)"


def _rerun_section(sections: List[Section]) -> str:
    rows = [
        [
            f'<a href="#{s.key}">{esc(TITLES[s.key])}</a>',
            f"<code>{esc(s.rerun)}</code>",
            "<br>".join(f"<code>{esc(source)}</code>" for source in s.sources) or "–",
        ]
        for s in sections
    ]
    return (
        "<p>Every section was made by a command of the project, from the repository's top folder; "
        "each command says what it needs and installs it. <code>make page</code> puts them "
        "together again from their files, running a command in its short form where its files "
        'are missing; <code>make page ARGS="--quick"</code> runs every one of them in its short '
        "form.</p>"
        + table(
            ["section", "command", "made from"],
            rows,
            caption="The commands behind the page",
            html_cells=True,
        )
    )


def document(sections: List[Section], data: dict, library: Library, page_command: str) -> str:
    rerun = Section("rerun", "", [], page_command)
    sections = sections + [rerun]
    rerun.body = _rerun_section(sections)
    made = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    commit = _commit()
    nav = "".join(f'<li><a href="#{p.key}">{esc(TITLES[p.key])}</a></li>' for p in sections)
    body = "".join(
        f'<section id="{p.key}" aria-labelledby="{p.key}-title">'
        f'<h2 id="{p.key}-title">{number}. {esc(TITLES[p.key])}</h2>{p.body}</section>'
        for number, p in enumerate(sections, start=1)
    )
    notices = "".join(
        f"<details><summary>{esc(what)}</summary><pre>{esc(text)}</pre></details>"
        for what, text in library.notices
    )
    colours = {
        "v1": THREAD_COLOURS[1],
        "v2": THREAD_COLOURS[2],
        "broken": BROKEN_COLOUR,
        "cpus": list(CPU_COLOURS),
        "writes": [TICK_COLOURS[kind] for kind in KINDS],
    }
    style = (HERE / "page.css").read_text(encoding="utf-8")
    script = (HERE / "page.js").read_text(encoding="utf-8")
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="{POLICY}">
<title>vlakna: two threads, one scheduler</title>
<style>{style}</style>
</head>
<body>
<header>
<h1>vlakna: two threads, one scheduler</h1>
<p class="made">Made by <code>{esc(page_command)}</code> on {esc(made)}{f", from commit <code>{esc(commit)}</code>" if commit else ""}, on a machine with {_processors()}. It opens from disk and asks the network for nothing; with JavaScript off every chart shows as the picture its command drew.</p>
<nav aria-label="Sections"><ol>{nav}</ol></nav>
</header>
<main>{body}</main>
<footer id="notices">
<h2>Notices</h2>
<p>The charts are drawn with {esc(library.name)} {esc(library.version)}, inlined into this page under
the licences below.</p>
{notices}
</footer>
{script_data("page-data", {"colours": colours, **data})}
<script>{library.script}</script>
<script>{script}</script>
</body>
</html>
"""
