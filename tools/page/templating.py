"""The page's text lives in Jinja2 templates (tools/page/templates/, one a
section): the Python computes the data and the templates say it. This is
the one environment they are rendered in: autoescaping on, an undefined
name an error rather than an empty string, and the filters that put a
number into words, so that a template never types a figure nor formats one
its own way.

Units, one per kind of figure: times and lengths of time on a processor in
ms, the cost of a write or of a line in µs, virtual time in µs."""

import base64
import os
import pwd
from functools import lru_cache
from pathlib import Path
from typing import Optional

from jinja2 import Environment, FileSystemLoader, StrictUndefined, select_autoescape

from tools.page.contents import NUMBERS

TEMPLATES = Path(__file__).resolve().parent / "templates"
DASH = "–"


def number(value: Optional[float], digits: int = 0) -> str:
    """A figure with thousands apart by commas; None is a dash."""
    if value is None:
        return DASH
    if digits == 0:
        return f"{round(value):,}"
    return f"{value:,.{digits}f}"


def figure(value: Optional[float], digits: int = 1) -> str:
    """A figure for a table: whole numbers without decimals."""
    if value is None:
        return DASH
    if float(value).is_integer():
        return f"{value:,.0f}"
    return f"{value:,.{digits}f}"


def ms(us: Optional[float], digits: int = 3) -> str:
    """Microseconds said in ms, with the unit."""
    return DASH if us is None else f"{us / 1000:,.{digits}f} ms"


def ms_bare(us: Optional[float], digits: int = 3) -> str:
    """Microseconds in ms without the unit, for a column headed "(ms)"."""
    return DASH if us is None else f"{us / 1000:,.{digits}f}"


def us(value: Optional[float], digits: int = 1) -> str:
    return DASH if value is None else f"{value:,.{digits}f} µs"


def cost(value: Optional[float]) -> str:
    """What a line cost, in µs, to three significant digits: the figure an
    estimate beside it is multiplied from."""
    return DASH if value is None else f"{value:#.3g}".rstrip(".")


def cost_value(value: float) -> float:
    """The cost as `cost` shows it, to multiply with."""
    return float(f"{value:.3g}")


def count(n: int, one: str, many: str = "") -> str:
    """ "1 run", "2 runs": the noun after the number, singular for one."""
    return f"{n:,} {one if n == 1 else (many or one + 's')}"


def times(ratio: Optional[float]) -> str:
    """A ratio as "3.2 times" or "about 160 times"."""
    if ratio is None:
        return DASH
    if ratio >= 20:
        return f"{ratio:,.0f} times"
    return f"{ratio:.1f} times"


def png_uri(data: bytes) -> str:
    return "data:image/png;base64," + base64.b64encode(data).decode("ascii")


@lru_cache(maxsize=1)
def environment() -> Environment:
    env = Environment(
        loader=FileSystemLoader(str(TEMPLATES)),
        # The page's templates escape all they are given; a Markdown one (a kept record's
        # README) is text.
        autoescape=select_autoescape(enabled_extensions=("html.j2",), default=False),
        undefined=StrictUndefined,
        trim_blocks=False,
        lstrip_blocks=True,
        keep_trailing_newline=True,
    )
    env.filters.update(
        number=number,
        figure=figure,
        ms=ms,
        ms_bare=ms_bare,
        us=us,
        count=count,
        cost=cost,
        cost_value=cost_value,
        times=times,
        png_uri=png_uri,
    )
    env.globals["section_number"] = NUMBERS  # a template names another section by its number
    # This machine's kernel and processors, beside which a kept record says whether it is alike.
    env.globals["this_machine"] = {"kernel": os.uname().release, "processors": os.cpu_count()}
    # Who made the page, so that "this user may not record" names the user.
    env.globals["page_user"] = pwd.getpwuid(os.geteuid()).pw_name
    return env


def render(name: str, **data) -> str:
    """The template `name` (in tools/page/templates/) with `data`."""
    return environment().get_template(name).render(**data)
