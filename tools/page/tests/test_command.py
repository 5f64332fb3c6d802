"""The whole page command, run as `make page` runs it: the quick page, made
from real runs of every command against the release program, read back
against the files it was made from; and broken inputs, each of which must
end the command in one line with status 2 and leave no page behind."""

import csv
import html
import json
import os
import re
import shutil
import tempfile
import unittest
from html.parser import HTMLParser
from pathlib import Path

from tools.page import library, proof_section
from tools.page.kept_records import kept_folder, made_of
from tools.page.sources import why_not_recording
from tools.page.tests import built
from tools.page.tests.policies_fixture import write_policies
from tools.paths import REPO
from tools.runs.output_check import check_output
from tools.testing.commands import STAND_IN, count_lines, run_tool

SECTIONS = ["program", "proof", "runs", "timeline", "policies", "schedulers", "rerun"]
# Terms the page defines that are also plain words ("holds it", "never end",
# "share a mark") or part of a name ("Earliest Eligible Virtual Deadline First").
PLAIN_WORDS = {"holds", "end", "share", "eligible", "virtual deadline"}
# The section always drawn from the kept records, whoever makes the page.
ALWAYS_KEPT = "schedulers"


class Sections(HTMLParser):
    """The page's sections in order, each with its text, the text of its first
    terminal's <pre>, and every address the page points at."""

    def __init__(self):
        super().__init__()
        self.found, self.pre, self.addresses = [], {}, []
        self._in_pre = False
        self.in_main = False  # the numbered sections are those of <main>

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "main":
            self.in_main = True
        if tag == "section" and self.in_main:
            self.found.append([attributes.get("id"), []])
        terminal = "terminal" in (attributes.get("class") or "")
        if tag == "pre" and terminal and self.found and self.found[-1][0] not in self.pre:
            self._in_pre = True
            self.pre[self.found[-1][0]] = []
        for name in ("src", "href", "action", "data", "poster"):
            if name in attributes:
                self.addresses.append(attributes[name])

    def handle_endtag(self, tag):
        if tag == "pre":
            self._in_pre = False
        if tag == "main":
            self.in_main = False

    def handle_data(self, data):
        if self.found and self.in_main:
            self.found[-1][1].append(data)
        if self._in_pre:
            self.pre[self.found[-1][0]].append(data)

    def text(self, wanted):
        return " ".join("".join(text) for name, text in self.found if name == wanted)


def read_page(path: Path) -> Sections:
    sections = Sections()
    sections.feed(path.read_text(encoding="utf-8"))
    return sections


