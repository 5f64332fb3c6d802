"""The real records kept in records/, a folder for each kernel that made
them (see each folder's README.md): each `NAME.perf.data` with the
program's standard output beside it as `NAME.output`."""

from pathlib import Path

from tools.perf.reading import script_events

RECORDS = Path(__file__).resolve().parent / "records"


def record_of(kernel: str, name: str) -> Path:
    return RECORDS / kernel / f"{name}.perf.data"


def output_of(kernel: str, name: str) -> bytes:
    return (RECORDS / kernel / f"{name}.output").read_bytes()


def events_of(kernel: str, name: str, folder: Path) -> list:
    """The record's events as the tools read them, with perf's messages in
    FOLDER/NAME.log."""
    return script_events("perf", str(record_of(kernel, name)), folder / f"{name}.log")
