#!/usr/bin/env bash
# Runs the Python tests in FOLDER/tests (the pictures' or the timeline's)
# with the system's Python, once the release program is built. The
# timeline's modules import the pictures', so both folders are on the path.
#
#   bash scripts/python-tests.sh FOLDER [unittest options]
set -euo pipefail
folder=$(cd "$1" && pwd)
shift
repo=$(cd "$(dirname "$0")/.." && pwd)

[ -x "$repo/build/release/vlakna" ] || { echo "$(basename "$folder")/test.sh: build the program first (make program)" >&2; exit 1; }
cd "$folder"
export PYTHONDONTWRITEBYTECODE=1  # nothing written into the source tree
export PYTHONPATH="$folder:$repo/pictures"
exec /usr/bin/python3 -m unittest discover --start-directory tests --top-level-directory . "$@"
