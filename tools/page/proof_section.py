"""What is guaranteed, and the proof: the model checker's verdicts as
model/check.sh --verdicts writes them, and what each property says and
each mutant breaks, as model/README.md's tables put it."""

import re
from dataclasses import dataclass
from pathlib import Path
from typing import Dict, List, Optional

from tools.page import files
from tools.page.html_text import count, esc, table
from tools.page.sources import BrokenInput
from tools.paths import REPO

REMEDY = "bash model/check.sh --verdicts FILE writes it anew"
COLUMNS = [
    "result",
    "config",
    "flags",
    "property",
    "kind",
    "expected",
    "outcome",
    "states",
    "seconds",
    "note",
]
RESULTS = ("ok", "FAIL")
OUTCOMES = ("holds", "refuted", "truncated", "no-result")
KINDS = ("safety", "live", "deadlock")
MODEL_README = REPO / "model/README.md"


@dataclass
class Verdict:
    result: str  # ok: as expected
    config: str
    flags: List[str]
    property: str
    kind: str
    expected: str
    outcome: str
    states: Optional[int]
    seconds: Optional[float]
    note: str

    @property
    def mutants(self) -> frozenset:
        return frozenset(flag[2:] for flag in self.flags if flag.startswith("-DMUTANT_"))

    @property
    def group(self) -> str:
        """properties: of the program, checked to hold (or, where the note
        says so, refuted to show a case is exercised); orders: claims that
        must be refuted; mutants: deliberate faults, and the model's own
        abstraction broken on purpose."""
        if self.mutants or any(flag.startswith("-DTICKETS=") for flag in self.flags):
            return "mutants"
        if self.property.startswith("never_"):
            return "orders"
        return "properties"


def read_verdicts(folder: Path) -> List[Verdict]:
    path = folder / "verdicts.tsv"
    lines = files.text(path, REMEDY).splitlines()
    if not lines or lines[0].split("\t") != COLUMNS:
        raise BrokenInput(path, "its first line is not the verdicts' header", REMEDY)
    verdicts = []
    for number, line in enumerate(lines[1:], start=2):
        fields = line.split("\t")
        if len(fields) != len(COLUMNS):
            raise BrokenInput(
                path, f"line {number} has {len(fields)} fields, not {len(COLUMNS)}", REMEDY
            )
        row = dict(zip(COLUMNS, fields))
        if (
            row["result"] not in RESULTS
            or row["outcome"] not in OUTCOMES
            or row["kind"] not in KINDS
        ):
            raise BrokenInput(path, f"line {number}: {line!r} is not a verdict", REMEDY)
        try:
            states = int(row["states"]) if row["states"] else None
            seconds = float(row["seconds"]) if row["seconds"] else None
        except ValueError:
            raise BrokenInput(
                path, f"line {number}: states or seconds not a number", REMEDY
            ) from None
        verdicts.append(
            Verdict(
                row["result"],
                row["config"],
                row["flags"].split(),
                row["property"],
                row["kind"],
                row["expected"],
                row["outcome"],
                states,
                seconds,
                row["note"],
            )
        )
    if not verdicts:
        raise BrokenInput(path, "no verdicts below its first line", REMEDY)
    return verdicts


def _table_rows(text: str, heading: str) -> List[List[str]]:
    """The cells of the table under `heading` in a Markdown text."""
    at = text.find(f"\n## {heading}\n")
    if at < 0:
        return []
    rows = []
    for line in text[at:].splitlines()[2:]:
        if line.startswith("## "):
            break
        if line.startswith("|") and not re.fullmatch(r"[|\-: ]+", line):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return rows[1:]  # the heading row


def _plain(cell: str) -> str:
    return cell.replace("`", "")


