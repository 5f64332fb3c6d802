"""The program: its two routines as demo/ holds them (read from the source
at page time), what its Czech lines say, and one real run at a
pseudo-terminal, made as the pictures make theirs (ENTER typed when the
prompt shows), checked by the same rules, and kept as printed."""

import re
from dataclasses import dataclass
from pathlib import Path
from typing import List, Optional

from tools.page.html_text import count, esc, table
from tools.page.sources import BrokenInput
from tools.paths import REPO
from tools.runs.output_check import CRLF, check_run
from tools.runs.program_runs import run_once
from tools.runs.settings import Setting

SETTING = Setting("all-pty", "pty", None)  # all processors, at a pseudo-terminal, as `make run`
SHOWN_LINES = 5000  # a longer run shows its first and last lines, the file holds them all
DEMO = REPO / "demo"
ROUTINES = (("VlaknoA", "vlakno_a.cpp"), ("VlaknoB", "vlakno_b.cpp"), ("main", "main.cpp"))
# What the program's Czech says, in English; a line of the source not here is
# shown untranslated rather than guessed.
ENGLISH = {
    "Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...": "Main program: "
    "starting the second thread (preemptive scheduling) ...",
    "Vlakno 1": "Thread 1",
    "Vlakno 2": "Thread 2",
    "Hlavni program: Vypocet VlaknoB skoncil.": "Main program: the computation VlaknoB has "
    "finished.",
    "Hlavni program: Stiskni ENTER pro ukonceni ...": "Main program: press ENTER to end ...",
    "Hlavni program: Druhe vlakno nelze spustit.": "Main program: the second thread cannot be "
    "started.",
}
ORDER = list(ENGLISH)
ROLES = {
    "Hlavni program: Spoustime druhe vlakno (preemptivni planovani) ...": "the banner, the first line",
    "Vlakno 1": "printed by VlaknoA, on the started thread",
    "Vlakno 2": "printed by VlaknoB, on the main thread",
    "Hlavni program: Vypocet VlaknoB skoncil.": "the closing line",
    "Hlavni program: Stiskni ENTER pro ukonceni ...": "the prompt, with no line end",
    "Hlavni program: Druhe vlakno nelze spustit.": "only when no thread can be started; the "
    "run then ends with the system's error code as its status",
}


@dataclass
class Routine:
    name: str
    path: Path
    first: int  # the line number of its first line in the file
    lines: List[str]


def routine(name: str, path: Path) -> Routine:
    """A function's definition, from the line that names it to its closing
    brace at the start of a line."""
    remedy = "the routines live in demo/"
    try:
        lines = path.read_text(encoding="utf-8").splitlines()
    except OSError as error:
        raise BrokenInput(path, error.strerror or str(error), remedy) from None
    start = next(
        (
            i
            for i, line in enumerate(lines)
            if re.search(rf"\b{name}\(", line) and line.rstrip().endswith("{")
        ),
        None,
    )
    end = next((i for i in range(start or 0, len(lines)) if lines[i] == "}"), None)
    if start is None or end is None:
        raise BrokenInput(path, f"no definition of {name} in it", remedy)
    return Routine(name, path, start + 1, lines[start : end + 1])


def printed_texts(routines: List[Routine]) -> List[str]:
    """Every text the routines print, in the order the source has them."""
    texts = []
    for r in routines:
        for text in re.findall(r'Write(?:Line)?\("([^"]*)"\)', "\n".join(r.lines)):
            if text not in texts:
                texts.append(text)
    return sorted(texts, key=lambda t: ORDER.index(t) if t in ORDER else len(ORDER))


def _code(r: Routine) -> str:
    shown_path = r.path.relative_to(REPO) if r.path.is_relative_to(REPO) else r.path
    numbered = "\n".join(
        f'<span class="ln">{r.first + i:>3}</span> {esc(line)}' for i, line in enumerate(r.lines)
    )
    return (
        f'<figure class="code"><figcaption><code>{esc(shown_path)}</code>, lines {r.first} to '
        f"{r.first + len(r.lines) - 1}</figcaption><pre><code>{numbered}</code></pre></figure>"
    )


