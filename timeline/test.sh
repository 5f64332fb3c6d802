#!/usr/bin/env bash
# The timeline command's tests (part of `make test`): the checks against
# small recorded event lists they must reject, and the whole command, which
# records real runs of the release program (as root, as in CI), and its
# refusals, one of them as an unprivileged user.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bash "$here/install.sh"
exec bash "$here/../scripts/python-tests.sh" "$here" "$@"