def descriptions(readme: Path = MODEL_README) -> Dict[str, Dict]:
    """What each property says and what each mutant (a set of MUTANT_
    macros) breaks, from the model's README; empty where it has none."""
    try:
        text = readme.read_text(encoding="utf-8")
    except OSError:
        return {"properties": {}, "mutants": {}}
    says = {}
    for cells in _table_rows(text, "What is proven"):
        if len(cells) >= 2:
            for name in re.findall(r"`(\w+)`", cells[0]):
                says[name] = _plain(cells[1])
    faults = {}
    for cells in _table_rows(text, "Mutants"):
        if len(cells) >= 2:
            macros = frozenset(re.findall(r"`(MUTANT_\w+)`", cells[0]))
            if macros:
                faults[macros] = _plain(cells[1])
    return {"properties": says, "mutants": faults}


CONFIGS = {
    "program": "the program",
    "failures": "every console operation may fail",
    "two_ends": "two ends at once",
}
GUARANTEES = (
    ("The banner is the first line.", ("banner_first",)),
    (
        'By the closing line there is at least one "Vlakno 1" and at least two "Vlakno 2" '
        "lines, however the scheduler interleaves the threads.",
        ("enough_lines",),
    ),
    (
        'No "Vlakno 1" line comes after the closing line; after it only the prompt, and after '
        "the prompt nothing.",
        ("v1_before_closing", "closing_then_prompt_last"),
    ),
    (
        "Lines never mix: between a line's text and its own line end the other thread writes "
        "nothing.",
        ("lines_never_mix",),
    ),
    (
        "Every run ends, with nothing more from the scheduler than weak fairness: no deadlock "
        "(no state where every thread waits for another), and exit status 0 exactly when no "
        "console operation failed.",
        ("ends", "deadlock", "exit_status"),
    ),
    (
        "When console operations fail, there is at most one run-time error report, and nothing "
        "of the other thread gets into it.",
        ("one_report", "report_kept_apart"),
    ),
)


def _outcome(verdict: Verdict) -> str:
    states = f" ({verdict.states:,} states)" if verdict.states is not None else ""
    if verdict.result != "ok":
        return f"NOT AS EXPECTED: {verdict.outcome}, expected {verdict.expected}{states}"
    mark = "✓ " if verdict.outcome == verdict.expected else ""
    return f"{mark}{verdict.outcome}{states}"


