"""The whole page: the seven sections in the order a learner reads them, the
style, the data each chart draws, the charting library and the script that
draws with it, all in one file that asks the network for nothing (its
content security policy forbids every request)."""

import datetime
import os
import platform
import subprocess
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

from tools.drawing_style import BROKEN_COLOUR, THREAD_COLOURS
from tools.page.html_text import esc, script_data, table
from tools.page.kept_records import Made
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
    "schedulers": "Two schedulers, one program",
    "rerun": "How to rerun each section",
}


@dataclass
class Section:
    key: str  # its anchor, one of TITLES
    body: str
    sources: List[str]  # the files it was made from
    rerun: str  # the command that makes it again (one a line where it takes more than one)
    kept: Optional[Made] = None  # from a record kept in the project, not this machine
    not_allowed: str = ""  # why this user may not record here, where the page tried
    also_kept: List[Made] = field(default_factory=list)  # the other kept records it is drawn from

    @property
    def records(self) -> List[Made]:
        """Every kept record the section is drawn from, the first one first."""
        return ([self.kept] if self.kept else []) + list(self.also_kept)


RECORDING = (
    "root (<code>sudo {command}</code>), or <code>sudo sysctl kernel.perf_event_paranoid=-1</code> "
    "and a tracefs this user may read"
)
# What each section's command needs beyond a user's own rights, and what it
# does without them.
NEEDS = {
    "program": ("nothing", ""),
    "proof": ("nothing (spin and gcc, installed through sudo when missing)", ""),
    "runs": ("nothing", ""),
    "timeline": (
        RECORDING.format(command="make timeline"),
        "it says so in one line and ends with status 2, writing nothing; the page then shows "
        "the record kept in <code>tools/page/records/</code>",
    ),
    "policies": (
        RECORDING.format(command="make policies")
        + "; the real-time policies (rr, fifo, deadline) need root or CAP_SYS_NICE",
        "without the right to record it says so in one line and ends with status 2, and the "
        "page shows the record kept in <code>tools/page/records/</code>; without the right to the "
        "real-time policies it leaves them out and says so",
    ),
    "schedulers": (
        "nothing: it is always drawn from the kept records; making those anew needs root, and "
        "for Linux 6.1 the emulated guest of <code>scripts/on-older-kernel.sh</code>",
        "",
    ),
    "rerun": (
        "nothing of its own",
        "where this user may not record, it takes sections 4 and 5 from the kept records, "
        "says so in a line for each, and ends with status 0",
    ),
}


def kept_notice(section: Section) -> str:
    """What a section from a kept record says at its head: that it is kept,
    where, when and with which command it was made, and what making it here
    needs."""
    made = section.kept
    if made is None:
        return ""
    if section.also_kept:
        return _kept_records_notice(section)
    why = (
        f" This user may not record here: {esc(section.not_allowed)}."
        if section.not_allowed
        else ""
    )
    commit = f", from commit <code>{esc(made.commit)}</code>" if made.commit else ""
    return (
        f'<p class="kept"><strong>A kept record, not this machine\'s.</strong> This section is '
        f"drawn from the real record kept in <code>{esc(_shown(made.folder))}</code>, made with "
        f"<code>{esc(made.command)}</code> on {esc(made.made)} on Linux {esc(made.kernel)} with "
        f"{made.processors} processors{commit}.{why} Making it on this machine needs "
        f"{NEEDS[section.key][0]}.</p>"
    )


def _made_words(made: Made) -> str:
    commit = f", from commit <code>{esc(made.commit)}</code>" if made.commit else ""
    return (
        f"<code>{esc(_shown(made.folder))}</code>, made with <code>{esc(made.command)}</code> on "
        f"{esc(made.made)} on Linux {esc(made.kernel)} with {made.processors} processors{commit}"
    )


def _kept_records_notice(section: Section) -> str:
    """The head of a section that is always drawn from several kept records."""
    records = section.records
    listed = "; ".join(_made_words(made) for made in records)
    return (
        f'<p class="kept"><strong>Kept records, not this machine\'s.</strong> This section is '
        f"always drawn from {len(records)} real records kept in the project: {listed}. To show it "
        f"the page needs {NEEDS[section.key][0]}.</p>"
    )


