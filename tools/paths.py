"""Where the tools find the repository and the program they run."""

from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
RELEASE_PROGRAM = REPO / "build/release/vlakna"
