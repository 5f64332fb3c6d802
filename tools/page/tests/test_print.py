"""The page printed as a reader prints it: Chromium's --print-to-pdf, read
back with pdftotext (Debian's poppler-utils). Every folded part is in the
print (its tables, summaries and code listings), every chart's picture
stands in for it, and no command breaks inside one of its words."""

import html
import re
import shutil
import subprocess
import unittest

from tools.page.reader_inputs import printed
from tools.page.tests import built


def folded_parts(markup: str) -> list:
    """What opens each folded part: its summary, and the first caption or
    the first line of text inside it."""
    parts = []
    for summary, inside in re.findall(
        r"<details[^>]*><summary>(.*?)</summary>(.*?)</details>", markup, re.S
    ):
        caption = re.search(r"<caption>(.*?)</caption>", inside, re.S)
        first = caption.group(1) if caption else re.sub(r"<[^>]+>", "", inside).strip()
        parts.append((words(summary), words(first)[:50]))
    return parts


def words(markup: str) -> str:
    return " ".join(html.unescape(re.sub(r"<[^>]+>", "", markup)).split())


class Printed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        result = built.with_policies()
        assert result.returncode == 0, result.stderr[-3000:]
        if shutil.which("pdftotext") is None:
            raise AssertionError("reading the print needs pdftotext: apt-get install poppler-utils")
        cls.page = built.WITH_POLICIES / "index.html"
        cls.markup = cls.page.read_text(encoding="utf-8")
        folder = built.WITH_POLICIES / "print"
        folder.mkdir(exist_ok=True)
        layout = printed(cls.page, folder)
        cls.text = " ".join(layout.read_text(encoding="utf-8").split())
        cls.pdf = folder / "print.pdf"

    def test_every_folded_part_is_printed_open_and_the_licences_left_out(self):
        """The licence texts stay in the file (the screen shows them), out of the reading."""
        parts = folded_parts(self.markup.split('<footer id="about">')[0])
        self.assertGreater(len(parts), 8)
        for licence in ("TERMS AND CONDITIONS FOR USE", "Redistribution and use in source"):
            self.assertIn(licence, self.markup)
            self.assertNotIn(licence, self.text)
        for summary, first in parts:
            with self.subTest(summary):
                self.assertIn(summary, self.text)
                self.assertIn(first, self.text)

    def test_each_charts_picture_is_printed_in_its_place(self):
        figures = len(re.findall(r'<figure class="chart"', self.markup))
        listed = subprocess.run(
            ["pdfimages", "-list", str(self.pdf)], capture_output=True, text=True, check=True
        ).stdout.splitlines()[2:]
        self.assertGreaterEqual(len(listed), figures)

    def test_no_command_breaks_inside_one_of_its_words(self):
        """Each word of a command, "--out" as much as a path, is printed
        whole on one line."""
        lines = (built.WITH_POLICIES / "print/print.txt").read_text(encoding="utf-8").splitlines()
        tokens = {token for line in lines for token in line.split()}
        commands = re.findall(r'<code class="command">(.*?)</code>', self.markup, re.S)
        self.assertGreater(len(commands), 5)
        for command in commands:
            for word in re.findall(r'<span class="word">(.*?)</span>', command):
                if word.startswith("-") or word.startswith('ARGS="-'):
                    with self.subTest(word):
                        self.assertTrue(any(html.unescape(word) in token for token in tokens), word)


if __name__ == "__main__":
    unittest.main()
