"""A picture a command drew, as the page inlines it: its PNG bytes and the
size its header gives, so that the page holds its room before it loads."""

import struct
from dataclasses import dataclass


@dataclass(frozen=True)
class Picture:
    bytes: bytes
    width: int
    height: int


def png_size(data: bytes) -> tuple:
    """Width and height from a PNG's header chunk."""
    return struct.unpack(">II", data[16:24])


def picture_of(data: bytes) -> Picture:
    width, height = png_size(data)
    return Picture(data, width, height)