class QuickPage(unittest.TestCase):
    """`make page ARGS="--quick"`: every command run in its short form."""

    @classmethod
    def setUpClass(cls):
        cls.result = built.quick()
        cls.page = built.QUICK / "index.html"

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr[-3000:])
        self.read = read_page(self.page)

    def test_the_seven_sections_in_order_and_nothing_asked_of_the_network(self):
        self.assertEqual([name for name, _ in self.read.found], SECTIONS)
        outside = [a for a in self.read.addresses if not a.startswith(("data:", "#"))]
        self.assertEqual(outside, [])
        text = self.page.read_text(encoding="utf-8")
        self.assertIn("default-src 'none'", text)  # the browser refuses any request it would make
        self.assertNotRegex(text, r"<script[^>]+src=|<link[^>]+href=")

    def test_the_run_at_the_terminal_is_shown_as_printed(self):
        """Every line of a short run; of a long one its first and last lines
        and those around its "Vlakno 1" lines, each gap saying how many lines
        of which thread it leaves out, so that the run adds up line by line."""
        output = (built.QUICK / "terminal.txt").read_bytes()
        checked = check_output(output)
        self.assertIsNone(checked.problem)
        shown = html.unescape("".join(self.read.pre["program"])).split("\n")
        lines = output.decode().split("\r\n")
        at = 0
        for line in shown:
            gap = re.fullmatch(
                r'… ([\d,]+) lines? not shown here: ([\d,]+) "Vlakno 2"(?:, ([\d,]+) "Vlakno 1")? …',
                line,
            )
            if gap is None:
                self.assertEqual(line, lines[at], at)
                at += 1
                continue
            left_out = lines[at : at + int(gap.group(1).replace(",", ""))]
            self.assertEqual(left_out.count("Vlakno 2"), int(gap.group(2).replace(",", "")))
            self.assertEqual(
                left_out.count("Vlakno 1"), int((gap.group(3) or "0").replace(",", ""))
            )
            at += len(left_out)
        self.assertEqual(at, len(lines))
        for line in ("Vlakno 1", lines[-2], lines[-1]):  # the closing line and the prompt are shown
            self.assertIn(line, shown)
        self.assertIn(
            f"{count_lines(output, b'Vlakno 1'):,} \"Vlakno 1\" line", self.read.text("program")
        )

    def test_every_verdict_the_model_check_printed_is_on_the_page(self):
        printed = re.findall(
            r"(?m)^(ok|FAIL)\s+(\S+)\s+(\S+)\s+(holds|refuted|truncated|no-result)\s",
            self.result.stdout,
        )
        with open(built.sources("model") / "verdicts.tsv", newline="") as file:
            rows = list(csv.DictReader(file, delimiter="\t"))
        self.assertEqual(
            printed, [(r["result"], r["config"], r["property"], r["outcome"]) for r in rows]
        )
        self.assertGreater(len(rows), 10)
        text = self.read.text("proof")
        self.assertIn(f"all {len(rows)} checks came out as expected", text)
        for row in rows:
            self.assertIn(row["property"], text)

    def test_what_each_check_shows_is_taken_from_the_models_readme(self):
        """Every property checked has a line in model/README.md's table of
        what is proven, and every mutant one in its table of mutants: the
        page says what each verdict shows, not a blank."""
        said = proof_section.descriptions()
        for verdict in proof_section.read_verdicts(built.sources("model")):
            if verdict.mutants:
                self.assertIn(verdict.mutants, said["mutants"], verdict.config)
            else:
                self.assertIn(verdict.property, said["properties"], verdict.config)

    def test_the_runs_tables_hold_every_run_of_the_table_it_came_from(self):
        """Each bin table has a column per setting, and its column adds up to
        the setting's good runs."""
        with open(built.sources("pictures") / "runs.csv", newline="") as file:
            rows = list(csv.DictReader(file))
        good = {row["setting"]: 0 for row in rows}
        for row in rows:
            good[row["setting"]] += not row["problem"]
        text = self.page.read_text(encoding="utf-8")
        tables = re.findall(r"<caption>Good runs by the number of .*?</table>", text, re.S)
        self.assertEqual(len(tables), 2)
        for table in tables:
            settings = re.findall(r'<th scope="col" class="num">([\w-]+)</th>', table)
            counted = dict.fromkeys(settings, 0)
            for cells in re.findall(r'<tr><th scope="row">.*?</th>(.*?)</tr>', table):
                for setting, n in zip(settings, re.findall(r">([\d,]+)</td>", cells)):
                    counted[setting] += int(n.replace(",", ""))
            self.assertEqual(counted, good)

    def test_the_timeline_section_draws_the_trace_it_was_made_from(self):
        trace = json.loads((built.sources("timeline") / "trace.json").read_text())
        data = json.loads(
            re.search(
                r'<script type="application/json" id="page-data">(.*?)</script>',
                self.page.read_text(encoding="utf-8"),
                re.S,
            ).group(1)
        )
        chart = data["timelines"]["timeline"]
        stretches = [e for e in trace["traceEvents"] if e["ph"] == "X"]
        writes = [e for e in trace["traceEvents"] if e.get("cat") == "write"]
        self.assertEqual(len(chart["stretches"]), len(stretches))
        self.assertEqual(len(chart["writes"]), len(writes))
        self.assertEqual(
            sorted(s[2] for s in chart["stretches"]), sorted(e["ts"] for e in stretches)
        )
        # What the command printed is in the appendix, whole.
        markup = self.page.read_text(encoding="utf-8")
        appendix = markup[
            markup.index('<section id="appendix"') : markup.index('<footer id="about">')
        ]
        shown = html.unescape(re.sub(r"<[^>]+>", "", appendix))
        for line in (built.sources("timeline") / "summary.txt").read_text().splitlines():
            self.assertIn(line, shown)

    def test_where_it_may_record_every_section_is_this_machines_but_the_two_schedulers(self):
        if why_not_recording():
            self.skipTest("this user may not record here")
        text = self.page.read_text(encoding="utf-8")
        kept = re.findall(r'<section id="(\w+)"[^>]* data-kept=', text)
        self.assertEqual(kept, [ALWAYS_KEPT])
        numbers = [str(n) for n, name in enumerate(SECTIONS, start=1) if name != ALWAYS_KEPT]
        self.assertIn(f"Sections {', '.join(numbers)} were made on this machine;", text)
        self.assertIn("How this page was made", text)

    def test_every_count_of_the_lines_before_the_first_vlakno_1_says_its_conditions(self):
        """Section 3's ledger names, for each count of the timeline's setting on
        the page, its runs, whether they were recorded and their writes traced,
        the machine and the day; every later section that gives such a count
        says beside it how it stands to section 3's, by its two factors."""
        text = " ".join(html.unescape(self.page.read_text(encoding="utf-8")).split())
        ledger = re.search(
            r"<caption>\"Vlakno 2\" lines before the first \"Vlakno 1\", one processor, into a pipe, the default policy</caption>(.*?)</table>",
            text,
        )
        self.assertIsNotNone(ledger)
        rows = re.findall(r"<tr><th scope=\"row\">(.*?)</tr>", ledger.group(1))
        sections = [re.search(r'href="#(\w+)"', row).group(1) for row in rows]
        self.assertEqual(sections[0], "runs")
        self.assertIn("timeline", sections)
        self.assertIn("schedulers", sections)
        day = re.compile(r"\d{4}-\d{2}-\d{2}")
        for row in rows:
            with self.subTest(row[:60]):
                self.assertRegex(
                    row,
                    r"\d+ runs?, (not recorded|recorded( with every write traced|, no write traced))",
                )
                self.assertRegex(row, r"on this machine|kept record, Linux")
                self.assertRegex(row, day)
                self.assertRegex(
                    row,
                    r"[\d.]+ µs a line|the slope, [\d.]+ µs|the runs do not tell what a line cost",
                )
        reference = re.search(r"<td class=\"num\">([\d,]+) \(", rows[0]).group(1)
        for name in ("timeline", "schedulers"):
            with self.subTest(name):
                self.assertIn(
                    f"section 3's runs, {reference}", " ".join(self.read.text(name).split())
                )

    def test_every_term_is_defined_where_it_is_first_used_and_in_the_glossary(self):
        """The first time the page's own text uses a term it defines (the
        other tools' printed summaries and the contents aside), it is there
        that the term is defined; and the glossary lists each, linked."""
        markup = self.page.read_text(encoding="utf-8")
        body = markup[
            markup.index('<section id="opening"') : markup.index('<section id="glossary"')
        ]
        for element in ("nav", "pre", "script"):
            body = re.sub(rf"<{element}.*?</{element}>", "", body, flags=re.S)
        text = html.unescape(re.sub(r"<(?!/?dfn)[^>]+>", "", body))
        terms = re.findall(r'<dfn id="term-([\w-]+)">(.*?)</dfn>', text)
        self.assertGreater(len(terms), 30)
        glossary = re.search(r'<dl class="glossary-terms">.*?</dl>', markup, re.S).group(0)
        for name, word in terms:
            with self.subTest(word):
                self.assertIn(f'href="#term-{name}"', glossary)
                if word in PLAIN_WORDS:
                    continue
                first = re.search(rf"(?i)(?<![\w-]){re.escape(word)}(?![\w-])", text)
                self.assertEqual(
                    first.start(),
                    text.index(f'<dfn id="term-{name}">') + len(f'<dfn id="term-{name}">'),
                    text[max(0, first.start() - 80) : first.start() + 20],
                )

    def test_the_program_section_shows_both_routines_as_demo_holds_them(self):
        text = self.read.text("program")
        for name in ("vlakno_a.cpp", "vlakno_b.cpp"):
            source = (REPO / "demo" / name).read_text().splitlines()
            body = source[next(i for i, line in enumerate(source) if "(" in line and "{" in line) :]
            for number, line in enumerate(body, start=len(source) - len(body) + 1):
                self.assertIn(f"{number:>3} {line}", text)
        self.assertIn("Main program: the computation VlaknoB has finished.", text)

    def test_without_the_policies_command_its_section_says_so(self):
        text = self.read.text("policies")
        if (built.REPO / "tools/policies/__main__.py").exists():
            self.assertIn("make policies ran the same program", text)
        else:
            self.assertIn("Not in this tree yet", text)


