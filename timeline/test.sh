#!/usr/bin/env bash
# The timeline command's tests (part of `make test`): the checks against
# small recorded event lists they must reject, and the whole command, which
# records real runs of the release program (root, as in CI), and its
# refusals, one of them as an unprivileged user.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/install.sh"
[ -x "$here/../build/release/vlakna" ] || { echo "test.sh: build the program first (make program)" >&2; exit 1; }
cd "$here"
export PYTHONDONTWRITEBYTECODE=1  # nothing written into the source tree
export PYTHONPATH="$here:$here/../pictures"
exec /usr/bin/python3 -m unittest discover --start-directory tests --top-level-directory . "$@"
