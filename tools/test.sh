#!/usr/bin/env bash
# The Python tools' tests, all of them or one command's, with one runner
# (unittest's discovery), once the release program is built:
#
#   bash tools/test.sh [COMMAND] [unittest options]   (e.g. timeline -v)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
start=tools
if [ $# -gt 0 ] && [ -d "$here/$1" ]; then
  start=tools/$1
  shift
fi

[ -x "$repo/build/release/vlakna" ] || { echo "tools/test.sh: build the program first (make program)" >&2; exit 1; }
bash "$here/install.sh"
cd "$repo"
export PYTHONDONTWRITEBYTECODE=1 # nothing written into the source tree
exec /usr/bin/python3 -m unittest discover --start-directory "$start" --top-level-directory . "$@"
