"""The small pieces every section of the page is written with: escaped text,
tables, figures whose static picture shows until (and unless) the script
draws the chart over it, and numbers in words."""

import base64
import html
import json
import struct
from typing import Iterable, Optional, Sequence

from tools.timeline.timeline_summary import duration_text


def esc(value) -> str:
    return html.escape(str(value), quote=True)


def count(number: int, one: str, many: str) -> str:
    return f"{number:,} {one if number == 1 else many}"


def figure_text(value: Optional[float], digits: int = 1) -> str:
    """A figure for a table: whole numbers without decimals, none as a dash."""
    if value is None:
        return "–"
    if float(value).is_integer():
        return f"{value:,.0f}"
    return f"{value:,.{digits}f}"


def duration(us: float) -> str:
    """Microseconds in the unit a person reads them in, as the timeline's
    summary says them."""
    return duration_text(us * 1000)


def table(
    headings: Sequence[str],
    rows: Iterable[Sequence],
    caption: str = "",
    numeric: Iterable[int] = (),
    row_headings: bool = True,
    html_cells: bool = False,
    css: str = "",
) -> str:
    """A table; the first cell of each row heads it, the columns numbered in
    `numeric` align to the right. Cells are text unless `html_cells`."""
    numeric = set(numeric)
    cell = (lambda value: str(value)) if html_cells else esc
    out = [f'<table class="{esc(css)}">' if css else "<table>"]
    if caption:
        out.append(f"<caption>{esc(caption)}</caption>")
    out.append(
        "<thead><tr>"
        + "".join(
            f'<th scope="col"{" class=num" if i in numeric else ""}>{esc(h)}</th>'
            for i, h in enumerate(headings)
        )
        + "</tr></thead><tbody>"
    )
    for row in rows:
        cells = []
        for i, value in enumerate(row):
            attributes = " class=num" if i in numeric else ""
            if i == 0 and row_headings:
                cells.append(f'<th scope="row"{attributes}>{cell(value)}</th>')
            else:
                cells.append(f"<td{attributes}>{cell(value)}</td>")
        out.append("<tr>" + "".join(cells) + "</tr>")
    out.append("</tbody></table>")
    return "".join(out)


def png_size(data: bytes) -> tuple:
    """Width and height from a PNG's header chunk."""
    return struct.unpack(">II", data[16:24])


def picture(data: bytes, alt: str, css: str = "static") -> str:
    width, height = png_size(data)
    encoded = base64.b64encode(data).decode("ascii")
    return (
        f'<img class="{css}" src="data:image/png;base64,{encoded}" width="{width}" '
        f'height="{height}" alt="{esc(alt)}">'
    )


def figure(
    chart: str,
    static: str,
    caption: str,
    numbers: str = "",
    attributes: str = "",
    controls: str = "",
) -> str:
    """A chart's figure: the static picture, which shows with the script
    off and until the chart is drawn; the place the script draws into
    (`chart` names what it draws); the caption; the numbers behind it."""
    numbers_html = (
        f'<details class="numbers"><summary>The numbers behind the chart</summary>{numbers}</details>'
        if numbers
        else ""
    )
    return (
        f'<figure class="chart" data-chart="{esc(chart)}"{attributes}>'
        f"{static}"
        f'<div class="interactive" hidden>{controls}<div class="canvas"></div></div>'
        f"<figcaption>{caption}</figcaption>{numbers_html}</figure>"
    )


def zoom_controls(zooms: Sequence[tuple]) -> str:
    """A chart's buttons for its time ranges, (key, label) each, and the
    line that says which range it shows."""
    buttons = "".join(
        f'<button type="button" data-zoom="{key}">{esc(label)}</button>' for key, label in zooms
    )
    return (
        f'<div class="controls" role="group" aria-label="Time range">{buttons}</div>'
        '<p class="range" aria-live="polite"></p>'
    )


def script_data(element_id: str, data) -> str:
    """Data for the script, as JSON in which no "<" can end the element early."""
    text = json.dumps(data, separators=(",", ":"), ensure_ascii=False).replace("<", "\\u003c")
    return f'<script type="application/json" id="{esc(element_id)}">{text}</script>'
