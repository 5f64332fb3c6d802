"""The section "Two schedulers, one program" made from the kept records
alone, as the page makes it (no command run): the numbers it shows are the
records' own, each chart's queue marks are what that kernel keeps, and it
stands without a kernel's policies record, or without a kernel's record."""

import csv
import html
import json
import re
import shutil
import tempfile
import unittest
from pathlib import Path
from collections import Counter

from tools.page import page_sections, schedulers_section
from tools.page.kept_records import RECORDS
from tools.page.line_counts import Ledger
from tools.page.page_document import section_html
from tools.page.sources import BrokenInput
from tools.page.templating import ms_bare, us
from tools.page.virtual_time import virtual_us

SIXONE, SEVENTHREE = "linux-6.1", "linux-7.3"


def words(markup: str) -> str:
    """The text a reader sees, in single spaces."""
    return " ".join(html.unescape(re.sub(r"<[^>]+>", "", markup)).split())


def rendered(schedulers) -> str:
    """The section as the page renders it, after a section 4 on EEVDF."""
    return section_html(page_sections.schedulers_of(schedulers, Ledger(), "EEVDF"))


def ms(us_: float) -> str:
    return ms_bare(us_)


def summary(name: str) -> dict:
    return json.loads((RECORDS / name / "timeline/summary.json").read_text())["figures"]


def runs_of(name: str) -> list:
    with open(RECORDS / name / "policies/runs.csv", newline="") as file:
        return [
            r for r in csv.DictReader(file) if (r["policy"], r["setting"]) == ("other", "one-pipe")
        ]


def trace(name: str) -> dict:
    return json.loads((RECORDS / name / "timeline/trace.json").read_text())


def begun_ns(name: str) -> int:
    """The program's start on the kernel's clock, from a reading's own time."""
    event = next(e for e in trace(name)["traceEvents"] if e.get("cat") == "state")
    return event["args"]["time_ns"] - round(event["ts"] * 1000)


def part_html(html: str, name: str) -> str:
    at = html.index(f"<h3>Linux {name[6:]} (")
    ends = [html.find(mark, at + 1) for mark in ("<h3>Linux 7.3 (", "<h3>What differs")]
    return html[at : min(e for e in ends if e > 0)]


def kernel_part(text: str, name: str) -> str:
    """From a kernel's heading to the next kernel's, or to the table of differences."""
    at = text.index(f"Linux {name[6:]} ({name[6:]}")
    ends = [text.find(mark, at + 1) for mark in ("Linux 7.3 (7.3", "What differs, measured")]
    return text[at : min(e for e in ends if e > 0)]


class FromTheKeptRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schedulers = schedulers_section.read_schedulers()
        cls.html = rendered(cls.schedulers)
        cls.text = words(cls.html)

    def test_both_kernels_are_there_the_older_first_and_none_is_missing(self):
        self.assertEqual([k.name for k in self.schedulers.kernels], [SIXONE, SEVENTHREE])
        self.assertEqual(self.schedulers.missing, [])
        self.assertLess(self.text.index("Linux 6.1 (6.1"), self.text.index("Linux 7.3 (7.3"))

    def test_the_rule_and_the_handover_are_each_records_own_numbers(self):
        """The creation, each tick after it, the tick the rule named, when the
        started thread first got the processor, the delay after that tick and
        the verdict, all as summary.json's prediction holds them. The rule's
        sentence itself is stated once per scheduler (test_rule_sentences.py)."""
        for name, rule in ((SIXONE, "CFS"), (SEVENTHREE, "EEVDF")):
            with self.subTest(name):
                judged = summary(name)["state"]["first_handover"]
                self.assertEqual(judged["rule"], rule)
                said = kernel_part(self.text, name)
                created = (judged["created_ns"] - begun_ns(name)) / 1000
                self.assertIn(f"At the creation, {ms(created)} ms after the program's start", said)
                ticks = judged["ticks_after_creation_ns"]
                for tick in ticks[:-1]:
                    self.assertIn(ms(tick / 1000), said)
                named = int(judged["predicted_decision"].split()[1])
                self.assertIn(f"{ms(ticks[named - 1] / 1000)} ms after the creation", said)
                wait = judged["handover_after_creation_ns"] / 1000
                self.assertIn(f"first got the processor {ms(wait)} ms after the creation", said)
                # After the tick that decided it: the one the rule named, where the run agrees.
                self.assertIn(f"{us(judged['delay_ns'] / 1000)} after", said)
                self.assertIn(f"The verdict: {judged['verdict']}.", said)

    def test_cfs_says_its_latency_target_share_placement_and_the_tick_eevdf_would_take(self):
        figures = summary(SIXONE)
        cfs, judged = figures["state"]["cfs"], figures["state"]["first_handover"]
        said = kernel_part(self.text, SIXONE)
        self.assertEqual((cfs["latency_ns"], cfs["latency_ns"] // 2), (18_000_000, 9_000_000))
        self.assertIn(
            "latency target, the time in which every runnable thread should run once (18 ms", said
        )
        self.assertIn("a share is half of it, 9 ms", said)
        inputs = judged["inputs"]
        self.assertIn(f"placed {us(inputs['lead_ns'] / 1000)} ahead", said)
        how = "past" if inputs["ran_ns"] >= cfs["latency_ns"] // 2 else "short of"
        self.assertIn(
            f"it had run {ms(inputs['ran_ns'] / 1000)} ms since it was last picked, {how}", said
        )
        eevdf = (judged["other_rule_tick_ns"] - judged["created_ns"]) / 1000
        self.assertIn("by the other generation's rule (EEVDF's", said)
        self.assertIn(f"the handover would have come {ms(eevdf)} ms after the creation", said)
        # At the tick the rule named, the main thread's virtual runtime had passed the started
        # thread's, placed a share ahead: the row of that tick shows both.
        reference = trace(SIXONE)["otherData"]["scheduler"]["reference_vruntime"]
        row = re.search(r'<tr class="named">(.*?)</tr>', part_html(self.html, SIXONE), re.S)
        self.assertIsNotNone(row)
        cells = [words(c) for c in re.findall(r"<t[dh][^>]*>(.*?)</t[dh]>", row.group(1), re.S)]
        started = (inputs["started_vruntime"] - reference) / 1000
        self.assertGreater(float(cells[3].split(" / ")[0].replace(",", "")), started)
        self.assertIn(us(started), said)

    def test_eevdf_says_its_slice_its_placement_and_the_state_at_the_creation(self):
        figures = summary(SEVENTHREE)
        said = kernel_part(self.text, SEVENTHREE)
        self.assertEqual(figures["state"]["slice_ns"], 2_800_000)
        self.assertIn("How it decides is EEVDF's, as section 4 says.", said)  # stated once, there
        self.assertIn("2.8: the slice", self.text)
        inputs = figures["state"]["first_handover"]["inputs"]
        self.assertEqual(inputs["started_deadline"] - inputs["started_vruntime"], 1_400_000)
        judged = figures["state"]["first_handover"]
        left = judged["left_to_deadline_ns"] / 1000
        self.assertIn(f"{ms(left)} ms of running left to its deadline", said)
        self.assertIn("CFS's with the settings it gives 15 processors", said)

    def test_only_the_older_kernels_record_says_its_processors_are_emulated(self):
        guest = json.loads((RECORDS / SIXONE / "timeline/made.json").read_text())["guest"]
        labels = re.findall(r"<h3>Linux \d.*?</p>", self.html, re.S)
        self.assertEqual(len(labels), 2)
        older, newer = map(words, labels)
        self.assertIn(guest, older)
        self.assertIn("Its processors are emulated", older)
        self.assertIn("the times of the decisions are what compare", older)
        self.assertNotIn("emulated", newer)
        for label, name in ((older, SIXONE), (newer, SEVENTHREE)):
            made = json.loads((RECORDS / name / "timeline/made.json").read_text())
            self.assertIn(f"A kept record made on {made['made'][:10]}", label)
            self.assertIn(f"{made['processors']} processors", label)

    def test_the_table_holds_each_kept_run_and_the_medians_and_ranges_of_the_kept_runs(self):
        table = re.search(r"<caption>What differs, measured.*?</table>", self.html, re.S).group(0)
        headings = [words(h) for h in re.findall(r"<th scope=\"col\"[^>]*>(.*?)</th>", table)]
        rows = {
            words(head): [words(c) for c in cells]
            for head, cells in (
                (m.group(1), re.findall(r"<td[^>]*>(.*?)</td>", m.group(2)))
                for m in re.finditer(r'<tr><th scope="row"[^>]*>(.*?)</th>(.*?)</tr>', table)
            )
        }
        column = 0
        for name in (SIXONE, SEVENTHREE):
            figures = summary(name)
            with self.subTest(name):
                self.assertIn(
                    f"Linux {name[6:]}, {figures['state']['scheduler']}: the kept run",
                    headings[column + 1],
                )
                wait = figures["state"]["first_handover"]["handover_after_creation_ns"] / 1000
                self.assertEqual(rows["the handover, after the creation (ms)"][column], ms(wait))
                self.assertEqual(
                    rows['"Vlakno 2" lines before the first "Vlakno 1" (per kernel)'][column],
                    f"{figures['observer_effect']['recorded']['twos_before_first_one']:,}",
                )
                column += 1
                if not (RECORDS / name / "policies/made.json").exists():
                    continue
                runs = runs_of(name)
                self.assertIn(f"{len(runs)} kept runs", headings[column + 1])
                # The summary's figure, so that the page and the summary printed beside it agree.
                kept = json.loads((RECORDS / name / "policies/summary.json").read_text())
                other = next(p for p in kept["policies"] if p["policy"] == "other")
                said = other["by_setting"]["one-pipe"]
                low, high = said["handover_after_creation_us_range"]
                self.assertEqual(
                    rows["the handover, after the creation (ms)"][column],
                    f"{ms(said['handover_after_creation_us_median'])} ({ms(low)} to {ms(high)})",
                )
                verdicts = Counter(r["handover_verdict"] for r in runs)
                self.assertEqual(
                    set(rows["the rule's verdicts on the first handover"][column].split(", ")),
                    {f"{v}: {n}" for v, n in verdicts.items()},
                )
                column += 1
        self.assertEqual(len(headings), column + 1)
        self.assertIn("Lines are counted per kernel", self.text)

    def test_each_chart_marks_what_its_kernel_keeps_min_vruntime_on_cfs_the_average_on_eevdf(self):
        """On 6.1 the grey marks are the queue's min_vruntime at each tick and
        pick, and there are no deadlines; on 7.3 the average at the creation is
        the one the prediction was made from."""
        data = schedulers_section.chart_data(self.schedulers)
        self.assertEqual(sorted(data), ["schedulers:linux-6.1", "schedulers:linux-7.3"])
        cfs, eevdf = (
            data["schedulers:linux-6.1"]["virtual"],
            data["schedulers:linux-7.3"]["virtual"],
        )
        self.assertEqual((cfs["queue_marks"], eevdf["queue_marks"]), ("min_vruntime", "average"))
        events = trace(SIXONE)
        reference = events["otherData"]["scheduler"]["reference_vruntime"]
        expected = sorted(
            (e["args"]["queue"]["min_vruntime"] - reference) / 1000
            for e in events["traceEvents"]
            if e.get("cat") == "state" and e["args"]["kind"] in ("tick", "in", "wakeup-new")
        )
        self.assertEqual(sorted(mark for _, mark in cfs["averages"]), expected)
        self.assertEqual([t["deadline"] for t in cfs["threads"]], [[], []])
        judged = summary(SEVENTHREE)["state"]["first_handover"]
        created = (judged["created_ns"] - begun_ns(SEVENTHREE)) / 1000
        reference = trace(SEVENTHREE)["otherData"]["scheduler"]["reference_vruntime"]
        at_creation = [mark for at, mark in eevdf["averages"] if abs(at - created) < 0.01]
        self.assertEqual(len(at_creation), 1)
        average = virtual_us(judged["inputs"]["queue_average"], reference)
        self.assertAlmostEqual(at_creation[0], average, delta=0.01)

    def test_each_chart_opens_on_the_handover_and_the_switches_after_it(self):
        for key, drawn in schedulers_section.chart_data(self.schedulers).items():
            judged = summary(key.split(":")[1])["state"]["first_handover"]
            created = (judged["created_ns"] - begun_ns(key.split(":")[1])) / 1000
            first_on = created + judged["handover_after_creation_ns"] / 1000
            with self.subTest(key):
                low, high = drawn["virtual"]["windows"]["opening"]
                self.assertTrue(low < created < first_on < high <= drawn["end"])
                self.assertIn(f'data-key="{key}" data-opens="handover"', self.html)

    def test_its_files_and_commands_are_the_kept_records_and_keep_records_sh(self):
        made_from = schedulers_section.sources(self.schedulers)
        for name in (SIXONE, SEVENTHREE):
            self.assertIn(f"tools/page/records/{name}/timeline/", made_from)
            self.assertIn(f"tools/page/records/{name}/policies/", made_from)
        self.assertEqual(
            schedulers_section.rerun(self.schedulers).splitlines(),
            [
                "sudo bash scripts/on-older-kernel.sh env KEEP=timeline bash scripts/keep-records.sh",
                "sudo env KEEP=timeline bash scripts/keep-records.sh",
            ],
        )
        self.assertEqual(
            [m.folder.parent.name for m in schedulers_section.kept_records(self.schedulers)][:2],
            [SIXONE, SEVENTHREE],
        )


class WithLessKept(unittest.TestCase):
    """A copy of the kept records with parts of them left out."""

    def records(self, *kept: str) -> Path:
        folder = Path(self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-kept-")))
        for part in kept:
            shutil.copytree(RECORDS / part, folder / part)
        return folder

    def test_without_the_policies_records_it_says_the_runs_are_not_kept(self):
        records = self.records(f"{SIXONE}/timeline", f"{SEVENTHREE}/timeline")
        schedulers = schedulers_section.read_schedulers(records)
        text = words(rendered(schedulers))
        for name in (SIXONE, SEVENTHREE):
            self.assertIn(f"Linux {name[6:]}'s runs over many are not kept", text)
        self.assertNotIn("kept runs, median", text)
        self.assertFalse(any("policies" in path for path in schedulers_section.sources(schedulers)))
        self.assertEqual(len(schedulers_section.kept_records(schedulers)), 2)

    def test_without_a_kernels_record_it_says_so_and_shows_the_other(self):
        records = self.records(f"{SEVENTHREE}/timeline")
        schedulers = schedulers_section.read_schedulers(records)
        self.assertEqual(schedulers.missing, [SIXONE])
        text = words(rendered(schedulers))
        self.assertIn(f"Not kept. tools/page/records/{SIXONE}/timeline/ holds no kept record", text)
        self.assertIn("Linux 7.3 (7.3", text)
        self.assertEqual(list(schedulers_section.chart_data(schedulers)), ["schedulers:linux-7.3"])
        self.assertIn("on-older-kernel.sh", schedulers_section.rerun(schedulers))

    def test_a_broken_kept_file_is_refused_naming_it_and_the_command_that_keeps_it_anew(self):
        cases = [
            ("summary.json", lambda p: p.write_text(p.read_text()[:100]), "not JSON"),
            ("summary.json", lambda p: p.write_text('{"figures": {}}'), "no started thread's"),
            ("trace.json", Path.unlink, "missing"),
        ]
        for name, breaking, said in cases:
            with self.subTest(f"{name}: {said}"):
                records = self.records(f"{SIXONE}/timeline")
                breaking(records / SIXONE / "timeline" / name)
                with self.assertRaises(BrokenInput) as raised:
                    schedulers_section.read_schedulers(records)
                message = str(raised.exception)
                self.assertIn(f"{SIXONE}/timeline/{name}: {said}", message)
                self.assertIn("scripts/on-older-kernel.sh env KEEP=timeline", message)


if __name__ == "__main__":
    unittest.main()
