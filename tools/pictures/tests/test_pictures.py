"""The pictures drawn from runs the program rarely makes: one that switches
threads at every line, and broken runs that printed nothing at all."""

import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from tools.pictures import distribution_picture
from tools.pictures import run_table
from tools.pictures import strip_picture
from tools.runs.output_check import BANNER, CLOSING, PROMPT, check_output, check_run
from tools.runs.settings import Setting

SVG = "{http://www.w3.org/2000/svg}"
SETTING = Setting("all-pty", "pty", None)


def run(number, output, status=0):
    return run_table.Run(SETTING, number, check_run(output, status, b"", 10), status, 0.01)


def groups(svg: Path) -> dict:
    return {g.get("id"): g for g in ElementTree.parse(svg).iter(f"{SVG}g") if g.get("id")}


class Pictures(unittest.TestCase):
    def setUp(self):
        self.folder = Path(
            self.enterContext(tempfile.TemporaryDirectory(prefix="vlakna-pictures-"))
        )

    def test_a_run_that_switches_at_every_line_draws_a_bounded_strip(self):
        switching = b"\r\n".join(
            [BANNER] + [b"Vlakno 1", b"Vlakno 2"] * 100_000 + [CLOSING, PROMPT]
        )
        self.assertEqual(len(check_output(switching).segments.lengths), 200_000)
        strip_picture.draw({SETTING: [run(1, switching)]}, self.folder / "strips")
        svg = self.folder / "strips.svg"
        shapes = sum(
            len(group.findall(f".//{SVG}path"))
            for name, group in groups(svg).items()
            if name.startswith("strip-all-pty-run1-")
        )
        self.assertGreater(shapes, 1000)  # both threads' marks all along the strip
        self.assertLessEqual(shapes, 2 * round(1 / strip_picture.FINEST_WIDTH))
        self.assertLess(svg.stat().st_size, 2_000_000)

    def test_broken_runs_with_no_lines_still_show(self):
        runs = [run(1, BANNER + b"\r\n", 3), run(2, b"", -11), run(3, b"", -11)]
        grouped = run_table.by_setting([SETTING], runs)
        figures = {SETTING: run_table.figures(runs)}
        distribution_picture.draw(grouped, figures, self.folder / "distributions")
        strip_picture.draw(grouped, self.folder / "strips")
        found = groups(self.folder / "distributions.svg")
        for thread in (1, 2):
            self.assertEqual(
                len(found[f"broken-vlakno{thread}-all-pty"].findall(f".//{SVG}use")), 3
            )
            self.assertNotIn(f"box-vlakno{thread}-all-pty", found)
        self.assertIn("broken: 3", "".join(found["shortest-all-pty"].itertext()))
        self.assertIn("strip-all-pty-run1-broken", groups(self.folder / "strips.svg"))


if __name__ == "__main__":
    unittest.main()