def section(verdicts: List[Verdict], said: Dict[str, Dict], rerun: str) -> str:
    groups = {
        name: [v for v in verdicts if v.group == name]
        for name in ("properties", "orders", "mutants")
    }
    failed = [v for v in verdicts if v.result != "ok"]
    seconds = sum(v.seconds or 0 for v in verdicts)
    guarantees = "".join(
        f"<li>{esc(text)} <span class=property>({', '.join(f'<code>{n}</code>' for n in names)})</span></li>"
        for text, names in GUARANTEES
    )
    configs = [c for c in CONFIGS if any(v.config == c for v in groups["properties"])]
    configs += [
        c for c in dict.fromkeys(v.config for v in groups["properties"]) if c not in configs
    ]
    properties = list(dict.fromkeys(v.property for v in groups["properties"]))
    cells = {(v.property, v.config): v for v in groups["properties"]}
    property_rows = [
        [f"<code>{esc(name)}</code>", esc(said["properties"].get(name, ""))]
        + [
            esc(
                _outcome(cells[name, c])
                + (f": {cells[name, c].note}" if cells[name, c].note else "")
            )
            if (name, c) in cells
            else "not checked here"
            for c in configs
        ]
        for name in properties
    ]
    order_rows = [
        [
            f"<code>{esc(v.property)}</code>",
            esc(said["properties"].get(v.property, v.note)),
            esc(_outcome(v)),
        ]
        for v in groups["orders"]
    ]
    mutant_rows = [
        [
            esc(" + ".join(sorted(v.mutants)) or " ".join(v.flags)),
            esc(said["mutants"].get(v.mutants, v.note)),
            f"<code>{esc(v.property)}</code>",
            esc(_outcome(v) + (f": {v.note}" if v.note else "")),
        ]
        for v in groups["mutants"]
    ]
    verdict = (
        f'<p class="problem"><strong>{count(len(failed), "check was", "checks were")} not as '
        f"expected</strong>: {esc(', '.join(f'{v.property} in {v.config}' for v in failed))}.</p>"
        if failed
        else f"<p>All {len(verdicts)} checks came out as expected.</p>"
    )
    return f"""
<p>The scheduler decides how many lines each thread prints and in which order; the program
decides what can never happen, whatever the scheduler does. <dfn>Weak fairness</dfn> is all
it asks of the scheduler: a thread that can take its next step, and stays able to, does take it
sooner or later. A thread is never kept off the processors for ever while it could run.</p>
<ul class="guarantees">{guarantees}</ul>
<p>These are proven on a model of the program's two threads (<code>model/vlakna.pml</code>, read
beside the code: the same names, a process per thread, every load and store of <code>A</code>,
<code>B</code> and the statement lock one step) by the spin model checker, which tries every
<dfn>interleaving</dfn> of the threads' steps (every order in which the two threads' steps can
follow one another): a property <dfn>holds</dfn> when no interleaving breaks it, and is
<dfn>refuted</dfn> when spin finds one that does. Below are the verdicts of one real run of the
model check ({esc(rerun)}), {count(len(verdicts), "check", "checks")} in {seconds:,.1f} s of
search.</p>
{verdict}
<p><strong>Reading the tables.</strong> Each row is a property, each verdict column a
<dfn>configuration</dfn> of the model: <em>the program</em> as it is; <em>every console operation
may fail</em> (each write and the read may report an error); <em>two ends at once</em> (two
threads each try to end the process, which checks the ending path on its own). A verdict reads
"✓ holds (3,226 states)": ✓ means the outcome is the one expected; a <dfn>state</dfn> is one
distinct situation of the whole model (where each thread is, and every variable's value), and
the count is how many spin stored while it searched them all. "not checked here" means the
property does not apply to that configuration.</p>
{table(["property", "what it says"] + [f"verdict: {CONFIGS.get(c, c)}" for c in configs], property_rows,
       caption="Properties of the model, searched exhaustively", html_cells=True, css="verdicts")}
<p>Three claims must be refuted: each says the shortest run (one "Vlakno 1", two "Vlakno 2" lines)
never shows one of its three orders, so refuting it shows that the checker finds a run with that
order, and that the model does not hold the threads in one order by accident.</p>
{table(["claim", "what it shows", "verdict"], order_rows, caption="Orders the checker must reach",
       html_cells=True, css="verdicts")}
<p>A proof that nothing could fail is worth little, so each <dfn>mutant</dfn> puts one deliberate
fault into the model, and the property it breaks must be refuted: spin finds an interleaving that
shows the fault, and the mutant is <dfn>killed</dfn> (rejected). One mutant is
<dfn>equivalent</dfn> (its fault changes nothing the properties see) and is checked to hold; one
breaks the model's own abstraction and must be caught by <code>tickets_fit</code>. The words of
the faults: the <dfn>statement lock</dfn> is held by a thread from a line's text to its line end;
it is a <dfn>ticket lock</dfn>: a thread draws the next number (one indivisible
<code>fetch_add</code>) and waits until that number is served, so the waiters go in turn, where
the earlier <dfn>test-and-set lock</dfn> let a thread grab the lock again before a waiter.
An <dfn>end</dfn> is a thread ending the whole process, normally or with a run-time error
report; <code>ClaimProcessEnd</code> lets one end through and <dfn>parks</dfn> (stops for good) a
thread that tries to end later; <code>HoldOutput</code> is the ending thread taking the output
buffer (<code>Output</code>) for itself so that nothing of the other thread gets into its report.
The model counts tickets in numbers that wrap around at 2 (the code's at 2<sup>32</sup>);
<code>-DTICKETS=1</code> wraps them too early on purpose, and <code>tickets_fit</code> must
notice.</p>
{table(["mutant", "its fault", "rejected by", "verdict"], mutant_rows, caption="Mutants",
       html_cells=True, css="verdicts")}"""
