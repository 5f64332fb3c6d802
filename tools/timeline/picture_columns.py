"""The picture's marks gathered at its resolution: a run writes tens of
thousands of times, and a mark for each write (or stretch, or stretch's
end) would make a picture of megabytes in which most marks fall on the
same pixel. So the marks of one kind that fall into one pixel column of a
panel become one, whose tooltip says how many it stands for, over which
time, and what they carried; a mark alone in its column stays as it was.
trace.json keeps every event."""

from dataclasses import dataclass
from typing import Callable, Dict, Generic, Hashable, List, Sequence, Tuple, TypeVar

# The PNG's resolution (drawing_style.save_both): a column is one of its pixels.
PIXELS_PER_INCH = 100

Item = TypeVar("Item")
Key = TypeVar("Key", bound=Hashable)


@dataclass
class Column(Generic[Key, Item]):
    """The marks of one kind in one pixel column, in time order."""

    key: Key
    items: List[Item]
    first: int  # ns: the earliest of their times
    last: int  # ns: the latest
    middle: float  # ns: the middle of the column, where its one mark goes


def panel_pixels(axes) -> float:
    """How many pixel columns the panel's axes span in the PNG."""
    figure = axes.get_figure()
    return axes.get_position().width * figure.get_figwidth() * PIXELS_PER_INCH


def columns(
    items: Sequence[Item],
    when: Callable[[Item], int],
    key: Callable[[Item], Key],
    window: Tuple[float, float],
    pixels: float,
) -> List[Column[Key, Item]]:
    """The items whose time lies in `window` (ns), gathered by their key and
    the pixel column their time falls in, in the order of their first item."""
    low, high = window
    wide = max(high - low, 1) / max(pixels, 1)  # ns a column
    gathered: Dict[Tuple[Key, int], Column[Key, Item]] = {}
    for item in items:
        time = when(item)
        if not low <= time <= high:
            continue
        place = (key(item), int((time - low) // wide))
        column = gathered.get(place)
        if column is None:
            gathered[place] = Column(place[0], [item], time, time, low + (place[1] + 0.5) * wide)
        else:
            column.items.append(item)
            column.first, column.last = min(column.first, time), max(column.last, time)
    return sorted(gathered.values(), key=lambda column: column.first)


def column_width(window: Tuple[float, float], pixels: float) -> float:
    """The ns one pixel column of the panel spans."""
    low, high = window
    return max(high - low, 1) / max(pixels, 1)