def _shown(path) -> str:
    try:
        return str(Path(path).resolve().relative_to(REPO))
    except ValueError:
        return str(path)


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
            "<br>".join(f"<code>{esc(command)}</code>" for command in s.rerun.splitlines()),
            NEEDS[s.key][0],
            NEEDS[s.key][1] or "–",
            ("kept records: " if s.also_kept else "kept record: " if s.kept else "")
            + ("<br>".join(f"<code>{esc(source)}</code>" for source in s.sources) or "–"),
        ]
        for s in sections
    ]
    return (
        "<p>Every section was made by a command of the project, from the repository's top folder; "
        "each command says what it needs and installs it. <code>make page</code> puts them "
        "together again from their files, running a command in its short form where its files "
        'are missing; <code>make page ARGS="--quick"</code> runs every one of them in its short '
        "form. Two commands record the scheduler with perf and need more than a user's own "
        "rights; the others need nothing.</p>"
        + table(
            ["section", "command", "needs", "without it", "made from"],
            rows,
            caption="The commands behind the page",
            html_cells=True,
        )
    )


def _records_words(section: Section) -> str:
    """A section's kept records for the header: each folder with its day,
    kernel and processors; records of one kernel's folder made on one day
    named together ("tools/page/records/linux-6.1/ (timeline and policies, ...)")."""
    groups = {}
    for made in section.records:
        key = (str(Path(_shown(made.folder)).parent), made.day, made.kernel, made.processors)
        groups.setdefault(key, []).append(made)
    words = []
    for (parent, day, kernel, processors), records in groups.items():
        if len(records) == 1:
            where, kinds = _shown(records[0].folder), ""
        else:
            where, kinds = f"{parent}/", " and ".join(made.folder.name for made in records) + ", "
        words.append(
            f'<a href="#{section.key}">{esc(where)}</a> ({esc(kinds)}{esc(day)}, Linux {esc(kernel)}, '
            f"{processors} processors)"
        )
    return " and ".join(words)


def _origins(sections: List[Section]) -> str:
    """The header's sentence on which sections were made on this machine."""
    numbered = list(enumerate(sections, start=1))
    here = [f"{n}" for n, s in numbered if s.kept is None]
    kept = [(n, s) for n, s in numbered if s.kept is not None]
    if not kept:
        return "Every section was made on this machine."
    said = []
    for not_allowed in (True, False):
        these = [(n, s) for n, s in kept if bool(s.not_allowed) == not_allowed]
        if not these:
            continue
        listed = " and ".join(f"section {n} from {_records_words(s)}" for n, s in these)
        why = ", as this user may not record the scheduler here" if not_allowed else ""
        said.append(
            f"{listed} {'are' if len(these) > 1 else 'is'} drawn from real records kept in the "
            f"project{why}"
        )
    return f"Sections {', '.join(here)} were made on this machine; {'; '.join(said)}."


def _section_html(number: int, section: Section) -> str:
    """A section, numbered, with its kept records' folders (space-separated)
    in data-kept and a mark beside its title where it is drawn from them."""
    key, kept, mark = section.key, "", ""
    if section.kept:
        folders = " ".join(_shown(made.folder) for made in section.records)
        kept = f' data-kept="{esc(folders)}"'
        mark = f' <span class=kept-mark>(kept record{"s" if section.also_kept else ""})</span>'
    return (
        f'<section id="{key}" aria-labelledby="{key}-title"{kept}>'
        f'<h2 id="{key}-title">{number}. {esc(TITLES[key])}{mark}</h2>'
        f"{kept_notice(section)}{section.body}</section>"
    )


def document(sections: List[Section], data: dict, library: Library, page_command: str) -> str:
    rerun = Section("rerun", "", [], page_command)
    sections = sections + [rerun]
    rerun.body = _rerun_section(sections)
    made = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    commit = _commit()
    nav = "".join(f'<li><a href="#{p.key}">{esc(TITLES[p.key])}</a></li>' for p in sections)
    body = "".join(_section_html(number, p) for number, p in enumerate(sections, start=1))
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
<p class="made">Made by <code>{esc(page_command)}</code> on {esc(made)}{f", from commit <code>{esc(commit)}</code>" if commit else ""}, on a machine with {_processors()} and Linux {esc(platform.release())}. {_origins(sections)} It opens from disk and asks the network for nothing; with JavaScript off every chart shows as the picture its command drew.</p>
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
