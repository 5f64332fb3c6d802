"""Reading the files another command wrote, each failure said as a broken
input that names the file and the command that writes it anew."""

import csv
import io
import json
from pathlib import Path

from tools.page.sources import BrokenInput

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def text(path: Path, remedy: str) -> str:
    try:
        return path.read_text(encoding="utf-8")
    except FileNotFoundError:
        raise BrokenInput(path, "missing", remedy) from None
    except UnicodeDecodeError:
        raise BrokenInput(path, "not UTF-8 text", remedy) from None
    except OSError as error:
        raise BrokenInput(path, error.strerror or str(error), remedy) from None


def json_file(path: Path, remedy: str):
    try:
        return json.loads(text(path, remedy))
    except json.JSONDecodeError as error:
        raise BrokenInput(path, f"not JSON: {error}", remedy) from None


def csv_rows(path: Path, needed, remedy: str) -> list:
    """The rows as dicts, each with its line number under "line"; every
    column in `needed` must be there, and at least one row."""
    reader = csv.DictReader(io.StringIO(text(path, remedy), newline=""))
    columns = reader.fieldnames or []
    lacking = [name for name in needed if name not in columns]
    if lacking:
        raise BrokenInput(path, f"no column {lacking[0]!r} in its first line", remedy)
    rows = []
    try:
        for row in reader:
            if None in row or None in row.values():
                raise BrokenInput(
                    path, f"line {reader.line_num} has not {len(columns)} fields", remedy
                )
            row["line"] = reader.line_num
            rows.append(row)
    except csv.Error as error:
        raise BrokenInput(path, f"line {reader.line_num}: {error}", remedy) from None
    if not rows:
        raise BrokenInput(path, "no rows below its first line", remedy)
    return rows


def png(path: Path, remedy: str) -> bytes:
    try:
        data = path.read_bytes()
    except FileNotFoundError:
        raise BrokenInput(path, "missing", remedy) from None
    except OSError as error:
        raise BrokenInput(path, error.strerror or str(error), remedy) from None
    if not data.startswith(PNG_SIGNATURE):
        raise BrokenInput(path, "not a PNG picture", remedy)
    return data


def whole_number(path: Path, row: dict, column: str, remedy: str, least=0, empty=False):
    """A row's field as an int of at least `least`; None for an empty field
    where `empty` allows it."""
    value = row[column].strip()
    if value == "" and empty:
        return None
    try:
        number = int(value)
    except ValueError:
        number = None
    if number is None or number < least:
        raise BrokenInput(
            path, f"line {row['line']}: {column} is {row[column]!r}, not a whole number", remedy
        )
    return number


def number(path: Path, row: dict, column: str, remedy: str, empty=False):
    """A row's field as a float of at least 0; None for an empty field where
    `empty` allows it."""
    value = row[column].strip()
    if value == "" and empty:
        return None
    try:
        figure = float(value)
    except ValueError:
        figure = -1.0
    if not 0 <= figure < float("inf"):
        raise BrokenInput(
            path, f"line {row['line']}: {column} is {row[column]!r}, not a number", remedy
        )
    return figure