def _truncate(path: Path) -> None:
    """Cut in the middle of a line: a cut right after a line end would leave
    a shorter file that is whole."""
    data = path.read_bytes()
    cut = len(data) // 2
    while data[cut - 1 : cut] in (b"\n", b"\r", b","):
        cut -= 1
    path.write_bytes(data[:cut])


def _edit(path: Path, old: str, new: str) -> None:
    text = path.read_text(encoding="utf-8")
    assert old in text, (path, old)
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


def _first_count_in_words(path: Path) -> None:
    with open(path, newline="") as file:
        rows = list(csv.reader(file))
    rows[1][rows[0].index("vlakno_1_lines")] = "one"
    with open(path, "w", newline="") as file:
        csv.writer(file).writerows(rows)


def _first_stretch_without_its_processor(path: Path) -> None:
    trace = json.loads(path.read_text())
    next(e for e in trace["traceEvents"] if e["ph"] == "X")["args"].pop("cpu")
    path.write_text(json.dumps(trace))


# Which folder, which file, what is done to it, and what the one line must name.
BROKEN = [
    ("pictures", "runs.csv", Path.unlink, "runs.csv: missing"),
    ("pictures", "runs.csv", _truncate, "runs.csv: line"),
    ("pictures", "runs.csv", _first_count_in_words, "vlakno_1_lines is 'one'"),
    ("pictures", "distributions.png", lambda p: p.write_bytes(b"GIF89a"), "not a PNG"),
    ("timeline", "trace.json", Path.unlink, "trace.json: missing"),
    ("timeline", "trace.json", _truncate, "trace.json: not JSON"),
    ("timeline", "trace.json", _first_stretch_without_its_processor, "without its processor"),
    ("model", "verdicts.tsv", lambda p: _edit(p, "\tholds\tholds\t", "\tholds\tmaybe\t"), "line 2"),
    ("policies", "summary.json", lambda p: _edit(p, '"machine"', '"box"'), "no machine"),
    ("policies", "runs.csv", lambda p: _edit(p, "thread not started", "gone"), "outcome 'gone'"),
    ("policies", "timelines/other/timeline.png", Path.unlink, "other/timeline.png: missing"),
]


