"""What a reader who knows only the page is handed: the page's text, its
full screenshot cut into parts, and its print, each made from the page as
built (never from its sources), as a browser shows and prints it.

  PYTHONPATH=. /usr/bin/python3 -m tools.page.reader_inputs PAGE FOLDER

writes FOLDER/text.txt (the HTML without its scripts and style, tags
stripped, entities unescaped, a table's cells apart by " | "), and says
how many words the page's main path holds (its text without the folded
parts, whose summaries count);
FOLDER/screenshot-N.png (headless Chromium 1400 pixels wide, the whole
page, in parts 2000 pixels high, the blank tail cut off), FOLDER/print.pdf
(Chromium's --print-to-pdf) and FOLDER/print.txt (pdftotext of it).
Needs Chromium, Pillow and pdftotext (poppler-utils).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from html.parser import HTMLParser
from pathlib import Path
from typing import List

from PIL import Image

from tools.command_line import Refusal
from tools.page.browser import chromium

WIDTH, TALLEST, PART = 1400, 30000, 2000
BLOCKS = {"p", "div", "section", "header", "footer", "nav", "figure", "figcaption", "li", "ul"}
BLOCKS |= {"ol", "h1", "h2", "h3", "h4", "table", "caption", "tr", "pre", "details", "summary"}
BLOCKS |= {"dl", "dt", "dd", "main", "br", "article", "aside", "thead", "tbody"}


class PageText(HTMLParser):
    """The text a reader reads: blocks on lines of their own, a row's cells
    apart by " | ", nothing of a script or a style."""

    def __init__(self, folded: bool = True) -> None:
        super().__init__(convert_charrefs=True)
        self.out: List[str] = []
        self.skipping = 0
        self.folded = folded  # False: what a folded part holds is left out, its summary kept
        self.details = 0
        self.summary = False
        self.cells = 0  # cells begun in the current row
        self.pre = 0

    def handle_starttag(self, tag: str, attrs) -> None:
        if tag == "details":
            self.details += 1
        elif tag == "summary":
            self.summary = True
        if tag in ("script", "style"):
            self.skipping += 1
        elif self.hidden():
            pass
        elif tag in ("td", "th"):
            self.out.append(" | " if self.cells else "")
            self.cells += 1
        elif tag == "tr":
            self.cells = 0
            self.out.append("\n")
        elif tag in BLOCKS:
            self.out.append("\n")
        if tag == "pre":
            self.pre += 1

    def handle_endtag(self, tag: str) -> None:
        if tag == "details":
            self.details -= 1
        elif tag == "summary":
            self.summary = False
        if tag in ("script", "style"):
            self.skipping -= 1
        elif tag in BLOCKS and not self.hidden():
            self.out.append("\n")
        if tag == "pre":
            self.pre -= 1

    def hidden(self) -> bool:
        """Inside a folded part, its summary aside, where those are left out."""
        return not self.folded and bool(self.details) and not self.summary

    def handle_data(self, data: str) -> None:
        if self.skipping or self.hidden():
            return
        self.out.append(data if self.pre else re.sub(r"\s+", " ", data))

    def text(self) -> str:
        lines = [line.strip() for line in "".join(self.out).splitlines()]
        return re.sub(r"\n{3,}", "\n\n", "\n".join(lines)).strip() + "\n"


def page_text(markup: str, folded: bool = True) -> str:
    """The page's text; without what its folded parts hold where `folded` is False."""
    reader = PageText(folded)  # entities are unescaped as it reads
    reader.feed(markup)
    reader.close()
    return reader.text()


def _chromium(*flags: str) -> None:
    browser = chromium()
    if browser is None:
        raise Refusal("the reader's inputs need Chromium: bash tools/install.sh page-checks")
    with tempfile.TemporaryDirectory(prefix="vlakna-reader-") as profile:
        argv = [browser, "--headless=new", "--disable-gpu", "--no-first-run"]
        argv += ["--disable-background-networking", f"--user-data-dir={profile}"]
        argv += ["--force-device-scale-factor=1", "--hide-scrollbars"]
        argv += ["--virtual-time-budget=10000"]  # the charts draw before the picture is taken
        if os.geteuid() == 0:
            argv.append("--no-sandbox")  # Chromium's sandbox will not start as root
        subprocess.run(argv + list(flags), check=True, capture_output=True, timeout=180)


def screenshots(page: Path, folder: Path) -> List[Path]:
    """The whole page at 1400 pixels, in parts 2000 high, the blank tail cut."""
    whole = folder / "screenshot.png"
    _chromium(f"--window-size={WIDTH},{TALLEST}", f"--screenshot={whole}", page.as_uri())
    picture = Image.open(whole).convert("RGB")
    inverted = Image.eval(picture.convert("L"), lambda v: 255 - v)
    box = inverted.point(lambda v: 255 if v > 8 else 0).getbbox()
    height = min(picture.height, (box[3] if box else picture.height) + 20)
    parts = []
    for number, top in enumerate(range(0, height, PART), start=1):
        part = folder / f"screenshot-{number}.png"
        picture.crop((0, top, WIDTH, min(top + PART, height))).save(part)
        parts.append(part)
    whole.unlink()
    return parts


def printed(page: Path, folder: Path) -> Path:
    pdf = folder / "print.pdf"
    _chromium("--no-pdf-header-footer", f"--print-to-pdf={pdf}", page.as_uri())
    if shutil.which("pdftotext") is None:
        raise Refusal("reading the print needs pdftotext (Debian's poppler-utils)")
    text = folder / "print.txt"
    subprocess.run(["pdftotext", "-layout", str(pdf), str(text)], check=True)
    return text


def make(page: Path, folder: Path) -> None:
    page = page.resolve()
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("screenshot-*.png"):
        old.unlink()
    markup = page.read_text(encoding="utf-8")
    (folder / "text.txt").write_text(page_text(markup), encoding="utf-8")
    main_path = len(page_text(markup, folded=False).split())
    parts = screenshots(page, folder)
    printed(page, folder)
    print(f"wrote {folder}: text.txt, {len(parts)} screenshot parts, print.pdf, print.txt")
    print(f"the page's main path, its folded parts shut: {main_path:,} words")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python3 -m tools.page.reader_inputs PAGE FOLDER")
    make(Path(sys.argv[1]), Path(sys.argv[2]))
