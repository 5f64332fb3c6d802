"""The whole page: the opening walk through one run, the seven sections in
the order a learner reads them, the glossary, how the page was made, the
style, the data each chart draws, the charting library and the scripts
that draw with it, all in one file that asks the network for nothing (its
content security policy forbids every request). Each part is a template
of tools/page/templates/; this file hands them their data."""

import json
import re
from dataclasses import dataclass
from pathlib import Path
from typing import List

from markupsafe import Markup

from tools.drawing_style import BROKEN_COLOUR, THREAD_COLOURS
from tools.page.contents import NUMBERS, SECTIONS, TITLES
from tools.page.library import Library
from tools.page.origins import Origin, commit, now, this_machine
from tools.page.templating import render
from tools.page.timeline_trace import KINDS
from tools.timeline.timeline_picture import CPU_COLOURS, TICK_COLOURS

HERE = Path(__file__).resolve().parent
POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'"
# The page's scripts, inlined in this order: the shared part first.
SCRIPTS = ("page.js", "runs_chart.js", "timeline_chart.js", "virtual_chart.js", "policies_chart.js")


@dataclass
class Section:
    key: str  # its anchor, one of TITLES
    origin: Origin
    data: dict  # what its template says


def section_html(section: Section) -> str:
    return render(
        f"{section.key}.html.j2",
        key=section.key,
        number=NUMBERS[section.key],
        title=TITLES[section.key],
        origin=section.origin.words(),
        conditions={"where": section.origin.where(), "day": section.origin.day},
        **section.data,
    )


def _script_data(data: dict) -> Markup:
    """Data for the script, as JSON in which no "<" can end the element early."""
    text = json.dumps(data, separators=(",", ":"), ensure_ascii=False).replace("<", "\\u003c")
    return Markup(text)


FRAME_TERMS = ["kept-record"]


def defined_terms(html: str) -> List[str]:
    """The ids of the terms the sections define, in order."""
    return list(dict.fromkeys(re.findall(r'<dfn id="term-([\w-]+)"', html)))


def document(
    sections: List[Section], opening: dict, data: dict, library: Library, page_command: str
) -> str:
    rendered = [Markup(section_html(s)) for s in sections]
    opening_html = Markup(render("opening.html.j2", **opening))
    # The frame around the sections (page.html.j2's list of them) defines these terms itself.
    defined = FRAME_TERMS + defined_terms(
        str(opening_html) + "".join(str(html) for html in rendered)
    )
    colours = {
        "v1": THREAD_COLOURS[1],
        "v2": THREAD_COLOURS[2],
        "broken": BROKEN_COLOUR,
        "cpus": list(CPU_COLOURS),
        "writes": [TICK_COLOURS[kind] for kind in KINDS],
    }
    data_of = {s.key: s.data for s in sections}
    return render(
        "page.html.j2",
        policy=Markup(POLICY),  # its quotes stay as they are: the attribute is in double quotes
        style=Markup((HERE / "page.css").read_text(encoding="utf-8")),
        opening=opening_html,
        contents=[
            {"key": key, "title": title, "what": what}
            for key, title, what in SECTIONS
            if key in data_of
        ],
        sections=rendered,
        glossary=Markup(render("glossary.html.j2", defined=defined)),
        appendix=Markup(
            render(
                "appendix.html.j2", timeline=data_of["timeline"], policies=data_of.get("policies")
            )
        ),
        page_command=page_command,
        made=now(),
        commit=commit(),
        machine=this_machine(),
        origins=[
            {
                "number": NUMBERS[s.key],
                "records": s.origin.records,
                "not_allowed": s.origin.not_allowed,
            }
            for s in sections
        ],
        library=library,
        data=_script_data({"colours": colours, **data}),
        scripts=[Markup(library.script)]
        + [Markup((HERE / name).read_text(encoding="utf-8")) for name in SCRIPTS],
    )