class BrokenInputs(unittest.TestCase):
    """A copy of the quick page's files with one of them broken."""

    @classmethod
    def setUpClass(cls):
        cls.result = built.quick()
        cls.folder = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-page-")))

    def test_a_broken_file_ends_the_page_in_one_line_with_status_2_and_no_page(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr[-3000:])
        for number, (source, name, breaking, said) in enumerate(BROKEN):
            with self.subTest(f"{source}/{name}: {said}"):
                case = self.folder / str(number)
                folders = {}
                for kind in ("model", "pictures", "timeline"):
                    folders[kind] = case / kind
                    shutil.copytree(built.sources(kind), folders[kind])
                policies = write_policies(case / "policies", built.sources("timeline"))
                breaking(case / source / name)
                out = case / "page"
                out.mkdir()
                (out / "index.html").write_text("<html>a page from before</html>")
                result = built.given(out, policies=policies, **folders)
                self.assertEqual(result.returncode, 2, result.stderr)
                lines = result.stderr.strip().splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertRegex(
                    lines[0], rf"^page: \S*{re.escape(source)}/\S*{re.escape(name.split('/')[-1])}:"
                )
                self.assertIn(said, lines[0])
                self.assertEqual(sorted(p.name for p in out.iterdir()), [])

    def test_a_command_that_fails_to_write_its_files_ends_the_page_with_status_2(self):
        """The timeline of a program that crashes before its closing line is
        refused by the timeline command, which leaves no trace; the page says
        so in its last line and leaves no page."""
        out = self.folder / "crashed"
        result = built.page(
            "--quick",
            "--model",
            built.sources("model"),
            "--pictures",
            built.sources("pictures"),
            "--out",
            out,
            "--program",
            STAND_IN,
            env={"STAND_IN": "crash", "STAND_IN_PIDS": str(self.folder / "pids")},
            timeout=120,
        )
        self.assertEqual(result.returncode, 2, result.stderr)
        last = result.stderr.strip().splitlines()[-1]
        self.assertRegex(
            last, r"^page: make timeline .* ended with status 1 and wrote no trace\.json"
        )
        self.assertFalse((out / "index.html").exists())

    def test_a_folder_given_that_is_not_there_is_refused_before_anything_runs(self):
        out = self.folder / "none"
        result = built.given(out, pictures=self.folder / "no-such-folder")
        self.assertEqual(result.returncode, 2)
        self.assertRegex(
            result.stderr.strip(), r"^page: \S*no-such-folder: no such folder \(make pictures"
        )
        self.assertFalse((out / "index.html").exists())
        self.assertFalse((out / "terminal.txt").exists())