def code_section(routines: List[Routine]) -> str:
    by_name = {r.name: r for r in routines}
    translations = table(
        ["printed", "in English", "which line it is"],
        [
            [
                f"<code>{esc(t)}</code>",
                esc(ENGLISH.get(t, "(not translated here)")),
                esc(ROLES.get(t, "")),
            ]
            for t in printed_texts([by_name["main"], by_name["VlaknoA"], by_name["VlaknoB"]])
        ],
        caption="What the program prints (vlakno is Czech for thread, vlakna for threads)",
        html_cells=True,
    )
    names = table(
        ["routine", "runs on", "prints", "stores", "on the timeline"],
        [
            [
                "VlaknoA",
                "the started thread, which main starts",
                '"Vlakno 1"',
                "1 into B, once its loop ends",
                "the started thread",
            ],
            [
                "VlaknoB",
                "the main thread: main calls it right after starting the other",
                '"Vlakno 2"',
                "1 into A, on every pass of its loop",
                "the main thread",
            ],
        ],
        caption="Two routines, two threads, two kinds of line",
    )
    return f"""
<div class="routines">{_code(by_name["VlaknoA"])}{_code(by_name["VlaknoB"])}</div>
<details class="main-code"><summary><code>main</code>, which starts the thread and then runs
<code>VlaknoB</code> itself</summary>{_code(by_name["main"])}</details>
{names}
<p>Follow one run. <code>main</code> prints the banner, starts a second thread running
<code>VlaknoA</code> and, without waiting for it, calls <code>VlaknoB</code> on its own thread,
the main thread: it prints "Vlakno 2", then loops, printing "Vlakno 2" and storing 1 into
<code>A</code>, until <code>B</code> is 1. The started thread prints "Vlakno 1" once and then
tests <code>A</code>; the main thread has set it by then, unless the started thread got a
processor before the main thread's first pass, so its loop ends at once: it stores 1 into
<code>B</code> and ends. At its next test the main thread sees <code>B</code>, leaves its loop,
prints the closing line and the prompt. So a run mostly has one "Vlakno 1" line, and its count
of "Vlakno 2" lines says how long the main thread printed before the scheduler gave the started
thread a processor. <code>A</code> and <code>B</code> are atomic integers: each load and store
happens whole, and each test reads them afresh. Each <code>WriteLine</code> holds a lock (the
statement lock) from its text to its line end, so the two threads' lines never mix.</p>
{translations}"""


def read_routines(demo: Path = DEMO) -> List[Routine]:
    return [routine(name, demo / file) for name, file in ROUTINES]


@dataclass
class TerminalRun:
    output: bytes
    status: Optional[int]
    seconds: float
    ones: int
    twos: int
    problem: Optional[str]

    @property
    def lines(self) -> list:
        """The lines as printed: the prompt has no line end, and the ENTER
        typed after it is not echoed."""
        return self.output.decode("utf-8", errors="replace").split(CRLF.decode())


def run_at_terminal(program: str, time_limit: float, keep: Path) -> TerminalRun:
    raw = run_once(program, SETTING, time_limit)
    keep.write_bytes(raw.output)
    checked = check_run(raw.output, raw.status, raw.errors, time_limit)
    return TerminalRun(
        raw.output, raw.status, raw.seconds, checked.ones, checked.twos, checked.problem
    )


def shown_lines(run: TerminalRun) -> tuple:
    """The lines the page prints and how many it leaves out between them."""
    lines = run.lines
    if len(lines) <= SHOWN_LINES:
        return lines, [], 0
    head, tail = SHOWN_LINES * 3 // 4, SHOWN_LINES // 4
    return lines[:head], lines[-tail:], len(lines) - head - tail


def section(run: TerminalRun, kept: str, routines: List[Routine]) -> str:
    head, tail, left_out = shown_lines(run)
    printed = esc("\n".join(head))
    if left_out:
        printed += (
            f'\n<span class="cut">… {left_out:,} lines not shown here ({esc(kept)} holds them all) …'
            f"</span>\n" + esc("\n".join(tail))
        )
    if run.problem:
        verdict = (
            f'<p class="problem"><strong>This run broke the rules:</strong> {esc(run.problem)}.</p>'
        )
    else:
        verdict = (
            "<p>Checked by the rules every run of the pictures is checked by: the banner first, "
            f"then only whole thread lines ({count(run.ones, 'Vlakno 1 line', 'Vlakno 1 lines')} "
            f"and {count(run.twos, 'Vlakno 2 line', 'Vlakno 2 lines')} here), the closing line, "
            "the prompt last, every line ending in CR LF, exit status 0 and nothing on standard "
            "error: it keeps them.</p>"
        )
    status = "killed at the time limit" if run.status is None else f"exit status {run.status}"
    return f"""
<p><code>vlakna</code> is a small console program in which two <dfn>threads</dfn> (two flows
of execution in one program, sharing its memory) print at once: the main thread prints
"Vlakno 2" lines and the thread it starts prints "Vlakno 1" lines. Nothing but the kernel's
<dfn>scheduler</dfn> interleaves them: the part of the kernel that decides which thread runs on
which processor, and for how long. It is <dfn>preemptive</dfn>: it may take the processor from a
running thread at any moment (it <em>preempts</em> it) and give it to another. The threads
coordinate only through two shared integers: the main thread stores 1 into <code>A</code> to
tell the other thread to stop, and the other thread stores 1 into <code>B</code> to say it has
finished. Then the main thread prints its closing line, asks for ENTER and ends with exit status
0. These are the two routines, as <code>demo/</code> holds them:</p>
{code_section(routines)}
<p>A real run at a pseudo-terminal, on all processors, made while this page was made (ENTER typed
when the prompt showed, as a person would): {count(len(run.lines), 'line', 'lines')}, {status},
{run.seconds * 1000:,.1f} ms.</p>
<pre class="terminal" tabindex="0" aria-label="The run's output, as printed">{printed}</pre>
{verdict}"""
