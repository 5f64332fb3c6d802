"""No text of the page says of a rule of the first handover what its own runs
contradict: what the runs show of it is said once per scheduler, by their
counts alone (the rule itself is said in the worked example), in a sentence
the summaries' function builds from the verdicts of every run the page shows
under that rule (section 4's run and section 5's judged runs for the
kernel's own, section 6's kept runs for the other generation's), and every
other section gives only its runs' counts, built from their verdicts. The
sentences and counts are built here from the commands' files, not from
what the page computed; the words of the rule before the replayed
prediction are gone."""

import json
import re
import unittest
from pathlib import Path
from typing import List, Tuple

from tools.page.handover import counts_words, summed
from tools.page.kept_records import RECORDS
from tools.page.tests import built
from tools.sched_state.handover_verdict import Counts
from tools.sched_state.rule_words import rule_counts

SENTENCE = re.compile(
    r"(?:The handover came where|These runs do not show|No run was decided by a tick)"
    r"[^.]*\.(?: \d+ runs? handed over earlier: [^.]*\.)?"
)
GONE = ("cannot tell", "whatever the slice", "first_tick", "handover_tick", "disagrees")
FAIR = ("other", "batch", "idle")


def sentence(rule: str, counts: dict) -> str:
    return rule_counts(rule, Counts.from_json(counts))


def summary(folder: Path) -> dict:
    return json.loads((folder / "summary.json").read_text(encoding="utf-8"))


def timeline_judged(folder: Path) -> Tuple[str, dict]:
    judged = summary(folder)["figures"]["state"]["first_handover"]
    return judged["rule"], judged["counts"]


def policies_judged(folder: Path, settings=None, once=True) -> List[Tuple[str, dict]]:
    """By rule, the fair runs' counts summed (or, of `settings`, the default
    policy's), and the slice experiment's: `once`, without its row of the
    kernel's own slice where those runs are the fair ones, as a sentence that
    counts every run shown counts them; else all its rows, as the experiment's
    own paragraph counts them."""
    data = summary(folder)
    fair = [
        f
        for p in data["policies"]
        if p["policy"] in FAIR
        for s, f in (p.get("by_setting") or {}).items()
        if f.get("handover") and (settings is None or (p["policy"], s) in settings)
    ]
    found = []
    if fair:
        found.append(
            (fair[0]["judged_runs"][0]["rule"], summed(*(f["handover"] for f in fair)) or {})
        )
    # The kernel's own slice is the default policy's runs of the experiment's setting, which
    # the fair runs count already.
    slices_of = data.get("slices") or {}
    shown = any(
        p["policy"] == "other"
        and ((p.get("by_setting") or {}).get(slices_of.get("setting")) or {}).get("handover")
        for p in data["policies"]
    )
    slices = [
        e
        for e in slices_of.get("by_slice") or []
        if e.get("handover") and not (once and e.get("slice_ms") is None and shown)
    ]
    if slices and settings is None:
        rule = slices[0]["judged_runs"][0]["rule"]
        found.append((rule, summed(*(e["handover"] for e in slices)) or {}))
    return found


class TheRulesSentences(unittest.TestCase):
    markup: str

    @classmethod
    def setUpClass(cls):
        cls.result = built.quick()
        cls.markup = (built.QUICK / "index.html").read_text(encoding="utf-8")

    def folder(self, section: str) -> Path:
        """The folder a section was drawn from: the kept record it names, else the quick page's."""
        kept = re.search(rf'<section id="{section}"[^>]* data-kept="([^"]+)"', self.markup)
        return built.REPO / kept.group(1) if kept else built.sources(section)

    def test_the_rule_is_stated_once_per_scheduler_from_every_run_shown_and_counted_elsewhere(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr[-3000:])
        sections = self.markup[self.markup.index("<main>") : self.markup.index("</main>")]
        text = " ".join(re.sub(r"<[^>]+>", "", sections).split()).replace("&#39;", "'")
        rule, counts = timeline_judged(self.folder("timeline"))
        shown = policies_judged(self.folder("policies"))
        expected = {sentence(rule, summed(counts, *(c for r, c in shown if r == rule)))}
        counted = [c for _, c in policies_judged(self.folder("policies"), once=False)]
        for kernel in ("linux-6.1", "linux-7.3"):
            kept_rule, kept = timeline_judged(RECORDS / kernel / "timeline")
            runs = policies_judged(RECORDS / kernel / "policies", {("other", "one-pipe")})
            if kept_rule != rule:
                expected.add(sentence(kept_rule, summed(kept, *(c for _, c in runs))))
            counted += [c for _, c in runs]
        self.assertEqual(set(SENTENCE.findall(text)), expected)
        for counts in counted:
            self.assertIn(counts_words(counts), text)
        for words in GONE:
            self.assertNotIn(words, self.markup)


if __name__ == "__main__":
    unittest.main()