PARANOID = Path("/proc/sys/kernel/perf_event_paranoid")


def _copy_of_the_inputs(folder: Path) -> Path:
    """What the page reads, copied where `nobody` may read but not write:
    the tools, the model, the routines' sources, the kept records, the
    program, the charting library's files and the quick page's model check
    and runs (so that the test runs neither again)."""
    folder.chmod(0o755)
    repo = folder / "repo"
    shutil.copytree(REPO / "tools", repo / "tools", ignore=shutil.ignore_patterns("tests"))
    for name in ("model", "demo"):
        shutil.copytree(REPO / name, repo / name)
    (repo / "console").mkdir()
    shutil.copy(REPO / "console/text_channel.h", repo / "console")  # the output buffer's size
    shutil.copy(built.PROGRAM, repo / "vlakna")
    into = repo / library.FOLDER.relative_to(REPO)
    wanted = [library.SCRIPT, library.FOLDER / "package-lock.json"]
    for _, package, names in library.NOTICES:
        wanted += [library.MODULES / package / name for name in (*names, "package.json")]
    for path in wanted:
        (into / path.relative_to(library.FOLDER)).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, into / path.relative_to(library.FOLDER))
    for name in ("model", "pictures"):
        shutil.copytree(built.sources(name), folder / name)
    for path in [folder, *folder.rglob("*")]:
        path.chmod(0o755 if path.is_dir() else 0o644)
    (repo / "vlakna").chmod(0o755)
    return repo


