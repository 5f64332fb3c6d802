"""The whole page command, run as `make page` runs it: the quick page, made
from real runs of every command against the release program, read back
against the files it was made from; and broken inputs, each of which must
end the command in one line with status 2 and leave no page behind."""

import csv
import html
import json
import re
import shutil
import tempfile
import unittest
from html.parser import HTMLParser
from pathlib import Path

from tools.page import proof_section
from tools.page.tests import built
from tools.page.tests.policies_fixture import write_policies
from tools.runs.output_check import check_output
from tools.testing.commands import STAND_IN, count_lines

SECTIONS = ["program", "proof", "runs", "timeline", "policies", "rerun"]


class Sections(HTMLParser):
    """The page's sections in order, each with its text, the text of its first
    <pre>, and every address the page points at."""

    def __init__(self):
        super().__init__()
        self.found, self.pre, self.addresses = [], {}, []
        self._in_pre = False

    def handle_starttag(self, tag, attributes):
        attributes = dict(attributes)
        if tag == "section":
            self.found.append([attributes.get("id"), []])
        if tag == "pre" and self.found and self.found[-1][0] not in self.pre:
            self._in_pre = True
            self.pre[self.found[-1][0]] = []
        for name in ("src", "href", "action", "data", "poster"):
            if name in attributes:
                self.addresses.append(attributes[name])

    def handle_endtag(self, tag):
        if tag == "pre":
            self._in_pre = False

    def handle_data(self, data):
        if self.found:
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

    def test_the_six_sections_in_order_and_nothing_asked_of_the_network(self):
        self.assertEqual([name for name, _ in self.read.found], SECTIONS)
        outside = [a for a in self.read.addresses if not a.startswith(("data:", "#"))]
        self.assertEqual(outside, [])
        text = self.page.read_text(encoding="utf-8")
        self.assertIn("default-src 'none'", text)  # the browser refuses any request it would make
        self.assertNotRegex(text, r"<script[^>]+src=|<link[^>]+href=")

    def test_the_run_at_the_terminal_is_shown_as_printed(self):
        output = (built.QUICK / "terminal.txt").read_bytes()
        checked = check_output(output)
        self.assertIsNone(checked.problem)
        shown = html.unescape("".join(self.read.pre["program"]))
        lines = output.decode().split("\r\n")
        cut = re.fullmatch(r"(.*)\n… ([\d,]+) lines not shown here \(.*\) …\n(.*)", shown, re.S)
        if cut is None:  # the whole run
            self.assertEqual(shown.split("\n"), lines)
        else:  # a long run: its first lines and its last, and how many between
            head, tail = cut.group(1).split("\n"), cut.group(3).split("\n")
            self.assertEqual(head, lines[: len(head)])
            self.assertEqual(tail, lines[-len(tail) :])
            self.assertEqual(len(head) + int(cut.group(2).replace(",", "")) + len(tail), len(lines))
        self.assertIn(
            f"{count_lines(output, b'Vlakno 1'):,} Vlakno 1 line", self.read.text("program")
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
        self.assertIn(f"All {len(rows)} checks came out as expected", text)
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
        with open(built.sources("pictures") / "runs.csv", newline="") as file:
            rows = list(csv.DictReader(file))
        good = {row["setting"]: 0 for row in rows}
        for row in rows:
            good[row["setting"]] += not row["problem"]
        text = self.page.read_text(encoding="utf-8")
        tables = re.findall(r"<caption>Good runs by the number of .*?</table>", text, re.S)
        self.assertEqual(len(tables), 2)
        for table in tables:
            counted = {
                setting: sum(int(n.replace(",", "")) for n in re.findall(r">([\d,]+)</td>", cells))
                for setting, cells in re.findall(
                    r'<th scope="row">([\w-]+):.*?</th>(.*?)</tr>', table
                )
            }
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
        summary = (built.sources("timeline") / "summary.txt").read_text().splitlines()
        for line in summary:
            self.assertIn(line, self.read.text("timeline"))

    def test_without_the_policies_command_its_section_says_so(self):
        text = self.read.text("policies")
        if (built.REPO / "tools/policies/__main__.py").exists():
            self.assertIn("make policies ran the same program", text)
        else:
            self.assertIn("Not in this tree yet", text)


def _truncate(path: Path) -> None:
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])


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
    ("policies", "timelines/other/trace.json", Path.unlink, "other/trace.json: missing"),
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


if __name__ == "__main__":
    unittest.main()
