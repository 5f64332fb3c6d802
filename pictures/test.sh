#!/usr/bin/env bash
# The pictures command's tests (part of `make test`): the checker against
# recorded outputs, and the whole command, with a few runs per setting,
# against the release program and a stand-in that breaks the rules.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/install.sh"
[ -x "$here/../build/release/vlakna" ] || { echo "test.sh: build the program first (make program)" >&2; exit 1; }
cd "$here"
export PYTHONDONTWRITEBYTECODE=1  # nothing written into the source tree
exec /usr/bin/python3 -m unittest discover --start-directory tests --top-level-directory . "$@"