@unittest.skipUnless(os.geteuid() == 0, "needs root to run the page as another user")
class AsAUserWhoMayNotRecord(unittest.TestCase):
    """`nobody`, in a copy of the inputs it cannot write, with the
    scheduler's tracepoints closed to it: the page has every section, the
    timeline and the policies from the records kept in tools/page/records/, each
    saying where, when and with which command it was made, and a line for
    each from the command, which ends with status 0."""

    @classmethod
    def setUpClass(cls):
        cls.result = built.quick()  # its model check and runs are used as they are
        folder = Path(cls.enterClassContext(tempfile.TemporaryDirectory(prefix="vlakna-page-")))
        cls.folder = folder
        cls.repo = _copy_of_the_inputs(folder)
        before = PARANOID.read_text()
        if int(before) <= -1:  # the tracepoints would be open to everyone: close them
            PARANOID.write_text("2")
            cls.addClassCleanup(PARANOID.write_text, before)

    def as_nobody(self, *args):
        out = self.folder / f"out-{len(list(self.folder.glob('out-*')))}"
        out.mkdir()
        shutil.chown(out, "nobody")
        result = run_tool(
            "page",
            *args,
            *("--model", self.folder / "model", "--pictures", self.folder / "pictures"),
            *("--out", out, "--program", self.repo / "vlakna"),
            user="nobody",
            repo=self.repo,
            env={"HOME": str(out)},
            timeout=300,
        )
        return out, result

    def test_every_section_is_made_and_the_recorded_ones_say_where_they_were_kept(self):
        kept = {kind: made_of(kept_folder(kind, self.repo / "tools/page/records")) for kind in KEPT}
        for args in (("--quick",), ()):
            with self.subTest(args=args):
                out, result = self.as_nobody(*args)
                self.assertEqual(result.returncode, 0, result.stderr[-3000:])
                read = read_page(out / "index.html")
                self.assertEqual([name for name, _ in read.found], SECTIONS)
                text = (out / "index.html").read_text(encoding="utf-8")
                said = [
                    line for line in result.stderr.splitlines() if "is the record kept in" in line
                ]
                self.assertEqual(len(said), len(KEPT), result.stderr)
                for (kind, made), line in zip(kept.items(), said):
                    folder = f"tools/page/records/{made.folder.parent.name}/{kind}"
                    self.assertIn(f'data-kept="{folder}"', text)
                    section = " ".join(read.text(KEPT[kind]).split())
                    self.assertIn("A kept record, not made with this page.", section)
                    self.assertIn(
                        f"{folder}, made by {made.command} on {made.day} (Linux {made.kernel}, "
                        f"{made.processors} processors",
                        section,
                    )
                    self.assertIn("needs root", section)
                    self.assertIn(folder, line)
                    self.assertIn(f"{made.command} on {made.day}, on Linux {made.kernel}", line)
                    self.assertIn("needs root", line)
                about = " ".join(
                    html.unescape(
                        re.sub(r"<[^>]+>", "", text.split('<footer id="about">')[1])
                    ).split()
                )
                self.assertIn("Sections 1, 2, 3, 7 were made on this machine", about)
                rerun = " ".join(read.text("rerun").split())
                self.assertIn("sudo make timeline", rerun)
                self.assertIn("root, or kernel.perf_event_paranoid at -1", rerun)
                self.assertIn("ends with status 2", rerun)
                data = json.loads(re.search(r'id="page-data">(.*?)</script>', text, re.S).group(1))
                trace = json.loads(
                    (
                        self.repo
                        / "tools/page/records"
                        / made.folder.parent.name
                        / "timeline/trace.json"
                    ).read_text()
                )
                self.assertEqual(
                    len(data["timelines"]["timeline"]["stretches"]),
                    sum(e["ph"] == "X" for e in trace["traceEvents"]),
                )


# The kept records' kinds and the sections drawn from them.
KEPT = {"timeline": "timeline", "policies": "policies"}


if __name__ == "__main__":
    unittest.main()
