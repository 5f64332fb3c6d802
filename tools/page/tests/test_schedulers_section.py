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
from statistics import median

from tools.page import schedulers_records, schedulers_section
from tools.page.html_text import figure_text
from tools.page.kept_records import RECORDS
from tools.page.sources import BrokenInput
from tools.page.timeline_section import ms

SIXONE, SEVENTHREE = "linux-6.1", "linux-7.3"


def words(markup: str) -> str:
    """The text a reader sees, in single spaces."""
    return " ".join(html.unescape(re.sub(r"<[^>]+>", " ", markup)).split())


def summary(name: str) -> dict:
    return json.loads((RECORDS / name / "timeline/summary.json").read_text())["figures"]


def runs_of(name: str) -> list:
    with open(RECORDS / name / "policies/runs.csv", newline="") as file:
        return [
            r for r in csv.DictReader(file) if (r["policy"], r["setting"]) == ("other", "one-pipe")
        ]


def paragraph(text: str, start: str) -> str:
    """From `start` to the next paragraph's bold head (or the next heading)."""
    at = text.index(start)
    ends = [
        text.find(mark, at + len(start)) for mark in ("Linux 7.3, EEVDF.", "What differs, measured")
    ]
    return text[at : min(e for e in ends if e > 0)]


class FromTheKeptRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.schedulers = schedulers_records.read_schedulers()
        cls.html = schedulers_section.section(cls.schedulers)
        cls.text = words(cls.html)

    def test_both_kernels_are_there_the_older_first_and_none_is_missing(self):
        self.assertEqual([k.name for k in self.schedulers.kernels], [SIXONE, SEVENTHREE])
        self.assertEqual(self.schedulers.missing, [])
        self.assertLess(self.text.index("Linux 6.1 (6.1"), self.text.index("Linux 7.3 (7.3"))

    def test_the_rule_and_the_handover_are_each_records_own_numbers(self):
        """The creation, the tick the rule names (the handover's tick less its
        delay after it), the delay, the handover and the verdict, all from
        summary.json."""
        for name, rule in ((SIXONE, "CFS"), (SEVENTHREE, "EEVDF")):
            with self.subTest(name):
                figures = summary(name)
                judged = figures["state"]["first_handover"]
                self.assertEqual(judged["rule"], rule)
                self.assertEqual(figures["state"]["scheduler"], rule)
                said = paragraph(self.text, f"Linux {name[6:]}, {rule}.")
                started = figures["started_thread"]
                wait = started["first_on_after_creation_ns"]
                self.assertIn(
                    f"created {ms(started['created_after_start_ns'] / 1000)} ms after", said
                )
                self.assertIn(f"The handover came {ms(wait / 1000)} ms after the creation", said)
                tick = wait - judged["delay_ns"]
                self.assertIn(f"{ms(tick / 1000)} ms after", said)
                self.assertIn(f"{judged['delay_ns'] / 1000:,.1f} µs after the tick", said)
                self.assertIn(f"Judged against {rule}'s rule: {judged['verdict']}", said)

    def test_cfs_says_its_latency_target_share_placement_and_the_tick_eevdf_would_take(self):
        figures = summary(SIXONE)
        cfs, judged = figures["state"]["cfs"], figures["state"]["first_handover"]
        said = paragraph(self.text, "Linux 6.1, CFS.")
        self.assertIn(f"The latency target was {ms(cfs['latency_ns'] / 1000)} ms", said)
        self.assertIn(f"each one's share was {ms(cfs['latency_ns'] / 2000)} ms", said)
        self.assertEqual((cfs["latency_ns"], cfs["latency_ns"] // 2), (18_000_000, 9_000_000))
        self.assertIn(f"{ms(cfs['latency_ns'] / 2000)} ms ahead of the queue's min_vruntime", said)
        # The first tick after the creation, EEVDF's, lies before CFS's tick by their distance.
        tick = figures["started_thread"]["first_on_after_creation_ns"] - judged["delay_ns"]
        eevdf = tick - (judged["predicted_ns"] - judged["other_rule_tick_ns"])
        self.assertIn(
            f"The first tick after the creation, {ms(eevdf / 1000)} ms after it, is "
            "where EEVDF's rule hands over; here it did not hand over",
            said,
        )
        decided = next(s for s in figures["state"]["switches"] if s["cause"] == "tick")
        behind = decided["numbers"]["running_vruntime"] - decided["numbers"]["coming_vruntime"]
        self.assertIn(f"{behind / 1000:,.1f} µs past the started thread's", said)

    def test_eevdf_says_its_slice_and_the_numbers_of_its_tick(self):
        figures = summary(SEVENTHREE)
        said = paragraph(self.text, "Linux 7.3, EEVDF.")
        self.assertEqual(figures["state"]["slice_ns"], 2_800_000)
        self.assertIn(f"The slice was {ms(figures['state']['slice_ns'] / 1000)} ms", said)
        self.assertIn("sched_getattr", said)
        self.assertIn("half the slice", said)
        decided = next(s for s in figures["state"]["switches"] if s["cause"] == "tick")["numbers"]
        reference = json.loads((RECORDS / SEVENTHREE / "timeline/trace.json").read_text())[
            "otherData"
        ]["scheduler"]["reference_vruntime"]
        for key in ("running_vruntime", "coming_vruntime", "average_vruntime", "coming_deadline"):
            self.assertIn(f"{figure_text((decided[key] - reference) / 1000, 1)} µs", said, key)

    def test_only_the_older_kernels_record_says_its_processors_are_emulated(self):
        guest = json.loads((RECORDS / SIXONE / "timeline/made.json").read_text())["guest"]
        labels = re.findall(r"<h3>Linux .*?</p>", self.html, re.S)
        self.assertEqual(len(labels), 2)
        older, newer = map(words, labels)
        self.assertIn(guest, older)
        self.assertIn("Its processors are emulated", older)
        self.assertIn("not the line counts", older)
        self.assertNotIn("emulated", newer)
        for label, name in ((older, SIXONE), (newer, SEVENTHREE)):
            made = json.loads((RECORDS / name / "timeline/made.json").read_text())
            self.assertIn(f"Kept record made on {made['made'][:10]}", label)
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
                self.assertEqual(
                    rows["the started thread's wait (ms)"][column],
                    ms(figures["started_thread"]["first_on_after_creation_ns"] / 1000),
                )
                self.assertEqual(
                    rows['"Vlakno 2" lines before the first "Vlakno 1" (per kernel)'][column],
                    f"{figures['observer_effect']['recorded']['twos_before_first_one']:,}",
                )
                column += 1
                if not (RECORDS / name / "policies/made.json").exists():
                    continue
                runs = runs_of(name)
                self.assertIn(f"{len(runs)} kept runs", headings[column + 1])
                for row, key in (
                    ("the handover, after the creation (ms)", "handover_after_creation_us"),
                    ("the started thread's wait (ms)", "started_wait_us"),
                ):
                    values = [float(r[key]) for r in runs if r[key]]
                    self.assertEqual(
                        rows[row][column],
                        f"{ms(median(values))} ({ms(min(values))} to {ms(max(values))})",
                    )
                column += 1
        self.assertEqual(len(headings), column + 1)
        self.assertIn("Lines are counted per kernel", self.text)

    def test_each_chart_marks_what_its_kernel_keeps_min_vruntime_on_cfs_the_average_on_eevdf(self):
        """On 6.1 the grey marks are the queue's min_vruntime at each tick and
        pick, and there are no deadlines; on 7.3 the average at the tick that
        decided the handover is the one the switch's numbers hold."""
        data = schedulers_records.chart_data(self.schedulers)
        self.assertEqual(sorted(data), ["schedulers:linux-6.1", "schedulers:linux-7.3"])
        cfs, eevdf = (
            data["schedulers:linux-6.1"]["virtual"],
            data["schedulers:linux-7.3"]["virtual"],
        )
        self.assertEqual((cfs["queue_marks"], eevdf["queue_marks"]), ("min_vruntime", "average"))
        trace = json.loads((RECORDS / SIXONE / "timeline/trace.json").read_text())
        reference = trace["otherData"]["scheduler"]["reference_vruntime"]
        expected = sorted(
            [e["ts"], (e["args"]["queue"]["min_vruntime"] - reference) / 1000]
            for e in trace["traceEvents"]
            if e.get("cat") == "state" and e["args"]["kind"] in ("tick", "in")
        )
        self.assertEqual(len(cfs["averages"]), len(expected))
        for (at, mark), (ts, value) in zip(cfs["averages"], expected):
            self.assertAlmostEqual(at, ts, places=3)
            self.assertAlmostEqual(mark, value, places=3)
        self.assertEqual([t["deadline"] for t in cfs["threads"]], [[], []])
        decided = eevdf["decided"]
        at_tick = [mark for at, mark in eevdf["averages"] if abs(at - decided["tick"]) < 0.01]
        self.assertEqual(len(at_tick), 1)
        self.assertAlmostEqual(at_tick[0], decided["average_vruntime"], delta=0.01)  # ns rounded

    def test_each_chart_opens_from_the_creation_to_the_handover(self):
        for key, drawn in schedulers_records.chart_data(self.schedulers).items():
            figures = summary(key.split(":")[1])["started_thread"]
            created = figures["created_after_start_ns"] / 1000
            first_on = created + figures["first_on_after_creation_ns"] / 1000
            with self.subTest(key):
                low, high = drawn["opening"]
                self.assertTrue(low < created < first_on < high <= drawn["end"] * 1.2)
                self.assertIn(f'data-key="{key}"', self.html)

    def test_its_files_and_commands_are_the_kept_records_and_keep_records_sh(self):
        made_from = schedulers_records.sources(self.schedulers)
        for name in (SIXONE, SEVENTHREE):
            self.assertIn(f"tools/page/records/{name}/timeline/trace.json", made_from)
            self.assertIn(f"tools/page/records/{name}/timeline/summary.json", made_from)
        self.assertEqual(
            schedulers_records.rerun(self.schedulers).splitlines(),
            [
                "sudo bash scripts/on-older-kernel.sh env KEEP=timeline bash scripts/keep-records.sh",
                "sudo env KEEP=timeline bash scripts/keep-records.sh",
            ],
        )
        self.assertEqual(
            [m.folder.parent.name for m in schedulers_records.kept_records(self.schedulers)][:2],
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
        schedulers = schedulers_records.read_schedulers(records)
        text = words(schedulers_section.section(schedulers))
        for name in (SIXONE, SEVENTHREE):
            self.assertIn(f"The figures over many runs on Linux {name[6:]} are not kept", text)
        self.assertNotIn("kept runs, median", text)
        self.assertFalse(any("policies" in path for path in schedulers_records.sources(schedulers)))
        self.assertEqual(len(schedulers_records.kept_records(schedulers)), 2)

    def test_without_a_kernels_record_it_says_so_and_shows_the_other(self):
        records = self.records(f"{SEVENTHREE}/timeline")
        schedulers = schedulers_records.read_schedulers(records)
        self.assertEqual(schedulers.missing, [SIXONE])
        text = words(schedulers_section.section(schedulers))
        self.assertIn(f"Not kept. tools/page/records/{SIXONE}/timeline/ holds no kept record", text)
        self.assertIn("Linux 7.3, EEVDF.", text)
        self.assertEqual(list(schedulers_records.chart_data(schedulers)), ["schedulers:linux-7.3"])
        self.assertIn("on-older-kernel.sh", schedulers_records.rerun(schedulers))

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
                    schedulers_records.read_schedulers(records)
                message = str(raised.exception)
                self.assertIn(f"{SIXONE}/timeline/{name}: {said}", message)
                self.assertIn("scripts/on-older-kernel.sh env KEEP=timeline", message)


if __name__ == "__main__":
    unittest.main()
