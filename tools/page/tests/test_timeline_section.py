"""The section "One run, explained" drawn from each kernel's kept record
speaks in that kernel's terms (a page made on a CFS kernel must not
describe EEVDF, nor a 7.3 page CFS's latency target, which only its summary's
counterfactual names), states the rule once, and shows a record whose unrecorded
runs gave no fit of a line's cost, saying what that leaves unknown."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path

from tools.page.kept_records import RECORDS, made_of
from tools.page.line_counts import Ledger
from tools.page.origins import Origin
from tools.page.page_document import section_html
from tools.page.page_sections import timeline_of
from tools.page.timeline_trace import read_timeline


def rendered(folder: Path) -> str:
    made = made_of(folder)
    assert made is not None, folder
    origin = Origin("timeline", "make timeline", [], records=[made])
    return section_html(timeline_of(read_timeline(folder), origin, Ledger(), None))


class OnEachKernel(unittest.TestCase):
    def test_each_kept_record_in_its_kernels_terms(self):
        for kernel, said, unsaid in (
            ("linux-6.1", ("CFS", "min_vruntime", "latency target"), ("earliest deadline",)),
            ("linux-7.3", ("EEVDF", "virtual deadline", "earliest deadline"), ("latency target",)),
        ):
            with self.subTest(kernel):
                html = rendered(RECORDS / kernel / "timeline")
                for words in said:
                    self.assertIn(words, html)
                for words in unsaid:
                    self.assertNotIn(words, html)
                self.assertEqual(html.count("<strong>How it decides.</strong>"), 1)
                self.assertEqual(html.count("<strong>What the runs show of the rule.</strong>"), 1)

    def test_unrecorded_runs_without_a_fit_leave_a_lines_cost_unknown(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory())) / "timeline"
        shutil.copytree(RECORDS / "linux-6.1" / "timeline", folder)
        summary = json.loads((folder / "summary.json").read_text())
        summary["figures"]["observer_effect"]["unrecorded"]["fit"] = None
        (folder / "summary.json").write_text(json.dumps(summary))
        html = rendered(folder)
        self.assertIn("the runs do not tell what a line cost", html)


if __name__ == "__main__":
    unittest.main()
