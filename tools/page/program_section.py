"""The program: one real run at a pseudo-terminal, made as the pictures
make theirs (ENTER typed when the prompt shows), checked by the same rules,
and kept as printed."""

from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from tools.page.html_text import count, esc
from tools.runs.output_check import CRLF, check_run
from tools.runs.program_runs import run_once
from tools.runs.settings import Setting

SETTING = Setting("all-pty", "pty", None)  # all processors, at a pseudo-terminal, as `make run`
SHOWN_LINES = 5000  # a longer run shows its first and last lines, the file holds them all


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


def section(run: TerminalRun, kept: str) -> str:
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
<p><code>vlakna</code> is a small console program in which two threads print at once: the main
thread prints "Vlakno 2" lines and the thread it starts prints "Vlakno 1" lines. Nothing but the
kernel's preemptive scheduler interleaves them, and they coordinate only through two shared
integers: the main thread stores 1 into <code>A</code> to tell the other thread to stop, and the
other thread stores 1 into <code>B</code> to say it has finished. Then the main thread prints its
closing line, asks for ENTER and ends with exit status 0.</p>
<p>A real run at a pseudo-terminal, on all processors, made while this page was made (ENTER typed
when the prompt showed, as a person would): {count(len(run.lines), 'line', 'lines')}, {status},
{run.seconds * 1000:,.1f} ms.</p>
<pre class="terminal" tabindex="0" aria-label="The run's output, as printed">{printed}</pre>
{verdict}"""
