"""No text of the page states a rule of the first handover that its own runs
contradict: every such sentence in its sections is one that the summaries'
function builds from the verdicts of the runs the section shows, and each
of those is there. The sentences are built here from the commands' files,
not from what the page computed; the words of the rule before the replayed
prediction are gone."""

import json
import re
import unittest
from pathlib import Path

from tools.page.kept_records import RECORDS
from tools.page.tests import built
from tools.sched_state.handover_verdict import Counts
from tools.sched_state.rule_words import rule_sentence

SENTENCE = re.compile(
    r"(?:The handover came where|These runs do not show|No run was decided by a tick)"
    r"[^.]*\.(?: \d+ runs? handed over earlier: [^.]*\.)?"
)
GONE = ("cannot tell", "whatever the slice", "first_tick", "handover_tick", "disagrees")
FAIR = ("other", "batch", "idle")


def sentence(rule: str, *counts: dict) -> str:
    """The sentence of several runs' verdicts counted as one."""
    found = Counts({"agrees": 0, "earlier": 0, "later": 0}, {}, {})
    for c in counts:
        for into, key in (
            (found.verdicts, "verdicts"),
            (found.earlier_causes, "earlier_causes"),
            (found.other_tasks, "other_tasks"),
        ):
            for name, n in c[key].items():
                into[name] = into.get(name, 0) + n
    return rule_sentence(rule, found)


def summary(folder: Path) -> dict:
    return json.loads((folder / "summary.json").read_text(encoding="utf-8"))


def timeline_sentence(folder: Path) -> str:
    judged = summary(folder)["figures"]["state"]["first_handover"]
    return sentence(judged["rule"], judged["counts"])


def policies_sentences(folder: Path, settings=None) -> set:
    """The fair runs on one processor, counted as one (or, of `settings`, the
    default policy's), and the slice experiment's."""
    data = summary(folder)
    fair = [
        (s, f)
        for p in data["policies"]
        if p["policy"] in FAIR
        for s, f in (p.get("by_setting") or {}).items()
        if f.get("handover") and (settings is None or (p["policy"], s) in settings)
    ]
    found = set()
    rules = {r["rule"] for _, f in fair for r in f["judged_runs"]}
    if fair and settings is None:
        found.add(sentence(rules.pop(), *(f["handover"] for _, f in fair)))
    elif fair:
        found |= {sentence(f["judged_runs"][0]["rule"], f["handover"]) for _, f in fair}
    slices = [e for e in (data.get("slices") or {}).get("by_slice") or [] if e.get("handover")]
    if slices and settings is None:
        rule = slices[0]["judged_runs"][0]["rule"]
        found.add(sentence(rule, *(e["handover"] for e in slices)))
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

    def test_every_rule_sentence_is_built_from_the_verdicts_of_the_runs_shown(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr[-3000:])
        sections = self.markup[self.markup.index("<main>") : self.markup.index("</main>")]
        text = " ".join(re.sub(r"<[^>]+>", "", sections).split()).replace("&#39;", "'")
        expected = {timeline_sentence(self.folder("timeline"))}
        expected |= policies_sentences(self.folder("policies"))
        for kernel in ("linux-6.1", "linux-7.3"):
            expected.add(timeline_sentence(RECORDS / kernel / "timeline"))
            expected |= policies_sentences(RECORDS / kernel / "policies", {("other", "one-pipe")})
        self.assertEqual(set(SENTENCE.findall(text)), expected)
        for words in GONE:
            self.assertNotIn(words, self.markup)


if __name__ == "__main__":
    unittest.main()
