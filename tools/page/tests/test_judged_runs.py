"""Each run the page judges by the rule of the first handover is counted
once: by its policy, setting, slice and number, as the policies' runs.csv
lists it. The slice experiment's row for the kernel's own slice shows the
default policy's runs of its setting again, so the count the rule's
sentence is built from must not add them a second time."""

import csv
import unittest
from pathlib import Path

from tools.page import policies_section
from tools.page.handover import counted
from tools.page.kept_records import RECORDS


def judged_in_table(folder: Path) -> int:
    """The runs runs.csv gives a verdict, each once."""
    with open(folder / "runs.csv", newline="", encoding="utf-8") as file:
        rows = list(csv.DictReader(file))
    keys = [
        (r["policy"], r["setting"], r["slice_ms"], r["run"]) for r in rows if r["handover_verdict"]
    ]
    assert len(keys) == len(set(keys)), "runs.csv lists a run twice"
    return len(keys)


def judged_on_page(folder: Path) -> int:
    """The runs the section hands the rule's sentence, as its verdicts count them."""
    data = policies_section.section_data(policies_section.read_policies(folder), {})
    return sum(sum(counts["verdicts"].values()) for _, counts in data["judged_counts"])


class EachJudgedRunCountedOnce(unittest.TestCase):
    def test_every_kept_record_counts_its_judged_runs_as_its_table_lists_them(self):
        for kernel in sorted(p.name for p in RECORDS.iterdir() if (p / "policies").is_dir()):
            with self.subTest(kernel=kernel):
                folder = RECORDS / kernel / "policies"
                self.assertEqual(judged_on_page(folder), judged_in_table(folder))


class ThePointThatDecidedTheHandover(unittest.TestCase):
    def test_a_rows_ticks_and_creation_add_up_to_the_runs_a_tick_or_the_creation_decided(self):
        # The kept record of Linux 7.3 holds runs another task took at the creation or a tick.
        for kernel in sorted(p.name for p in RECORDS.iterdir() if (p / "policies").is_dir()):
            rows = policies_section.setting_rows(
                policies_section.read_policies(RECORDS / kernel / "policies")
            )
            for row in (r for r in rows if r["handover"]):
                with self.subTest(kernel=kernel, policy=row["policy"], setting=row["setting"]):
                    by_point = sum(
                        n for d, n in row["decisions"] if d == "the creation itself" or "tick" in d
                    )
                    self.assertEqual(by_point, counted(row["handover"]).decided)
                    self.assertEqual(
                        sum(n for _, n in row["decisions"]),
                        sum(row["handover"]["verdicts"].values()),
                    )


if __name__ == "__main__":
    unittest.main()
