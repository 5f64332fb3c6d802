"""The section "One run, explained" drawn from a CFS kernel's kept record
(Linux 6.1, made in the emulated guest) speaks in that kernel's terms, and
a record whose unrecorded runs gave no fit of their cost a line is still
shown: a page made on such a machine must not describe EEVDF, nor break."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path

from tools.page import timeline_section
from tools.paths import REPO

RECORDS = REPO / "tools/page/records"


class OnEachKernel(unittest.TestCase):
    def test_each_kept_record_in_its_kernels_terms(self):
        for kernel, said, unsaid in (
            ("linux-6.1", ("CFS", "min_vruntime", "latency target"), ("earliest deadline",)),
            ("linux-7.3", ("EEVDF", "virtual deadline", "What decided the handover"), ()),
        ):
            with self.subTest(kernel):
                folder = RECORDS / kernel / "timeline"
                html = timeline_section.section(
                    timeline_section.read_timeline(folder), "make timeline", {}
                )
                for words in said:
                    self.assertIn(words, html)
                for words in unsaid:
                    self.assertNotIn(words, html)

    def test_unrecorded_runs_without_a_fit(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory())) / "timeline"
        shutil.copytree(RECORDS / "linux-6.1" / "timeline", folder)
        summary = json.loads((folder / "summary.json").read_text())
        summary["figures"]["observer_effect"]["unrecorded"]["fit"] = None
        (folder / "summary.json").write_text(json.dumps(summary))
        html = timeline_section.section(
            timeline_section.read_timeline(Path(folder)), "make timeline", {}
        )
        self.assertIn("ns a line", html.replace("&nbsp;", " "))


if __name__ == "__main__":
    unittest.main()
